/*
 * Implements the channel arithmetic declared in the header by sending every result through
 * clampIntToByte, either after rounding (roundedToByte) or after truncating toward zero
 * (clampToByte). The whole-pixel operations apply one channel helper to R, G, B and A in turn.
 * Both random overload families fill pixels through one template, so a single pixel and an array
 * draw the same bytes in the same order.
 */
#include "tesselane/core/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tesselane/core/real.h"

namespace tesselane {
namespace {

// Any int32_t lands in 0..255: -3 gives 0 and 300 gives 255.
uint8_t clampIntToByte(int32_t value) {
    return static_cast<uint8_t>(std::min(std::max(value, 0), 255));
}

// Adding 0.5 before the floor sends halves up: 50.5 gives 51 and 50.49 gives 50.
uint8_t roundedToByte(double value) { return clampIntToByte(floorToInt32(value + 0.5)); }

// In int32_t, 10 - 20 is -10, which clamps to 0.
uint8_t flooredDifference(uint8_t a, uint8_t b) { return clampIntToByte(int32_t{a} - int32_t{b}); }

// The product is at most 255 x 255 = 65025, well inside int32_t; 16 x 16 = 256 is capped to 255.
uint8_t cappedProduct(uint8_t a, uint8_t b) { return clampIntToByte(int32_t{a} * int32_t{b}); }

// count pixels of four draws each, which land in A, B, G and R in that order.
template <typename Draw>
void fillRandomPixels(Pixel* out, size_t count, Draw draw) {
    // The draw order A, B, G, R is part of the result: changing it changes every pixel produced
    // from a given generator state.
    for (size_t i = 0; i < count; ++i) {
        out[i].a = draw();
        out[i].b = draw();
        out[i].g = draw();
        out[i].r = draw();
    }
}

}  // namespace

uint8_t clampToByte(double x) { return clampIntToByte(truncToInt32(x)); }

uint8_t scaleChannel(uint8_t c, double factor) {
    return roundedToByte(static_cast<double>(c) * factor);
}

// With a = 0, b = 255 and t = 0.5: 127.5 + 0.5 gives 128.
uint8_t lerpChannel(uint8_t a, uint8_t b, double t) {
    const double w = 1.0 - t;
    const double x = w * static_cast<double>(a);
    const double y = static_cast<double>(b) * t;
    return roundedToByte(x + y);
}

Pixel scalePixel(Pixel p, double factor) {
    return Pixel{scaleChannel(p.r, factor), scaleChannel(p.g, factor), scaleChannel(p.b, factor),
                 scaleChannel(p.a, factor)};
}

Pixel lerpPixel(Pixel a, Pixel b, double t) {
    return Pixel{lerpChannel(a.r, b.r, t), lerpChannel(a.g, b.g, t), lerpChannel(a.b, b.b, t),
                 lerpChannel(a.a, b.a, t)};
}

Pixel addPixels(Pixel a, Pixel b) {
    return Pixel{saturatingSum(a.r, b.r), saturatingSum(a.g, b.g), saturatingSum(a.b, b.b),
                 saturatingSum(a.a, b.a)};
}

Pixel subtractPixels(Pixel a, Pixel b) {
    return Pixel{flooredDifference(a.r, b.r), flooredDifference(a.g, b.g),
                 flooredDifference(a.b, b.b), flooredDifference(a.a, b.a)};
}

Pixel multiplyPixels(Pixel a, Pixel b) {
    return Pixel{cappedProduct(a.r, b.r), cappedProduct(a.g, b.g), cappedProduct(a.b, b.b),
                 cappedProduct(a.a, b.a)};
}

uint8_t randomByte() { return static_cast<uint8_t>(std::rand() & 0xFF); }

uint8_t randomByte(Random& random) { return static_cast<uint8_t>(random.next() & 0xFF); }

// Going through randomPixels with count 1 keeps one draw order for single pixels and arrays.
Pixel randomPixel() {
    Pixel p;
    randomPixels(&p, 1);
    return p;
}

Pixel randomPixel(Random& random) {
    Pixel p;
    randomPixels(&p, 1, random);
    return p;
}

void randomPixels(Pixel* out, size_t count) {
    fillRandomPixels(out, count, [] { return randomByte(); });
}

void randomPixels(Pixel* out, size_t count, Random& random) {
    fillRandomPixels(out, count, [&random] { return randomByte(random); });
}

Pixel posterizePixel(Pixel p, int32_t bits) {
    // Outside 1..8 the shift would be negative or leave no levels to divide by.
    const int32_t shift = 8 - std::min(std::max(bits, 1), 8);
    // With bits = 1: shift is 7, levels is 1 and step is 255, so c = 200 gives 255 and c = 100
    // gives 0.
    const int32_t levels = 255 >> shift;
    const float step = 255.0f / static_cast<float>(levels);
    const auto level = [&](uint8_t c) {
        const float v = static_cast<float>(c >> shift) * step;
        // The product is formed in float and then truncated by setRgbClamped, so a float product
        // just below an integer drops by one.
        return static_cast<double>(v);
    };
    Pixel result = p;
    setRgbClamped(result, level(p.r), level(p.g), level(p.b));
    // Alpha is overwritten whatever p.a held.
    result.a = 255;
    return result;
}

bool isOpaqueWhite(Pixel p) { return p.r == 255 && p.g == 255 && p.b == 255 && p.a == 255; }

void setRgb(Pixel& p, int r, int g, int b) {
    // Callers pass 0..255; the low byte is kept for anything else.
    p.r = static_cast<uint8_t>(r);
    p.g = static_cast<uint8_t>(g);
    p.b = static_cast<uint8_t>(b);
}

void setRgbClamped(Pixel& p, double r, double g, double b) {
    p.r = clampToByte(r);
    p.g = clampToByte(g);
    p.b = clampToByte(b);
}

void setRgbaClamped(Pixel& p, double r, double g, double b, double a) {
    setRgbClamped(p, r, g, b);
    p.a = clampToByte(a);
}

}  // namespace tesselane
