#include "tesselane/geometry/transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tesselane/core/real.h"
#include "tesselane/geometry/detail/bilinear_rows.h"
#include "tesselane/geometry/detail/sampler.h"
#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"

namespace tesselane {
namespace {

using sampling::floorNear;
using sampling::insideAxis;
using sampling::kOpaqueWhite;

constexpr double kDegreesToRadians = 0.01745328888888889;
constexpr uint32_t kWhiteWord = 0xFFFFFFFFu;

std::unique_ptr<Image> refuse(Failure* failure, const char* reason) {
    fail(failure, Failure::Kind::Refused, reason);
    return nullptr;
}

// The four bytes of a pixel as one word: opaque white is exactly kWhiteWord.
uint32_t wordOf(Pixel p) {
    uint32_t word;
    std::memcpy(&word, &p, sizeof word);
    return word;
}

bool allOpaqueWhite(const Pixel* pixels, int32_t count) {
    uint32_t all = kWhiteWord;
    for (int32_t i = 0; i < count; ++i) all &= wordOf(pixels[i]);
    return all == kWhiteWord;
}

// Columns left..right - 1 and rows top..bottom - 1.
struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The smallest rectangle holding every pixel that is not opaque white; false when there is
// none. Rows are scanned in from the top and the bottom, then each row in between from both
// ends, each scan stopping where it can no longer widen the rectangle.
bool findPicture(const Image& image, Rect& rect) {
    const int32_t width = image.width;
    const auto row = [&](int32_t y) {
        return image.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
    };
    int32_t top = 0;
    while (top < image.height && allOpaqueWhite(row(top), width)) ++top;
    if (top == image.height) return false;
    int32_t bottom = image.height;
    while (allOpaqueWhite(row(bottom - 1), width)) --bottom;
    int32_t left = width;
    int32_t right = 0;
    for (int32_t y = top; y < bottom; ++y) {
        const Pixel* pixels = row(y);
        int32_t x = 0;
        while (x < left && wordOf(pixels[x]) == kWhiteWord) ++x;
        left = x;
        x = width;
        while (x > right && wordOf(pixels[x - 1]) == kWhiteWord) --x;
        right = x;
    }
    rect = Rect{left, top, right, bottom};
    return true;
}

// trunc(size * factor), or 0 when that is below 1 or not a number, or -1 when it is beyond
// int32_t (infinity included).
int32_t scaledLength(int32_t size, double factor) {
    const double length = static_cast<double>(size) * factor;
    if (!(length >= 1.0)) return 0;
    if (!(length < 2147483648.0)) return -1;
    return truncToInt32(length);
}

// sampleGrid in Bilinear mode: the first scalings of each source row are made once for the
// band of output rows that reads it (a row stays while the next output row still reads it),
// then each output row combines its two rows of them, with integers for the columns whose
// weights have a multiplier. A column outside the source is given weight 0 and made white after.
void bilinearGrid(const Image& source, const std::vector<double>& xs, const std::vector<double>& ys,
                  Image& result, Threads threads) {
    const size_t columns = xs.size();
    std::vector<int32_t> lefts(columns, 0);
    std::vector<int32_t> rights(columns, 0);
    std::vector<double> leftWeights(columns, 0.0);
    std::vector<double> rightWeights(columns, 0.0);
    std::vector<uint8_t> inside(columns);
    for (size_t i = 0; i < columns; ++i) {
        inside[i] = insideAxis(xs[i], source.width);
        if (!inside[i]) continue;
        const sampling::BilinearAxis axis =
            sampling::bilinearAxis(xs[i], floorToInt32(xs[i]), source.width);
        lefts[i] = axis.first;
        rights[i] = axis.second;
        leftWeights[i] = axis.firstWeight;
        rightWeights[i] = axis.secondWeight;
    }
    std::vector<size_t> outside;
    for (size_t i = 0; i < columns; ++i) {
        if (!inside[i]) outside.push_back(i);
    }
    const sampling::WeightMultipliers leftMultipliers =
        sampling::weightMultipliers(leftWeights.data(), columns);
    const sampling::WeightMultipliers rightMultipliers =
        sampling::weightMultipliers(rightWeights.data(), columns);
    // Each row's share, and the multipliers of its weights (rows outside: weight 0, unused).
    const size_t count = ys.size();
    std::vector<sampling::BilinearAxis> yAxes(count, sampling::BilinearAxis{0, 0, 0.0, 0.0});
    std::vector<double> topWeights(count, 0.0);
    std::vector<double> bottomWeights(count, 0.0);
    for (size_t j = 0; j < count; ++j) {
        if (!insideAxis(ys[j], source.height)) continue;
        yAxes[j] = sampling::bilinearAxis(ys[j], floorToInt32(ys[j]), source.height);
        topWeights[j] = yAxes[j].firstWeight;
        bottomWeights[j] = yAxes[j].secondWeight;
    }
    const sampling::WeightMultipliers topMultipliers =
        sampling::weightMultipliers(topWeights.data(), count);
    const sampling::WeightMultipliers bottomMultipliers =
        sampling::weightMultipliers(bottomWeights.data(), count);
    const bool rowMultipliers = !topMultipliers.exact.empty();
    const size_t sourceWidth = static_cast<size_t>(source.width);
    const auto rows = static_cast<int64_t>(ys.size());
    const int32_t parts = parallel::partsFor(threads, rows, parallel::rowsPerPart(result.width));
    // Per part: two slots, each the left and right terms of one source row.
    std::vector<Pixel> scratch(4 * columns * static_cast<size_t>(parts));
    const auto sampleRows = [&](int32_t part, int64_t first, int64_t end) {
        Pixel* const slots[2] = {scratch.data() + 4 * columns * static_cast<size_t>(part),
                                 scratch.data() + (4 * static_cast<size_t>(part) + 2) * columns};
        int32_t held[2] = {-1, -1};
        // The slot holding source row y, filled now if no slot does; keep is the slot that
        // must not be replaced.
        const auto slotFor = [&](int32_t y, int keep) {
            for (int k = 0; k < 2; ++k) {
                if (held[k] == y) return slots[k];
            }
            const int k = keep == 0 ? 1 : 0;
            const Pixel* row = source.pixels.get() + static_cast<size_t>(y) * sourceWidth;
            sampling::scaleColumns(row, lefts.data(), leftWeights.data(), &leftMultipliers, columns,
                                   slots[k]);
            sampling::scaleColumns(row, rights.data(), rightWeights.data(), &rightMultipliers,
                                   columns, slots[k] + columns);
            held[k] = y;
            return slots[k];
        };
        const auto slotIndex = [&](const Pixel* slot) { return slot == slots[0] ? 0 : 1; };
        for (size_t j = static_cast<size_t>(first); j < static_cast<size_t>(end); ++j) {
            Pixel* out = result.pixels.get() + j * columns;
            if (!insideAxis(ys[j], source.height)) {
                std::fill_n(out, columns, kOpaqueWhite);
                continue;
            }
            const sampling::BilinearAxis& y = yAxes[j];
            int keep = -1;
            for (int k = 0; k < 2; ++k) {
                if (held[k] == y.second) keep = k;
            }
            const Pixel* top = slotFor(y.first, keep);
            const Pixel* bottom = slotFor(y.second, slotIndex(top));
            if (rowMultipliers && topMultipliers.exact[j] != 0 && bottomMultipliers.exact[j] != 0) {
                sampling::combineRowsBy(top, top + columns, bottom, bottom + columns,
                                        static_cast<int32_t>(topMultipliers.lanes[j] & 0xFFFF),
                                        static_cast<int32_t>(bottomMultipliers.lanes[j] & 0xFFFF),
                                        columns, out);
            } else {
                sampling::combineRows(top, top + columns, bottom, bottom + columns, y.firstWeight,
                                      y.secondWeight, columns, out);
            }
            for (size_t i : outside) out[i] = kOpaqueWhite;
        }
    };
    if (threads.rows != nullptr) {
        parallel::forBandsFromBottom(parts, *threads.rows, result, sampleRows);
        return;
    }
    parallel::forParts(parts, [&](int32_t part) {
        sampleRows(part, rows * part / parts, rows * (part + 1) / parts);
    });
}

// Whether two row shares give the same samples in every column: the same row in Nearest mode,
// the same clipped window in Gaussian5x5.
inline bool sameShare(int32_t a, int32_t b) { return a == b; }
inline bool sameShare(const sampling::GaussianAxis& a, const sampling::GaussianAxis& b) {
    return a.start == b.start && a.begin == b.begin && a.end == b.end;
}

// One channel triple of the column sums below: at most 5 x 255.
struct ColumnTerms {
    uint16_t r;
    uint16_t g;
    uint16_t b;
};

// For one output row of Gaussian5x5 samples on a grid, by source column: sums[c * width + x] is,
// for the window's column c (0..4), the sum over the rows of the row window y of the terms
// (as gaussianPixel looks them up) of source pixel x of that row. A sample is then the sum of
// its window's columns' entries, the same whole numbers gaussianPixel adds in another order.
void gaussianColumnTerms(const Image& source, const sampling::GaussianAxis& y,
                         const sampling::GaussianTerms& terms, ColumnTerms* sums) {
    const auto width = static_cast<size_t>(source.width);
    std::fill_n(sums, 5 * width, ColumnTerms{0, 0, 0});
    for (int32_t j = y.begin; j < y.end; ++j) {
        const Pixel* row = source.pixels.get() + static_cast<size_t>(j) * width;
        for (int32_t c = 0; c < 5; ++c) {
            const std::array<uint8_t, 256>& term =
                terms[kernelIndex(c - 2, -2) + static_cast<size_t>(j - y.start)];
            ColumnTerms* into = sums + static_cast<size_t>(c) * width;
            for (size_t x = 0; x < width; ++x) {
                const Pixel p = row[x];
                into[x] = ColumnTerms{static_cast<uint16_t>(into[x].r + term[p.r]),
                                      static_cast<uint16_t>(into[x].g + term[p.g]),
                                      static_cast<uint16_t>(into[x].b + term[p.b])};
            }
        }
    }
}

// The Gaussian5x5 sample whose column window is x, from the column sums of its row.
inline Pixel gaussianFromColumns(const ColumnTerms* sums, size_t width,
                                 const sampling::GaussianAxis& x) {
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
    for (int32_t i = x.begin; i < x.end; ++i) {
        const ColumnTerms& t =
            sums[static_cast<size_t>(i - x.start) * width + static_cast<size_t>(i)];
        r += t.r;
        g += t.g;
        b += t.b;
    }
    return Pixel{static_cast<uint8_t>(std::min(r, 255)), static_cast<uint8_t>(std::min(g, 255)),
                 static_cast<uint8_t>(std::min(b, 255)), 255};
}

// Output pixel (i, j) = the sample at (xs[i], ys[j]): each column's and each row's share is
// worked out once; bands of rows are written in parallel. An output row whose row share is the
// previous row's (every other row when enlarging by 2) is a copy of that row. In Nearest mode
// the columns before the first one outside the source (all of them, for scaleImage's ascending
// positions) are read through the table of source columns alone. In Gaussian5x5 mode, when the
// output row is at least as wide as the source, each source column's terms are summed down the
// row window once (gaussianColumnTerms) and shared by every sample whose window holds it.
template <typename Mode>
void sampleGrid(const Mode& mode, const Image& source, const std::vector<double>& xs,
                const std::vector<double>& ys, Image& result, Threads threads) {
    if constexpr (std::is_same<Mode, sampling::BilinearMode>::value) {
        bilinearGrid(source, xs, ys, result, threads);
        return;
    } else {
        const size_t columns = xs.size();
        std::vector<typename Mode::Axis> xAxes(columns);
        std::vector<uint8_t> inside(columns);
        size_t lead = columns;
        for (size_t i = 0; i < columns; ++i) {
            inside[i] = insideAxis(xs[i], source.width);
            if (inside[i]) {
                xAxes[i] = Mode::axis(xs[i], floorToInt32(Mode::key(xs[i])), source.width);
            } else if (lead == columns) {
                lead = i;
            }
        }
        constexpr bool kNearest = std::is_same<Mode, sampling::NearestMode>::value;
        constexpr bool kGaussian = std::is_same<Mode, sampling::GaussianMode>::value;
        const auto sourceWidth = static_cast<size_t>(source.width);
        const bool byColumns = kGaussian && columns >= sourceWidth;
        parallel::forResultRows(threads, result, [&](int64_t first, int64_t end) {
            // The previous row of this band that was sampled, and its share.
            const Pixel* previous = nullptr;
            typename Mode::Axis previousAxis{};
            std::vector<ColumnTerms> sums(byColumns ? 5 * sourceWidth : 0);
            for (size_t j = static_cast<size_t>(first); j < static_cast<size_t>(end); ++j) {
                Pixel* out = result.pixels.get() + j * columns;
                if (!insideAxis(ys[j], source.height)) {
                    std::fill_n(out, columns, kOpaqueWhite);
                    previous = nullptr;
                    continue;
                }
                const typename Mode::Axis yAxis =
                    Mode::axis(ys[j], floorToInt32(Mode::key(ys[j])), source.height);
                if (previous != nullptr && sameShare(yAxis, previousAxis)) {
                    std::memcpy(static_cast<void*>(out), previous, columns * sizeof(Pixel));
                    previous = out;
                    continue;
                }
                size_t i = 0;
                if constexpr (kNearest) {
                    const Pixel* row =
                        source.pixels.get() + static_cast<size_t>(yAxis) * sourceWidth;
                    const int32_t* at = xAxes.data();
                    for (; i < lead; ++i) out[i] = row[at[i]];
                }
                if constexpr (kGaussian) {
                    if (byColumns) {
                        gaussianColumnTerms(source, yAxis, mode.terms, sums.data());
                        for (; i < columns; ++i) {
                            out[i] = inside[i]
                                         ? gaussianFromColumns(sums.data(), sourceWidth, xAxes[i])
                                         : kOpaqueWhite;
                        }
                    }
                }
                for (; i < columns; ++i) {
                    out[i] = inside[i] ? mode.combine(xAxes[i], yAxis) : kOpaqueWhite;
                }
                previous = out;
                previousAxis = yAxis;
            }
        });
    }
}

// The canvas of rotateImage: offset (a, b) from the corner, |a|, |b| <= radius, samples
// x = (a * c) - (b * s), y = (b * c) + (a * s), with c and s the cosine and sine of the angle.
struct Turn {
    double c;
    double s;
    int32_t radius;
};

// Offsets first..last of one canvas row; empty when first > last.
struct Span {
    int32_t first;
    int32_t last;
};

// Narrows span to the offsets where holds is true, given that holds is monotone in the
// offset (true on a prefix or a suffix of any range), by bisection.
template <typename Holds>
void keepWhere(Span& span, Holds holds) {
    if (span.first > span.last) return;
    const bool atFirst = holds(span.first);
    const bool atLast = holds(span.last);
    if (atFirst == atLast) {
        if (!atFirst) span = Span{1, 0};
        return;
    }
    int32_t in = atFirst ? span.first : span.last;
    int32_t out = atFirst ? span.last : span.first;
    while (in - out > 1 || out - in > 1) {
        const int32_t middle = in + (out - in) / 2;
        (holds(middle) ? in : out) = middle;
    }
    (atFirst ? span.last : span.first) = in;
}

// The offsets a of row b whose position lies inside the source, exactly as the range test
// decides. For fixed b, x and y are monotone in a (a rounded product, then a constant added),
// so each of the four comparisons holds on a prefix or a suffix, and their meet is a span.
Span insideSpan(const Turn& turn, int32_t b, int32_t width, int32_t height) {
    const double bs = static_cast<double>(b) * turn.s;
    const double bc = static_cast<double>(b) * turn.c;
    const auto x = [&](int32_t a) { return static_cast<double>(a) * turn.c - bs; };
    const auto y = [&](int32_t a) { return bc + static_cast<double>(a) * turn.s; };
    Span span{-turn.radius, turn.radius};
    keepWhere(span, [&](int32_t a) { return x(a) >= 0.0; });
    keepWhere(span, [&](int32_t a) { return x(a) < static_cast<double>(width); });
    keepWhere(span, [&](int32_t a) { return y(a) >= 0.0; });
    keepWhere(span, [&](int32_t a) { return y(a) < static_cast<double>(height); });
    return span;
}

#if defined(TESSELANE_AVX2)
// sampleRow in Bilinear mode with AVX2: four offsets at a time, their positions computed lane by
// lane with the very expressions of sampleRow, then the pixel-at-a-time form for the rest.
TESSELANE_TARGET_AVX2 void bilinearRowAvx2(const Image& source, const Turn& turn, int32_t b,
                                           int32_t first, int32_t last, Pixel* out) {
    const double bs = static_cast<double>(b) * turn.s;
    const double bc = static_cast<double>(b) * turn.c;
    const __m256d c = _mm256_set1_pd(turn.c);
    const __m256d s = _mm256_set1_pd(turn.s);
    const __m256d minusBs = _mm256_set1_pd(bs);
    const __m256d plusBc = _mm256_set1_pd(bc);
    int32_t a = first;
    // The offsets as doubles, whole numbers, stepped by 4 exactly.
    __m256d offsets =
        _mm256_add_pd(_mm256_set1_pd(static_cast<double>(a)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    for (; int64_t{a} + 3 <= last; a += 4) {
        const __m256d x = _mm256_sub_pd(_mm256_mul_pd(offsets, c), minusBs);
        const __m256d y = _mm256_add_pd(plusBc, _mm256_mul_pd(offsets, s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sampling::bilinear4Avx2(source, x, y));
        out += 4;
        offsets = _mm256_add_pd(offsets, _mm256_set1_pd(4.0));
    }
    for (; a <= last; ++a) {
        const double x = static_cast<double>(a) * turn.c - bs;
        const double y = bc + static_cast<double>(a) * turn.s;
        sampling::bilinearIntoAvx2<false>(
            source, sampling::bilinearAxis(x, floorToInt32(x), source.width),
            sampling::bilinearAxis(y, floorToInt32(y), source.height), 0.0, *out++);
    }
}
#endif

// Samples of row b at offsets first..last, all inside the source, into out. Each floor starts
// from the one before: the next offset moves the position by at most 1 on each axis.
template <typename Mode>
void sampleRow(const Mode& mode, const Image& source, const Turn& turn, int32_t b, int32_t first,
               int32_t last, Pixel* out) {
#if defined(TESSELANE_AVX2)
    if constexpr (std::is_same<Mode, sampling::BilinearMode>::value) {
        if (mode.wide) {
            bilinearRowAvx2(source, turn, b, first, last, out);
            return;
        }
    }
#endif
    const double bs = static_cast<double>(b) * turn.s;
    const double bc = static_cast<double>(b) * turn.c;
    int32_t fx = floorToInt32(Mode::key(static_cast<double>(first) * turn.c - bs));
    int32_t fy = floorToInt32(Mode::key(bc + static_cast<double>(first) * turn.s));
    for (int32_t a = first; a <= last; ++a) {
        const double x = static_cast<double>(a) * turn.c - bs;
        const double y = bc + static_cast<double>(a) * turn.s;
        fx = floorNear(Mode::key(x), fx);
        fy = floorNear(Mode::key(y), fy);
        *out++ = mode.combine(Mode::axis(x, fx, source.width), Mode::axis(y, fy, source.height));
    }
}

// rotateImage for a mode whose samples outside the source are opaque white: only the canvas
// pixels inside the source are sampled. The trim rectangle is found first, scanning rows in
// from the top and the bottom and each row from both ends until a sample is not opaque white
// (usually at once), and then only that rectangle is allocated and filled; what lies outside
// the spans is opaque white, as the canvas would hold there.
template <typename Mode>
std::unique_ptr<Image> rotateInside(const Mode& mode, const Image& source, const Turn& turn,
                                    Failure* failure, Threads threads) {
    const int32_t radius = turn.radius;
    const int64_t side = 2 * int64_t{radius} + 1;
    std::vector<Span> spans(static_cast<size_t>(side));
    parallel::forRanges(threads, side, 1024, [&](int64_t first, int64_t end) {
        for (int64_t k = first; k < end; ++k) {
            spans[static_cast<size_t>(k)] =
                insideSpan(turn, static_cast<int32_t>(k - radius), source.width, source.height);
        }
    });
    const auto spanOf = [&](int32_t b) { return spans[static_cast<size_t>(b + radius)]; };

    constexpr int32_t kChunk = 256;
    std::array<Pixel, kChunk> buffer;
    // The first offset of first..last whose sample is not opaque white, or last + 1.
    const auto firstPicture = [&](int32_t b, int32_t first, int32_t last) {
        for (int32_t a = first; a <= last; a += kChunk) {
            const int32_t end = std::min(last, a + kChunk - 1);
            sampleRow(mode, source, turn, b, a, end, buffer.data());
            for (int32_t k = 0; k <= end - a; ++k) {
                if (wordOf(buffer[static_cast<size_t>(k)]) != kWhiteWord) return a + k;
            }
        }
        return last + 1;
    };
    // The last offset of first..last whose sample is not opaque white, or first - 1.
    const auto lastPicture = [&](int32_t b, int32_t first, int32_t last) {
        for (int32_t a = last; a >= first; a -= kChunk) {
            const int32_t start = std::max(first, a - kChunk + 1);
            sampleRow(mode, source, turn, b, start, a, buffer.data());
            for (int32_t k = a - start; k >= 0; --k) {
                if (wordOf(buffer[static_cast<size_t>(k)]) != kWhiteWord) return start + k;
            }
        }
        return first - 1;
    };
    const auto rowHasPicture = [&](int32_t b) {
        const Span span = spanOf(b);
        return span.first <= span.last && firstPicture(b, span.first, span.last) <= span.last;
    };

    int32_t top = -radius;
    while (top <= radius && !rowHasPicture(top)) ++top;
    if (top > radius) return refuse(failure, "every sample of the turned picture is opaque white");
    int32_t bottom = radius;
    while (bottom > top && !rowHasPicture(bottom)) --bottom;
    int32_t left = radius + 1;
    int32_t right = -radius - 1;
    for (int32_t b = top; b <= bottom; ++b) {
        const Span span = spanOf(b);
        const int32_t leftEnd = std::min(span.last, left - 1);
        const int32_t a = firstPicture(b, span.first, leftEnd);
        if (a <= leftEnd) left = a;
        const int32_t rightStart = std::max(span.first, right + 1);
        const int32_t z = lastPicture(b, rightStart, span.last);
        if (z >= rightStart) right = z;
    }

    const int32_t width = right - left + 1;
    const int32_t height = bottom - top + 1;
    auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
    if (!result) return nullptr;
    parallel::forResultRows(threads, *result, [&](int64_t begin, int64_t end) {
        for (int32_t b = top + static_cast<int32_t>(begin); b < top + end; ++b) {
            Pixel* out = result->pixels.get() + static_cast<size_t>(b - top) * width;
            const Span span = spanOf(b);
            const int32_t first = std::max(span.first, left);
            const int32_t last = std::min(span.last, right);
            if (first > last) {
                std::fill_n(out, width, kOpaqueWhite);
                continue;
            }
            std::fill_n(out, first - left, kOpaqueWhite);
            sampleRow(mode, source, turn, b, first, last, out + (first - left));
            std::fill_n(out + (last - left + 1), right - last, kOpaqueWhite);
        }
    });
    return result;
}

}  // namespace

std::unique_ptr<Image> tryScaleImage(const Image& source, double sx, double sy, Failure* failure,
                                     Threads threads) {
    const ImageSize size = scaledSize(source, sx, sy);
    if (size.width == 0 || size.height == 0)
        return refuse(failure, "the new size is below 1 pixel");
    if (size.width * size.height > INT32_MAX) {
        return refuse(failure, "the new size passes 2^31 - 1 pixels");
    }
    const auto width = static_cast<int32_t>(size.width);
    const auto height = static_cast<int32_t>(size.height);
    return nullOnExhaustion(failure, width, height, [&]() -> std::unique_ptr<Image> {
        auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
        if (!result) return nullptr;
        std::vector<double> xs(static_cast<size_t>(width));
        for (int32_t i = 0; i < width; ++i) {
            xs[static_cast<size_t>(i)] = static_cast<double>(i) / sx;
        }
        const double ry = 1.0 / sy;
        std::vector<double> ys(static_cast<size_t>(height));
        for (int32_t j = 0; j < height; ++j) {
            ys[static_cast<size_t>(j)] = static_cast<double>(j) * ry;
        }
        sampling::fillBySampling(source, *result, threads, [&](const auto& mode) {
            sampleGrid(mode, source, xs, ys, *result, threads);
        });
        return result;
    });
}

ImageSize scaledSize(const Image& source, double sx, double sy) {
    const auto length = [](int32_t size, double factor) {
        const int32_t scaled = scaledLength(size, factor);
        return scaled < 0 ? int64_t{1} << 31 : int64_t{scaled};
    };
    return ImageSize{length(source.width, sx), length(source.height, sy)};
}

std::unique_ptr<Image> scaleImage(const Image& source, double sx, double sy, Threads threads) {
    return orEnd(tryScaleImage(source, sx, sy, nullptr, threads));
}

std::unique_ptr<Image> tryRotateImage(const Image& source, double degrees, Failure* failure,
                                      Threads threads) {
    const double theta = degrees * kDegreesToRadians;
    const double diagonal = std::sqrt(std::pow(static_cast<double>(source.height), 2.0) +
                                      std::pow(static_cast<double>(source.width), 2.0));
    const int64_t radius = truncToInt32(diagonal);
    const int64_t side = 2 * radius + 1;
    if (side > INT32_MAX / side)
        return refuse(failure, "the turning canvas passes 2^31 - 1 pixels");
    const Turn turn{std::cos(theta), std::sin(theta), static_cast<int32_t>(radius)};
    // The result's size is known only at the end: a shortage on the way names the source's.
    return nullOnExhaustion(failure, source.width, source.height, [&]() -> std::unique_ptr<Image> {
        std::unique_ptr<Image> result;
        const bool known = sampling::withMode(source, [&](const auto& mode) {
            result = rotateInside(mode, source, turn, failure, threads);
        });
        if (!known) {
            // No sample is white, so nothing is trimmed: the whole canvas.
            const int32_t length = static_cast<int32_t>(side);
            result = Image::tryCreate(length, length, Image::Unfilled{}, failure);
            if (result) sampling::fillWith(*result, sampling::kUnknownModeSample, threads);
        }
        return result;
    });
}

std::unique_ptr<Image> rotateImage(const Image& source, double degrees, Threads threads) {
    return orEnd(tryRotateImage(source, degrees, nullptr, threads));
}

std::unique_ptr<Image> tryTrimWhite(const Image& image, Failure* failure, Threads threads) {
    Rect rect{};
    if (!findPicture(image, rect)) return refuse(failure, "the picture is opaque white all over");
    return image.tryCrop(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                         failure, threads);
}

std::unique_ptr<Image> trimWhite(const Image& image, Threads threads) {
    return orEnd(tryTrimWhite(image, nullptr, threads));
}

}  // namespace tesselane
