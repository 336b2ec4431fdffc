#pragma once

// The one place that decides which vector instructions the library's fast paths use. Every
// vector path has a scalar twin that gives the same bytes; building with TESSELANE_NO_SIMD
// defined (CMake: -DTESSELANE_SIMD=OFF) leaves only the scalar ones, so they can be checked
// on machines that have the vector instructions too.
//
// One binary serves every processor of its family: SSE2 is the floor on x86 and is used
// unconditionally (WebAssembly built with -msimd128 -msse2 takes the SSE2 paths too, on its
// 128-bit vectors); wider paths (AVX2, AVX-512 on x86, NEON on 32-bit ARM) are compiled with
// per-function target attributes (TESSELANE_TARGET_AVX2, ...) and chosen per call through
// simd::active(), after asking the processor once. No path uses fused multiply-add: the
// target attributes name no FMA extension, and -ffp-contract=off holds inside them too.

#include <cstdint>
#include <vector>

#if !defined(TESSELANE_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define TESSELANE_SSE2 1
#endif

#if defined(TESSELANE_SSE2) && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#define TESSELANE_AVX2 1
#define TESSELANE_TARGET_AVX2 __attribute__((target("avx2")))
#define TESSELANE_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#endif

#if !defined(TESSELANE_NO_SIMD) && defined(__arm__) && defined(__GNUC__) && defined(__linux__) && \
    !defined(__SOFTFP__)
#include <arm_neon.h>
#define TESSELANE_NEON 1
#define TESSELANE_TARGET_NEON __attribute__((target("fpu=neon")))
#endif

namespace tesselane::simd {

// Instruction sets, each family from its floor up.
enum class Isa : int32_t { Scalar, Sse2, Avx2, Avx512, Neon };

// The widest set the fast paths may use now: the best of levels(), at most the limit below.
Isa active();

// Caps active() at ceiling (a level above what the processor has changes nothing): for tests
// and benchmarks, which run each operation at every level the machine has.
void limitTo(Isa ceiling);
// Lets active() be the best the processor has again.
void removeLimit();

// The levels this build can use on this processor, from its floor up: {Scalar} without vector
// paths; {Sse2, Avx2, Avx512} or less on x86; {Scalar, Neon} on ARM with NEON.
std::vector<Isa> levels();

// "scalar", "sse2", "avx2", "avx512", "neon".
const char* name(Isa isa);

}  // namespace tesselane::simd
