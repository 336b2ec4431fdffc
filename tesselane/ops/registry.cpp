/*
 * Gathers the rows of the four parts into one list, built once on first use, in core, tone,
 * filter, geometry order, and looks operations up in it by exact name.
 */
#include "tesselane/ops/registry.h"

namespace tesselane::ops {

const std::vector<const Operation*>& allOperations() {
    static const std::vector<const Operation*> all = [] {
        std::vector<const Operation*> rows;
        for (const auto* list :
             {&coreOperations(), &toneOperations(), &filterOperations(), &geometryOperations()}) {
            for (const Operation& operation : *list) rows.push_back(&operation);
        }
        return rows;
    }();
    return all;
}

const Operation* findOperation(const std::string& name) {
    for (const Operation* operation : allOperations()) {
        // Scans in list order, so if two rows shared a name the earlier part's row would win.
        if (name == operation->name) return operation;
    }
    return nullptr;
}

}  // namespace tesselane::ops
