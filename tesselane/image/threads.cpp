/*
 * Gives a Threads value whose count is the platform's processor count.
 */
#include "tesselane/image/threads.h"

#include "tesselane/image/detail/platform.h"

namespace tesselane {

Threads Threads::allCores() { return Threads{static_cast<int32_t>(platform::processorCount())}; }

}  // namespace tesselane
