#pragma once

#include <cstdint>

#include "tesselane/core/kernel.h"

namespace tesselane {

// The built-in kernels beside KernelBinomial5x5 (tesselane/core/kernel.h). Each sums to
// exactly 1 and is unchanged when dx and dy are exchanged.
// clang-format off

// 1/4 on (0, 0), (0, +1), (+1, 0), (+1, +1): each pixel with its right, lower and lower-right
// neighbours. Kind 2.
inline constexpr Kernel KernelBox2x2 = detail::kernelIn256ths({
    0, 0, 0,  0,  0,
    0, 0, 0,  0,  0,
    0, 0, 64, 64, 0,
    0, 0, 64, 64, 0,
    0, 0, 0,  0,  0,
});

// (1, 2, 1) x (1, 2, 1) / 16 on offsets -1..+1. Kind 3.
inline constexpr Kernel KernelBinomial3x3 = detail::kernelIn256ths({
    0, 0,  0,  0,  0,
    0, 16, 32, 16, 0,
    0, 32, 64, 32, 0,
    0, 16, 32, 16, 0,
    0, 0,  0,  0,  0,
});

// A 4x4 block on offsets -1..+2, weighted mostly on the 2x2 centre (59/256 each). Kind 4.
inline constexpr Kernel KernelSmooth4x4 = detail::kernelIn256ths({
    0, 0, 0,  0,  0,
    0, 1, 2,  2,  1,
    0, 2, 59, 59, 2,
    0, 2, 59, 59, 2,
    0, 1, 2,  2,  1,
});
// clang-format on

// The kernel convolveKernel and sharpen use for kind: null for 1 or less (no smoothing),
// KernelBox2x2 for 2, KernelBinomial3x3 for 3, KernelSmooth4x4 for 4, KernelBinomial5x5 for 5
// and above.
const Kernel* kernelForKind(int32_t kind);

}  // namespace tesselane
