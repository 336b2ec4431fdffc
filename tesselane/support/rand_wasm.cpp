// rand() and srand() for WebAssembly, whose C library has a generator of its own: the
// library's noise draws from rand(), and this makes a seeded picture the same there as on
// Linux.

#include "tesselane/support/glibc_random.h"

namespace {

tesselane::detail::GlibcRandom& generator() {
    static tesselane::detail::GlibcRandom state;
    return state;
}

}  // namespace

extern "C" {

int rand(void) { return generator().next(); }

void srand(unsigned seed) { generator().reseed(seed); }

}
