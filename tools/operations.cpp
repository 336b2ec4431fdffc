/*
 * Collects the core, tone, filter and geometry operations into one list of pointers, and finds an
 * operation by exact name, the earliest in that order winning.
 */
#include "tools/operation.h"

namespace tesselane::tool {

std::vector<const Operation*> allOperations() {
    std::vector<const Operation*> all;
    for (const auto* list :
         {&coreOperations(), &toneOperations(), &filterOperations(), &geometryOperations()}) {
        for (const Operation& operation : *list) all.push_back(&operation);
    }
    return all;
}

const Operation* findOperation(const std::string& name) {
    // Builds the full list again on every lookup.
    for (const Operation* operation : allOperations()) {
        if (name == operation->name) return operation;
    }
    return nullptr;
}

}  // namespace tesselane::tool
