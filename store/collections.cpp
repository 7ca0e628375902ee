#include "store/collections.h"

#include <cctype>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"

namespace quorlin {

std::string safe_name_part(const std::string& text) {
    std::string kept;
    for (char c : base::trim(text)) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 128 && std::isalnum(u)) || c == ' ' || c == '_' || c == '.' || c == '-') kept += c;
    }
    return base::replace_all(base::trim(kept), " ", "_");
}

std::string safe_collection_name(const std::string& name) {
    std::string safe = safe_name_part(name);
    return safe.empty() ? "default_collection" : safe;
}

namespace {
fs::path pointer_file() {
    return collections_folder() / "active_collection.txt";
}

void ensure_collections_folder() {
    std::error_code error;
    fs::create_directories(collections_folder(), error);
}
}  // namespace

std::string get_active_collection_name() {
    ensure_collections_folder();
    std::string stored = base::trim(base::read_file(pointer_file()).value_or(""));
    return stored.empty() ? "default_collection" : safe_collection_name(stored);
}

std::string set_active_collection_name(const std::string& name) {
    ensure_collections_folder();
    std::string safe = safe_collection_name(name);
    if (!base::write_file_atomically(pointer_file(), safe))
        throw std::runtime_error("Could not save the active collection.");
    return safe;
}

fs::path collection_file(const std::string& name) {
    return collections_folder() / (safe_collection_name(name) + ".lfi");
}

fs::path get_active_db_file() {
    return collection_file(get_active_collection_name());
}

Collection named_collection(const std::string& name) {
    Collection collection;
    collection.name = safe_collection_name(name);
    collection.file = collections_folder() / (collection.name + ".lfi");
    return collection;
}

Collection active_collection() {
    return named_collection(get_active_collection_name());
}

SQLite::Database open_collection(const Collection& collection) {
    return base::open_database(collection.file);
}

SQLite::Database get_connection() {
    return base::open_database(get_active_db_file());
}

}  // namespace quorlin
