/*
 * Reads and writes the key–value rows of a collection file's app_metadata table by path, each call
 * opening its own connection. Reads use a read-only open and turn any failure into the fallback,
 * so a missing file, table or key all look alike. Writes create the table first.
 * ensure_collection_id reads without the write lock and, only on a miss, checks again inside an
 * immediate transaction before storing a new id.
 */
#include "store/collection_metadata.h"

#include "base/database.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// The key is the primary key, so each key holds one value. IF NOT EXISTS lets every writer run
// this first.
constexpr const char* kCreateMetadata =
    "CREATE TABLE IF NOT EXISTS app_metadata (key TEXT PRIMARY KEY, value TEXT, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// Any filesystem error, or a directory at the path, counts as no file.
bool file_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::string collection_metadata_get(const fs::path& db_path, const std::string& key,
                                    const std::string& fallback) {
    // A missing file returns the fallback without any open being attempted.
    if (!file_exists(db_path)) return fallback;
    try {
        // Reading never changes the file.
        SQLite::Database db = base::open_database_read_only(db_path);
        return metadata_get(db, key, fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

bool collection_metadata_set(const fs::path& db_path, const std::string& key,
                             const std::string& value) {
    try {
        SQLite::Database db = base::open_database(db_path, false);
        db.exec(kCreateMetadata);
        metadata_set(db, key, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ensure_collection_id(const fs::path& db_path) {
    if (auto id = base::canonical_uuid(collection_metadata_get(db_path, "collection_id")))
        return *id;
    try {
        SQLite::Database db = base::open_database(db_path, false);
        db.exec(kCreateMetadata);
        // Two first opens at once must not store two different ids: decide under the write lock.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Another opener may have stored an id between the first read and taking the lock.
        // Returning here without commit rolls the transaction back when it is destroyed.
        if (auto id = base::canonical_uuid(metadata_get(db, "collection_id"))) return *id;
        std::string id = base::random_uuid();
        metadata_set(db, "collection_id", id);
        transaction.commit();
        return id;
    } catch (const std::exception&) {
        // Every failure, including a lock that cannot be taken, becomes this one message naming
        // the file; the original error text is dropped.
        throw std::runtime_error("Could not save a permanent collection ID for " +
                                 db_path.filename().string() + ".");
    }
}

std::string read_collection_id(const fs::path& db_path) {
    return base::canonical_uuid(collection_metadata_get(db_path, "collection_id")).value_or("");
}

CollectionInfo get_collection_info(const fs::path& db_path) {
    CollectionInfo info;
    info.notes = collection_metadata_get(db_path, "collection_notes");
    // Length is counted in UTF-8 characters, not bytes: 90 characters stay whole, while 91 become
    // the first 90 plus the ellipsis.
    info.notes_preview = base::utf8_length(info.notes) <= 90
                             ? info.notes
                             : base::utf8_prefix(info.notes, 90) + "\u2026";
    info.cover_image = collection_metadata_get(db_path, "collection_cover_image");
    info.created_at = collection_metadata_get(db_path, "collection_created_at");
    return info;
}

void ensure_collection_created_metadata(const fs::path& db_path) {
    // A file that cannot be read also yields "", so it gets a write attempt; the result of that
    // write is ignored.
    if (collection_metadata_get(db_path, "collection_created_at").empty())
        collection_metadata_set(db_path, "collection_created_at", base::local_iso_now());
}

DatabaseMetadata get_database_metadata(const fs::path& db_path) {
    DatabaseMetadata metadata;
    const fs::path& file = db_path;
    if (!file_exists(file)) return metadata;
    try {
        SQLite::Database db = base::open_database_read_only(file);
        // Files without the table get a version inferred from their tables, and the other three
        // fields stay "Unknown".
        if (!table_exists(db, "app_metadata")) {
            metadata.schema_version = std::to_string(infer_schema_version(db));
            return metadata;
        }
        metadata.schema_version = metadata_get(db, "schema_version", "Unknown");
        metadata.app_version = metadata_get(db, "app_version", "Unknown");
        metadata.created_by_version = metadata_get(db, "created_by_version", "Unknown");
        metadata.last_opened_by_version = metadata_get(db, "last_opened_by_version", "Unknown");
    } catch (const std::exception&) {
        // Any failure resets every field to "Unknown", including a schema_version already read.
        return DatabaseMetadata{};
    }
    return metadata;
}

}  // namespace quorlin
