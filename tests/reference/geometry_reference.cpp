/*
 * Reference geometry built on one sampler: sample dispatches on the picture's sampleMode to
 * nearest, bilinear or a clipped 5x5 Gaussian, and scaleImage, rotateImage and warpImage draw
 * every output pixel through it. resizeImage instead sums whole rows and then whole columns, using
 * 22-bit fixed-point weights from resizeKernel. rotateImage samples onto a square canvas, which
 * trimWhite then crops to its non-white extent. turnImage, flipImage, flopImage and orientImage
 * only move pixels by index formulas.
 */
#include "tests/reference/geometry_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tesselane/core/colour.h"
#include "tesselane/core/real.h"
#include "tesselane/effects/filters/kernel.h"
#include "tesselane/support/fatal.h"
#include "tests/helpers/pixels.h"

namespace tesselane::reference {
namespace {

using testing::kOpaqueBlack;
using testing::kOpaqueWhite;

Pixel nearest(const Image& image, double x, double y) {
    // A NaN coordinate fails every comparison and so counts as outside; inside the picture,
    // truncation equals the floor because both coordinates are non-negative.
    if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
        return image.pixelAt(truncToInt32(x), truncToInt32(y));
    }
    return kOpaqueWhite;
}

Pixel bilinear(const Image& image, double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return kOpaqueWhite;
    const int32_t x0 = floorToInt32(x);
    const int32_t y0 = floorToInt32(y);
    // The 64-bit sums keep x0 + 1 from overflowing; only an x0 at the width or beyond is outside,
    // so the last column still samples.
    if (x0 < 0 || y0 < 0 || int64_t{x0} + 1 > image.width || int64_t{y0} + 1 > image.height) {
        return kOpaqueWhite;
    }
    int32_t left, right, top, bottom;
    double wl, wr, wt, wb;
    // Normally the pair is x0 and x0 + 1; on the last column the pair moves one step left, so
    // width 4 and x = 3.25 give columns 2 and 3 with wl = 0.75 and wr = 0.25.
    if (x0 + 1 < image.width) {
        left = x0;
        right = x0 + 1;
        wl = static_cast<double>(x0 + 1) - x;
        wr = x - static_cast<double>(x0);
    } else {
        left = x0 - 1;
        right = x0;
        wl = (static_cast<double>(x0) - x) + 1.0;
        wr = x - static_cast<double>(x0);
    }
    if (y0 + 1 < image.height) {
        top = y0;
        bottom = y0 + 1;
        wt = static_cast<double>(y0 + 1) - y;
        wb = y - static_cast<double>(y0);
    } else {
        top = y0 - 1;
        bottom = y0;
        wt = (static_cast<double>(y0) - y) + 1.0;
        wb = y - static_cast<double>(y0);
    }
    // One pixel across: the column (row) itself stands for the missing one before it.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    const Pixel t1 = scalePixel(scalePixel(image.pixelAt(left, top), wl), wt);
    const Pixel t2 = scalePixel(scalePixel(image.pixelAt(left, bottom), wl), wb);
    const Pixel t3 = scalePixel(scalePixel(image.pixelAt(right, top), wr), wt);
    const Pixel t4 = scalePixel(scalePixel(image.pixelAt(right, bottom), wr), wb);
    return addPixels(addPixels(addPixels(t1, t2), t3), t4);
}

Pixel gaussian(const Image& image, double x, double y) {
    const bool inside = x >= 0 && y >= 0 && x < image.width && y < image.height;
    Pixel sum = inside ? kOpaqueBlack : kOpaqueWhite;
    // The window starts at floor(x - 2.5), so x = 10 starts at column 7 and x = 10.7 at column 8;
    // 64 bits keep xs + 5 from overflowing.
    const int64_t xs = floorToInt32(x - 2.5);
    const int64_t ys = floorToInt32(y - 2.5);
    // The window is clipped to the picture, and the weights of the clipped taps are dropped rather
    // than redistributed.
    for (int64_t i = std::max<int64_t>(xs, 0); i < std::min<int64_t>(xs + 5, image.width); ++i) {
        for (int64_t j = std::max<int64_t>(ys, 0); j < std::min<int64_t>(ys + 5, image.height);
             ++j) {
            const double weight = KernelBinomial5x5[static_cast<size_t>(5 * (i - xs) + (j - ys))];
            sum = addPixels(
                sum, scalePixel(image.pixelAt(static_cast<int32_t>(i), static_cast<int32_t>(j)),
                                weight));
        }
    }
    return sum;
}

// PolarSquare's mapping at offset (a, b).
Pixel polarSample(const Image& source, double a, double b) {
    // The angle of the offset becomes the column and its length becomes the row: offset (1, 0) has
    // angle 0, so it samples column half at row 1.
    const double theta = std::atan2(b, a);
    const double r = std::sqrt(std::pow(b, 2.0) + std::pow(a, 2.0));
    const double half = static_cast<double>(source.width / 2);
    const double x = ((half * theta) * 0.3183099524062959) + half;
    return sample(source, x, r);
}

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    // Rounds toward negative infinity for a positive divisor: (-7, 2) gives -4 where plain
    // division gives -3, and (7, 2) gives 3.
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

Pixel sample(const Image& image, double x, double y) {
    switch (image.sampleMode) {
        case Nearest:
            return nearest(image, x, y);
        case Bilinear:
            return bilinear(image, x, y);
        case Gaussian5x5:
            return gaussian(image, x, y);
        default:
            return kOpaqueBlack;
    }
}

std::unique_ptr<Image> scaleImage(const Image& source, double sx, double sy) {
    const double width = source.width * sx;
    const double height = source.height * sy;
    // The comparisons are negated so that a NaN or infinite size also refuses the allocation.
    if (!(width < 2147483648.0) || !(height < 2147483648.0)) failAllocating();
    auto result = std::make_unique<Image>(truncToInt32(width), truncToInt32(height));
    for (int32_t i = 0; i < result->width; ++i) {
        for (int32_t j = 0; j < result->height; ++j) {
            // The source positions are i / sx and j * (1 / sy) as written, and these two forms can
            // differ in the last bit.
            result->pixelAt(i, j) = sample(source, i / sx, j * (1 / sy));
        }
    }
    return result;
}

namespace {

// sin(pi t) as resize.h writes it: n = floor(t + 0.5), x = pi (t - n), the series to x^17
// from its innermost bracket out, the sign (-1)^n.
double seriesSinPi(double t) {
    const double pi = 3.141592653589793;
    // Reducing by the nearest integer keeps x within half pi of zero; t = 1.5 gives n = 2, x =
    // -pi/2 and a result of about -1.
    const double n = std::floor(t + 0.5);
    const double x = pi * (t - n);
    const double q = x * x;
    const double s =
        1 -
        q / 6 *
            (1 -
             q / 20 *
                 (1 - q / 42 *
                          (1 - q / 72 *
                                   (1 - q / 110 * (1 - q / 156 * (1 - q / 210 * (1 - q / 272)))))));
    // The sign follows the parity of n: t = 0.5 gives n = 1 and x = -pi/2, and the odd flip turns
    // about -1 into 1.
    const bool odd = static_cast<int64_t>(n) % 2 != 0;
    return odd ? -(x * s) : x * s;
}

double resizeKernel(ResizeFilter filter, double t) {
    if (filter == Box) return (-0.5 <= t && t < 0.5) ? 1 : 0;
    if (filter == Triangle) return std::fabs(t) < 1 ? 1 - std::fabs(t) : 0;
    // Every other filter is the windowed sinc on |t| < 3; a NaN t fails this test and weighs 0.
    if (!(std::fabs(t) < 3)) return 0;
    const auto sinc = [](double u) {
        return u == 0 ? 1.0 : seriesSinPi(u) / (3.141592653589793 * u);
    };
    return sinc(t) * sinc(t / 3);
}

// The 22-bit weights of every source pixel 0..length - 1 for result pixel x of target.
std::vector<int32_t> resizeWeights(int32_t length, int32_t target, int32_t x, ResizeFilter filter) {
    const double ratio = double(length) / double(target);
    const double widen = ratio > 1 ? ratio : 1;
    // Pixel centres are matched, and only shrinking widens the kernel: length 4, target 2 and x =
    // 0 give centre 0.5 and widen 2.
    const double centre = (x + 0.5) * ratio - 0.5;
    std::vector<double> real(static_cast<size_t>(length));
    double total = 0;
    for (int32_t i = 0; i < length; ++i) {
        real[i] = resizeKernel(filter, (i - centre) / widen);
        total += real[i];
    }
    std::vector<int32_t> fixed(static_cast<size_t>(length));
    int64_t sum = 0;
    int32_t largest = 0;
    for (int32_t i = 0; i < length; ++i) {
        // Each weight is scaled to 2^22 and rounded; for Triangle in that example, the real
        // weights 0.75, 0.75, 0.25 and 0 over a total of 1.75 become 1797559, 1797559, 599186 and
        // 0, which sum to exactly 4194304.
        fixed[i] = static_cast<int32_t>(std::floor(real[i] / total * 4194304 + 0.5));
        sum += fixed[i];
        if (fixed[i] > fixed[largest]) largest = i;
    }
    // Any rounding leftover goes to the largest weight, the first one on ties, so every set sums
    // to 2^22 and a uniform line keeps its value.
    fixed[largest] += static_cast<int32_t>(4194304 - sum);
    return fixed;
}

uint8_t resizeByte(int64_t sum) {
    // Adding 2^21 before the floor division rounds half up; sums pushed below 0 or above 255 by
    // the sinc lobes are clamped.
    const double rounded = std::floor(static_cast<double>(sum + 2097152) / 4194304.0);
    return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Each pixel of out the weighted sum of a line of source: along a row, or down a column.
Pixel resizeSum(const Image& source, const std::vector<int32_t>& weights, int32_t x, int32_t y,
                bool across) {
    int64_t r = 0, g = 0, b = 0, a = 0;
    for (int32_t k = 0; k < static_cast<int32_t>(weights.size()); ++k) {
        const Pixel p = across ? source.pixelAt(k, y) : source.pixelAt(x, k);
        r += int64_t{weights[k]} * p.r;
        g += int64_t{weights[k]} * p.g;
        b += int64_t{weights[k]} * p.b;
        a += int64_t{weights[k]} * p.a;
    }
    return Pixel{resizeByte(r), resizeByte(g), resizeByte(b), resizeByte(a)};
}

}  // namespace

std::unique_ptr<Image> resizeImage(const Image& source, int32_t width, int32_t height,
                                   ResizeFilter filter) {
    Image middle(width, source.height);
    for (int32_t x = 0; x < width; ++x) {
        // The horizontal pass fills a picture of target width and source height, and each column's
        // weights are computed only once.
        const std::vector<int32_t> weights = resizeWeights(source.width, width, x, filter);
        for (int32_t y = 0; y < source.height; ++y) {
            middle.pixelAt(x, y) = resizeSum(source, weights, x, y, true);
        }
    }
    auto result = std::make_unique<Image>(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const std::vector<int32_t> weights = resizeWeights(source.height, height, y, filter);
        for (int32_t x = 0; x < width; ++x) {
            result->pixelAt(x, y) = resizeSum(middle, weights, x, y, false);
        }
    }
    return result;
}

std::unique_ptr<Image> rotateImage(const Image& source, double degrees) {
    const double theta = degrees * 0.01745328888888889;
    // The canvas radius is the truncated diagonal, so a 4 x 3 source gives r = 5 and an 11 x 11
    // canvas.
    const int32_t r =
        truncToInt32(std::sqrt(std::pow(source.height, 2.0) + std::pow(source.width, 2.0)));
    if (2 * int64_t{r} + 1 > INT32_MAX) failAllocating();
    Image canvas(2 * r + 1, 2 * r + 1);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    for (int32_t a = -r; a <= r; ++a) {
        for (int32_t b = -r; b <= r; ++b) {
            // Each canvas offset (a, b) from the centre is rotated back to a source position
            // measured from the source's top-left corner; in Nearest and Bilinear modes, positions
            // off the source come back opaque white.
            canvas.pixelAt(a + r, b + r) = sample(source, (a * c) - (b * s), (b * c) + (a * s));
        }
    }
    return trimWhite(canvas);
}

std::unique_ptr<Image> trimWhite(const Image& image) {
    int32_t top = -1, bottom = 0, left = -1, right = 0;
    const int32_t w = image.width;
    const int32_t h = image.height;
    // One index serves both scans: (i % w, i / w) walks rows for top and bottom, and (i / h, i %
    // h) walks columns for left and right. For example, with w = 3, h = 2 and i = 4, it reads (1,
    // 1) for rows and (2, 0) for columns.
    for (int32_t i = 0; i < image.pixelCount; ++i) {
        if (!isOpaqueWhite(image.pixelAt(i % w, i / w))) {
            if (top < 0) top = i / w;
            bottom = i / w + 1;
        }
        if (!isOpaqueWhite(image.pixelAt(i / h, i % h))) {
            if (left < 0) left = i / h;
            right = i / h + 1;
        }
    }
    // An all-white picture leaves top at -1, so it becomes a 0 x 0 crop at the origin.
    if (top < 0) top = bottom = left = right = 0;
    return image.crop(left, top, right - left, bottom - top);
}

std::unique_ptr<Image> warpImage(const Image& source, int32_t kind) {
    const int32_t w = source.width;
    const int32_t h = source.height;
    if (kind == 0) {
        auto result = std::make_unique<Image>(w, h);
        for (int32_t i = 0; i < w; ++i) {
            // Column i samples every row shifted by d, which is the integer h / 2 times a sine
            // that is 0 at i = 0 and runs about one period across the width; 64 bits keep 2i from
            // overflowing.
            const double d =
                (h / 2) * std::sin((static_cast<double>(2 * int64_t{i}) * 3.141592) / w);
            for (int32_t j = 0; j < h; ++j) result->pixelAt(i, j) = sample(source, i, d + j);
        }
        return result;
    }
    if (kind == 1) {
        if (2 * int64_t{h} + 1 > INT32_MAX) failAllocating();
        auto result = std::make_unique<Image>(2 * h + 1, 2 * h + 1);
        for (int32_t a = -h; a <= h; ++a) {
            for (int32_t b = -h; b <= h; ++b) {
                result->pixelAt(a + h, b + h) = polarSample(source, a, b);
            }
        }
        return result;
    }
    if (kind == 2) {
        auto result = std::make_unique<Image>(w, h);
        const int64_t m = std::min(w, h);
        const int64_t n = 2 * int64_t{h} + 1;
        for (int32_t i = 0; i < w; ++i) {
            for (int32_t j = 0; j < h; ++j) {
                // Maps the centred min(w, h) square of the output onto the 2h + 1 offsets of kind
                // 1, taken at pixel centres. For w = h = 2, n = 5, and columns 0 and 1 give
                // offsets -1 and 1. Columns outside the square get offsets beyond that range, and
                // floorDiv keeps rounding them downward.
                const int64_t a = floorDiv((2 * (i - (w - m) / 2) + 1) * n, 2 * m) - h;
                const int64_t b = floorDiv((2 * (j - (h - m) / 2) + 1) * n, 2 * m) - h;
                result->pixelAt(i, j) =
                    polarSample(source, static_cast<double>(a), static_cast<double>(b));
            }
        }
        return result;
    }
    return std::make_unique<Image>(source);
}

std::unique_ptr<Image> turnImage(const Image& source, int32_t degrees) {
    const int32_t w = source.width;
    const int32_t h = source.height;
    const bool quarter = degrees == 90 || degrees == 270;
    auto result = std::make_unique<Image>(quarter ? h : w, quarter ? w : h);
    for (int32_t j = 0; j < result->height; ++j) {
        for (int32_t i = 0; i < result->width; ++i) {
            Pixel& out = result->pixelAt(i, j);
            if (degrees == 90) {
                // For w = 3 and h = 2 the result is 2 x 3, and its pixel (0, 0) is the source's
                // (2, 0), so the top-right corner moves to the top-left.
                out = source.pixelAt(w - 1 - j, i);
            } else if (degrees == 180) {
                out = source.pixelAt(w - 1 - i, h - 1 - j);
            } else if (degrees == 270) {
                out = source.pixelAt(j, h - 1 - i);
            } else {
                out = source.pixelAt(i, j);
            }
        }
    }
    return result;
}

std::unique_ptr<Image> flipImage(const Image& source) {
    auto result = std::make_unique<Image>(source.width, source.height);
    for (int32_t j = 0; j < source.height; ++j) {
        for (int32_t i = 0; i < source.width; ++i) {
            result->pixelAt(i, j) = source.pixelAt(i, source.height - 1 - j);
        }
    }
    return result;
}

std::unique_ptr<Image> flopImage(const Image& source) {
    auto result = std::make_unique<Image>(source.width, source.height);
    for (int32_t j = 0; j < source.height; ++j) {
        for (int32_t i = 0; i < source.width; ++i) {
            result->pixelAt(i, j) = source.pixelAt(source.width - 1 - i, j);
        }
    }
    return result;
}

std::unique_ptr<Image> orientImage(const Image& source, int32_t orientation) {
    const int32_t w = source.width;
    const int32_t h = source.height;
    // Orientations 5 to 8 swap the sides; with orientation 6 and h = 2, result (0, 0) reads source
    // (0, 1).
    const bool across = orientation >= 5 && orientation <= 8;
    auto result = std::make_unique<Image>(across ? h : w, across ? w : h);
    for (int32_t j = 0; j < result->height; ++j) {
        for (int32_t i = 0; i < result->width; ++i) {
            int32_t x = i;
            int32_t y = j;
            switch (orientation) {
                case 2: x = w - 1 - i; break;
                case 3: x = w - 1 - i; y = h - 1 - j; break;
                case 4: y = h - 1 - j; break;
                case 5: x = j; y = i; break;
                case 6: x = j; y = h - 1 - i; break;
                case 7: x = w - 1 - j; y = h - 1 - i; break;
                case 8: x = w - 1 - j; y = i; break;
                default: break;
            }
            result->pixelAt(i, j) = source.pixelAt(x, y);
        }
    }
    return result;
}

}  // namespace tesselane::reference
