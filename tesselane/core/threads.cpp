/*
 * Makes a Threads whose count is the platform's processor count, narrowed to int32_t.
 */
#include "tesselane/core/threads.h"

#include "tesselane/support/platform.h"

namespace tesselane {

Threads Threads::allCores() { return Threads{static_cast<int32_t>(platform::processorCount())}; }

}  // namespace tesselane
