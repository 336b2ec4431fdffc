#include "tesselane/effects/tone/dither.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "tesselane/core/colour.h"
#include "tesselane/support/parallel.h"
#include "tesselane/support/simd.h"

namespace tesselane {
namespace {

int32_t clampedBits(int32_t bits) { return std::min(std::max(bits, 1), 8); }

// posterizePixel's value of a channel and the next level up, clampToByte(p + step) in
// single precision, for every channel value (the same rule serves R, G and B).
struct Levels {
    uint8_t level[256];
    uint8_t next[256];
};

Levels levelsFor(int32_t bits) {
    const int32_t levels = 255 >> (8 - clampedBits(bits));
    const float step = 255.0f / static_cast<float>(levels);
    Levels table;
    for (int32_t c = 0; c < 256; ++c) {
        const auto v = static_cast<uint8_t>(c);
        table.level[c] = posterizePixel(Pixel{v, v, v, 255}, bits).r;
        table.next[c] = clampToByte(static_cast<double>(static_cast<float>(table.level[c]) + step));
    }
    return table;
}

// Where one pixel's error goes, for every channel value c: its posterised value and the four
// shares of max(c - level, 0), each rounded on its own by scaleChannel.
struct Diffusion {
    uint8_t level;
    uint8_t right;
    uint8_t belowLeft;
    uint8_t below;
    uint8_t belowRight;
};

// signedErrorDiffusionDither's errors are c - p for a channel value c and its posterised
// value p, which lie in -127..127 (1 bit: c - 0 below 128, c - 255 from there; 2 bits and more:
// -63..63), so a pixel's three fit the four signed bytes of a word, alpha's 0. A share of error e
// with weight k / 16 is floor(e k / 16 + 0.5) = floor((k e + 8) / 16), exactly, as e k / 16 + 0.5
// is exact in double.
constexpr int32_t kRightReach = 56;  // |floor((7 e + 8) / 16)| for |e| <= 127

int32_t clampChannel(int32_t value) { return std::min(std::max(value, 0), 255); }

int32_t signedShare(int32_t error, double weight) {
    return static_cast<int32_t>(std::floor(static_cast<double>(error) * weight + 0.5));
}

// floor((k e + 8) / 16), in integers; k e + 8 is above -4096.
int32_t sixteenths(int32_t k, int32_t e) { return (k * e + 8 + 4096) / 16 - 256; }

uint32_t wordOf(Pixel p) {
    uint32_t word;
    std::memcpy(&word, &p, sizeof word);
    return word;
}

// Pixels per run of signedErrorDiffusionDither's rows.
constexpr int32_t kDiffusionRun = 256;

// Below pixels first..last of the row under take their shares in the order they arrive:
// below-right from the pixel left of them (1/16 of its error), below (5/16), below-left from
// the pixel right of them (3/16), each added and clamped to 0..255. The errors of x are the
// signed bytes at errors[x - x0 + 2] (alpha's 0, so alpha keeps its value).
void receiveShares(Pixel* under, int32_t first, int32_t last, int32_t x0, const uint32_t* errors) {
    int32_t x = first;
    const auto at = [&](int32_t column) { return errors + (column - x0 + 2); };
#if defined(TESSELANE_SSE2)
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(255);
    const __m128i eight = _mm_set1_epi16(8);
    // The errors of two pixels as eight 16-bit lanes, sign-extended.
    const auto errorsOf = [&](int32_t column) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at(column)));
        return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    };
    const auto take = [&](__m128i value, __m128i share) {
        return _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(value, share), zero), top);
    };
    for (; x + 1 <= last; x += 2) {
        const __m128i left = errorsOf(x - 1);
        const __m128i here = errorsOf(x);
        const __m128i right = errorsOf(x + 1);
        const __m128i five = _mm_add_epi16(_mm_slli_epi16(here, 2), here);
        const __m128i three = _mm_add_epi16(_mm_add_epi16(right, right), right);
        __m128i v =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(under + x)), zero);
        v = take(v, _mm_srai_epi16(_mm_add_epi16(left, eight), 4));
        v = take(v, _mm_srai_epi16(_mm_add_epi16(five, eight), 4));
        v = take(v, _mm_srai_epi16(_mm_add_epi16(three, eight), 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(under + x), _mm_packus_epi16(v, v));
    }
#endif
    for (; x <= last; ++x) {
        int8_t left[4], here[4], right[4];
        std::memcpy(left, at(x - 1), 4);
        std::memcpy(here, at(x), 4);
        std::memcpy(right, at(x + 1), 4);
        uint8_t* channels[4] = {&under[x].r, &under[x].g, &under[x].b, &under[x].a};
        for (size_t k = 0; k < 4; ++k) {
            int32_t v = *channels[k];
            v = clampChannel(v + sixteenths(1, left[k]));
            v = clampChannel(v + sixteenths(5, here[k]));
            v = clampChannel(v + sixteenths(3, right[k]));
            *channels[k] = static_cast<uint8_t>(v);
        }
    }
}

// Rows are diffused a chunk of this many pixels at a time between looks at the row above.
constexpr int32_t kChunk = 256;

// Diffuses row y into itself and the row below. Every share is non-negative, so adding them
// one by one with saturation at 255 gives min(value + sum of shares, 255) in any order. Each
// pixel of the next row therefore takes the sum of its three shares from this row in one
// addition, made as soon as the last of them is known; the share to the right travels in
// carry. With rows in parallel, above is the progress of row y - 1: pixel x of this row is
// final once row y - 1 has done pixel x + 1 (or, for the last pixel, all of its work); mine
// tells the row below how far this one has come, width + 1 when it is through.
void diffuseRow(Image& image, int32_t y, const Diffusion* table, const parallel::Progress* above,
                parallel::Progress* mine) {
    const int32_t width = image.width;
    const size_t stride = static_cast<size_t>(width);
    Pixel* row = image.pixels.get() + static_cast<size_t>(y) * stride;
    Pixel* below = y + 1 < image.height ? row + stride : nullptr;
    int32_t carry[3] = {0, 0, 0};
    // Shares collected so far for the pixels below x - 1, x and x + 1.
    int32_t forLeft[3] = {0, 0, 0};
    int32_t forBelow[3] = {0, 0, 0};
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
        const int32_t x1 = std::min(width, x0 + kChunk);
        if (above != nullptr) above->waitFor(x1 + 1 < width ? x1 + 1 : width + 1);
        for (int32_t x = x0; x < x1; ++x) {
            Pixel& pixel = row[x];
            uint8_t* channels[3] = {&pixel.r, &pixel.g, &pixel.b};
            const Diffusion* d[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t c = std::min(int32_t{*channels[k]} + carry[k], 255);
                d[k] = &table[c];
                *channels[k] = d[k]->level;
                carry[k] = d[k]->right;
            }
            pixel.a = 255;
            if (below == nullptr) continue;
            if (x > 0) {
                Pixel& left = below[x - 1];
                uint8_t* leftChannels[3] = {&left.r, &left.g, &left.b};
                for (int k = 0; k < 3; ++k) {
                    const int32_t sum = forLeft[k] + d[k]->belowLeft;
                    *leftChannels[k] =
                        static_cast<uint8_t>(std::min(int32_t{*leftChannels[k]} + sum, 255));
                }
            }
            for (int k = 0; k < 3; ++k) {
                forLeft[k] = forBelow[k] + d[k]->below;
                forBelow[k] = d[k]->belowRight;
            }
        }
        if (mine != nullptr && x1 < width) mine->publish(x1);
    }
    if (below != nullptr) {
        Pixel& last = below[width - 1];
        uint8_t* lastChannels[3] = {&last.r, &last.g, &last.b};
        for (int k = 0; k < 3; ++k) {
            *lastChannels[k] =
                static_cast<uint8_t>(std::min(int32_t{*lastChannels[k]} + forLeft[k], 255));
        }
    }
    if (mine != nullptr) mine->publish(int64_t{width} + 1);
}

}  // namespace

void orderedDither(Image& image, int32_t bits, Threads threads) {
    // Each channel's result depends on its value and the pixel's matrix entry alone: one
    // table per entry, and the pixels in memory order.
    const int32_t shift = 8 - clampedBits(bits);
    const Levels levels = levelsFor(bits);
    uint8_t byEntry[16][256];
    for (int32_t entry = 0; entry < 16; ++entry) {
        const int32_t threshold = (DitherMatrix4x4[entry] << shift) / 16;
        for (int32_t c = 0; c < 256; ++c) {
            const int32_t remainder = std::max(c - int32_t{levels.level[c]}, 0);
            byEntry[entry][c] = remainder > threshold ? levels.next[c] : levels.level[c];
        }
    }
    const int32_t width = image.width;
    parallel::forRanges(
        threads, image.height, parallel::rowsPerPart(width), [&](int64_t begin, int64_t end) {
            for (auto y = static_cast<int32_t>(begin); y < end; ++y) {
                // Along a row the entry repeats every 4 pixels: columns x mod 4 = 0..3.
                const uint8_t* t[4] = {byEntry[y % 4], byEntry[4 + y % 4], byEntry[8 + y % 4],
                                       byEntry[12 + y % 4]};
                Pixel* row =
                    image.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
                int32_t x = 0;
                for (; x + 4 <= width; x += 4) {
                    for (int32_t k = 0; k < 4; ++k) {
                        Pixel& p = row[x + k];
                        p = Pixel{t[k][p.r], t[k][p.g], t[k][p.b], p.a};
                    }
                }
                for (int32_t k = 0; x < width; ++x, ++k) {
                    Pixel& p = row[x];
                    p = Pixel{t[k][p.r], t[k][p.g], t[k][p.b], p.a};
                }
            }
        });
}

namespace {

void fillDiffusion(Diffusion (&table)[256], int32_t bits) {
    for (int32_t c = 0; c < 256; ++c) {
        const auto v = static_cast<uint8_t>(c);
        const Pixel value{v, v, v, 255};
        const Pixel p = posterizePixel(value, bits);
        const uint8_t e = subtractPixels(value, p).r;
        table[c] = Diffusion{p.r, scaleChannel(e, 0.4375), scaleChannel(e, 0.1875),
                             scaleChannel(e, 0.3125), scaleChannel(e, 0.0625)};
    }
}

}  // namespace

void errorDiffusionDither(Image& image, int32_t bits, Threads threads) {
    Diffusion table[256];
    fillDiffusion(table, bits);
    const int32_t height = image.height;
    // Rows in parallel as a wavefront: each row follows the one above a chunk or two behind.
    const int32_t parts = parallel::partsFor(threads, height, parallel::rowsPerPart(image.width));
    std::unique_ptr<parallel::Progress[]> progress;
    if (parts > 1)
        progress.reset(new (std::nothrow) parallel::Progress[static_cast<size_t>(height)]);
    if (!progress) {
        for (int32_t y = 0; y < height; ++y) diffuseRow(image, y, table, nullptr, nullptr);
        return;
    }
    parallel::forEachInTurn(parts, height, [&](int64_t item) {
        const auto y = static_cast<size_t>(item);
        diffuseRow(image, static_cast<int32_t>(item), table, y > 0 ? &progress[y - 1] : nullptr,
                   &progress[y]);
    });
}

namespace {

// signedErrorDiffusionDither's tables: for each channel k and each value plus right share
// c + kRightReach, the posterised value of c clamped to 0..255 in byte k of a word, and its
// error in byte k of another, so that a pixel's three channels make each word with two ORs;
// and the share to the right. The clamp, on the chain from one pixel to the next, is thus in
// the tables.
struct SignedTables {
    static constexpr int32_t kEntries = 256 + 2 * kRightReach;
    uint32_t levels[3][kEntries];
    uint32_t errors[3][kEntries];
    int32_t rightShares[kEntries];
};

// Dithers row y of signedErrorDiffusionDither and gives its shares to the row under it.
// Shares of both signs are clamped as they arrive, so each is added on its own, in the order
// the pixels give them: a pixel below x receives from x - 1, x and x + 1 in turn, and nothing
// else touches it meanwhile. So each run of a row is dithered first, along the chain of right
// shares (which travel in carry), keeping its errors; then the pixels below whose three shares
// are known take them, several at a time. With rows in parallel, a run waits until row y - 1
// has given the run's pixels all their shares (above counts the pixels of this row that have
// them all), and mine counts those of the row under.
void diffuseSignedRow(Image& image, int32_t y, const SignedTables& tables,
                      const parallel::Progress* above, parallel::Progress* mine) {
    const uint32_t opaque = wordOf(Pixel{0, 0, 0, 255});
    const int32_t width = image.width;
    const size_t stride = static_cast<size_t>(width);
    Pixel* row = image.pixels.get() + static_cast<size_t>(y) * stride;
    Pixel* under = y + 1 < image.height ? row + stride : nullptr;
    // Slot s holds the errors of x = x0 - 2 + s: two carried over from the run before, the
    // run's own, and zeros beyond the last pixel.
    uint32_t runErrors[kDiffusionRun + 3];
    int32_t carry[3] = {kRightReach, kRightReach, kRightReach};
    runErrors[0] = runErrors[1] = 0;
    for (int32_t x0 = 0; x0 < width; x0 += kDiffusionRun) {
        const int32_t x1 = std::min(width, x0 + kDiffusionRun);
        if (above != nullptr) above->waitFor(x1);
        uint32_t* slot = runErrors + 2;
        for (int32_t x = x0; x < x1; ++x, ++slot) {
            const Pixel p = row[x];
            const int32_t r = p.r + carry[0];
            const int32_t g = p.g + carry[1];
            const int32_t b = p.b + carry[2];
            carry[0] = tables.rightShares[r] + kRightReach;
            carry[1] = tables.rightShares[g] + kRightReach;
            carry[2] = tables.rightShares[b] + kRightReach;
            const uint32_t word =
                tables.levels[0][r] | tables.levels[1][g] | tables.levels[2][b] | opaque;
            std::memcpy(static_cast<void*>(row + x), &word, sizeof word);
            *slot = tables.errors[0][r] | tables.errors[1][g] | tables.errors[2][b];
        }
        if (under == nullptr) continue;
        *slot = 0;  // beyond the last pixel; overwritten when the row goes on
        // Below pixels x0 - 1 (whose left share came last run) to x1 - 2, and x1 - 1 too
        // at the end of the row, where no share comes from the right.
        const int32_t last = x1 == width ? x1 - 1 : x1 - 2;
        receiveShares(under, std::max(x0 - 1, 0), last, x0, runErrors);
        if (mine != nullptr) mine->publish(int64_t{last} + 1);
        // The run's last two slots become the next run's first two.
        runErrors[0] = slot[-2];
        runErrors[1] = slot[-1];
    }
    if (mine != nullptr) mine->publish(width);
}

void fillSigned(SignedTables& tables, int32_t bits) {
    for (int32_t i = 0; i < SignedTables::kEntries; ++i) {
        const auto c = static_cast<uint8_t>(clampChannel(i - kRightReach));
        const uint8_t p = posterizePixel(Pixel{c, c, c, 255}, bits).r;
        const int32_t e = int32_t{c} - p;
        const auto eByte = static_cast<uint8_t>(static_cast<int8_t>(e));
        tables.levels[0][i] = wordOf(Pixel{p, 0, 0, 0});
        tables.levels[1][i] = wordOf(Pixel{0, p, 0, 0});
        tables.levels[2][i] = wordOf(Pixel{0, 0, p, 0});
        tables.errors[0][i] = wordOf(Pixel{eByte, 0, 0, 0});
        tables.errors[1][i] = wordOf(Pixel{0, eByte, 0, 0});
        tables.errors[2][i] = wordOf(Pixel{0, 0, eByte, 0});
        tables.rightShares[i] = signedShare(e, 0.4375);
    }
}

}  // namespace

void signedErrorDiffusionDither(Image& image, int32_t bits, Threads threads) {
    SignedTables tables;
    fillSigned(tables, bits);
    const int32_t height = image.height;
    // Rows in parallel as a wavefront, each a run or two behind the one above.
    const int32_t parts = parallel::partsFor(threads, height, parallel::rowsPerPart(image.width));
    std::unique_ptr<parallel::Progress[]> progress;
    if (parts > 1) {
        progress.reset(new (std::nothrow) parallel::Progress[static_cast<size_t>(height)]);
    }
    if (!progress) {
        for (int32_t y = 0; y < height; ++y) diffuseSignedRow(image, y, tables, nullptr, nullptr);
        return;
    }
    parallel::forEachInTurn(parts, height, [&](int64_t item) {
        const auto y = static_cast<size_t>(item);
        diffuseSignedRow(image, static_cast<int32_t>(item), tables,
                         y > 0 ? &progress[y - 1] : nullptr, &progress[y]);
    });
}

void errorDiffusionDitherRows(Image& image, int32_t bits, int32_t rows, bool signedErrors) {
    rows = std::min(rows, image.height);
    if (signedErrors) {
        SignedTables tables;
        fillSigned(tables, bits);
        for (int32_t y = 0; y < rows; ++y) diffuseSignedRow(image, y, tables, nullptr, nullptr);
        return;
    }
    Diffusion table[256];
    fillDiffusion(table, bits);
    for (int32_t y = 0; y < rows; ++y) diffuseRow(image, y, table, nullptr, nullptr);
}

}  // namespace tesselane
