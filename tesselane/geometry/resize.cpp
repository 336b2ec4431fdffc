/*
 * Resizes by building, for each axis that changes length, a table of fixed-point weights
 * (axisWeights) and applying it first along rows and then down columns, with settle turning each
 * 64-bit weighted sum back into a byte. tryResizeImage runs the two passes over bands of rows,
 * through an intermediate image when both axes change. tryResizeRegion repeats the same arithmetic
 * for one rectangle of the result, read from a window of the source, on the calling thread.
 * resizeReads uses the same tables to name the source span that a piece of the result reads, and
 * tryResizeRegion calls it for its rows.
 */
#include "tesselane/geometry/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"

namespace tesselane {
namespace {

constexpr double kPi = 3.141592653589793;
// As Pillow: enough that a shrink by a million still has no weight vanish to 0.
constexpr int kWeightBits = 22;
constexpr int32_t kWeightOne = 1 << kWeightBits;
// Added in settle before the shift, so that dividing by 2^22 rounds halves up.
constexpr int64_t kWeightHalf = int64_t{1} << (kWeightBits - 1);

// sin(pi t) from the sine's series, so that no platform's libm decides a weight.
double sinPi(double t) {
    // n is the nearest integer, so r = t - n lies in [-0.5, 0.5] and x stays within about pi/2 of
    // 0, where the truncated series holds; for example, t = 2.3 gives n = 2 and r = 0.3.
    const double n = std::floor(t + 0.5);
    const double x = kPi * (t - n);
    const double x2 = x * x;
    double s = 1.0;
    for (int k = 16; k >= 2; k -= 2) s = 1.0 - x2 / static_cast<double>(k * (k + 1)) * s;
    const double sine = x * s;
    // sin(pi (n + r)) = (-1)^n sin(pi r); fmod keeps the sign of n, so an odd negative n such as
    // -3 gives -1, not 0, and also flips the sign.
    return std::fmod(n, 2.0) == 0.0 ? sine : -sine;
}

// The t == 0 case avoids 0 / 0.
double sinc(double t) { return t == 0.0 ? 1.0 : sinPi(t) / (kPi * t); }

double radiusOf(ResizeFilter filter) {
    switch (filter) {
        case Box:
            return 0.5;
        case Triangle:
            return 1.0;
        default:
            return 3.0;
    }
}

double kernel(ResizeFilter filter, double t) {
    switch (filter) {
        case Box:
            // Half-open, so a position exactly halfway between two source pixels weights only one
            // of them.
            return t >= -0.5 && t < 0.5 ? 1.0 : 0.0;
        case Triangle: {
            const double a = std::fabs(t);
            return a < 1.0 ? 1.0 - a : 0.0;
        }
        default:
            // Strict bounds, so the weight at |t| = 3 is 0, matching radiusOf.
            return t > -3.0 && t < 3.0 ? sinc(t) * sinc(t / 3.0) : 0.0;
    }
}

// The weights of one axis: result pixel x reads count[x] source pixels from first[x], with
// the weights from weights[offset[x]] on.
struct Axis {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    // Each result pixel's run is appended in order, so offset[x] + count[x] == offset[x + 1].
    std::vector<size_t> offset;
    std::vector<int32_t> weights;
};

// For 100 -> 25, ratio and widen are both 4, and Lanczos3 reaches 12 source pixels on each side of
// a centre. When enlarging, widen stays 1, so the kernel is never narrowed below its own radius.
Axis axisWeights(int32_t length, int32_t target, ResizeFilter filter) {
    Axis axis;
    const auto m = static_cast<size_t>(target);
    axis.first.resize(m);
    axis.count.resize(m);
    axis.offset.resize(m);
    const double ratio = static_cast<double>(length) / static_cast<double>(target);
    const double widen = std::max(1.0, ratio);
    const double support = radiusOf(filter) * widen;
    std::vector<double> real;
    std::vector<int32_t> fixed;
    for (int32_t x = 0; x < target; ++x) {
        // For 100 -> 25 and x = 0, the centre is 0.5 x 4 - 0.5 = 1.5, midway between source pixels
        // 1 and 2.
        const double centre = (static_cast<double>(x) + 0.5) * ratio - 0.5;
        // A pixel more on each side than the support, so that the kernel alone decides at its
        // edges; held within [0, length - 1] (the centre lies in [-0.5, length - 0.5]).
        const auto low = static_cast<int32_t>(
            std::clamp(std::ceil(centre - support) - 1.0, 0.0, static_cast<double>(length - 1)));
        const auto high = static_cast<int32_t>(
            std::clamp(std::floor(centre + support) + 1.0, 0.0, static_cast<double>(length - 1)));
        real.clear();
        double total = 0.0;
        for (int32_t i = low; i <= high; ++i) {
            const double w = kernel(filter, (static_cast<double>(i) - centre) / widen);
            real.push_back(w);
            total += w;
        }
        fixed.assign(real.size(), 0);
        int64_t sum = 0;
        size_t largest = 0;
        for (size_t k = 0; k < real.size(); ++k) {
            // Held, so that no sum of weights could pass int32_t; normalised weights lie far
            // inside.
            fixed[k] =
                static_cast<int32_t>(std::clamp(std::floor(real[k] / total * kWeightOne + 0.5),
                                                -4.0 * kWeightOne, 4.0 * kWeightOne));
            sum += fixed[k];
            if (fixed[k] > fixed[largest]) largest = k;
        }
        // The rounding error goes to the largest weight (the first of equals, since > is strict),
        // so every run sums to exactly 2^22 and a flat area keeps its value. For example, three
        // weights of 1/3 each round to 1398101, which sum to 4194303, and the first gets 1 more.
        fixed[largest] += static_cast<int32_t>(kWeightOne - sum);
        // Zero weights at either end read nothing.
        size_t begin = 0;
        // The run sums to 2^22, so at least one entry is non-zero and both trimming loops stop
        // inside the vector.
        size_t end = fixed.size();
        while (fixed[begin] == 0) ++begin;
        while (fixed[end - 1] == 0) --end;
        // The source index of the first non-zero weight, not of low.
        axis.first[static_cast<size_t>(x)] = low + static_cast<int32_t>(begin);
        axis.count[static_cast<size_t>(x)] = static_cast<int32_t>(end - begin);
        // Taken before the insert, so it points at the start of this pixel's run.
        axis.offset[static_cast<size_t>(x)] = axis.weights.size();
        axis.weights.insert(axis.weights.end(), fixed.begin() + static_cast<ptrdiff_t>(begin),
                            fixed.begin() + static_cast<ptrdiff_t>(end));
    }
    return axis;
}

// floor((sum + 2^21) / 2^22) held to 0..255; a sum below -2^21 gives 0 without a shift of
// a negative number.
uint8_t settle(int64_t sum) {
    // For example, sum = 3 x 2^21 (1.5 in units of 2^22) gives (3 x 2^21 + 2^21) >> 22 = 2.
    const int64_t rounded = sum + kWeightHalf;
    return rounded < 0 ? 0 : static_cast<uint8_t>(std::min<int64_t>(rounded >> kWeightBits, 255));
}

// The weighted sum of count pixels step apart from p.
Pixel resampled(const Pixel* p, size_t step, const int32_t* w, int32_t count) {
    // 64-bit sums are used because a single term can reach 4 x 2^22 x 255, past int32_t.
    int64_t r = 0, g = 0, b = 0, a = 0;
    // A step of 1 walks along a row; tryResizeRegion passes a row's width to walk down a column.
    for (int32_t k = 0; k < count; ++k, p += step) {
        r += int64_t{w[k]} * p->r;
        g += int64_t{w[k]} * p->g;
        b += int64_t{w[k]} * p->b;
        a += int64_t{w[k]} * p->a;
    }
    return Pixel{settle(r), settle(g), settle(b), settle(a)};
}

// Rows top..bottom - 1 of source resampled across into out, each as wide as axis says.
void resampleRows(const Image& source, const Axis& axis, Image& out, int64_t top, int64_t bottom) {
    const auto width = static_cast<size_t>(out.width);
    for (int64_t y = top; y < bottom; ++y) {
        // The source keeps its own width as the stride; only the row count is shared with out.
        const Pixel* in = source.pixels.get() + static_cast<size_t>(y) * source.width;
        Pixel* row = out.pixels.get() + static_cast<size_t>(y) * width;
        for (size_t x = 0; x < width; ++x) {
            row[x] = resampled(in + axis.first[x], 1, axis.weights.data() + axis.offset[x],
                               axis.count[x]);
        }
    }
}

// Rows top..bottom - 1 of out resampled down the columns of source, one row of sums at a time.
void resampleColumns(const Image& source, const Axis& axis, Image& out, int64_t top,
                     int64_t bottom) {
    // Each row is treated as width x 4 bytes, so one weight scales every channel of a source row
    // in one loop. The source here is the rows pass's output, or the original source when only the
    // height changes; either way its width equals out's, which is why out.width serves as its
    // stride.
    const size_t channels = static_cast<size_t>(out.width) * 4;
    // Allocated once per band and cleared for each output row.
    std::vector<int64_t> sums(channels);
    for (int64_t y = top; y < bottom; ++y) {
        const auto j = static_cast<size_t>(y);
        std::fill(sums.begin(), sums.end(), 0);
        const int32_t* w = axis.weights.data() + axis.offset[j];
        for (int32_t k = 0; k < axis.count[j]; ++k) {
            const auto* in = reinterpret_cast<const uint8_t*>(
                source.pixels.get() + static_cast<size_t>(axis.first[j] + k) * out.width);
            const int64_t weight = w[k];
            for (size_t c = 0; c < channels; ++c) sums[c] += weight * in[c];
        }
        auto* row = reinterpret_cast<uint8_t*>(out.pixels.get() + j * out.width);
        for (size_t c = 0; c < channels; ++c) row[c] = settle(sums[c]);
    }
}

template <typename Work>
void byRows(Threads threads, const Image& out, Work work) {
    // Parts cover disjoint rows of out, and each row depends only on its own weights, so the split
    // changes no byte.
    parallel::forRanges(threads, out.height, parallel::rowsPerPart(out.width),
                        [&](int64_t top, int64_t bottom) { work(top, bottom); });
}

}  // namespace

std::unique_ptr<Image> tryResizeImage(const Image& source, int32_t width, int32_t height,
                                      ResizeFilter filter, Failure* failure, Threads threads) {
    if (width < 1 || height < 1) {
        fail(failure, Failure::Kind::Refused, "the new size is below 1 pixel");
        return nullptr;
    }
    // The product is taken in int64_t, so sizes such as 65536 x 65536 are caught rather than
    // overflowing.
    if (int64_t{width} * height > INT32_MAX) {
        fail(failure, Failure::Kind::Refused, "the new size passes 2^31 - 1 pixels");
        return nullptr;
    }
    // kernel and radiusOf already treat any other value as Lanczos3; this keeps the filter to one
    // of the three named values.
    if (filter != Box && filter != Triangle) filter = Lanczos3;
    return nullOnExhaustion(failure, width, height, [&]() -> std::unique_ptr<Image> {
        auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
        if (!result) return nullptr;
        // An axis that keeps its length is left as it is: its weights would be 1 and 0s.
        const bool across = width != source.width;
        const bool down = height != source.height;
        std::unique_ptr<Image> middle;
        // The column pass reads from here: the source itself when the width is kept, otherwise the
        // rows pass's output.
        const Image* rows = &source;
        if (across) {
            if (down) {
                middle = Image::tryCreate(width, source.height, Image::Unfilled{}, failure);
                if (!middle) return nullptr;
            }
            // When only the width changes, the rows pass writes straight into result and no
            // intermediate is made.
            Image& into = down ? *middle : *result;
            const Axis axis = axisWeights(source.width, width, filter);
            byRows(threads, into, [&](int64_t top, int64_t bottom) {
                resampleRows(source, axis, into, top, bottom);
            });
            rows = &into;
        }
        if (down) {
            const Axis axis = axisWeights(source.height, height, filter);
            byRows(threads, *result, [&](int64_t top, int64_t bottom) {
                resampleColumns(*rows, axis, *result, top, bottom);
            });
        } else if (!across) {
            std::memcpy(result->pixels.get(), source.pixels.get(),
                        static_cast<size_t>(source.pixelCount) * sizeof(Pixel));
        }
        return result;
    });
}

// first and end start at length and 0 and are narrowed by min and max over each result pixel's
// run, so x0..x1 must lie within 0..target. For a Box shrink of 100 to 25, result pixel 0 has its
// centre at 1.5 and weights on source pixels 0..3, so x0 = 0 and x1 = 1 give first 0 and end 4.
void resizeReads(int32_t length, int32_t target, ResizeFilter filter, int32_t x0, int32_t x1,
                 int32_t& first, int32_t& end) {
    first = x0;
    end = x1;
    if (length == target || x0 >= x1) return;
    if (filter != Box && filter != Triangle) filter = Lanczos3;
    const Axis axis = axisWeights(length, target, filter);
    first = length;
    end = 0;
    for (int32_t x = x0; x < x1; ++x) {
        const auto i = static_cast<size_t>(x);
        first = std::min(first, axis.first[i]);
        end = std::max(end, axis.first[i] + axis.count[i]);
    }
}

// Window coordinates are source coordinates minus windowX and windowY. Unlike tryResizeImage, the
// size is not checked and the work runs on one thread; middle holds the rows top..bottom - 1 that
// the down pass reads, x1 - x0 wide.
std::unique_ptr<Image> tryResizeRegion(const Image& window, int32_t windowX, int32_t windowY,
                                       int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                                       int32_t height, ResizeFilter filter, int32_t x0, int32_t y0,
                                       int32_t x1, int32_t y1, Failure* failure) {
    if (filter != Box && filter != Triangle) filter = Lanczos3;
    const bool across = width != sourceWidth;
    const bool down = height != sourceHeight;
    int32_t top = 0;
    int32_t bottom = 0;
    // When the height is kept, this returns y0..y1, so middle already has exactly the result's
    // rows.
    resizeReads(sourceHeight, height, filter, y0, y1, top, bottom);
    return nullOnExhaustion(failure, x1 - x0, y1 - y0, [&]() -> std::unique_ptr<Image> {
        // The rows the result reads, resampled across as the whole picture's are.
        auto middle = Image::tryCreate(x1 - x0, bottom - top, Image::Unfilled{}, failure);
        if (!middle) return nullptr;
        const auto stride = static_cast<size_t>(window.width);
        // Left empty when the width is kept; it is then never indexed.
        const Axis acrossAxis = across ? axisWeights(sourceWidth, width, filter) : Axis{};
        for (int32_t y = top; y < bottom; ++y) {
            const Pixel* in = window.pixels.get() + static_cast<size_t>(y - windowY) * stride;
            Pixel* row = &middle->pixelAt(0, y - top);
            for (int32_t x = x0; x < x1; ++x) {
                const auto i = static_cast<size_t>(x);
                // first[i] is a source column, so windowX is subtracted to address the window.
                row[x - x0] = across ? resampled(in + (acrossAxis.first[i] - windowX), 1,
                                                 acrossAxis.weights.data() + acrossAxis.offset[i],
                                                 acrossAxis.count[i])
                                     : in[x - windowX];
            }
        }
        if (!down) return middle;
        auto result = Image::tryCreate(x1 - x0, y1 - y0, Image::Unfilled{}, failure);
        if (!result) return nullptr;
        const Axis downAxis = axisWeights(sourceHeight, height, filter);
        const auto columns = static_cast<size_t>(middle->width);
        for (int32_t y = y0; y < y1; ++y) {
            const auto j = static_cast<size_t>(y);
            // downAxis.first[j] - top is that source row's place in middle; a step of columns then
            // reads down one column of middle.
            const Pixel* in = &middle->pixelAt(0, downAxis.first[j] - top);
            Pixel* row = &result->pixelAt(0, y - y0);
            for (size_t x = 0; x < columns; ++x) {
                row[x] = resampled(in + x, columns, downAxis.weights.data() + downAxis.offset[j],
                                   downAxis.count[j]);
            }
        }
        return result;
    });
}

std::unique_ptr<Image> resizeImage(const Image& source, int32_t width, int32_t height,
                                   ResizeFilter filter, Threads threads) {
    return orEnd(tryResizeImage(source, width, height, filter, nullptr, threads));
}

}  // namespace tesselane
