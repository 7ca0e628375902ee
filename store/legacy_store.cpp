/*
 * Gives the path of the earlier edition's single collection file and makes its folders. Its one
 * database step writes the first bags layout only when that table is absent.
 */
#include "store/legacy_store.h"

#include "base/database.h"
#include "ground/data_folder.h"

namespace quorlin::legacy_store {

namespace fs = std::filesystem;

fs::path collector_collection_file() {
    return collector_data_folder() / "collections" / "default_collection.lfi";
}

// The error is ignored, so this never throws. create_directories also makes the collector data
// folder when it is missing.
void load() {
    std::error_code error;
    fs::create_directories(collector_data_folder() / "collections", error);
}

// IF NOT EXISTS leaves an existing bags table as it is, whatever its columns.
void init_database() {
    SQLite::Database db = base::open_database(collector_collection_file());
    db.exec(R"(CREATE TABLE IF NOT EXISTS bags (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        bag_id TEXT UNIQUE,
        bag_name TEXT, franchise TEXT, character TEXT, exclusive TEXT, condition TEXT,
        purchase_price TEXT, estimated_value TEXT, storage_location TEXT, image_filename TEXT,
        notes TEXT,
        status TEXT DEFAULT 'Personal Collection',
        quantity INTEGER DEFAULT 1,
        date_added TEXT, date_sold TEXT, sale_price TEXT,
        created_at TEXT DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT DEFAULT CURRENT_TIMESTAMP
    ))");
}

}  // namespace quorlin::legacy_store
