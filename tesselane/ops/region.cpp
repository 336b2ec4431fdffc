/*
 * Computes a rectangle of one step's result, or of a run of steps, from a window of the source
 * that holds only the pixels that rectangle reads, so a caller can cut a picture into tiles. Each
 * step's Pieces rule (resize with the sample filter treated as scale) decides both the window,
 * through windowFor, and how regionOf makes the piece: rerun the operation on the cut, place noise
 * draws or the dither matrix by position, mirror, resample, or run the whole step when only the
 * whole picture will do. Diffusion and convolution go in strips in a fixed order, and a Carry
 * passes the diffusion's state between calls. finishStep must follow each step to advance the
 * generator, sample mode and notes as running it whole would. RegionPlan records each step's
 * sizes, sample mode, generator state and resize weights once, maps a wanted rectangle back
 * through the steps, then computes it forward.
 */
#include "tesselane/ops/region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tesselane/geometry/detail/sampler.h"
#include "tesselane/geometry/resize.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/ops/geometry_args.h"
#include "tesselane/support/fatal.h"

namespace tesselane::ops {
namespace {

using Kind = Pieces;

// A step's Pieces rule and, for WholePicture only, the row's reason it needs the whole picture.
struct Rule {
    Kind kind;
    const char* why = "";  // for WholePicture
};

// The row's rule, resize --filter sample going as scale.
Rule ruleOf(const Step& step) {
    const Operation& operation = *step.operation;
    if (operation.pieces == Pieces::Resize) {
        const std::vector<Value>& options = step.arguments.options;
        // Option 0 of a resize is its filter. The sample filter takes one sample per result pixel,
        // so such a resize is tiled as scale is. With no options the step keeps the Resize rule.
        const bool sample = !options.empty() && options[0].integer == kSampleFilter;
        return {sample ? Kind::Scale : Kind::Resize};
    }
    return {operation.pieces, operation.wholeReason};
}

// The reason a noise step with no generator is tiled whole: its draws cannot start at a region's
// first draw.
constexpr const char* kRandDraws = "draws from the C library's rand(), which cannot jump ahead";

// Callers return its result as their refusal, as takes and RegionPlan::make do.
bool refuse(Failure* failure, const std::string& reason) {
    return fail(failure, Failure::Kind::Refused, reason.c_str());
}

// The refusal of a step, as applySteps words it: the operation's name before the reason.
std::unique_ptr<Image> refusedStep(const Step& step, const Failure& reason, Failure* failure) {
    // With no failure to fill, the null result alone reports the refusal.
    if (failure != nullptr) {
        refuse(failure, std::string(step.operation->name) + ": " + reason.reason);
        // refuse sets Refused. The inner failure's own kind and error then replace it, so only the
        // text gains the operation's name.
        failure->kind = reason.kind;
        failure->error = reason.error;
    }
    return nullptr;
}

// Intersection with the picture, for example {-3, 5, 10, 10} in 8x8 gives {0, 5, 7, 3}. A
// rectangle wholly outside gives a zero width or height, while its corner may still lie outside.
Rect clip(const Rect& rect, const Size& whole) {
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min(rect.x + rect.width, whole.width);
    const int64_t y1 = std::min(rect.y + rect.height, whole.height);
    return Rect{x0, y0, std::max<int64_t>(x1 - x0, 0), std::max<int64_t>(y1 - y0, 0)};
}

// Widened by `by` on every side. A rectangle of 4x4 grown by 1 is 6x6, one pixel up and left.
Rect grown(const Rect& rect, int64_t by) {
    return Rect{rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

// Edges count as inside, so a rectangle holds itself.
bool holds(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool empty(const Rect& rect) { return rect.width <= 0 || rect.height <= 0; }

// A rectangle whose sums stay far inside int64_t: every coordinate and size within 2^40, the
// sizes not negative. Pictures are at most 2^31 across.
bool sane(const Rect& rect) {
    // Bounding every value by 2^40 keeps sums such as x + width, or a size grown by 2 x 1, far
    // from overflow in clip, grown and holds.
    constexpr int64_t kFar = int64_t{1} << 40;
    const auto within = [](int64_t v) { return v >= -kFar && v <= kFar; };
    return within(rect.x) && within(rect.y) && within(rect.width) && within(rect.height) &&
           rect.width >= 0 && rect.height >= 0;
}

// A row without resultSize keeps the picture's size.
Size sizeAfter(const Step& step, const Size& in) {
    const auto resultSize = step.operation->resultSize;
    return resultSize != nullptr ? resultSize(in, step.arguments) : in;
}

// How scale and resize make a picture of size whole: its new size, and the factors a sample
// takes or the filter.
struct Resampling {
    Size size;
    // Factors stay 1 for a resize whose target passes int32_t. takes refuses that resize.
    double sx = 1;
    double sy = 1;
    ResizeFilter filter = Lanczos3;
};

Resampling resamplingOf(const Step& step, const Size& whole) {
    const std::vector<Value>& values = step.arguments.values;
    // scale takes its two factors straight from its first two arguments, and its size from the
    // row's resultSize.
    if (std::string(step.operation->name) == "scale") {
        return {sizeAfter(step, whole), values[0].real, values[1].real};
    }
    // resize takes its target from the geometry as resizeTarget reads it for this source size.
    Resampling resampling{resizeTarget(whole.width, whole.height, values[0].geometry)};
    const Size& size = resampling.size;
    // exactFactor takes int32_t sizes, so it is only called when the target fits.
    if (size.width <= INT32_MAX && size.height <= INT32_MAX) {
        resampling.sx =
            exactFactor(static_cast<int32_t>(whole.width), static_cast<int32_t>(size.width));
        resampling.sy =
            exactFactor(static_cast<int32_t>(whole.height), static_cast<int32_t>(size.height));
    }
    // Option 0 of a resize is its filter.
    resampling.filter = static_cast<ResizeFilter>(step.arguments.options[0].integer);
    return resampling;
}

bool sameSize(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }

// Whether a resize leaves the picture as it is.
bool keepsPicture(const Step& step, const Size& whole) {
    // Only a resize can leave the picture as it is. A scale by 1 is still sampled.
    return std::string(step.operation->name) == "resize" &&
           sameSize(resamplingOf(step, whole).size, whole);
}

// The source rows (columns) a sample of positions from..to reads, floor - 3 .. floor + 3 of
// each (Gaussian5x5's window reaches 2.5 either way, Bilinear one on), clipped to length.
void sampledSpan(double from, double to, int64_t length, int64_t& first, int64_t& end) {
    // A position that is not finite cannot be bounded, so the span is the whole axis.
    if (!(std::isfinite(from) && std::isfinite(to))) {
        first = 0;
        end = length;
        return;
    }
    // The floor is clamped to [-4, length] before the cast, so a huge or very negative position
    // converts without overflow.
    const auto held = [&](double v) {
        return static_cast<int64_t>(std::clamp(std::floor(v), -4.0, static_cast<double>(length)));
    };
    // Positions 10.7 to 12.1 on an axis of 100 give floors 10 and 12, so first is 7 and end is 16.
    // Positions 2.5 to 5.2 give first max(-1, 0) = 0 and end 9.
    first = std::max<int64_t>(held(std::min(from, to)) - 3, 0);
    end = std::min<int64_t>(held(std::max(from, to)) + 4, length);
    // A span wholly outside the axis becomes the empty 0..0 rather than a reversed one.
    if (end <= first) first = end = 0;
}

// A sample's axis moved to a window whose first column (row) is origin.
void moved(int32_t& axis, int32_t origin) { axis -= origin; }
// Both taps of a bilinear axis move to window coordinates.
void moved(sampling::BilinearAxis& axis, int32_t origin) {
    axis.first -= origin;
    axis.second -= origin;
}
// Every index of a Gaussian axis moves, since combine reads the window through them.
void moved(sampling::GaussianAxis& axis, int32_t origin) {
    axis.start -= origin;
    axis.begin -= origin;
    axis.end -= origin;
}

// Image::sample of the whole picture at (x, y) for a Mode reading window, which holds the
// whole picture's pixels of windowRect: the axes come from the whole picture's size.
template <typename Mode>
Pixel placedSample(const Mode& mode, const Size& whole, const Rect& windowRect, double x,
                   double y) {
    // The axes are built from the whole picture's size, so clamping at its edges matches a sample
    // of the whole picture. Only then are they shifted into the window.
    const auto width = static_cast<int32_t>(whole.width);
    const auto height = static_cast<int32_t>(whole.height);
    // A position outside the whole picture gives opaque white without reading the window.
    if (!sampling::insideAxis(x, width) || !sampling::insideAxis(y, height)) {
        return sampling::kOpaqueWhite;
    }
    auto across = Mode::axis(x, floorToInt32(Mode::key(x)), width);
    auto down = Mode::axis(y, floorToInt32(Mode::key(y)), height);
    moved(across, static_cast<int32_t>(windowRect.x));
    moved(down, static_cast<int32_t>(windowRect.y));
    return mode.combine(across, down);
}

// Rectangle want of scale's result, pixel (i, j) sampling at (i / sx, j x (1 / sy)) as
// scaleImage does, from piece, which holds pieceRect of the source.
std::unique_ptr<Image> scaledPiece(Image& piece, const Rect& pieceRect, const Size& whole,
                                   int32_t mode, double sx, double sy, const Rect& want,
                                   Failure* failure) {
    // Unfilled is enough because the loops below write every pixel.
    auto result = Image::tryCreate(static_cast<int32_t>(want.width),
                                   static_cast<int32_t>(want.height), Image::Unfilled{}, failure);
    if (!result) return nullptr;
    // The sampler reads the piece's sample mode, so the chain's mode is set on it first.
    piece.setSampleMode(mode);
    // y is multiplied by the reciprocal and x is divided, as the comment above says scaleImage
    // does. This makes positions, and so bytes, match the whole run.
    const double ry = 1.0 / sy;
    sampling::fillBySampling(piece, *result, {}, [&](const auto& sampler) {
        for (int64_t j = 0; j < want.height; ++j) {
            // Positions come from the result's own coordinates (want.y + j), not the piece's, so a
            // tile samples where the whole run would.
            const double y = static_cast<double>(want.y + j) * ry;
            Pixel* row = &result->pixelAt(0, static_cast<int32_t>(j));
            for (int64_t i = 0; i < want.width; ++i) {
                const double x = static_cast<double>(want.x + i) / sx;
                row[i] = placedSample(sampler, whole, pieceRect, x, y);
            }
        }
    });
    return result;
}

// Whether the step takes a picture of size whole; false, filling *failure with the reason its
// run gives, when it refuses it.
bool takes(const Step& step, const Size& whole, Failure* failure) {
    // cropWithin decides whether the region fits this size, and fills failure when it does not.
    const Kind kind = ruleOf(step).kind;
    if (kind == Kind::Crop) {
        Region region;
        return cropWithin(step.arguments, whole, region, failure);
    }
    // Steps that neither resample nor crop refuse no size here. Their runs decide.
    if ((kind != Kind::Scale && kind != Kind::Resize) || keepsPicture(step, whole)) return true;
    const Size size = resamplingOf(step, whole).size;
    const bool resize = std::string(step.operation->name) == "resize";
    // A resize too large is refused before the below-1 test. So a size both too large and empty is
    // refused as too large for a resize, and as too small for a scale.
    if (resize && (size.width > INT32_MAX || size.height > INT32_MAX)) {
        return refuse(failure, "the new size passes 2^31 - 1 pixels");
    }
    if (size.width < 1 || size.height < 1) return refuse(failure, "the new size is below 1 pixel");
    // The area is formed only after both sides are known to fit int32_t, so the product cannot
    // overflow int64_t.
    if (size.width > INT32_MAX || size.height > INT32_MAX || size.width * size.height > INT32_MAX) {
        return refuse(failure, "the new size passes 2^31 - 1 pixels");
    }
    return true;
}

// The filter's weights of a resize step on a picture of size whole; null for any other step,
// a resize that keeps the picture or one the step refuses. Throws std::bad_alloc.
std::unique_ptr<const ResizeWeights> resizeWeightsOf(const Step& step, const Size& whole) {
    // takes is asked without a failure: only whether the step refuses matters here.
    if (ruleOf(step).kind != Kind::Resize || !takes(step, whole, nullptr) ||
        keepsPicture(step, whole)) {
        return nullptr;
    }
    const Resampling resampling = resamplingOf(step, whole);
    // The weights span the whole source and the whole target, so every piece reads the same ones.
    return std::make_unique<const ResizeWeights>(
        static_cast<int32_t>(whole.width), static_cast<int32_t>(whole.height),
        static_cast<int32_t>(resampling.size.width), static_cast<int32_t>(resampling.size.height),
        resampling.filter);
}

// Rectangle rect of the picture, from window, which holds windowRect of it.
std::unique_ptr<Image> cut(const Image& window, const Rect& windowRect, const Rect& rect,
                           Failure* failure, Threads threads) {
    // rect is in picture coordinates and is shifted into the window's. The caller ensures the
    // window holds it.
    return window.tryCrop(
        static_cast<int32_t>(rect.x - windowRect.x), static_cast<int32_t>(rect.y - windowRect.y),
        static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height), failure, threads);
}

// Where a strip of dither-diffusion's rows left off: the next row of the picture with the
// shares it has taken so far.
struct RowCarry : Carry {
    // The picture row the next strip must start at.
    int64_t nextRow = 0;
    // That row's pixels with the error shares the strips above gave it.
    std::vector<Pixel> row;
};

std::unique_ptr<Image> diffuseStrip(const Step& step, const Size& whole, Image& piece,
                                    const Rect& want, std::unique_ptr<Carry>& carry,
                                    Failure* failure) {
    // A carry of another type, or none, counts as no carry.
    auto* rows = dynamic_cast<RowCarry*>(carry.get());
    // The first strip must start at row 0 and each later one where the last stopped. A carried row
    // of another width belongs to another picture.
    if (want.y != (rows != nullptr ? rows->nextRow : 0) ||
        (rows != nullptr && rows->row.size() != static_cast<size_t>(piece.width))) {
        refuse(failure, "dither-diffusion: strips of rows go in order from the top");
        return nullptr;
    }
    const auto width = static_cast<size_t>(piece.width);
    // The piece's first row is replaced by the carried one, so the strip starts from pixels that
    // already hold the error from above.
    if (rows != nullptr) {
        std::memcpy(static_cast<void*>(piece.pixels.get()), rows->row.data(),
                    width * sizeof(Pixel));
    }
    // Only want.height rows are dithered. The piece's extra last row, which windowFor adds, just
    // receives shares.
    errorDiffusionDitherRows(piece, step.arguments.values[0].as<int32_t>(),
                             static_cast<int32_t>(want.height),
                             step.arguments.options[0].integer != 0);
    // A later strip follows, so the row below this one is kept, with the shares it received, as
    // the next strip's first row.
    if (want.y + want.height < whole.height) {
        if (rows == nullptr) {
            carry = std::make_unique<RowCarry>();
            rows = static_cast<RowCarry*>(carry.get());
        }
        // Row want.height of the piece is that row below the strip, there because windowFor asked
        // for want.height + 1 rows.
        const Pixel* next = piece.pixels.get() + static_cast<size_t>(want.height) * width;
        rows->row.assign(next, next + width);
        rows->nextRow = want.y + want.height;
    } else {
        // The last strip clears the carry, so the next call must start again at row 0.
        carry.reset();
    }
    // Drops the extra row below the strip.
    return piece.tryCrop(0, 0, piece.width, static_cast<int32_t>(want.height), failure);
}

// dither-ordered on want: its matrix entry comes from the position modulo 4, so the piece is
// placed at that offset in a picture whose origin lies on the matrix's.
std::unique_ptr<Image> orderedPiece(const Step& step, const Image& window, const Rect& windowRect,
                                    const Rect& want, Failure* failure) {
    // want.x is not negative, since regionOf checks that the result holds it, so dx is 0..3. For
    // want.x = 10, dx = 2, and aligned's column 0 stands for picture column 8, a multiple of 4.
    const int64_t dx = want.x % 4;
    const int64_t dy = want.y % 4;
    auto aligned = Image::tryCreate(static_cast<int32_t>(want.width + dx),
                                    static_cast<int32_t>(want.height + dy), failure);
    if (!aligned) return nullptr;
    // Rows are copied straight from the window, so this path needs no cut of need.
    for (int64_t y = 0; y < want.height; ++y) {
        const Pixel* from =
            window.pixels.get() +
            static_cast<size_t>(want.y + y - windowRect.y) * static_cast<size_t>(window.width) +
            static_cast<size_t>(want.x - windowRect.x);
        std::memcpy(
            static_cast<void*>(aligned->pixels.get() +
                               static_cast<size_t>(y + dy) * static_cast<size_t>(aligned->width) +
                               static_cast<size_t>(dx)),
            from, static_cast<size_t>(want.width) * sizeof(Pixel));
    }
    orderedDither(*aligned, step.arguments.values[0].as<int32_t>());
    // Only the copied area is returned. The padding above and left served only to align the
    // matrix.
    return aligned->tryCrop(static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                            static_cast<int32_t>(want.width), static_cast<int32_t>(want.height),
                            failure);
}

// The whole step on the whole picture, a copy of window, its result cut to want.
std::unique_ptr<Image> wholeRun(const Step& step, const StepContext& context, const Image& window,
                                const Rect& want, Failure* failure) {
    // regionOf sends here only a window that is the whole picture.
    auto picture = window.tryCopy(failure);
    if (!picture) return nullptr;
    // A fresh context whose generator is a copy of the caller's, so the draws start at the same
    // state but the caller's is not moved. finishStep advances it instead. Notes made here are
    // dropped.
    StepContext own;
    own.threads = context.threads;
    own.sampleMode = context.sampleMode;
    Random random;
    if (context.random != nullptr) {
        random = *context.random;
        own.random = &random;
    }
    std::unique_ptr<Image> result;
    Failure reason;
    if (!step.operation->run(*picture, step.arguments, own, result, &reason)) {
        return refusedStep(step, reason, failure);
    }
    // An in-place run leaves its result in picture.
    const Image& made = result ? *result : *picture;
    const Rect all{0, 0, made.width, made.height};
    return cut(made, all, want, failure, context.threads);
}

}  // namespace

// The sample mode is not read. Steps other than strips and whole-picture ones take any region.
TilingRule tilingOf(const Step& step, int32_t) {
    const Rule rule = ruleOf(step);
    switch (rule.kind) {
        case Kind::Diffusion:
            return {Tiling::RowsInOrder, ""};
        case Kind::Convolve:
            return {Tiling::ColumnsInOrder, ""};
        case Kind::WholePicture:
            // The reason begins with the operation's name. RegionPlan::make strips that part
            // again.
            return {Tiling::WholePicture, std::string(step.operation->name) + ": " + rule.why};
        default:
            return {Tiling::AnyRegion, ""};
    }
}

TilingRule tilingOf(const Step& step, int32_t sampleMode, const StepContext& context) {
    const Kind kind = ruleOf(step).kind;
    // Without a generator, noise draws from rand(), which cannot jump to a region's first draw, so
    // only the whole picture will do.
    if ((kind == Kind::Noise || kind == Kind::PosterizeNoise) && context.random == nullptr) {
        return {Tiling::WholePicture, std::string(step.operation->name) + ": " + kRandDraws};
    }
    return tilingOf(step, sampleMode);
}

namespace {

// sourceWindow, reading a resize's spans from weights (resizeWeightsOf the step, made here when
// null).
Rect windowFor(const Step& step, const Size& whole, const Rect& want,
               const ResizeWeights* weights) {
    const Rect all{0, 0, whole.width, whole.height};
    // A rectangle beyond any picture maps to the whole picture. regionOf then refuses it by its
    // own check.
    if (!sane(want)) return all;
    switch (ruleOf(step).kind) {
        case Kind::Point:
        case Kind::Noise:
        case Kind::PosterizeNoise:
        case Kind::OrderedDither:
        case Kind::Patchwork:
        case Kind::SampleMode:
            // These read each result pixel's own source pixel.
            return clip(want, whole);
        case Kind::Edges:
            // One pixel more on every side for the 8 neighbours, clipped where the picture ends.
            return clip(grown(want, 1), whole);
        case Kind::Crop: {
            Region region;
            // A crop that does not fit asks for everything. takes refuses it in regionOf.
            if (!cropWithin(step.arguments, whole, region, nullptr)) return all;
            return clip(Rect{want.x + region.x, want.y + region.y, want.width, want.height}, whole);
        }
        case Kind::Flip:
            // Rows mirrored: in a picture 100 high, result rows 10..30 read source rows 70..90.
            return clip(Rect{want.x, whole.height - want.y - want.height, want.width, want.height},
                        whole);
        case Kind::Flop:
            return clip(Rect{whole.width - want.x - want.width, want.y, want.width, want.height},
                        whole);
        case Kind::Convolve:
            // Whole columns, with 2 more on each side for the kernel.
            return clip(Rect{want.x - 2, 0, want.width + 4, whole.height}, whole);
        case Kind::Diffusion:
            // Whole rows, with one row below for the error carried into the next strip.
            return clip(Rect{0, want.y, whole.width, want.height + 1}, whole);
        case Kind::Scale:
        case Kind::Resize: {
            // A resize to the same size reads the same pixels.
            if (keepsPicture(step, whole)) return clip(want, whole);
            if (!takes(step, whole, nullptr) || empty(want)) return all;
            const Resampling resampling = resamplingOf(step, whole);
            Rect rect;
            int64_t x1 = 0;
            int64_t y1 = 0;
            // The first and last sample positions of want, with the same arithmetic as
            // scaledPiece. sampledSpan's margins cover the widest sampler.
            if (ruleOf(step).kind == Kind::Scale) {
                const double ry = 1.0 / resampling.sy;
                sampledSpan(static_cast<double>(want.x) / resampling.sx,
                            static_cast<double>(want.x + want.width - 1) / resampling.sx,
                            whole.width, rect.x, x1);
                sampledSpan(static_cast<double>(want.y) * ry,
                            static_cast<double>(want.y + want.height - 1) * ry, whole.height,
                            rect.y, y1);
            } else {
                // Weights are built here only when none were passed. own keeps them alive for this
                // call.
                std::unique_ptr<const ResizeWeights> own;
                if (weights == nullptr) {
                    own = resizeWeightsOf(step, whole);
                    weights = own.get();
                }
                // The weights give the source columns and rows [low, high) that the result's
                // columns and rows read.
                const Rect inResult = clip(want, resampling.size);
                int32_t low = 0;
                int32_t high = 0;
                weights->readsAcross(static_cast<int32_t>(inResult.x),
                                     static_cast<int32_t>(inResult.x + inResult.width), low, high);
                rect.x = low;
                x1 = high;
                weights->readsDown(static_cast<int32_t>(inResult.y),
                                   static_cast<int32_t>(inResult.y + inResult.height), low, high);
                rect.y = low;
                y1 = high;
            }
            rect.width = x1 - rect.x;
            rect.height = y1 - rect.y;
            return rect;
        }
        case Kind::WholePicture:
            break;
    }
    return all;
}

// computeRegion, with a resize's weights (resizeWeightsOf the step, made here when null).
std::unique_ptr<Image> regionOf(const Step& step, StepContext& context, const Size& whole,
                                const Image& window, const Rect& windowRect, const Rect& want,
                                std::unique_ptr<Carry>& carry, Failure* failure,
                                const ResizeWeights* weights) {
    const int32_t mode = context.sampleMode;
    // Refused before any arithmetic on the rectangles, so offsets and sizes cannot overflow below.
    if (!sane(want) || !sane(windowRect)) {
        refuse(failure, step.text + ": a rectangle lies beyond any picture");
        return nullptr;
    }
    // Offsets into the window's pixels are computed from windowRect, so the two must agree.
    if (windowRect.width != window.width || windowRect.height != window.height) {
        refuse(failure, step.text + ": the window's picture is not the size of its rectangle");
        return nullptr;
    }
    const TilingRule tiling = tilingOf(step, mode, context);
    // The window must be the whole picture. The step then runs whole and its result is cut to
    // want.
    if (tiling.tiling == Tiling::WholePicture) {
        // Only the whole picture will do.
        if (windowRect.x != 0 || windowRect.y != 0 || windowRect.width != whole.width ||
            windowRect.height != whole.height) {
            refuse(failure, tiling.reason);
            return nullptr;
        }
        return wholeRun(step, context, window, want, failure);
    }
    Failure reason;
    // The refusal is the same one the step's run would give, with the operation's name before it.
    if (!takes(step, whole, &reason)) return refusedStep(step, reason, failure);
    const Size after = sizeAfter(step, whole);
    // want must be non-empty and lie within the result's size after this step.
    if (empty(want) || !holds(Rect{0, 0, after.width, after.height}, want)) {
        refuse(failure, step.text + ": the rectangle asked for is not one of the result's");
        return nullptr;
    }
    std::unique_ptr<const ResizeWeights> made;  // when no plan gives them
    // Weights are built only when none were passed. resizeWeightsOf gives null for any step but a
    // resize, so made then stays empty. When nullOnExhaustion reports false, nothing is computed.
    if (weights == nullptr && !nullOnExhaustion(failure, after.width, after.height, [&] {
            made = resizeWeightsOf(step, whole);
            return true;
        })) {
        return nullptr;
    }
    if (made) weights = made.get();
    const Rect need = windowFor(step, whole, want, weights);
    // The window must hold everything the piece reads. Otherwise the piece would be computed from
    // missing pixels.
    if (!holds(windowRect, need)) {
        refuse(failure, step.text + ": the window does not hold the source pixels needed");
        return nullptr;
    }
    const Threads threads = context.threads;
    const Arguments& arguments = step.arguments;
    const Rule rule = ruleOf(step);
    // A strip of diffusion spans whole rows, and one of convolution spans whole columns.
    if (tiling.tiling == Tiling::RowsInOrder && (want.x != 0 || want.width != whole.width)) {
        refuse(failure, step.text + ": goes by strips of whole rows");
        return nullptr;
    }
    if (tiling.tiling == Tiling::ColumnsInOrder && (want.y != 0 || want.height != whole.height)) {
        refuse(failure, step.text + ": goes by strips of whole columns");
        return nullptr;
    }
    // Ordered dither copies from the window itself, so it needs no cut.
    if (rule.kind == Kind::OrderedDither) {
        return orderedPiece(step, window, windowRect, want, failure);
    }
    std::unique_ptr<Image> piece = cut(window, windowRect, need, failure, threads);
    if (!piece) return nullptr;
    // want in the piece's coordinates, used by the cases that trim the piece at the end.
    const Rect inPiece{want.x - need.x, want.y - need.y, want.width, want.height};
    switch (rule.kind) {
        case Kind::Point: {
            // The context holds only threads, so the sample mode is the default and there is no
            // generator. A point operation reads only its own pixel.
            StepContext own;
            own.threads = threads;
            std::unique_ptr<Image> result;
            if (!step.operation->run(*piece, arguments, own, result, &reason)) {
                return refusedStep(step, reason, failure);
            }
            return result ? std::move(result) : std::move(piece);
        }
        case Kind::Noise:
            // The draws are found from want's corner and the whole picture's height, since they
            // are numbered pixel by pixel in column order.
            addNoiseAt(*piece, arguments.values[0].real, *context.random, want.x, want.y,
                       whole.height);
            return piece;
        case Kind::PosterizeNoise:
            posterizeWithNoiseAt(*piece, arguments.values[0].as<int32_t>(), *context.random, want.x,
                                 want.y, whole.height);
            return piece;
        case Kind::Patchwork: {
            // Option 1 chooses whether the rows cover the picture. Option 0 is passed on as an
            // integer.
            const PatchworkRows rows =
                arguments.options[1].integer != 0 ? PatchworkRows::Cover : PatchworkRows::FromWidth;
            auto result =
                tryMakePatchworkAt(*piece, want.x, want.y, whole.width,
                                   arguments.options[0].as<int32_t>(), rows, &reason, threads);
            return result ? std::move(result) : refusedStep(step, reason, failure);
        }
        case Kind::Edges:
            // The piece has a one-pixel margin, which the final cut removes.
            if (!tryLaplacianEdges(*piece, &reason, threads)) {
                return refusedStep(step, reason, failure);
            }
            break;
        case Kind::Crop:
            // The piece is already the source moved by the region's corner, which is exactly want.
            return piece;
        case Kind::Flip:
            // The piece is the mirrored source rectangle, so flipping it gives want.
            return tryFlipImage(*piece, failure, threads);
        case Kind::Flop:
            return tryFlopImage(*piece, failure, threads);
        case Kind::SampleMode:
            // sample-mode changes no pixels. finishStep applies its mode.
            return piece;
        case Kind::Convolve:
            // Only want's columns are rewritten. The two extra columns on each side are only read.
            // An operation named "sharpen" sharpens.
            convolveColumns(*piece, arguments.values[0].as<int32_t>(),
                            static_cast<int32_t>(inPiece.x),
                            static_cast<int32_t>(inPiece.x + inPiece.width),
                            std::string(step.operation->name) == "sharpen", threads);
            break;
        case Kind::Diffusion:
            return diffuseStrip(step, whole, *piece, want, carry, failure);
        case Kind::Scale:
        case Kind::Resize: {
            if (keepsPicture(step, whole)) return piece;
            const Resampling resampling = resamplingOf(step, whole);
            if (rule.kind == Kind::Scale) {
                // need is the source rectangle the piece holds, so sample positions map into it.
                return scaledPiece(*piece, need, whole, mode, resampling.sx, resampling.sy, want,
                                   failure);
            }
            // The piece's corner in the source and want's bounds in the result are passed, so the
            // shared weights index both.
            auto result = tryResizeRegion(
                *piece, static_cast<int32_t>(need.x), static_cast<int32_t>(need.y), *weights,
                static_cast<int32_t>(want.x), static_cast<int32_t>(want.y),
                static_cast<int32_t>(want.x + want.width),
                static_cast<int32_t>(want.y + want.height), &reason);
            return result ? std::move(result) : refusedStep(step, reason, failure);
        }
        case Kind::OrderedDither:
        case Kind::WholePicture:
            break;
    }
    // Edges and Convolve end here, their margins trimmed to want.
    const Rect all{0, 0, piece->width, piece->height};
    return cut(*piece, all, inPiece, failure, threads);
}

}  // namespace

// The sample mode is not read. Resize weights are built anew on each call.
Rect sourceWindow(const Step& step, int32_t, const Size& whole, const Rect& want) {
    return windowFor(step, whole, want, nullptr);
}

std::unique_ptr<Image> computeRegion(const Step& step, StepContext& context, const Size& whole,
                                     const Image& window, const Rect& windowRect, const Rect& want,
                                     std::unique_ptr<Carry>& carry, Failure* failure) {
    return regionOf(step, context, whole, window, windowRect, want, carry, failure, nullptr);
}

// Called after each step, in chain order, so the context stays as if the step had run whole.
void finishStep(const Step& step, StepContext& context, const Size& whole) {
    const Kind kind = ruleOf(step).kind;
    if ((kind == Kind::Noise || kind == Kind::PosterizeNoise) && context.random != nullptr) {
        // The generator jumps 4 x width x height draws, so a picture of 100x50 moves it 20000. The
        // next noise step then starts where a whole run would.
        context.random->jump(4 * static_cast<uint64_t>(whole.width) *
                             static_cast<uint64_t>(whole.height));
    }
    // sample-mode sets the mode the following steps sample in.
    if (kind == Kind::SampleMode) context.sampleMode = step.arguments.values[0].as<int32_t>();
    if (kind == Kind::Patchwork) {
        // Patchwork's remark is added once per step, not once per piece.
        const std::string note = patchworkNote(whole, step.arguments);
        if (!note.empty()) context.notes.push_back(note);
    }
}

// One step of a plan, with what its pieces need fixed when the plan is made.
struct RegionPlan::Planned {
    Step step;
    Size in;
    Size out;
    // The chain's sample mode as the step begins.
    int32_t sampleMode = Nearest;
    Random random;  // as the step begins
    // A resize's weights, which every piece reads.
    std::unique_ptr<const ResizeWeights> weights;
};

// Builds the plan for steps [first, last) of chain on a source of size whole. It is refused when
// any step is not AnyRegion or refuses its input size.
bool RegionPlan::make(const Chain& chain, size_t first, size_t last, const Size& whole,
                      int32_t sampleMode, const Random* random, RegionPlan& plan,
                      Failure* failure) {
    // The plan is reset before anything is checked.
    plan.steps_.clear();
    plan.whole_ = whole;
    // last past the chain's end becomes the end. first past last makes an empty run.
    last = std::min(last, chain.steps.size());
    first = std::min(first, last);
    Chain run;
    run.limitPixels = chain.limitPixels;
    run.steps.assign(chain.steps.begin() + static_cast<std::ptrdiff_t>(first),
                     chain.steps.begin() + static_cast<std::ptrdiff_t>(last));
    StepContext context;
    // A copy of the given generator, or one from the chain's seed, 1 when it has none. The
    // caller's generator is never moved.
    Random generator = random != nullptr ? *random : Random(chain.seed.value_or(1));
    context.random = &generator;
    context.sampleMode = sampleMode;
    // Strip steps and whole-picture steps cannot take an arbitrary region, so either refuses the
    // plan.
    for (const Step& step : run.steps) {
        const TilingRule tiling = tilingOf(step, context.sampleMode, context);
        if (tiling.tiling != Tiling::AnyRegion) {
            // The reason's leading "name: " is replaced by the step's own text.
            const std::string why = tiling.tiling == Tiling::WholePicture
                                        ? tiling.reason.substr(tiling.reason.find(": ") + 2)
                                        : "goes by strips in order, not by any region";
            return refuse(failure, step.text + ": " + why);
        }
    }
    Size sizeAtEnd;
    // The run's sizes must pass plannedSize before any weights are built.
    if (!plannedSize(run, whole, sizeAtEnd, failure)) return false;
    Size size = whole;
    for (const Step& step : run.steps) {
        Failure reason;
        // Each step is checked against the size the steps before it give.
        if (!takes(step, size, &reason)) {
            refusedStep(step, reason, failure);
            return false;
        }
        auto planned = std::make_shared<Planned>();
        planned->step = step;
        planned->in = size;
        planned->out = sizeAfter(step, size);
        planned->sampleMode = context.sampleMode;
        // The generator as this step begins, before finishStep moves it.
        planned->random = generator;
        // Weights are built only for a resize. When nullOnExhaustion reports false, the plan is
        // refused.
        if (!nullOnExhaustion(failure, planned->out.width, planned->out.height, [&] {
                planned->weights = resizeWeightsOf(step, size);
                return true;
            })) {
            return false;
        }
        // Advances the generator and sample mode as the step would, for the next step's record.
        finishStep(step, context, size);
        size = planned->out;
        plan.steps_.push_back(std::move(planned));
    }
    // The state after the whole run, for the steps that follow outside the plan.
    plan.after_ = generator;
    plan.sampleModeAfter_ = context.sampleMode;
    return true;
}

// An empty plan leaves the source's size.
Size RegionPlan::resultSize() const { return steps_.empty() ? whole_ : steps_.back()->out; }

// Maps want back through the steps, last first, to the source rectangle the run reads.
Rect RegionPlan::sourceWindow(const Rect& want) const {
    Rect rect = want;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const Planned& planned = **step;
        rect = windowFor(planned.step, planned.in, rect, planned.weights.get());
    }
    return rect;
}

std::unique_ptr<Image> RegionPlan::compute(const Image& window, const Rect& windowRect,
                                           const Rect& want, Threads threads,
                                           Failure* failure) const {
    // Each step's want, from the last back.
    if (!sane(want) || !sane(windowRect)) {
        // Checked before windowFor, which maps such a rectangle to the whole picture.
        refuse(failure, "a rectangle lies beyond any picture");
        return nullptr;
    }
    // wants[i] is what step i's input must hold, and wants.back() is the run's result rectangle.
    std::vector<Rect> wants(steps_.size() + 1);
    wants.back() = want;
    for (size_t i = steps_.size(); i-- > 0;) {
        const Planned& planned = *steps_[i];
        wants[i] = windowFor(planned.step, planned.in, wants[i + 1], planned.weights.get());
    }
    // The first step reads from the caller's window, so it must hold the source rectangle of the
    // whole chain.
    if (!holds(windowRect, wants.front()) || empty(want)) {
        refuse(failure, "the window does not hold the source pixels needed");
        return nullptr;
    }
    // An empty plan just cuts want from the window.
    if (steps_.empty()) return cut(window, windowRect, want, failure, threads);
    std::unique_ptr<Image> current;
    for (size_t i = 0; i < steps_.size(); ++i) {
        const Planned& planned = *steps_[i];
        // A fresh copy of the recorded state for each step and call, so compute stays const and
        // every call draws the same values.
        Random random = planned.random;
        StepContext context;
        context.threads = threads;
        context.random = &random;
        context.sampleMode = planned.sampleMode;
        // A new carry for each step is enough, because a plan holds no strip steps.
        std::unique_ptr<Carry> carry;
        const Image& source = current ? *current : window;
        // The first step reads the caller's window. Each later one reads the previous result,
        // which is exactly wants[i].
        const Rect& sourceRect = current ? wants[i] : windowRect;
        auto next = regionOf(planned.step, context, planned.in, source, sourceRect, wants[i + 1],
                             carry, failure, planned.weights.get());
        if (!next) return nullptr;
        current = std::move(next);
    }
    return current;
}

int32_t RegionPlan::sampleModeAfter() const { return sampleModeAfter_; }

const Random& RegionPlan::randomAfter() const { return after_; }

}  // namespace tesselane::ops
