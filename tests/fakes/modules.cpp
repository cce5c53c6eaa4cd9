/*
 * Maps the module names used in scripts to the functions that install their routes on a
 * FakeService. A new module needs an entry here before a script can name it, and the name must
 * match the script's text exactly.
 */
#include "fakes/drive_fakes.hpp"
#include "fakes/folio_fake.hpp"
#include "fakes/framework.hpp"
#include "fakes/llama_fake.hpp"
#include "fakes/model_host.hpp"
#include "fakes/oauth_fake.hpp"
#include "fakes/signin_fake.hpp"
#include "fakes/speedtest_fake.hpp"
#include "fakes/storage_fake.hpp"
#include "fakes/video_fake.hpp"
#include "fakes/update_feed.hpp"

namespace vedeve::fakes {

// Every route module that a script may name, by name.
const std::vector<std::pair<std::string, Module>>& route_modules() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls share the same list.
    static const std::vector<std::pair<std::string, Module>> modules = {
        {"gallery", install_gallery},
        {"speedtest", install_speedtest},
        {"dropbox-oauth", install_dropbox_oauth},
        {"box-oauth", install_box_oauth},
        {"gdrive-oauth", install_gdrive_oauth},
        {"models", install_models},
        {"dropbox-signin", install_dropbox_signin},
        {"box-signin", install_box_signin},
        {"gdrive-signin", install_gdrive_signin},
        {"dropbox-drive", install_dropbox_drive},
        {"box-drive", install_box_drive},
        {"gdrive-drive", install_gdrive_drive},
        {"video", install_video},
        {"update-feed", install_update_feed},
        {"storage", install_storage},
        {"llama", install_llama},
    };
    return modules;
}

}  // namespace vedeve::fakes
