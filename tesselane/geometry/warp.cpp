#include "tesselane/geometry/warp.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "tesselane/core/real.h"
#include "tesselane/geometry/detail/sampler.h"
#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"

namespace tesselane {
namespace {

using sampling::floorNear;
using sampling::insideAxis;
using sampling::kOpaqueWhite;

constexpr double kHalfTurn = 3.141592;
constexpr double kInverseHalfTurn = 0.3183099524062959;
// The true angles atan2 measures in; only the estimate below uses them.
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

#if defined(TESSELANE_AVX2)
// Row j of the sine wave's columns k0..k1 - 1 in Bilinear mode with AVX2: four columns to a
// register where all four positions, x = k and y = shift[k] + j as the loop of sineWave works
// them out, lie inside the source; a pixel at a time elsewhere.
TESSELANE_TARGET_AVX2 void sineBilinearRowAvx2(const Image& source, const double* shift, size_t k0,
                                               size_t k1, int32_t j, Pixel* out) {
    const int32_t height = source.height;
    const __m256d row = _mm256_set1_pd(static_cast<double>(j));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d limit = _mm256_set1_pd(static_cast<double>(height));
    for (size_t k = k0; k < k1;) {
        if (k + 4 <= k1) {
            const __m256d y = _mm256_add_pd(_mm256_loadu_pd(shift + k), row);
            const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_GE_OQ),
                                                 _mm256_cmp_pd(y, limit, _CMP_LT_OQ));
            if (_mm256_movemask_pd(inside) == 15) {
                // Whole numbers below 2^31, exact.
                const __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(k)),
                                                _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                                 sampling::bilinear4Avx2(source, x, y));
                k += 4;
                continue;
            }
        }
        const double x = static_cast<double>(k);
        const double y = shift[k] + static_cast<double>(j);
        if (insideAxis(y, height)) {
            sampling::bilinearIntoAvx2<false>(
                source, sampling::bilinearAxis(x, static_cast<int32_t>(k), source.width),
                sampling::bilinearAxis(y, floorToInt32(y), height), 0.0, out[k]);
        } else {
            out[k] = kOpaqueWhite;
        }
        ++k;
    }
}
#endif

// SineWave: column i keeps x = i and shows the source moved by d rows, y = d + j. Each
// column keeps the floor of its last y, one step behind the next. In Nearest mode a column
// whose d lies clear of whole numbers by 2^-20 is a plain shifted copy: d + j, below 2^31,
// rounds by at most 2^-22, so floor(d + j) = floor(d) + j and the range test agrees with it.
template <typename Mode>
void sineWave(const Mode& mode, const Image& source, Image& result, Threads threads) {
    constexpr bool kNearest = std::is_same<Mode, sampling::NearestMode>::value;
    const int32_t width = source.width;
    const int32_t height = source.height;
    const size_t columns = static_cast<size_t>(width);
    const double halfHeight = static_cast<double>(height / 2);
    std::vector<double> shift(columns);
    std::vector<typename Mode::Axis> xAxes(columns);
    std::vector<int32_t> yFloor(columns);
    std::vector<uint8_t> copied(columns);
    for (int32_t i = 0; i < width; ++i) {
        const size_t k = static_cast<size_t>(i);
        const double x = static_cast<double>(i);
        shift[k] = halfHeight * std::sin((2.0 * x * kHalfTurn) / static_cast<double>(width));
        xAxes[k] = Mode::axis(x, floorToInt32(Mode::key(x)), width);
        yFloor[k] = floorToInt32(Mode::key(shift[k]));
        const double fraction = shift[k] - static_cast<double>(yFloor[k]);
        copied[k] = kNearest && fraction >= 0x1p-20 && fraction <= 1.0 - 0x1p-20;
    }
    // Strips of 16 columns, one cache line of output, taken down the whole height: the rows
    // they read drift with the shift but stay few at a time. Runs of strips go in parallel.
    constexpr size_t kStrip = 16;
    const Pixel* const from = source.pixels.get();
    const auto strips = static_cast<int64_t>((columns + kStrip - 1) / kStrip);
    const int64_t minimum = parallel::rowsPerPart(height * int64_t{kStrip});
    parallel::forRanges(threads, strips, minimum, [&](int64_t first, int64_t end) {
        for (size_t k0 = static_cast<size_t>(first) * kStrip;
             k0 < static_cast<size_t>(end) * kStrip; k0 += kStrip) {
            const size_t k1 = std::min(columns, k0 + kStrip);
            for (int32_t j = 0; j < height; ++j) {
                Pixel* out = result.pixels.get() + static_cast<size_t>(j) * columns;
#if defined(TESSELANE_AVX2)
                if constexpr (std::is_same<Mode, sampling::BilinearMode>::value) {
                    if (mode.wide) {
                        sineBilinearRowAvx2(source, shift.data(), k0, k1, j, out);
                        continue;
                    }
                }
#endif
                for (size_t k = k0; k < k1; ++k) {
                    if (copied[k]) {
                        const int32_t row = yFloor[k] + j;
                        out[k] = row >= 0 && row < height
                                     ? from[static_cast<size_t>(row) * columns + k]
                                     : kOpaqueWhite;
                        continue;
                    }
                    const double y = shift[k] + static_cast<double>(j);
                    yFloor[k] = floorNear(Mode::key(y), yFloor[k]);
                    out[k] = insideAxis(y, height)
                                 ? mode.combine(xAxes[k], Mode::axis(y, yFloor[k], height))
                                 : kOpaqueWhite;
                }
            }
        }
    });
}

// atan(t) for 0 <= t <= 1, to within about 2e-13: its Taylor series to the cube about the
// nearest multiple of 1/512 (the next term is below 0.2 / 1024^4).
class ArctanEstimate {
  public:
    ArctanEstimate() : nodes_(static_cast<size_t>(kSteps) + 1) {
        for (size_t k = 0; k < nodes_.size(); ++k) {
            const double t = static_cast<double>(k) / kSteps;
            const double q = 1.0 + t * t;
            nodes_[k] =
                Node{std::atan(t), 1.0 / q, -t / (q * q), (3.0 * t * t - 1.0) / (3.0 * q * q * q)};
        }
    }

    // index carries the node of the previous call, as a guess for this one.
    double operator()(double t, int32_t& index) const {
        index = floorNear(t * kSteps + 0.5, index);
        const Node& n = nodes_[static_cast<size_t>(index)];
        const double d = t - static_cast<double>(index) * (1.0 / kSteps);
        return n.c0 + d * (n.c1 + d * (n.c2 + d * n.c3));
    }

  private:
    static constexpr double kSteps = 512.0;
    struct Node {
        double c0, c1, c2, c3;
    };
    std::vector<Node> nodes_;
};

const ArctanEstimate& arctanEstimate() {
    static const ArctanEstimate estimate;
    return estimate;
}

// The polar mapping over k x k output pixels: pixel (left + u, top + v) samples the offsets
// a = offsets[u], b = offsets[v] at x = ((width div 2) atan2(b, a)) 0.3183099524062959 +
// width div 2, y = sqrt(b^2 + a^2). The offsets rise and are symmetric about 0 (offsets[k - 1
// - u] = -offsets[u]), so the eight positions (+-a, +-b) and (+-b, +-a) share a radius and,
// but for the octant, an angle: both are worked out once for 0 <= b <= a. A radius of height
// or more is outside, with no angle needed. Otherwise the angle is estimated, and where the
// estimated x lies clear of 0, width and every floor boundary of the mode (by tolerance,
// 1e-10 of the width, against an error below 1e-13 of it) it decides the sample; in Bilinear
// mode the first scalings by the weights it gives must also lie clear of a rounding (by 255
// tolerance). Everywhere else std::atan2 of the pixel's own (b, a) gives x.
template <typename Mode>
void polarSquare(const Mode& mode, const Image& source, const std::vector<double>& offsets,
                 size_t left, size_t top, Image& result, Threads threads) {
    const ArctanEstimate& arctan = arctanEstimate();
    const int32_t width = source.width;
    const int32_t height = source.height;
    const double halfWidth = static_cast<double>(width / 2);
    const double tolerance = (halfWidth + 1.0) * 1e-10;
    // A channel times a weight off by tolerance moves by up to 255 tolerance.
    const double weightMargin = 255.0 * tolerance + 1e-9;
    const size_t k = offsets.size();
    std::vector<double> squares(k);
    std::vector<double> inverses(k);
    for (size_t u = 0; u < k; ++u) {
        squares[u] = std::pow(offsets[u], 2.0);
        inverses[u] = 1.0 / offsets[u];
    }
    Pixel* const pixels = result.pixels.get();
    const size_t stride = static_cast<size_t>(result.width);
    const auto at = [&](size_t u, size_t v) -> Pixel& {
        return pixels[(top + v) * stride + left + u];
    };
    using Axis = typename Mode::Axis;
    // Rows of tiles of the triangle u >= v >= k / 2 (which keep the source pixels read close
    // together) are split into runs of about equal work, one per part (a tile row of v0 holds
    // about 32 (k - v0) positions); each part keeps its own floor guesses. The pixels of two
    // positions of the triangle never coincide, so parts write apart, and runs keep the columns
    // two parts write (the mirror images of their rows) apart too.
    constexpr size_t kTile = 32;
    const size_t tileRows = (k - k / 2 + kTile - 1) / kTile;
    const int32_t parts = parallel::partsFor(
        threads, static_cast<int64_t>(tileRows),
        parallel::rowsPerPart(static_cast<int64_t>(kTile) * static_cast<int64_t>(k)));
    std::vector<size_t> firstTileRow(static_cast<size_t>(parts) + 1, tileRows);
    {
        const auto work = [&](size_t row) {
            return static_cast<double>(k - (k / 2 + row * kTile));
        };
        double total = 0.0;
        for (size_t row = 0; row < tileRows; ++row) total += work(row);
        double done = 0.0;
        size_t part = 0;
        for (size_t row = 0; row < tileRows && part < static_cast<size_t>(parts); ++row) {
            if (done >= total * static_cast<double>(part) / parts) firstTileRow[part++] = row;
            done += work(row);
        }
    }
    parallel::forParts(parts, [&](int32_t part) {
        int32_t xFloors[8] = {};
        // Pixel (u, v), at offsets (a, b), whose angle is estimated as angle when estimated.
        const auto place = [&](size_t u, size_t v, double a, double b, double angle, bool estimated,
                               int32_t& xFloor, const Axis& yAxis) {
            if (estimated) {
                const double x = ((halfWidth * angle) * kInverseHalfTurn) + halfWidth;
                const double key = Mode::key(x);
                xFloor = floorNear(key, xFloor);
                const bool clear = key - xFloor >= tolerance && (xFloor + 1.0) - key >= tolerance &&
                                   std::fabs(x) >= tolerance &&
                                   std::fabs(x - static_cast<double>(width)) >= tolerance;
                if (clear && !insideAxis(x, width)) {
                    at(u, v) = kOpaqueWhite;
                    return;
                }
                if (clear) {
                    const Axis xAxis = Mode::axis(x, xFloor, width);
                    if constexpr (std::is_same<Mode, sampling::BilinearMode>::value) {
                        // The weights come from x itself: the first scalings must be clear too.
                        if (sampling::bilinearIntoFast<true>(source, xAxis, yAxis, weightMargin,
                                                             at(u, v), mode.wide)) {
                            return;
                        }
                    } else {
                        at(u, v) = mode.combine(xAxis, yAxis);
                        return;
                    }
                }
            }
            const double x = ((halfWidth * std::atan2(b, a)) * kInverseHalfTurn) + halfWidth;
            if (!insideAxis(x, width)) {
                at(u, v) = kOpaqueWhite;
                return;
            }
            xFloor = floorNear(Mode::key(x), xFloor);
            at(u, v) = mode.combine(Mode::axis(x, xFloor, width), yAxis);
        };
        // The pixels at offsets (+-a, +-b) and (+-b, +-a), a = offsets[u] >= b = offsets[v] >= 0,
        // each once: the mirror of the centre offset is itself, and b = a is its own transpose.
        int32_t yFloor = 0;
        int32_t node = 0;
        const auto placeEight = [&](size_t u, size_t v) {
            const size_t uMirror = k - 1 - u;
            const size_t vMirror = k - 1 - v;
            const bool flipA = u != uMirror;  // a > 0, so the angle can be estimated
            const bool flipB = v != vMirror;  // b > 0
            const bool swap = u != v;         // b < a
            const double a = offsets[u];
            const double b = offsets[v];
            const double y = std::sqrt(squares[v] + squares[u]);
            if (!(y < static_cast<double>(height))) {
                at(u, v) = at(u, vMirror) = at(uMirror, v) = at(uMirror, vMirror) = kOpaqueWhite;
                at(v, u) = at(vMirror, u) = at(v, uMirror) = at(vMirror, uMirror) = kOpaqueWhite;
                return;
            }
            yFloor = floorNear(Mode::key(y), yFloor);
            const Axis yAxis = Mode::axis(y, yFloor, height);
            const double phi = flipA ? arctan(b * inverses[u], node) : 0.0;
            place(u, v, a, b, phi, flipA, xFloors[0], yAxis);
            if (flipB) place(u, vMirror, a, -b, -phi, flipA, xFloors[1], yAxis);
            if (flipA) place(uMirror, v, -a, b, kPi - phi, flipA, xFloors[2], yAxis);
            if (flipA && flipB)
                place(uMirror, vMirror, -a, -b, phi - kPi, flipA, xFloors[3], yAxis);
            if (!swap) return;
            place(v, u, b, a, kHalfPi - phi, flipA, xFloors[4], yAxis);
            if (flipB) place(vMirror, u, -b, a, kHalfPi + phi, flipA, xFloors[5], yAxis);
            if (flipA) place(v, uMirror, b, -a, phi - kHalfPi, flipA, xFloors[6], yAxis);
            if (flipA && flipB) {
                place(vMirror, uMirror, -b, -a, -kHalfPi - phi, flipA, xFloors[7], yAxis);
            }
        };
        for (size_t row = firstTileRow[static_cast<size_t>(part)];
             row < firstTileRow[static_cast<size_t>(part) + 1]; ++row) {
            const size_t v0 = k / 2 + row * kTile;
            for (size_t u0 = v0; u0 < k; u0 += kTile) {
                for (size_t v = v0; v < std::min(v0 + kTile, k); ++v) {
                    for (size_t u = std::max(u0, v); u < std::min(u0 + kTile, k); ++u) {
                        placeEight(u, v);
                    }
                }
            }
        }
    });
}

// PolarSameSize's offsets: the pixel centres of m cells spread evenly over the n = 2 height + 1
// offsets -height..height of PolarSquare, floor((2u + 1) n / 2m) - height for u = 0..m - 1.
// Rising, and symmetric about 0: n is odd, so (2u + 1) n / 2m is never whole.
std::vector<double> sameSizeOffsets(int32_t m, int32_t height) {
    const int64_t n = 2 * int64_t{height} + 1;
    std::vector<double> offsets(static_cast<size_t>(m));
    for (int32_t u = 0; u < m; ++u) {
        offsets[static_cast<size_t>(u)] =
            static_cast<double>((2 * int64_t{u} + 1) * n / (2 * int64_t{m}) - height);
    }
    return offsets;
}

// The polar mapping of the offsets into a k x k square at (left, top) of a picture of width x
// height; the rest of it lies beyond radius height, opaque white.
std::unique_ptr<Image> polarWarp(const Image& source, int32_t width, int32_t height,
                                 const std::vector<double>& offsets, size_t left, size_t top,
                                 Failure* failure, Threads threads) {
    auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
    if (!result) return nullptr;
    Pixel* const pixels = result->pixels.get();
    sampling::fillBySampling(source, *result, threads, [&](const auto& mode) {
        const size_t columns = static_cast<size_t>(width);
        const size_t k = offsets.size();
        parallel::forRanges(
            threads, height, parallel::rowsPerPart(width), [&](int64_t first, int64_t end) {
                for (size_t j = static_cast<size_t>(first); j < static_cast<size_t>(end); ++j) {
                    Pixel* row = pixels + j * columns;
                    if (j < top || j >= top + k) {
                        std::fill_n(row, columns, kOpaqueWhite);
                    } else {
                        std::fill_n(row, left, kOpaqueWhite);
                        std::fill_n(row + left + k, columns - left - k, kOpaqueWhite);
                    }
                }
            });
        polarSquare(mode, source, offsets, left, top, *result, threads);
    });
    return result;
}

}  // namespace

ImageSize warpedSize(const Image& source, int32_t kind) {
    if (kind != PolarSquare) return ImageSize{source.width, source.height};
    const int64_t n = std::min(2 * int64_t{source.height} + 1, int64_t{1} << 31);
    return ImageSize{n, n};
}

std::unique_ptr<Image> tryWarpImage(const Image& source, int32_t kind, Failure* failure,
                                    Threads threads) {
    const int32_t width = source.width;
    const int32_t height = source.height;
    const ImageSize size = warpedSize(source, kind);
    if (size.width * size.height > INT32_MAX) {
        fail(failure, Failure::Kind::Refused, "the disc's square passes 2^31 - 1 pixels");
        return nullptr;
    }
    return nullOnExhaustion(failure, size.width, size.height, [&]() -> std::unique_ptr<Image> {
        switch (kind) {
            case SineWave: {
                auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
                if (!result) return nullptr;
                sampling::fillBySampling(source, *result, threads, [&](const auto& mode) {
                    sineWave(mode, source, *result, threads);
                });
                return result;
            }
            case PolarSquare: {
                const auto length = static_cast<int32_t>(size.width);
                std::vector<double> offsets(static_cast<size_t>(length));
                for (int32_t k = 0; k < length; ++k) {
                    offsets[static_cast<size_t>(k)] = static_cast<double>(k - height);
                }
                return polarWarp(source, length, length, offsets, 0, 0, failure, threads);
            }
            case PolarSameSize: {
                // The square of side m = min(width, height), centred; the bands beside or above
                // and below it would sample offsets beyond height, outside the disc.
                const int32_t m = std::min(width, height);
                return polarWarp(source, width, height, sameSizeOffsets(m, height),
                                 static_cast<size_t>((width - m) / 2),
                                 static_cast<size_t>((height - m) / 2), failure, threads);
            }
            default:
                return source.tryCopy(failure);
        }
    });
}

std::unique_ptr<Image> warpImage(const Image& source, int32_t kind, Threads threads) {
    return orEnd(tryWarpImage(source, kind, nullptr, threads));
}

}  // namespace tesselane
