#pragma once
// Metadata of any collection file, not only the active one: its permanent id, notes, cover image,
// creation date and the versions that wrote it. Each call opens and closes its own connection.

#include <filesystem>
#include <string>

namespace quorlin {

namespace fs = std::filesystem;

// Every call takes the file of the collection it works on, so it serves any collection, not only
// the active one. None of them creates a missing file.

// The stored text, or `fallback` on any failure. Only reads.
std::string collection_metadata_get(const fs::path& db_path, const std::string& key,
                                    const std::string& fallback = "");
// True on success; commits.
bool collection_metadata_set(const fs::path& db_path, const std::string& key,
                             const std::string& value);

// The permanent collection id: the stored one in canonical form (the stored text is left as it
// is), or a new random UUID stored now. Throws when a new id cannot be stored.
std::string ensure_collection_id(const fs::path& db_path);
inline std::string get_collection_id(const fs::path& db_path) {
    return ensure_collection_id(db_path);
}
// The stored id in canonical form, "" when there is none; only reads.
std::string read_collection_id(const fs::path& db_path);

struct CollectionInfo {
    std::string notes;
    std::string notes_preview;  // at most 90 characters, then "…"
    std::string cover_image;
    std::string created_at;
};
CollectionInfo get_collection_info(const fs::path& db_path);

// Stores the current local date-time as `collection_created_at` when it is empty.
void ensure_collection_created_metadata(const fs::path& db_path);

struct DatabaseMetadata {
    std::string schema_version = "Unknown";
    std::string app_version = "Unknown";
    std::string created_by_version = "Unknown";
    std::string last_opened_by_version = "Unknown";
};
// Reads without creating or changing anything.
DatabaseMetadata get_database_metadata(const fs::path& db_path);

}  // namespace quorlin
