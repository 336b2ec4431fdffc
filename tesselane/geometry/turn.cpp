#include "tesselane/geometry/turn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"

namespace tesselane {
namespace {

// Side of the square tiles a quarter turn is moved in: 64 source lines of 64 pixels, 16 KiB
// read and 16 KiB written, stay in the first-level cache while the tile is transposed.
constexpr int32_t kTile = 64;

#if defined(TESSELANE_SSE2)
__m128i load4(const Pixel* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store4(Pixel* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// A quarter turn as a transposition: result pixel (i, j) is base[i * across + j * along], where
// along is +1 or -1 (the source line that becomes result row j is read forward or backward)
// and across is plus or minus the source's width. Tiles of kTile x kTile result pixels; in
// each, blocks of 4 x 4 are transposed in registers, the rest moved one pixel at a time.
// Bands of rows of tiles go in parallel.
void transposeInto(const Pixel* base, ptrdiff_t across, ptrdiff_t along, Pixel* out, int32_t width,
                   int32_t height, Threads threads) {
    const size_t stride = static_cast<size_t>(width);
    const auto at = [&](int32_t i, int32_t j) {
        return base[static_cast<ptrdiff_t>(i) * across + static_cast<ptrdiff_t>(j) * along];
    };
    const int64_t tileRows = (int64_t{height} + kTile - 1) / kTile;
    parallel::forRanges(
        threads, tileRows, parallel::rowsPerPart(width) / kTile + 1,
        [&](int64_t firstTileRow, int64_t endTileRow) {
            for (int32_t j0 = static_cast<int32_t>(firstTileRow * kTile);
                 j0 < std::min<int64_t>(height, endTileRow * kTile); j0 += kTile) {
                const int32_t j1 = std::min(height, j0 + kTile);
                for (int32_t i0 = 0; i0 < width; i0 += kTile) {
                    const int32_t i1 = std::min(width, i0 + kTile);
                    int32_t j = j0;
#if defined(TESSELANE_SSE2)
                    // Lines i..i + 3 give 4 pixels each, for rows j..j + 3 (in reverse when read
                    // backward); after the transposition vector q holds one result row's 4 pixels.
                    const ptrdiff_t first = along > 0 ? 0 : -3;
                    for (; j + 4 <= j1; j += 4) {
                        Pixel* row = out + static_cast<size_t>(j) * stride;
                        int32_t i = i0;
                        for (; i + 4 <= i1; i += 4) {
                            const Pixel* line = base + static_cast<ptrdiff_t>(i) * across +
                                                static_cast<ptrdiff_t>(j) * along + first;
                            const __m128i v0 = load4(line);
                            const __m128i v1 = load4(line + across);
                            const __m128i v2 = load4(line + 2 * across);
                            const __m128i v3 = load4(line + 3 * across);
                            const __m128i t0 = _mm_unpacklo_epi32(v0, v1);
                            const __m128i t1 = _mm_unpacklo_epi32(v2, v3);
                            const __m128i t2 = _mm_unpackhi_epi32(v0, v1);
                            const __m128i t3 = _mm_unpackhi_epi32(v2, v3);
                            const __m128i r[4] = {
                                _mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
                            for (int32_t m = 0; m < 4; ++m) {
                                store4(row + static_cast<size_t>(m) * stride + i,
                                       r[along > 0 ? m : 3 - m]);
                            }
                        }
                        for (; i < i1; ++i) {
                            for (int32_t m = 0; m < 4; ++m)
                                row[static_cast<size_t>(m) * stride + i] = at(i, j + m);
                        }
                    }
#endif
                    for (; j < j1; ++j) {
                        Pixel* row = out + static_cast<size_t>(j) * stride;
                        for (int32_t i = i0; i < i1; ++i) row[i] = at(i, j);
                    }
                }
            }
        });
}

// out[k] = in[count - 1 - k] for k below count.
void reverseRow(const Pixel* in, Pixel* out, int32_t count) {
    int32_t k = 0;
#if defined(TESSELANE_SSE2)
    for (; k + 4 <= count; k += 4) {
        store4(out + k, _mm_shuffle_epi32(load4(in + (count - 4 - k)), _MM_SHUFFLE(0, 1, 2, 3)));
    }
#endif
    for (; k < count; ++k) out[k] = in[count - 1 - k];
}

// A picture of width x height whose row j is made by move(row j of the result).
template <typename Move>
std::unique_ptr<Image> build(int32_t width, int32_t height, Failure* failure, Move move) {
    auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
    if (result) move(result->pixels.get());
    return result;
}

// Rows of the source in the order rowOf gives, each reversed or not; bands in parallel.
template <typename RowOf>
std::unique_ptr<Image> moveRows(const Image& source, bool reversed, RowOf rowOf, Failure* failure,
                                Threads threads) {
    const int32_t width = source.width;
    const size_t stride = static_cast<size_t>(width);
    return build(width, source.height, failure, [&](Pixel* out) {
        parallel::forRanges(
            threads, source.height, parallel::rowsPerPart(width), [&](int64_t first, int64_t end) {
                for (auto j = static_cast<int32_t>(first); j < end; ++j) {
                    const Pixel* in = source.pixels.get() + static_cast<size_t>(rowOf(j)) * stride;
                    Pixel* row = out + static_cast<size_t>(j) * stride;
                    if (reversed) {
                        reverseRow(in, row, width);
                    } else {
                        std::memcpy(row, in, stride * sizeof(Pixel));
                    }
                }
            });
    });
}

}  // namespace

std::unique_ptr<Image> tryTurnImage(const Image& source, int32_t degrees, Failure* failure,
                                    Threads threads) {
    const int32_t w = source.width;
    const int32_t h = source.height;
    const Pixel* pixels = source.pixels.get();
    switch ((degrees % 360 + 360) % 360) {
        case 0:
            return source.tryCopy(failure);
        case 90:
            // Result row j is source column w - 1 - j read downward.
            return build(h, w, failure, [&](Pixel* out) {
                transposeInto(pixels + (w - 1), w, -1, out, h, w, threads);
            });
        case 180:
            return moveRows(
                source, true, [h](int32_t j) { return h - 1 - j; }, failure, threads);
        case 270:
            // Result row j is source column j read upward.
            return build(h, w, failure, [&](Pixel* out) {
                transposeInto(pixels + static_cast<size_t>(h - 1) * static_cast<size_t>(w),
                              -static_cast<ptrdiff_t>(w), 1, out, h, w, threads);
            });
        default:
            fail(failure, Failure::Kind::Refused, "a turn goes by 90, 180 or 270 degrees");
            return nullptr;
    }
}

std::unique_ptr<Image> turnImage(const Image& source, int32_t degrees, Threads threads) {
    return orEnd(tryTurnImage(source, degrees, nullptr, threads));
}

std::unique_ptr<Image> tryFlipImage(const Image& source, Failure* failure, Threads threads) {
    const int32_t h = source.height;
    return moveRows(
        source, false, [h](int32_t j) { return h - 1 - j; }, failure, threads);
}

std::unique_ptr<Image> flipImage(const Image& source, Threads threads) {
    return orEnd(tryFlipImage(source, nullptr, threads));
}

std::unique_ptr<Image> tryFlopImage(const Image& source, Failure* failure, Threads threads) {
    return moveRows(
        source, true, [](int32_t j) { return j; }, failure, threads);
}

std::unique_ptr<Image> flopImage(const Image& source, Threads threads) {
    return orEnd(tryFlopImage(source, nullptr, threads));
}

std::unique_ptr<Image> tryOrientImage(const Image& source, int32_t orientation, Failure* failure,
                                      Threads threads) {
    std::unique_ptr<Image> result;
    switch (orientation) {
        case 2:
            result = tryFlopImage(source, failure, threads);
            break;
        case 3:
            result = tryTurnImage(source, 180, failure, threads);
            break;
        case 4:
            result = tryFlipImage(source, failure, threads);
            break;
        case 5:
        case 7:
            // The clockwise quarter turn mirrored left to right is the transpose; the
            // counter-clockwise one mirrored, the other diagonal's mirror.
            result = tryTurnImage(source, orientation == 5 ? 270 : 90, failure, threads);
            if (result) result = tryFlopImage(*result, failure, threads);
            break;
        case 6:
            result = tryTurnImage(source, 270, failure, threads);
            break;
        case 8:
            result = tryTurnImage(source, 90, failure, threads);
            break;
        default:
            result = source.tryCopy(failure);
            break;
    }
    if (!result) return nullptr;
    result->bitmap = source.bitmap;
    result->bitmap.width = result->width;
    result->bitmap.height = result->height;
    if (orientation >= 5 && orientation <= 8) {
        std::swap(result->bitmap.xPixelsPerMeter, result->bitmap.yPixelsPerMeter);
    }
    try {
        result->metadata = source.metadata;
    } catch (const std::bad_alloc&) {
        fail(failure, Failure::Kind::OutOfMemory, "not enough memory for the picture's metadata");
        return nullptr;
    }
    result->metadata.orientation = 1;
    return result;
}

std::unique_ptr<Image> tryAutoOrient(const Image& source, Failure* failure, Threads threads) {
    return tryOrientImage(source, source.metadata.orientation, failure, threads);
}

}  // namespace tesselane
