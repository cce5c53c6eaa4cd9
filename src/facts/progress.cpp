/*
 * Copies one progress report, field by field, into a JSON object.
 */
#include "facts/progress.hpp"

namespace vedeve::filter {

json::Json to_json(const Progress& p) {
    json::Json j = json::Json::object();
    j["stage"] = p.stage;
    j["done"] = p.done;
    j["total"] = p.total;
    return j;
}

}  // namespace vedeve::filter
