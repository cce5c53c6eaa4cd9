#include "cloud/connections.hpp"

namespace vedeve::cloud::connections {

std::vector<ConnectionView> Connections::list(db::Store&, std::string_view) const {
    // No provider can be signed in to in this build, so none is connected and none available.
    std::vector<ConnectionView> out;
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        ConnectionView view;
        view.provider = p;
        out.push_back(std::move(view));
    }
    return out;
}

bool Connections::connected(db::Store& store, Provider provider, std::string_view owner) const {
    for (const auto& view : list(store, owner))
        if (view.provider == provider) return view.connected;
    return false;
}

}  // namespace vedeve::cloud::connections
