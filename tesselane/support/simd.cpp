/*
 * Picks the vector instruction level for the library's fast paths. detected() asks the processor
 * once, through a static built on first call, for the best level this build was compiled for.
 * active() returns that level lowered to a process-wide ceiling that limitTo and removeLimit set.
 * The ceiling is a relaxed atomic, so changing it while other threads call active() is no data
 * race, but it orders no other memory. levels() lists the usable levels for loops over them, and
 * name() prints each.
 */
#include "tesselane/support/simd.h"

#include <atomic>
#include <cstdint>

#if defined(TESSELANE_NEON)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace tesselane::simd {
namespace {

// The best level the processor offers, asked once.
Isa detected() {
    static const Isa best = [] {
#if defined(TESSELANE_AVX2)
        __builtin_cpu_init();
        // AVX-512 is taken only when F, BW and VL are all present, the three
        // TESSELANE_TARGET_AVX512 names; a processor with F alone falls to the AVX2 check.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl")) {
            return Isa::Avx512;
        }
        if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
        return Isa::Sse2;
#elif defined(TESSELANE_SSE2)
        return Isa::Sse2;
#elif defined(TESSELANE_NEON)
        // NEON is not assumed on ARM: the kernel's hardware capability bits decide, and without
        // the bit the scalar paths run.
        return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0 ? Isa::Neon : Isa::Scalar;
#else
        return Isa::Scalar;
#endif
    }();
    return best;
}

// Above every level: no limit.
constexpr int32_t kNoLimit = INT32_MAX;
std::atomic<int32_t> ceiling{kNoLimit};

}  // namespace

Isa active() {
    const Isa best = detected();
    const int32_t limit = ceiling.load(std::memory_order_relaxed);
    // Compares the enumerators' numbers: with best Avx2 (2) and limit Sse2 (1) the result is Sse2;
    // the default INT32_MAX always leaves best.
    return limit < static_cast<int32_t>(best) ? static_cast<Isa>(limit) : best;
}

void limitTo(Isa limit) { ceiling.store(static_cast<int32_t>(limit), std::memory_order_relaxed); }

void removeLimit() { ceiling.store(kNoLimit, std::memory_order_relaxed); }

std::vector<Isa> levels() {
    const Isa best = detected();
    std::vector<Isa> all;
    switch (best) {
        case Isa::Avx512:
        case Isa::Avx2:
        case Isa::Sse2:
            // x86 lists no Scalar level, SSE2 being its floor; with best Avx2 this yields {Sse2,
            // Avx2}.
            for (Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
                if (static_cast<int32_t>(isa) <= static_cast<int32_t>(best)) all.push_back(isa);
            }
            break;
        case Isa::Neon:
            all = {Isa::Scalar, Isa::Neon};
            break;
        case Isa::Scalar:
            all = {Isa::Scalar};
            break;
    }
    return all;
}

const char* name(Isa isa) {
    switch (isa) {
        case Isa::Scalar:
            return "scalar";
        case Isa::Sse2:
            return "sse2";
        case Isa::Avx2:
            return "avx2";
        case Isa::Avx512:
            return "avx512";
        case Isa::Neon:
            return "neon";
    }
    return "?";
}

}  // namespace tesselane::simd
