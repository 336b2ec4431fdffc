// Every operation of the library under its name in snake_case: those that work in place
// return None, those that build a picture return a new Image. Each runs without the GIL, but
// the noise operations, which hold it: they draw from the C library's rand(), and holding the
// GIL keeps each call's draws together, so that seed() and the order of the calls fix the
// result.

#include <pybind11/stl.h>

#include <string>

#include "python/src/binding.h"
#include "tesselane/tesselane.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

using py::arg;

// Names for the values isolate_channel and the filters take as integers.
enum class Channel : int32_t { Red = 0, Green = 1, Blue = 2, Alpha = 3 };
enum class KernelKind : int32_t { Box2x2 = 2, Binomial3x3 = 3, Smooth4x4 = 4, Binomial5x5 = 5 };

// Runs work(&why) without the GIL: a picture-building try-variant's result, or the exception
// its reason stands for.
template <typename Work>
std::unique_ptr<Image> building(Work&& work) {
    Failure why;
    return built(withoutGil([&] { return work(&why); }), why);
}

// The same for an in-place try-variant, which answers with a bool.
template <typename Work>
void adjusting(Work&& work) {
    Failure why;
    if (!withoutGil([&] { return work(&why); })) raiseRefusal(why);
}

py::tuple sizeTuple(ImageSize size) { return py::make_tuple(size.width, size.height); }

}  // namespace

void addOperations(py::module_& m) {
    py::enum_<PatchworkRows>(m, "PatchworkRows", docs::PatchworkRows)
        .value("FROM_WIDTH", PatchworkRows::FromWidth)
        .value("COVER", PatchworkRows::Cover);
    py::enum_<WarpKind>(m, "WarpKind", py::arithmetic(), docs::WarpKind)
        .value("SINE_WAVE", SineWave)
        .value("POLAR_SQUARE", PolarSquare)
        .value("POLAR_SAME_SIZE", PolarSameSize);

    py::enum_<Channel>(m, "Channel", py::arithmetic(), docs::Channel)
        .value("RED", Channel::Red)
        .value("GREEN", Channel::Green)
        .value("BLUE", Channel::Blue)
        .value("ALPHA", Channel::Alpha);
    py::enum_<KernelKind>(m, "KernelKind", py::arithmetic(), docs::KernelKind)
        .value("BOX_2X2", KernelKind::Box2x2)
        .value("BINOMIAL_3X3", KernelKind::Binomial3x3)
        .value("SMOOTH_4X4", KernelKind::Smooth4x4)
        .value("BINOMIAL_5X5", KernelKind::Binomial5x5);

    m.def(
        "make_patchwork",
        [](const Image& source, int64_t tileSize, PatchworkRows rows, int64_t threads) {
            const Threads count = threadsOf(threads);
            const int32_t tile = heldToInt32(tileSize);
            return building(
                [&](Failure* why) { return tryMakePatchwork(source, tile, rows, why, count); });
        },
        arg("image"), arg("tile_size") = 20, arg("rows") = PatchworkRows::FromWidth, py::kw_only(),
        arg("threads") = 1, docs::make_patchwork);

    // Tone and colour. The noise operations keep the GIL (see above).
    m.def(
        "add_noise", [](Image& image, double amount) { addNoise(image, amount); }, arg("image"),
        arg("amount"), docs::add_noise);
    m.def(
        "scale_brightness",
        [](Image& image, double factor, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { scaleBrightness(image, factor, count); });
        },
        arg("image"), arg("factor"), py::kw_only(), arg("threads") = 1, docs::scale_brightness);
    m.def(
        "adjust_contrast",
        [](Image& image, double weight, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { adjustContrast(image, weight, count); });
        },
        arg("image"), arg("weight"), py::kw_only(), arg("threads") = 1, docs::adjust_contrast);
    m.def(
        "adjust_saturation",
        [](Image& image, double weight, int64_t threads) {
            const Threads count = threadsOf(threads);
            adjusting(
                [&](Failure* why) { return tryAdjustSaturation(image, weight, why, count); });
        },
        arg("image"), arg("weight"), py::kw_only(), arg("threads") = 1, docs::adjust_saturation);
    m.def(
        "make_opaque",
        [](Image& image, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { makeOpaque(image, count); });
        },
        arg("image"), py::kw_only(), arg("threads") = 1, docs::make_opaque);
    m.def(
        "isolate_channel",
        [](Image& image, int64_t channel, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { isolateChannel(image, heldToInt32(channel), count); });
        },
        arg("image"), arg("channel"), py::kw_only(), arg("threads") = 1, docs::isolate_channel);
    m.def(
        "posterize",
        [](Image& image, int64_t bits, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { posterize(image, heldToInt32(bits), count); });
        },
        arg("image"), arg("bits"), py::kw_only(), arg("threads") = 1, docs::posterize);
    m.def(
        "posterize_with_noise",
        [](Image& image, int64_t bits) { posterizeWithNoise(image, heldToInt32(bits)); },
        arg("image"), arg("bits"), docs::posterize_with_noise);

    // Dithering.
    m.def(
        "ordered_dither",
        [](Image& image, int64_t bits, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { orderedDither(image, heldToInt32(bits), count); });
        },
        arg("image"), arg("bits"), py::kw_only(), arg("threads") = 1, docs::ordered_dither);
    m.def(
        "error_diffusion_dither",
        [](Image& image, int64_t bits, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { errorDiffusionDither(image, heldToInt32(bits), count); });
        },
        arg("image"), arg("bits"), py::kw_only(), arg("threads") = 1, docs::error_diffusion_dither);
    m.def(
        "signed_error_diffusion_dither",
        [](Image& image, int64_t bits, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { signedErrorDiffusionDither(image, heldToInt32(bits), count); });
        },
        arg("image"), arg("bits"), py::kw_only(), arg("threads") = 1,
        docs::signed_error_diffusion_dither);

    // Filters and edges.
    m.def(
        "convolve_kernel",
        [](Image& image, int64_t kind, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { convolveKernel(image, heldToInt32(kind), count); });
        },
        arg("image"), arg("kind"), py::kw_only(), arg("threads") = 1, docs::convolve_kernel);
    m.def(
        "sharpen",
        [](Image& image, int64_t kind, int64_t threads) {
            const Threads count = threadsOf(threads);
            withoutGil([&] { sharpen(image, heldToInt32(kind), count); });
        },
        arg("image"), arg("kind"), py::kw_only(), arg("threads") = 1, docs::sharpen);
    m.def(
        "laplacian_edges",
        [](Image& image, int64_t threads) {
            const Threads count = threadsOf(threads);
            adjusting([&](Failure* why) { return tryLaplacianEdges(image, why, count); });
        },
        arg("image"), py::kw_only(), arg("threads") = 1, docs::laplacian_edges);
    m.def(
        "convolve_at",
        [](Image& image, int64_t x, int64_t y, const Kernel& kernel) {
            // Held positions beyond the int32_t range lie outside too: nothing changes.
            convolveAt(image, heldToInt32(x), heldToInt32(y), kernel);
        },
        arg("image"), arg("x"), arg("y"), arg("kernel"), docs::convolve_at);
    m.def(
        "kernel_for_kind",
        [](int64_t kind) -> py::object {
            const Kernel* kernel = kernelForKind(heldToInt32(kind));
            if (kernel == nullptr) return py::none();
            return py::tuple(py::cast(*kernel));
        },
        arg("kind"), docs::kernel_for_kind);

    // Geometry.
    m.def(
        "scale_image",
        [](const Image& source, double sx, double sy, int64_t threads) {
            const Threads count = threadsOf(threads);
            return building(
                [&](Failure* why) { return tryScaleImage(source, sx, sy, why, count); });
        },
        arg("image"), arg("sx"), arg("sy"), py::kw_only(), arg("threads") = 1, docs::scale_image);
    m.def(
        "scaled_size",
        [](const Image& source, double sx, double sy) {
            return sizeTuple(scaledSize(source, sx, sy));
        },
        arg("image"), arg("sx"), arg("sy"), docs::scaled_size);
    m.def(
        "rotate_image",
        [](const Image& source, double degrees, int64_t threads) {
            const Threads count = threadsOf(threads);
            return building(
                [&](Failure* why) { return tryRotateImage(source, degrees, why, count); });
        },
        arg("image"), arg("degrees"), py::kw_only(), arg("threads") = 1, docs::rotate_image);
    m.def(
        "trim_white",
        [](const Image& source, int64_t threads) {
            const Threads count = threadsOf(threads);
            return building([&](Failure* why) { return tryTrimWhite(source, why, count); });
        },
        arg("image"), py::kw_only(), arg("threads") = 1, docs::trim_white);
    m.def(
        "warp_image",
        [](const Image& source, WarpKind kind, int64_t threads) {
            const Threads count = threadsOf(threads);
            return building(
                [&](Failure* why) { return tryWarpImage(source, kind, why, count); });
        },
        arg("image"), arg("kind"), py::kw_only(), arg("threads") = 1, docs::warp_image);
    m.def(
        "warped_size",
        [](const Image& source, WarpKind kind) { return sizeTuple(warpedSize(source, kind)); },
        arg("image"), arg("kind"), docs::warped_size);
    m.def(
        "turn_image",
        [](const Image& source, int64_t degrees, int64_t threads) {
            const Threads count = threadsOf(threads);
            // Taken modulo 360 first, as the library takes it.
            const auto turn = static_cast<int32_t>(degrees % 360);
            return building(
                [&](Failure* why) { return tryTurnImage(source, turn, why, count); });
        },
        arg("image"), arg("degrees"), py::kw_only(), arg("threads") = 1, docs::turn_image);
    m.def(
        "flip_image",
        [](const Image& source, int64_t threads) {
            const Threads count = threadsOf(threads);
            return building([&](Failure* why) { return tryFlipImage(source, why, count); });
        },
        arg("image"), py::kw_only(), arg("threads") = 1, docs::flip_image);
    m.def(
        "flop_image",
        [](const Image& source, int64_t threads) {
            const Threads count = threadsOf(threads);
            return building([&](Failure* why) { return tryFlopImage(source, why, count); });
        },
        arg("image"), py::kw_only(), arg("threads") = 1, docs::flop_image);
}

}  // namespace tesselane::python
