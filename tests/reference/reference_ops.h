#pragma once

// The plain transcriptions behind the registry's rows: for a row's name, what its run function
// must make of a picture, by the reference versions of the library's operations, and what must
// hold of every result it makes. What the toolkit fuzzer and the tests that walk the registry
// check each row against.

#include <cstdint>
#include <memory>
#include <string>

#include "tesselane/core/image.h"
#include "tesselane/ops/operation.h"

namespace tesselane::reference {

struct ReferenceOperation {
    const char* name;  // the row's
    // The row's result for image with arguments, the noise drawn from rand() and the sampling
    // operations reading in sampleMode: image in place, or a new picture in result. False where
    // the row refuses the picture (result then null).
    bool (*apply)(Image& image, const ops::Arguments& arguments, int32_t sampleMode,
                  std::unique_ptr<Image>& result);
    // What holds of the row's outcome, before being the picture it was given and after what it
    // made of it (the picture changed in place, or the new one), null where it refused (holds
    // null: nothing beyond the reference's bytes).
    bool (*holds)(const Image& before, const Image* after,
                  const ops::Arguments& arguments) = nullptr;
};

// The reference of the row named name, or null for a row without one (sample-mode).
const ReferenceOperation* referenceFor(const std::string& name);

}  // namespace tesselane::reference
