#pragma once
// Shorthands for tests that work on whichever collection is active. The program itself resolves
// the collection once per request and passes it down; a test that sets up one collection in a
// temporary home may just as well name it by the pointer each time.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "base/database.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

inline std::filesystem::path get_active_db_file() {
    return active_collection().file;
}

inline SQLite::Database get_connection() {
    return base::open_database(get_active_db_file());
}

inline void init_database() {
    Collection collection = active_collection();
    init_database(collection);
}

}  // namespace quorlin
