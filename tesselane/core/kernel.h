#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tesselane {

// 25 weights of a 5x5 neighbourhood; the weight of the neighbour at offset (dx, dy), each in
// -2..+2, is entry kernelIndex(dx, dy): the five weights of dx = -2 first, dy running from -2
// to +2 within each group of five.
using Kernel = std::array<double, 25>;

constexpr std::size_t kernelIndex(int32_t dx, int32_t dy) {
    return static_cast<std::size_t>(5 * (dx + 2) + (dy + 2));
}

namespace detail {

// A kernel given in units of 1/256, rows dx and columns dy; every entry k / 256 is exact.
constexpr Kernel kernelIn256ths(const std::array<int32_t, 25>& units) {
    Kernel kernel{};
    for (std::size_t i = 0; i < kernel.size(); ++i) kernel[i] = units[i] / 256.0;
    return kernel;
}

}  // namespace detail

// (1, 4, 6, 4, 1) x (1, 4, 6, 4, 1) / 256: the window of the sampler's Gaussian5x5 mode, and
// the smoothing kernel of kind 5 and above. Sums to exactly 1 and is unchanged when dx and dy
// are exchanged. The other built-in kernels are in tesselane/effects/filters/kernel.h.
// clang-format off
inline constexpr Kernel KernelBinomial5x5 = detail::kernelIn256ths({
    1, 4,  6,  4,  1,
    4, 16, 24, 16, 4,
    6, 24, 36, 24, 6,
    4, 16, 24, 16, 4,
    1, 4,  6,  4,  1,
});
// clang-format on

}  // namespace tesselane
