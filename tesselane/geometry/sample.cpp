/*
 * Builds the lookup table of Gaussian 5x5 kernel terms and, when AVX2 is compiled in, wraps
 * bilinearIntoAvx2 in checked and unchecked entry points. It also implements Image::sample by
 * dispatching on the image's sampling mode.
 */
#include "tesselane/core/colour.h"
#include "tesselane/geometry/detail/sampler.h"
#include "tesselane/core/image.h"
#include "tesselane/core/kernel.h"

namespace tesselane {
namespace sampling {

// table[k][c] is scaleChannel(c, KernelBinomial5x5[k]), one row of 256 bytes for each kernel
// coefficient. The function-local static is built once, on the first call.
const GaussianTerms& gaussianTerms() {
    // Built on first use from the kernel itself, through scaleChannel, so the table rounds
    // exactly as a term computed on the spot would.
    static const GaussianTerms terms = [] {
        GaussianTerms table{};
        for (size_t k = 0; k < table.size(); ++k) {
            for (int c = 0; c < 256; ++c) {
                table[k][static_cast<size_t>(c)] =
                    scaleChannel(static_cast<uint8_t>(c), KernelBinomial5x5[k]);
            }
        }
        return table;
    }();
    return terms;
}

#if defined(TESSELANE_AVX2)
TESSELANE_TARGET_AVX2 bool bilinearCheckedAvx2(const Image& image, const BilinearAxis& x,
                                               const BilinearAxis& y, double margin, Pixel& out) {
    // The checked form passes margin through and returns bilinearIntoAvx2's result; the unchecked
    // form below passes 0.0 and ignores the result.
    return bilinearIntoAvx2<true>(image, x, y, margin, out);
}

TESSELANE_TARGET_AVX2 Pixel bilinearPixelAvx2(const Image& image, const BilinearAxis& x,
                                              const BilinearAxis& y) {
    Pixel out;
    bilinearIntoAvx2<false>(image, x, y, 0.0, out);
    return out;
}
#endif

}  // namespace sampling

Pixel Image::sample(double x, double y) const {
    // If withMode does not recognise the mode, it never calls the lambda, and this preset value is
    // what the function returns.
    Pixel out = sampling::kUnknownModeSample;
    sampling::withMode(*this, [&](const auto& mode) { out = sampling::sampleAt(mode, x, y); });
    return out;
}

}  // namespace tesselane
