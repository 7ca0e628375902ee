#pragma once
// The active collection as a route resolves it: once, with its ensure step run.

#include "base/database.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin::testing {

// A collection brought up to date by the ensure step; a named one that is not active gets its
// file first, since the ensure step creates only the active collection's file.
inline Collection ready_collection(const std::string& name = "") {
    Collection collection = name.empty() ? active_collection() : named_collection(name);
    if (!name.empty()) base::open_database(collection.file);
    init_database(collection);
    return collection;
}

}  // namespace quorlin::testing
