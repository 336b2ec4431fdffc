#pragma once

// Colour management through Little CMS (liblcms2), built by the CMake option TESSELANE_LCMS
// (default: as TESSELANE_FORMATS): the pixels of a picture converted from the ICC profile its
// file carried (Image::metadata.iccProfile) to sRGB, which is what a picture without a profile
// is taken to be by browsers and viewers. canConvertColour tells whether a build has it.

#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"

namespace tesselane {

// How colours outside sRGB's gamut are brought in (the ICC rendering intents). Perceptual
// compresses the whole gamut so that differences stay visible, as photographs want;
// relative colorimetric keeps every colour sRGB holds exactly and clips the others, the white
// point mapped to sRGB's.
enum class RenderingIntent { Perceptual, RelativeColorimetric };

// Whether this build converts colours (it was built with Little CMS).
bool canConvertColour();

// Converts image's R, G and B from its ICC profile to sRGB with intent, 8 bits in and out,
// and drops the profile (the picture is then sRGB, which a file says by carrying none). Alpha
// is left as it is. A picture without a profile is taken to be sRGB already and left alone.
// False, filling *failure, and the picture left as it was, when the profile cannot be read
// ("the ICC profile cannot be read"), is for pictures other than RGB or grey ("the ICC
// profile is for CMYK pictures"), memory is short, or the build lacks Little CMS.
bool convertToSrgb(Image& image, RenderingIntent intent, Failure* failure);

}  // namespace tesselane
