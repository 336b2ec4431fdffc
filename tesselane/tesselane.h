#pragma once

// The whole C++ surface of the core library. The codecs of the other formats
// (tesselane/codecs/codecs.h) and the operation registry (tesselane/ops/) are components of
// their own.

#include "tesselane/codecs/bmp.h"
#include "tesselane/codecs/options.h"
#include "tesselane/core/colour.h"
#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/core/kernel.h"
#include "tesselane/core/pixel.h"
#include "tesselane/core/random.h"
#include "tesselane/core/real.h"
#include "tesselane/core/threads.h"
#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/effects/filters/kernel.h"
#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tesselane/geometry/resize.h"
#include "tesselane/geometry/transform.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/geometry/warp.h"
