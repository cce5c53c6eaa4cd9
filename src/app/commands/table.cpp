/*
 * Builds each command table by passing one empty table through the groups' add functions; a
 * repeated name keeps its first command, so the order of the groups matters.
 */
#include "app/commands/commands.hpp"

namespace vedeve::app {

CommandTable command_table() {
    CommandTable table;
    commands::add_account_commands(table);
    commands::add_sources_commands(table);
    commands::add_review_commands(table);
    commands::add_cloud_commands(table);
    commands::add_jobs_commands(table);
    commands::add_app_commands(table);
    commands::add_search_commands(table);
    return table;
}

CommandTable plugin_table() {
    CommandTable table;
    commands::add_plugin_commands(table);
    return table;
}

}  // namespace vedeve::app
