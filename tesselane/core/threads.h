#pragma once

#include <cstdint>

namespace tesselane {

namespace parallel {
class RowsInProgress;
}

// How many threads an operation may use: a trailing argument of every operation that can
// split its work, Threads{1} (one, the caller's own) by default. With count above 1 the
// operation starts up to count - 1 threads of its own and joins them before it returns; it
// keeps none between calls. The result is the same, byte for byte, for every count. A count
// below 1 counts as 1; a thread that cannot be started leaves its share to the caller.
struct Threads {
    int32_t count = 1;
    // The library's own tool sets this for scale and rotate, the last step of a chain, to
    // write the result's first rows while the others are made; every other caller leaves it
    // null, and every other function ignores it.
    parallel::RowsInProgress* rows = nullptr;

    // One thread per processor the process may run on (its affinity, where the system tells),
    // at least 1.
    static Threads allCores();
};

}  // namespace tesselane
