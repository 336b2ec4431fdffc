/*
 * Runs one check under each pairing of a thread count with an instruction-set limit. variants
 * pairs every level from simd::levels with 1, 2 and 7 threads, so three levels give nine variants.
 * forEachVariant turns on the splitting of small work and sets each limit, and a local destructor
 * undoes both however the loop is left.
 */
#include "tests/helpers/variants.h"

#include <gtest/gtest.h>

#include "tesselane/support/parallel.h"

namespace tesselane::testing {

std::vector<Variant> variants() {
    std::vector<Variant> all;
    for (simd::Isa isa : simd::levels()) {
        for (int32_t threads : {1, 2, 7}) all.push_back(Variant{threads, isa});
    }
    return all;
}

std::string describe(const Variant& variant) {
    return std::to_string(variant.threads) + (variant.threads == 1 ? " thread, " : " threads, ") +
           simd::name(variant.isa);
}

void forEachVariant(const std::function<void(Threads)>& check) {
    // Restores the defaults however the loop is left.
    struct Restore {
        // A destructor undoes the limit and the splitting even when check throws or the loop
        // returns early.
        ~Restore() {
            simd::removeLimit();
            parallel::splitSmallWork(false);
        }
    } restore;
    parallel::splitSmallWork(true);
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(describe(variant));
        simd::limitTo(variant.isa);
        check(Threads{variant.threads});
        // Stops at the first fatal failure, which leaves the remaining variants unrun.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace tesselane::testing
