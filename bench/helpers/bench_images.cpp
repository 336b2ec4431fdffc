/*
 * Builds the two seeded pictures the benchmarks share, each in a new heap image of the requested
 * size. noiseImage fills every pixel from successive steps of a 32-bit linear congruential
 * sequence. photoImage computes each pixel from its position through layered shapes, each later
 * layer overwriting the earlier ones, then adds seeded Gaussian noise.
 */
#include "bench/helpers/bench_images.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tesselane::bench {

std::unique_ptr<Image> noiseImage(int32_t width, int32_t height) {
    auto image = std::make_unique<Image>(width, height);
    uint32_t state = 12345;
    for (int32_t i = 0; i < image->pixelCount; ++i) {
        state = state * 1664525u + 1013904223u;
        // The four bytes of each state, highest first, become the pixel's four channels.
        image->pixels[i] =
            Pixel{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                  static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state >> 0)};
    }
    return image;
}

std::unique_ptr<Image> photoImage(int32_t width, int32_t height) {
    auto image = std::make_unique<Image>(width, height);
    std::mt19937 generator(7919);
    std::normal_distribution<float> noise(0.0f, 0.025f);
    const float pi = 3.14159265f;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(width);
            const float v = static_cast<float>(y) / static_cast<float>(height);
            // At u = v = 0 this gives red 0.55, green 0.25 and blue 0.85 − 0.7 × 0.727 ≈ 0.34.
            float rgb[3] = {0.55f + 0.35f * std::sin(2 * pi * (1.3f * u + 0.4f * v)),
                            0.25f + 0.6f * v,
                            0.85f - 0.7f * std::min(1.0f, std::hypot(u - 0.62f, v - 0.38f))};
            if (std::hypot(u - 0.62f, v - 0.38f) < 0.12f) {
                rgb[0] = 0.98f;
                rgb[1] = 0.92f;
                rgb[2] = 0.55f;
            }
            // Block i starts at u = 0.04 + 0.105i and is 0.08 wide, so blocks never overlap. Block
            // 1, for example, spans u 0.145 to 0.225 below v ≈ 0.636.
            for (int i = 0; i < 9; ++i) {
                const float left = 0.04f + static_cast<float>(i) * 0.105f;
                const float top = 0.55f + 0.3f * static_cast<float>((i * 37) % 7) / 7.0f;
                if (u < left || u >= left + 0.08f || v < top) continue;
                const float shade = 0.15f + 0.08f * static_cast<float>(i % 4);
                const bool window = static_cast<int>(static_cast<float>(x) * 0.11f) % 3 == 0 &&
                                    static_cast<int>(static_cast<float>(y) * 0.09f) % 2 == 0;
                rgb[0] = window ? 0.95f : shade;
                rgb[1] = window ? 0.85f : shade * 0.9f + 0.05f;
                rgb[2] = window ? 0.4f : shade * 0.8f + 0.1f;
            }
            const bool band = std::fabs(u + v - 0.9f) < 0.02f;
            const float texture = 0.04f * std::sin(static_cast<float>(x) * 0.37f) *
                                  std::sin(static_cast<float>(y) * 0.23f);
            uint8_t out[3];
            for (int c = 0; c < 3; ++c) {
                // Noise is drawn once per channel in scan order, so changing the loop order
                // changes every pixel's noise.
                float value = band ? rgb[c] * 0.3f + 0.7f : rgb[c];
                value += texture + noise(generator);
                // Adding 0.5 rounds to the nearest value, and clamping before the cast keeps
                // out-of-range sums from wrapping.
                out[c] = static_cast<uint8_t>(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
            }
            image->pixelAt(x, y) = Pixel{out[0], out[1], out[2], 0};
        }
    }
    return image;
}

}  // namespace tesselane::bench
