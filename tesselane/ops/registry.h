#pragma once

// The operation registry: every operation of the library that front ends offer, one row each
// (tesselane/ops/operation.h). A row is defined beside the rows of its part of the library:
// core_ops.cpp, tone_ops.cpp, filter_ops.cpp, geometry_ops.cpp.

#include <string>
#include <vector>

#include "tesselane/ops/operation.h"

namespace tesselane::ops {

// The rows of each part of the library.
const std::vector<Operation>& coreOperations();
const std::vector<Operation>& toneOperations();
const std::vector<Operation>& filterOperations();
const std::vector<Operation>& geometryOperations();

// Every operation, in the order help lists them.
const std::vector<const Operation*>& allOperations();

// The operation of that name, or null.
const Operation* findOperation(const std::string& name);

}  // namespace tesselane::ops
