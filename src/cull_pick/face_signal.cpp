/*
 * Writes a photo's faces as compact JSON text and reads such text back. On the way out, each face
 * becomes an object whose numbers go through helpers matched to their width. On the way in, the
 * list decoder calls the face decoder at the end for each entry, which takes either an object or a
 * bare array; a bad face fails the whole list, so callers get complete faces or none.
 */
#include "cull_pick/face_signal.hpp"

#include <cmath>

namespace vedeve::cull_pick {
namespace {

// JSON has no text for infinity or NaN, so a value that is not finite is stored as null.
json::Json f64(double v) { return std::isfinite(v) ? json::Json(v) : json::Json(nullptr); }

}  // namespace

std::string write_faces(const std::vector<FaceSignal>& faces) {
    json::Json out = json::Json::array();
    for (const auto& f : faces) {
        json::Json o = json::Json::object();
        json::Json box = json::Json::array();
        for (double v : f.box) box.push_back(f64(v));
        o["box"] = std::move(box);
        o["area"] = f64(f.area);
        // The two float fields go through the 32-bit writer: widened to double, 0.1f would be
        // written as 0.10000000149011612.
        o["blink"] = json::f32(f.blink);
        o["smile"] = json::f32(f.smile);
        o["sharp"] = f64(f.sharp);
        out.push_back(std::move(o));
    }
    return json::write(out);
}

std::optional<std::vector<FaceSignal>> read_faces(std::string_view text) {
    auto faces = json::decode_text<std::vector<FaceSignal>>(text);
    if (!faces) return std::nullopt;
    return std::move(faces).value();
}

}  // namespace vedeve::cull_pick

namespace vedeve::json {
namespace {

// The length is checked before the loop, so the four indexed reads stay inside the array.
Result<std::array<double, 4>, Error> decode_box(const Json& v) {
    if (!v.is_array()) return Err("invalid type: " + describe(v) + ", expected an array of length 4");
    if (v.size() != 4) return Err("invalid length " + std::to_string(v.size()) + ", expected an array of length 4");
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto d = Decode<double>::run(v[i]);
        if (!d) return Err(std::move(d).error());
        out[i] = *d;
    }
    return out;
}

}  // namespace

Result<cull_pick::FaceSignal, Error> Decode<cull_pick::FaceSignal>::run(const Json& v) {
    cull_pick::FaceSignal f;
    if (v.is_array()) {
        // A face may also be stored as [box, area, blink, smile, sharp].
        if (v.size() != 5) return Err("invalid length " + std::to_string(v.size()) + ", expected struct FaceSignal with 5 elements");
        auto box = decode_box(v[0]);
        if (!box) return Err(std::move(box).error());
        auto area = Decode<double>::run(v[1]);
        auto blink = Decode<float>::run(v[2]);
        auto smile = Decode<float>::run(v[3]);
        auto sharp = Decode<double>::run(v[4]);
        // The errors are tested in array order, so when several values are bad the earliest one is
        // reported.
        if (!area) return Err(std::move(area).error());
        if (!blink) return Err(std::move(blink).error());
        if (!smile) return Err(std::move(smile).error());
        if (!sharp) return Err(std::move(sharp).error());
        // The struct declares sharp before blink and smile while the array stores it last, so the
        // values are reordered here.
        return cull_pick::FaceSignal{*box, *area, *sharp, *blink, *smile};
    }
    ObjectReader r(v, "struct FaceSignal");
    if (const Json* box = r.raw("box")) {
        auto b = decode_box(*box);
        // A bad or missing box is recorded in the reader instead of returned at once; the
        // remaining fields are still read and finish settles the outcome.
        if (!b) r.fail(std::move(b).error());
        else f.box = *b;
    } else {
        r.fail("missing field `box`");
    }
    f.area = r.req<double>("area");
    f.blink = r.req<float>("blink");
    f.smile = r.req<float>("smile");
    f.sharp = r.req<double>("sharp");
    return r.finish(f);
}

}  // namespace vedeve::json
