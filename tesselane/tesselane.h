#pragma once

// The whole C++ surface of the library.

#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/effects/filters/kernel.h"
#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tesselane/geometry/transform.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/geometry/warp.h"
#include "tesselane/codecs/bmp.h"
#include "tesselane/core/colour.h"
#include "tesselane/core/image.h"
#include "tesselane/core/kernel.h"
#include "tesselane/core/pixel.h"
#include "tesselane/core/real.h"
#include "tesselane/core/threads.h"
