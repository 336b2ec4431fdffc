#pragma once

// The one place that decides which vector instructions the library's fast paths use. Every
// vector path has a scalar twin that gives the same bytes; building with TESSELANE_NO_SIMD
// defined (CMake: -DTESSELANE_SIMD=OFF) leaves only the scalar ones, so they can be checked
// on machines that have the vector instructions too.

#if !defined(TESSELANE_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define TESSELANE_SSE2 1
#endif
