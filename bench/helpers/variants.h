#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tesselane/support/simd.h"
#include "tesselane/core/threads.h"

namespace tesselane::bench {

// Benchmarks of parallel and vector paths end their arguments with a thread count and an
// instruction-set ceiling (a simd::Isa value): 1 thread at the floor of the machine's levels,
// then 1 and 2 threads at its best level, so one run gives the gain of the wider registers and
// of the second thread. applyVariant reads them (after `first` other arguments) and sets the
// ceiling; the label names the variant.
inline Threads applyVariant(benchmark::State& state, int first) {
    const auto isa = static_cast<simd::Isa>(state.range(first + 1));
    simd::limitTo(isa);
    state.SetLabel(std::to_string(state.range(first)) + " thread(s), " + simd::name(isa));
    return Threads{static_cast<int32_t>(state.range(first))};
}

// Adds each of the three variants to every argument list of bases.
inline void withVariants(benchmark::internal::Benchmark* b,
                         const std::vector<std::vector<int64_t>>& bases = {{}}) {
    const std::vector<simd::Isa> levels = simd::levels();
    const auto floor = static_cast<int64_t>(levels.front());
    const auto best = static_cast<int64_t>(levels.back());
    for (const std::vector<int64_t>& base : bases) {
        for (const std::vector<int64_t>& variant :
             std::vector<std::vector<int64_t>>{{1, floor}, {1, best}, {2, best}}) {
            std::vector<int64_t> args = base;
            args.insert(args.end(), variant.begin(), variant.end());
            b->Args(args);
        }
    }
}

}  // namespace tesselane::bench
