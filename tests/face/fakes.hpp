// Models for the face tests that stand in for the inference engine: canned outputs, a detector
// encoding chosen faces, landmark and blendshape models whose scores depend on where the face is,
// and a gate that holds every run until the test opens it. Also photos with magenta markers for
// the generated marker detector (tests/media/make_face_models.py), which finds one 48×48 face per
// fully magenta 8×8 cell.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "face/model.hpp"
#include "face/run_thread.hpp"
#include "face/scores.hpp"
#include "media/image.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

namespace vedeve::facetest {

using face::Tensor;

inline Tensor tensor(std::string name, std::vector<float> values) {
    std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(values.size())};
    return Tensor(std::move(name), models::ElementType::Float, std::move(shape), std::move(values), {});
}

// A model answering `answer(input)`, recording each input.
class FnModel : public face::Model {
public:
    using Answer = std::function<Result<std::vector<Tensor>, std::string>(std::span<const float>)>;
    explicit FnModel(Answer answer) : answer_(std::move(answer)) {}
    Result<std::vector<Tensor>, std::string> run(std::span<const float> input) const override {
        {
            std::lock_guard lock(m_);
            inputs_.emplace_back(input.begin(), input.end());
        }
        return answer_(input);
    }
    std::vector<std::vector<float>> inputs() const {
        std::lock_guard lock(m_);
        return inputs_;
    }

private:
    Answer answer_;
    mutable std::mutex m_;
    mutable std::vector<std::vector<float>> inputs_;
};

inline std::shared_ptr<FnModel> canned(std::vector<Tensor> outputs) {
    return std::make_shared<FnModel>([outputs](std::span<const float>) { return outputs; });
}

inline std::shared_ptr<FnModel> failing(std::string why) {
    return std::make_shared<FnModel>(
        [why](std::span<const float>) -> Result<std::vector<Tensor>, std::string> { return Err(why); });
}

// The twelve detector outputs, all zero, to be filled anchor by anchor.
struct Anchors {
    static constexpr int kStrides[3] = {8, 16, 32};
    std::array<std::vector<float>, 12> v;

    Anchors() {
        for (int k = 0; k < 3; ++k) {
            std::size_t n = std::size_t(640 / kStrides[k]) * (640 / kStrides[k]);
            v[k].assign(n, 0);
            v[k + 3].assign(n, 0);
            v[k + 6].assign(4 * n, 0);
            v[k + 9].assign(10 * n, 0);
        }
    }
    // Anchor `i` of stride number `k` (0, 1, 2 for 8, 16, 32).
    void set(int k, std::size_t i, float cls, float obj, std::array<float, 4> box, std::array<float, 4> eyes) {
        v[k][i] = cls;
        v[k + 3][i] = obj;
        std::copy(box.begin(), box.end(), v[k + 6].begin() + 4 * i);
        std::copy(eyes.begin(), eyes.end(), v[k + 9].begin() + 10 * i);
    }
    std::vector<Tensor> tensors() const {
        static const char* names[12] = {"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                        "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
        std::vector<Tensor> out;
        for (int i = 0; i < 12; ++i) out.push_back(tensor(names[i], v[i]));
        return out;
    }
};

// A face to encode into the detector's outputs, in frame pixels.
struct Want {
    float x1, y1, x2, y2;
    float score = 0.9f;
};

// A detector that finds `faces` (each on the stride-8 anchor under its centre, eyes level at a
// quarter of the box from each side), whatever the photo.
inline std::shared_ptr<FnModel> detector_of(const std::vector<Want>& faces) {
    Anchors a;
    for (const auto& f : faces) {
        const float cx = (f.x1 + f.x2) / 2, cy = (f.y1 + f.y2) / 2;
        const float col = std::floor(cx / 8), row = std::floor(cy / 8);
        const std::size_t i = static_cast<std::size_t>(row) * 80 + static_cast<std::size_t>(col);
        const float w = f.x2 - f.x1, h = f.y2 - f.y1;
        const float ey = (f.y1 + h / 3) / 8 - row;
        a.set(0, i, f.score, f.score, {cx / 8 - col, cy / 8 - row, std::log(w / 8), std::log(h / 8)},
              {(f.x1 + w / 4) / 8 - col, ey, (f.x2 - w / 4) / 8 - col, ey});
    }
    return canned(a.tensors());
}

// A landmark model that puts all 478 points at the centre of its input, so every point the
// blendshape model gets is the crop's centre.
inline std::shared_ptr<FnModel> centre_landmarks() {
    std::vector<float> points;
    for (int i = 0; i < 478; ++i) points.insert(points.end(), {128.0f, 128.0f, 0.0f});
    return canned({tensor("Identity", points)});
}

// A blendshape model whose scores are `at(x, y)` of its first point (the crop's centre, with
// centre_landmarks).
inline std::shared_ptr<FnModel> blendshapes_by_place(std::function<face::FaceScores(float, float)> at) {
    return std::make_shared<FnModel>([at](std::span<const float> points) -> Result<std::vector<Tensor>, std::string> {
        face::FaceScores s = at(points[0], points[1]);
        std::vector<float> out(52, 0.0f);
        out[9] = s.blink_left;
        out[10] = s.blink_right;
        out[44] = s.smile_left;
        out[45] = s.smile_right;
        return std::vector<Tensor>{tensor("StatefulPartitionedCall:0", out)};
    });
}

// Holds every run of the models it wraps until opened.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }
    std::shared_ptr<face::Model> hold(std::shared_ptr<const face::Model> model) {
        return std::make_shared<FnModel>([this, model](std::span<const float> input) {
            wait();
            return model->run(input);
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Waits (up to 20 s) until no face thread runs any more.
inline bool face_threads_end() {
    for (int i = 0; i < 2000; ++i) {
        if (face::face_threads_running() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The stand-in models of a test, put in place of the cells and taken away at the end.
struct UseModels {
    explicit UseModels(face::StandIns models) { face::set_stand_ins(std::move(models)); }
    ~UseModels() { face::clear_stand_ins(); }
    UseModels(const UseModels&) = delete;
    UseModels& operator=(const UseModels&) = delete;
};

inline face::Loaded loaded(std::shared_ptr<const face::Model> model) { return model; }
inline face::Loaded load_failure(std::string text) { return Err(std::move(text)); }

// A grey photo.
inline media::RgbPicture grey(std::uint32_t width, std::uint32_t height, std::uint8_t level = 128) {
    media::RgbPicture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(std::size_t{width} * height * 3, level);
    return p;
}

// Paints a magenta square of `side` pixels with its top-left corner at (x, y).
inline void magenta(media::RgbPicture& photo, std::uint32_t x, std::uint32_t y, std::uint32_t side) {
    for (std::uint32_t r = y; r < y + side && r < photo.height; ++r) {
        for (std::uint32_t c = x; c < x + side && c < photo.width; ++c) {
            std::uint8_t* p = &photo.pixels[(std::size_t{r} * photo.width + c) * 3];
            p[0] = 255;
            p[1] = 0;
            p[2] = 255;
        }
    }
}

// The generated face models (stand-ins and test variants).
inline std::filesystem::path face_models() { return testkit::generated_media("make_face_models.py"); }

inline std::vector<std::uint8_t> model_bytes(const std::string& name) {
    std::string text = testkit::read_file(face_models() / name);
    return {text.begin(), text.end()};
}

// The marker detector on ONNX Runtime, built once per test process.
inline std::shared_ptr<const face::Model> marker_detector() {
    static const face::Loaded loaded = face::load("Face", model_bytes("marker.onnx"), face::kDetectorShape);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? *loaded : nullptr;
}

}  // namespace vedeve::facetest
