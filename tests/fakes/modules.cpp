#include "fakes/folio_fake.hpp"
#include "fakes/framework.hpp"
#include "fakes/model_host.hpp"

namespace vedeve::fakes {

// Every route module that a script may name, by name.
const std::vector<std::pair<std::string, Module>>& route_modules() {
    static const std::vector<std::pair<std::string, Module>> modules = {
        {"gallery", install_gallery},
        {"models", install_models},
    };
    return modules;
}

}  // namespace vedeve::fakes
