/*
 * Reference filters that run in place: convolveKernel and sharpen both go through filterColumns,
 * which looks up a kernel by kind and calls convolveAt for each pixel, while laplacianEdges builds
 * its result in a scratch picture and then copies it back. convolveAt writes straight into the
 * picture it reads, so pixels earlier in column order are read by later ones after they have
 * already been convolved.
 */
#include "tests/reference/filters_reference.h"

#include "tesselane/core/colour.h"

namespace tesselane::reference {
namespace {

// Offset position along one axis: the centre's coordinate when the neighbour lies outside.
int32_t neighbour(int32_t centre, int32_t offset, int32_t size) {
    // With size 10, centre 0 and offset -2 give -2, so 0 is used; centre 9 and offset 2 give 11,
    // so 9 is used.
    const int64_t n = int64_t{centre} + offset;
    return n < 0 || n > size - 1 ? centre : static_cast<int32_t>(n);
}

const Kernel* kernelOfKind(int32_t kind) {
    // Every kind above 4 falls through to the 5x5 binomial kernel.
    if (kind <= 1) return nullptr;
    if (kind == 2) return &KernelBox2x2;
    if (kind == 3) return &KernelBinomial3x3;
    if (kind == 4) return &KernelSmooth4x4;
    return &KernelBinomial5x5;
}

// This is the two's-complement low byte: -80 becomes 176 and 300 becomes 44.
uint8_t lowByte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

void convolveAt(Image& image, int32_t x, int32_t y, const Kernel& kernel) {
    Pixel a{0, 0, 0, 255};
    for (int32_t dx = -2; dx <= 2; ++dx) {
        for (int32_t dy = -2; dy <= 2; ++dy) {
            const int32_t nx = neighbour(x, dx, image.width);
            const int32_t ny = neighbour(y, dy, image.height);
            // dx is the slow index, so dx = -2 with dy = 1 reads entry 3.
            const double weight = kernel[static_cast<size_t>(5 * (dx + 2) + (dy + 2))];
            a = addPixels(a, scalePixel(image.pixelAt(nx, ny), weight));
        }
    }
    image.pixelAt(x, y) = a;
}

void filterColumns(Image& image, int32_t kind, int32_t first, int32_t end, bool sharpening) {
    const Kernel* kernel = kernelOfKind(kind);
    for (int32_t x = first; x < end; ++x) {
        for (int32_t y = 0; y < image.height; ++y) {
            // Saved before convolveAt overwrites the pixel, because sharpening blends back toward
            // this value.
            const Pixel o = image.pixelAt(x, y);
            if (kernel != nullptr) convolveAt(image, x, y, *kernel);
            if (sharpening) image.pixelAt(x, y) = lerpPixel(image.pixelAt(x, y), o, 1.5);
        }
    }
}

void convolveKernel(Image& image, int32_t kind) {
    filterColumns(image, kind, 0, image.width, false);
}

void sharpen(Image& image, int32_t kind) { filterColumns(image, kind, 0, image.width, true); }

void laplacianEdges(Image& image) {
    const int32_t w = image.width;
    const int32_t h = image.height;
    // The scratch picture keeps every Laplacian reading unfiltered neighbours; a flat area gives
    // 8v minus eight times v, which is 0.
    Image scratch(w, h);
    for (int32_t x = 0; x < w; ++x) {
        for (int32_t y = 0; y < h; ++y) {
            Pixel& out = scratch.pixelAt(x, y);
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                out.r = 0;
                out.g = 0;
                out.b = 0;
                continue;
            }
            const auto laplacian = [&](uint8_t Pixel::*c) {
                return 8 * int32_t{image.pixelAt(x, y).*c} - image.pixelAt(x - 1, y - 1).*c -
                       image.pixelAt(x, y - 1).*c - image.pixelAt(x + 1, y - 1).*c -
                       image.pixelAt(x - 1, y).*c - image.pixelAt(x + 1, y).*c -
                       image.pixelAt(x - 1, y + 1).*c - image.pixelAt(x, y + 1).*c -
                       image.pixelAt(x + 1, y + 1).*c;
            };
            out.r = lowByte(laplacian(&Pixel::r));
            out.g = lowByte(laplacian(&Pixel::g));
            out.b = lowByte(laplacian(&Pixel::b));
        }
    }
    for (int32_t x = 0; x < w; ++x) {
        for (int32_t y = 0; y < h; ++y) image.pixelAt(x, y) = scratch.pixelAt(x, y);
    }
}

}  // namespace tesselane::reference
