/*
 * Maps typed collection names to files in the collections folder and keeps the active collection's
 * name in a pointer file there. Names pass through safe_name_part, which keeps ASCII letters,
 * digits, space, underscore, dot and hyphen and turns spaces into underscores; the file is the
 * safe name plus ".lfi". failure_cause turns write failures into user advice, and
 * lock_collection_set hands out one process-wide mutex for changing the set.
 */
#include "store/collections.h"

#include <cctype>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"

namespace quorlin {

// Trimmed before and after filtering: "  My Bags! " keeps "My Bags" and becomes "My_Bags". The u <
// 128 guard drops every byte of a non-ASCII character whatever the locale.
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
    // A name with nothing kept, such as "!!!", falls back to the default collection.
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
    // A missing or unreadable pointer file reads as empty and selects the default collection.
    std::string stored = base::trim(base::read_file(pointer_file()).value_or(""));
    std::string safe = stored.empty() ? "default_collection" : safe_collection_name(stored);
    // A pointer at a name no file can have (written before names were capped) would fail every
    // page, also after a restart; such a collection cannot exist, so the default one stands in.
    if (safe.size() + 4 > 255) return "default_collection";
    return safe;
}

std::optional<std::string> collection_name_problem(const std::string& safe_name) {
    // Counts bytes of an already-safe name; safe names are ASCII, so bytes equal characters.
    if (safe_name.size() > kMaxCollectionNameLength)
        return "Collection names can be at most " + std::to_string(kMaxCollectionNameLength) +
               " characters long. Please choose a shorter name.";
    return std::nullopt;
}

std::string failure_cause(base::FailureKind kind, const std::string& subject,
                          const std::string& fallback) {
    // Disk-full and read-only failures get fixed advice, and only the read-only text names
    // `subject`. Every other kind returns `fallback`, which the exception overload sets to what().
    switch (kind) {
        case base::FailureKind::disk_full:
            return "The disk is full. Free some space on the disk (empty the trash or move large "
                   "files elsewhere), then try again.";
        case base::FailureKind::read_only:
            return subject +
                   " is read-only. Make it writable for your user (in its properties or "
                   "permissions), then try again.";
        case base::FailureKind::other:
            break;
    }
    return fallback;
}

std::string failure_cause(const std::exception& error, const std::string& subject) {
    return failure_cause(base::failure_kind(error), subject, error.what());
}

std::unique_lock<std::mutex> lock_collection_set() {
    // A function-local static is initialized once, even across threads. The lock lasts until the
    // returned unique_lock is destroyed, and it guards only code that takes it.
    static std::mutex set_mutex;
    return std::unique_lock<std::mutex>(set_mutex);
}

std::string set_active_collection_name(const std::string& name) {
    ensure_collections_folder();
    std::string safe = safe_collection_name(name);
    // An atomic write means a concurrent reader never sees a half-written name. The stored safe
    // form is returned so callers use the name actually saved.
    if (!base::write_file_atomically(pointer_file(), safe))
        throw std::runtime_error("Could not save the active collection.");
    return safe;
}

fs::path collection_file(const std::string& name) {
    return collections_folder() / (safe_collection_name(name) + ".lfi");
}

Collection named_collection(const std::string& name) {
    Collection collection;
    collection.name = safe_collection_name(name);
    collection.file = collections_folder() / (collection.name + ".lfi");
    return collection;
}

std::optional<Collection> exact_collection(const std::string& name) {
    // Accepts only a name already in safe form: "My_Bags" passes, but "My Bags" fails because the
    // space would change. Empty and over-long names also fail, so nothing is silently renamed.
    if (name.empty() || safe_name_part(name) != name || collection_name_problem(name))
        return std::nullopt;
    return named_collection(name);
}

bool collection_exists(const Collection& collection) {
    std::error_code error;
    // Any filesystem error counts as no collection.
    return fs::is_regular_file(collection.file, error);
}

Collection active_collection() {
    return named_collection(get_active_collection_name());
}

SQLite::Database open_collection(const Collection& collection) {
    return base::open_database(collection.file, false);
}

}  // namespace quorlin
