#include "tesselane/codecs/colour_profile.h"

#include "tesselane/codecs/detail/codec.h"

#if defined(TESSELANE_CODEC_LCMS)
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <vector>
#endif

namespace tesselane {

#if defined(TESSELANE_CODEC_LCMS)
namespace {

// Profiles and transforms freed with the function Little CMS gives for them.
template <typename Handle, auto close>
struct Owned {
    Handle handle;
    explicit Owned(Handle h) : handle(h) {}
    ~Owned() {
        if (handle != nullptr) close(handle);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
using Context = Owned<cmsContext, cmsDeleteContext>;
using Profile = Owned<cmsHPROFILE, cmsCloseProfile>;
using Transform = Owned<cmsHTRANSFORM, cmsDeleteTransform>;

// Little CMS reports errors through a handler; the reasons here come from what the calls
// return, so the handler of the context each conversion makes for itself says nothing (and
// the process's own handler is left to the application).
void silent(cmsContext, cmsUInt32Number, const char*) {}

const char* spaceName(cmsColorSpaceSignature space) {
    switch (space) {
        case cmsSigCmykData:
            return "CMYK";
        case cmsSigLabData:
            return "Lab";
        case cmsSigXYZData:
            return "XYZ";
        case cmsSigYCbCrData:
            return "YCbCr";
        default:
            return "other";
    }
}

}  // namespace

bool canConvertColour() { return true; }

bool convertToSrgb(Image& image, RenderingIntent intent, Failure* failure) {
    std::vector<uint8_t>& bytes = image.metadata.iccProfile;
    if (bytes.empty()) return true;
    Failure ignored;
    Failure& reason = failure != nullptr ? *failure : ignored;
    const Context context(cmsCreateContext(nullptr, nullptr));
    if (context.handle == nullptr) return codec::failMemory(reason);
    cmsSetLogErrorHandlerTHR(context.handle, silent);
    const auto size = static_cast<cmsUInt32Number>(std::min<size_t>(bytes.size(), UINT32_MAX));
    const Profile source(cmsOpenProfileFromMemTHR(context.handle, bytes.data(), size));
    if (source.handle == nullptr)
        return codec::failContent(reason, "the ICC profile cannot be read");
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.handle);
    if (space != cmsSigRgbData && space != cmsSigGrayData) {
        return codec::failContent(reason, "the ICC profile is for %s pictures", spaceName(space));
    }
    const Profile srgb(cmsCreate_sRGBProfileTHR(context.handle));
    if (srgb.handle == nullptr) return codec::failMemory(reason);
    // Grey reads one channel of the pixels, whose R, G and B are equal; alpha is copied.
    const bool grey = space == cmsSigGrayData;
    const cmsUInt32Number in =
        grey ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3)) : TYPE_RGBA_8;
    const Transform transform(cmsCreateTransformTHR(
        context.handle, source.handle, in, srgb.handle, TYPE_RGBA_8,
        intent == RenderingIntent::Perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_COPY_ALPHA));
    if (transform.handle == nullptr) {
        return codec::failContent(reason, "the ICC profile cannot convert to sRGB");
    }
    // A row at a time: the pixel count of a row always fits Little CMS's 32-bit counts.
    auto* pixels = reinterpret_cast<uint8_t*>(image.pixels.get());
    const size_t rowBytes = size_t{4} * static_cast<size_t>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = pixels + rowBytes * static_cast<size_t>(y);
        cmsDoTransform(transform.handle, row, row, static_cast<cmsUInt32Number>(image.width));
    }
    bytes.clear();
    return true;
}

#else

bool canConvertColour() { return false; }

bool convertToSrgb(Image& image, RenderingIntent, Failure* failure) {
    if (image.metadata.iccProfile.empty()) return true;
    Failure ignored;
    return codec::failRefused(failure != nullptr ? *failure : ignored,
                              "this build converts no colours (it lacks Little CMS)");
}

#endif

}  // namespace tesselane
