#pragma once
// The active collection as a route resolves it: once, with its ensure step run.

#include "store/collections.h"
#include "store/schema.h"

namespace quorlin::testing {

inline Collection ready_collection(const std::string& name = "") {
    Collection collection = name.empty() ? active_collection() : named_collection(name);
    init_database(collection);
    return collection;
}

}  // namespace quorlin::testing
