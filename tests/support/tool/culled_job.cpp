// culled-job DATA CACHE DRIVE [PHOTOS] [--broken-sidecar]: writes a culled job into the job store of
// a data folder before the back end starts, for the cull screen's end-to-end checks and its
// benchmark. With --broken-sidecar the first photo is a RAW file ("IMG_0001.CR2") whose XMP
// sidecar beside it isn't UTF-8, as a card can bring it, so the sort can't write its values.
//
// The job (complete, AI cull on, one working drive) holds PHOTOS photos (default 60, at most
// 2,000) in bursts of 1 to 6 frames whose capture times and embeddings make one stack per burst.
// Every photo has a JPEG on the working drive DRIVE and a 480-pixel cull thumbnail at
// "previews/{job id}/cull/{file id}.jpg" below CACHE. The photos carry faces, verdicts with
// moments (the third burst is the "first-dance"), issues, people counts and exposure facts;
// photo 3 is undated and photo 4 has no size. A few bursts wait for the judge, one photo's
// verdict failed. It prints one JSON line: {"jobId", "photos", "bursts", "folder", "title"}.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "db/store.hpp"
#include "media/image.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"
#include "util/json.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

constexpr const char* kJobId = "c011ed00000000000000000000000001";
constexpr const char* kJobName = "Culled wedding";
constexpr std::int64_t kFirstCapture = 1718456400;  // 2024-06-15 13:00:00 UTC
const char* const kMoments[] = {"ceremony", "portrait", "first-dance", "speech", "cake cutting", "getting ready"};
const char* const kIssues[] = {"Closed eyes", "Motion blur", "Cut-off head"};

// A picture of `w` × `h` in the burst's colour, with a bar whose place moves from frame to frame,
// so frames of one burst look alike and differ a little.
media::RgbPicture picture(std::uint32_t w, std::uint32_t h, int burst, int frame) {
    media::RgbPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    const std::uint8_t r = static_cast<std::uint8_t>(60 + (burst * 53) % 160);
    const std::uint8_t g = static_cast<std::uint8_t>(60 + (burst * 97) % 160);
    const std::uint8_t b = static_cast<std::uint8_t>(60 + (burst * 31) % 160);
    const std::uint32_t bar = (w / 8) + static_cast<std::uint32_t>(frame) * (w / 16);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            const bool in_bar = x >= bar && x < bar + w / 10;
            const auto shade = static_cast<std::uint8_t>((y * 40) / h);
            px[0] = in_bar ? 240 : static_cast<std::uint8_t>(r + shade);
            px[1] = in_bar ? 240 : static_cast<std::uint8_t>(g + shade);
            px[2] = in_bar ? 230 : static_cast<std::uint8_t>(b + shade);
        }
    }
    return p;
}

bool write_jpeg(const fs::path& path, const media::RgbPicture& p) {
    auto image = media::from_picture(p);
    if (!image) return false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return vips_jpegsave(image->get(), path.c_str(), "Q", 80, nullptr) == 0;
}

int die(const std::string& what) {
    std::cerr << "culled-job: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool broken_sidecar = std::erase(args, std::string("--broken-sidecar")) > 0;
    if (args.size() < 3 || args.size() > 4) {
        std::cerr << "usage: culled-job DATA CACHE DRIVE [PHOTOS] [--broken-sidecar]\n";
        return 2;
    }
    const fs::path data = args[0], cache = args[1], drive = args[2];
    const int photos = args.size() == 4 ? std::atoi(args[3].c_str()) : 60;
    if (photos < 8 || photos > 2000) return die("PHOTOS must lie within 8 … 2000");
    media::vips_init();

    std::error_code ec;
    fs::create_directories(data, ec);
    fs::create_directories(drive, ec);
    auto opened = db::Store::open((data / "vedeve.db").string());
    if (!opened) return die(opened.error().display());
    db::Store* store = opened->get();

    testkit::CullJob job(kJobId);
    job.destinations({drive.string()});
    struct Shot {
        int burst, frame;
        bool portrait;
    };
    std::vector<Shot> shots;
    std::vector<std::string> names;
    int burst = 0;
    while (static_cast<int>(shots.size()) < photos) {
        const int frames = std::min(1 + (burst * 7) % 6, photos - static_cast<int>(shots.size()));
        const bool portrait = burst % 4 == 1;
        for (int f = 0; f < frames; ++f) {
            const auto id = shots.size();
            char name[32];
            const bool raw = broken_sidecar && id == 0;
            std::snprintf(name, sizeof name, raw ? "IMG_%04zu.CR2" : "IMG_%04zu.JPG", id + 1);
            names.emplace_back(name);
            auto& row = job.photo(name);
            if (raw) row.kind(media::Kind::Raw);
            // Bursts are minutes apart and face far-apart directions; frames a second apart.
            row.at(kFirstCapture + burst * 300 + f).embedding(testkit::facing_embedding((burst * 47) % 360 + f * 0.5, 8));
            if (portrait) row.portrait();
            else row.size(6000, 4000);
            row.peak(4 + (id * 13) % 14);
            const int faces = static_cast<int>((burst + f) % 4);
            for (int k = 0; k < faces; ++k) row.face(0.02 + 0.01 * k, 6 + (f % 5), f == 2 ? 0.9f : 0.0f);
            auto& s = *row.signals();
            s.camera = burst % 3 == 0 ? "Canon EOS R5" : "Nikon Z 6II";
            s.lens = burst % 3 == 0 ? "RF 50mm F1.2 L USM" : "NIKKOR Z 24-70mm f/2.8 S";
            s.focal_mm = burst % 3 == 0 ? 50.0 : 35.0;
            s.f_number = burst % 2 == 0 ? 2.8 : 4.0;
            s.exposure = burst % 2 == 0 ? "1/250" : "1/125";
            s.iso = burst % 2 == 0 ? 400 : 1600;
            if (burst % 5 != 4) {
                testkit::JudgeColumns verdict;
                verdict.moment = kMoments[burst % std::size(kMoments)];
                verdict.keep = 3 + static_cast<std::int64_t>((id * 7) % 8);
                if (faces > 0) verdict.people = faces;
                if (f == 2) verdict.issues = {kIssues[burst % std::size(kIssues)]};
                verdict.why = "A clear frame of the " + verdict.moment + ".";
                if (id == 5) verdict.status = "failed";
                row.judge(verdict);
            }
            shots.push_back({burst, f, portrait});
        }
        ++burst;
    }
    job[3].signals()->captured_at = 0;
    job[4].signals()->width.reset();
    job[4].signals()->height.reset();
    try {
        job.write(*store);
    } catch (const std::exception& e) {
        return die(e.what());
    }
    if (auto ok = store->set_job_status(kJobId, "complete"); !ok) return die(ok.error().display());
    // The history titles a job by its name.
    if (auto ok = store->lock()->execute("UPDATE jobs SET job_name = ?2 WHERE id = ?1", kJobId, kJobName); !ok)
        return die(ok.error().display());
    auto row = store->job(kJobId);
    if (!row) return die(row.error().display());

    for (std::size_t id = 0; id < shots.size(); ++id) {
        const auto& shot = shots[id];
        const std::uint32_t w = shot.portrait ? 640 : 960, h = shot.portrait ? 960 : 640;
        const bool raw = broken_sidecar && id == 0;
        auto target = pipeline::placed_path(drive.string(), *row, names[id], raw ? media::Kind::Raw : media::Kind::Jpeg,
                                            std::nullopt);
        if (!target) return die(target.error().display());
        if (!write_jpeg(*target, picture(w, h, shot.burst, shot.frame))) return die("couldn't write " + target->string());
        if (raw) {
            std::FILE* f = std::fopen(fs::path(*target).replace_extension("xmp").c_str(), "wb");
            if (!f) return die("couldn't write the sidecar");
            std::fputs("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">Caf\xe9</x:xmpmeta>\n", f);
            std::fclose(f);
        }
        const std::uint32_t tw = shot.portrait ? 320 : 480, th = shot.portrait ? 480 : 320;
        const auto thumb = cache / "previews" / kJobId / "cull" / (std::to_string(id) + ".jpg");
        if (!write_jpeg(thumb, picture(tw, th, shot.burst, shot.frame))) return die("couldn't write " + thumb.string());
        if (auto ok = store->set_copy(kJobId, static_cast<std::int64_t>(id), 0, "verified", std::nullopt); !ok)
            return die(ok.error().display());
    }
    json::Json out = {{"jobId", kJobId},
                      {"photos", static_cast<std::int64_t>(shots.size())},
                      {"bursts", burst},
                      {"folder", row->folder_name},
                      {"title", kJobName}};
    std::cout << json::write(out) << std::endl;
    return 0;
}
