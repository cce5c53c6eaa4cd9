// The generated stand-ins of the search model (tests/media/make_search_models.py) come with their
// entry for VUSK_VEDEVE_TEST_CATALOGUE: read by the test host's knob, it makes every generated file
// pass its digest check at the catalogue's sizes. The catalogue is fixed once per process, so the
// check runs in a fresh one.
#include <gtest/gtest.h>

#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "support/fresh_process.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"
#include "testhost/knobs.hpp"

using namespace vedeve;

TEST(SearchModelCatalogue, TheGeneratedModelPassesItsDigestsAtTheCatalogueSizes) {
    auto body = [] {
        const auto generated = testkit::generated_media("make_search_models.py");
        auto entries = testhost::read_catalogue((generated / "catalogue.json").c_str());
        if (!entries) testkit::expect_in_child(entries.error(), "read");
        auto used = models::use_test_entries(*entries);
        if (!used) testkit::expect_in_child(used.error(), "used");
        // Links to the generated files: a failed check deletes the links, never the shared files.
        const auto& files = models::SEARCH_MODEL.files;
        testkit::TempDir model;
        for (const auto& f : files) {
            std::filesystem::create_directories((model / f.name).parent_path());
            std::filesystem::create_symlink(generated / "model" / f.name, model / f.name);
        }
        std::string got = models::installed(model.path(), files) ? "installed" : "not installed";
        got += models::verify(model.path(), files) ? " verified" : " failed";
        testkit::expect_in_child(got, "installed verified");
    };
    IN_FRESH_PROCESS(body);
}
