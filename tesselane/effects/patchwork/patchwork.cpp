#include "tesselane/effects/patchwork/patchwork.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "tesselane/support/fatal.h"
#include "tesselane/support/parallel.h"

namespace tesselane {
namespace {

// Channels each mask keeps, in the order of the mask numbers: red only, green only, blue
// only, red and green. Alpha is never kept: the result's alpha is the blank value's 0.
constexpr Pixel kMasks[4] = {
    {255, 0, 0, 0},
    {0, 255, 0, 0},
    {0, 0, 255, 0},
    {255, 255, 0, 0},
};

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

uint32_t asWord(Pixel p) {
    uint32_t word;
    std::memcpy(&word, &p, sizeof word);
    return word;
}

// out = (in & keep) | fill, a word per pixel.
void applyMasks(const Pixel* in, Pixel* out, size_t count, const uint32_t* keep,
                const uint32_t* fill) {
    const auto* from = reinterpret_cast<const uint8_t*>(in);
    auto* to = reinterpret_cast<uint8_t*>(out);
    for (size_t k = 0; k < count; ++k) {
        uint32_t word;
        std::memcpy(&word, from + 4 * k, sizeof word);
        word = (word & keep[k]) | fill[k];
        std::memcpy(to + 4 * k, &word, sizeof word);
    }
}

// The patchwork of source with tile size t into result, every pixel written: a drawn tile's
// through its mask, any other the blank value. source's pixel (x, y) is pixel (left + x,
// top + y) of a picture wholeWidth pixels wide.
void drawPatchwork(const Image& source, int64_t left, int64_t top, int64_t wholeWidth, int64_t t,
                   PatchworkRows rows, Image& result, Threads threads) {
    const int32_t width = source.width;
    const int32_t height = source.height;
    const int64_t tileRows = rows == PatchworkRows::Cover ? INT64_MAX : 2 * wholeWidth / t;

    uint32_t masks[4];
    for (int m = 0; m < 4; ++m) masks[m] = asWord(kMasks[m]);
    const uint32_t blank = asWord(kBlankPixel);

    // Moving t to the right raises j by one and keeps i, so along a row the masks repeat
    // every 4 tiles: each row is the source under a pattern of (keep, fill) words of that
    // period, out = (in & keep) | fill, fill being the blank value where a tile row is not
    // drawn. The pattern itself comes in runs: j = floor((x + y) / t) steps up where
    // (x + y) mod t wraps and d = floor((x - y) / t) where (x - y) mod t wraps, and between
    // two such places the tile (j, i = j - d) stays the same.
    const size_t period = static_cast<size_t>(std::min<int64_t>(4 * t, width));
    // Bands of rows go in parallel, each with a pattern of its own.
    const int32_t parts = parallel::partsFor(threads, height, parallel::rowsPerPart(width));
    std::vector<uint32_t> patterns(2 * period * static_cast<size_t>(parts));
    parallel::forParts(parts, [&](int32_t part) {
        uint32_t* const keep = patterns.data() + 2 * period * static_cast<size_t>(part);
        uint32_t* const fill = keep + period;
        const int64_t firstRow = int64_t{height} * part / parts;
        const int64_t endRow = int64_t{height} * (part + 1) / parts;
        for (int64_t y = firstRow; y < endRow; ++y) {
            int64_t j = floorDiv(left + top + y, t);
            int64_t sumPhase = left + top + y - j * t;
            int64_t d = floorDiv(left - top - y, t);
            int64_t differencePhase = left - top - y - d * t;
            for (size_t x = 0; x < period;) {
                const size_t run = static_cast<size_t>(std::min(
                    {t - sumPhase, t - differencePhase, static_cast<int64_t>(period - x)}));
                const int64_t i = j - d;
                const bool drawn = i < tileRows;
                std::fill_n(keep + x, run, drawn ? masks[(j + 2 * i + 2) % 4] : 0u);
                std::fill_n(fill + x, run, drawn ? 0u : blank);
                x += run;
                sumPhase += static_cast<int64_t>(run);
                differencePhase += static_cast<int64_t>(run);
                if (sumPhase == t) sumPhase = 0, ++j;
                if (differencePhase == t) differencePhase = 0, ++d;
            }
            const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(width);
            const Pixel* in = source.pixels.get() + rowStart;
            Pixel* out = result.pixels.get() + rowStart;
            for (size_t x = 0; x < static_cast<size_t>(width); x += period) {
                applyMasks(in + x, out + x, std::min(period, static_cast<size_t>(width) - x), keep,
                           fill);
            }
        }
    });
}

}  // namespace

std::unique_ptr<Image> tryMakePatchwork(const Image& source, int32_t tileSize, PatchworkRows rows,
                                        Failure* failure, Threads threads) {
    return tryMakePatchworkAt(source, 0, 0, source.width, tileSize, rows, failure, threads);
}

std::unique_ptr<Image> tryMakePatchworkAt(const Image& piece, int64_t left, int64_t top,
                                          int64_t wholeWidth, int32_t tileSize, PatchworkRows rows,
                                          Failure* failure, Threads threads) {
    const int32_t width = piece.width;
    const int32_t height = piece.height;
    return nullOnExhaustion(failure, width, height, [&]() -> std::unique_ptr<Image> {
        auto result = Image::tryCreate(width, height, Image::Unfilled{}, failure);
        if (result) {
            drawPatchwork(piece, left, top, wholeWidth, std::max<int64_t>(tileSize, 1), rows,
                          *result, threads);
        }
        return result;
    });
}

int32_t patchworkWhiteRows(int32_t width, int32_t height, int32_t tileSize) {
    const int64_t t = std::max<int64_t>(tileSize, 1);
    const int64_t tileRows = 2 * int64_t{width} / t;
    // Moving t to the right keeps each pixel's tile row i, so the first min(width, t) pixels
    // of a row tell whether any of it is drawn.
    const int64_t columns = std::min<int64_t>(width, t);
    const auto undrawn = [&](int64_t y) {
        for (int64_t x = 0; x < columns; ++x) {
            if (floorDiv(x + y, t) - floorDiv(x - y, t) < tileRows) return false;
        }
        return true;
    };
    // i never falls as y grows, so the undrawn rows are the ones from some row down: the
    // first is found by halving.
    int64_t low = 0;
    int64_t high = std::max<int64_t>(height, 0);
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (undrawn(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return static_cast<int32_t>(std::max<int64_t>(height, 0) - low);
}

std::unique_ptr<Image> makePatchwork(const Image& source, int32_t tileSize, PatchworkRows rows,
                                     Threads threads) {
    return orEnd(tryMakePatchwork(source, tileSize, rows, nullptr, threads));
}

}  // namespace tesselane
