#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tesselane/support/simd.h"
#include "tesselane/core/threads.h"

namespace tesselane::testing {

// One way of running an optimised operation: a thread count and the widest instruction set it
// may use.
struct Variant {
    int32_t threads;
    simd::Isa isa;
};

// Every thread count of 1, 2 and 7 at every instruction set the machine has (the lower ones
// forced), which the differential tests run each operation in.
std::vector<Variant> variants();

// "7 threads, avx2", for traces.
std::string describe(const Variant& variant);

// Runs check(threads) once per variant, with the variant's instruction-set limit in force and
// work split into parts however small it is (so that small test pictures are split at awkward
// places too); the limit and the splitting are undone afterwards. Stops at the first fatal
// failure.
void forEachVariant(const std::function<void(Threads)>& check);

}  // namespace tesselane::testing
