// The IPC command dispatcher. A call (name, JSON arguments, reply) enters one serial executor in
// arrival order. There the name is matched exactly against the command table (else "command {name}
// not found"), the arguments are decoded (else the argument error), and then a sync body runs in
// place, so it answers before any later call is dispatched, while an async body is spawned onto
// the task pool. A call before setup has registered AppState is answered "state not managed".
// Every call is answered exactly once, with the JSON result or the error's display text.
// dispatch() is safe from any thread and never blocks on a body.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command.hpp"

namespace vedeve::app {

// A call's answer: the JSON result, or the text of its error.
using Answer = Result<json::Json, std::string>;
using Reply = std::function<void(Answer)>;

class CommandTable {
public:
    // A name given twice keeps the first command.
    void add(Command command);
    const Command* find(const std::string& name) const;
    // Commands in registration order.
    const std::vector<Command>& list() const { return commands_; }

private:
    std::vector<Command> commands_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The 82 commands of the application.
CommandTable command_table();
// The two shell plugin commands the page may call: "plugin:dialog|open" and
// "plugin:opener|reveal_item_in_dir".
CommandTable plugin_table();

class Dispatcher {
public:
    Dispatcher(AppHandle app, CommandTable commands, CommandTable plugins = CommandTable());
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void dispatch(std::string name, json::Json args, Reply reply);
    // Dispatches and waits for the answer (tests and tools).
    Answer call(std::string name, json::Json args = json::Json::object());
    const CommandTable& commands() const;

    struct Inner;

private:
    std::shared_ptr<Inner> inner_;
};

}  // namespace vedeve::app
