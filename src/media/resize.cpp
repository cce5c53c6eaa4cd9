#include "media/resize.hpp"

#include <vips/vips.h>

#include <algorithm>

namespace vedeve::media {

namespace {

const char* interpolator_name(ResizeKernel kernel) {
    switch (kernel) {
        case ResizeKernel::CatmullRom: return "bicubic";
        case ResizeKernel::Triangle: return "bilinear";
        case ResizeKernel::Box: return "nearest";
    }
    return "bicubic";
}

VipsKernel reduce_kernel(ResizeKernel kernel) {
    return kernel == ResizeKernel::Triangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_CUBIC;
}

// libvips reduces 8-bit images with fixed-point weights whose rounding errors add up over the
// many taps of a large factor (a flat grey drifts by several levels); beyond this factor the
// reduction runs in floating point.
constexpr double kFixedPointFactorLimit = 3.0;

int reduce(VipsImage* in, VipsImage** out, bool horizontal, double factor, VipsKernel kernel) {
    if (horizontal) return vips_reduceh(in, out, factor, "kernel", kernel, nullptr);
    return vips_reducev(in, out, factor, "kernel", kernel, nullptr);
}

// Shrinks one axis by `factor` (> 1).
int shrink_axis(VipsImage* in, VipsImage** out, bool horizontal, double factor, ResizeKernel kernel) {
    if (kernel == ResizeKernel::Box)
        return vips_shrink(in, out, horizontal ? factor : 1.0, horizontal ? 1.0 : factor, nullptr);
    const VipsBandFormat format = vips_image_get_format(in);
    if (factor <= kFixedPointFactorLimit || vips_band_format_isfloat(format))
        return reduce(in, out, horizontal, factor, reduce_kernel(kernel));
    VipsImage* t[3] = {};
    int rc = vips_cast(in, &t[0], VIPS_FORMAT_FLOAT, nullptr) || reduce(t[0], &t[1], horizontal, factor, reduce_kernel(kernel)) ||
             vips_round(t[1], &t[2], VIPS_OPERATION_ROUND_RINT, nullptr) || vips_cast(t[2], out, format, nullptr);
    for (VipsImage* image : t)
        if (image) g_object_unref(image);
    return rc ? -1 : 0;
}

// Enlarges one axis to `target` pixels with pixel centres aligned, so the picture is not shifted:
// output x maps to input (x + 0.5) / scale - 0.5.
int enlarge_axis(VipsImage* in, VipsImage** out, bool horizontal, int target, ResizeKernel kernel) {
    int w = vips_image_get_width(in), h = vips_image_get_height(in);
    double hs = horizontal ? static_cast<double>(target) / w : 1.0;
    double vs = horizontal ? 1.0 : static_cast<double>(target) / h;
    VipsInterpolate* interpolate = vips_interpolate_new(interpolator_name(kernel));
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, horizontal ? target : w, horizontal ? h : target);
    // libvips's nearest neighbour takes the pixel below the position, so it gets half a pixel more.
    const double in_offset = kernel == ResizeKernel::Box ? 0.0 : 0.5;
    int rc = vips_affine(in, out, hs, 0.0, 0.0, vs, "interpolate", interpolate, "oarea", area, "idx",
                         horizontal ? in_offset : 0.0, "idy", horizontal ? 0.0 : in_offset, "odx", horizontal ? -0.5 : 0.0,
                         "ody", horizontal ? 0.0 : -0.5, "extend", VIPS_EXTEND_COPY, nullptr);
    vips_area_unref(VIPS_AREA(area));
    g_object_unref(interpolate);
    return rc;
}

// Where libvips's rounding left an axis a pixel off, trims it or repeats the edge.
int exact_size(VipsImage* in, VipsImage** out, int width, int height) {
    int w = vips_image_get_width(in), h = vips_image_get_height(in);
    if (w >= width && h >= height) return vips_crop(in, out, 0, 0, width, height, nullptr);
    if (w <= width && h <= height)
        return vips_embed(in, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    VipsImage* t = nullptr;
    if (vips_crop(in, &t, 0, 0, std::min(w, width), std::min(h, height), nullptr) != 0) return -1;
    int rc = vips_embed(t, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    g_object_unref(t);
    return rc;
}

}  // namespace

static Result<Image> resize_exact_once(const Image& image, int width, int height, ResizeKernel kernel) {
    if (width < 1 || height < 1) return Err(error::AppError(error::ImageError{"Invalid image size"}));
    Image current = image.share();
    for (bool horizontal : {true, false}) {
        int from = horizontal ? current.width() : current.height();
        int to = horizontal ? width : height;
        if (from == to) continue;
        VipsImage* out = nullptr;
        int rc = to < from ? shrink_axis(current.get(), &out, horizontal, static_cast<double>(from) / to, kernel)
                           : enlarge_axis(current.get(), &out, horizontal, to, kernel);
        if (rc != 0) return Err(vips_failure("Couldn't resize the image"));
        current = Image::adopt(out);
    }
    if (current.width() != width || current.height() != height) {
        VipsImage* out = nullptr;
        if (exact_size(current.get(), &out, width, height) != 0) return Err(vips_failure("Couldn't resize the image"));
        current = Image::adopt(out);
    }
    return current;
}

Result<Image> resize_exact(const Image& image, int width, int height, ResizeKernel kernel) {
    return vips_work([&] { return resize_exact_once(image, width, height, kernel); });
}

}  // namespace vedeve::media
