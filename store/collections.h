#pragma once
// Collection names, the active-collection pointer and connections to the active collection.
//
// Nothing here is cached: the active collection is resolved afresh on every use, and every
// operation opens, uses and closes its own connection.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.h"

namespace quorlin {

namespace fs = std::filesystem;

// Keeps ASCII letters, digits, blanks, "_", "." and "-", trims, turns blanks into "_"; an empty
// result is "default_collection".
std::string safe_collection_name(const std::string& name);
// The same rule without the fallback: empty when nothing is left. For parts of file names.
std::string safe_name_part(const std::string& text);

// One collection, resolved once per request and passed down to everything the request does, so
// a switch in another tab cannot split one request across two files. Also names a collection
// that is not the active one.
struct Collection {
    std::string name;  // the safe name
    fs::path file;     // collections/<name>.lfi
    std::string id;    // the permanent collection id, once the ensure step has run
};

// The active collection, read from the pointer file once.
Collection active_collection();
Collection named_collection(const std::string& name);
// The collection a name from a page or a link stands for, only when the name is exactly the
// collection's own (safe, not too long): another spelling must never act on another file, as
// "日本" would on default_collection.
std::optional<Collection> exact_collection(const std::string& name);
bool collection_exists(const Collection& collection);

// A new connection to the collection's existing file. It never creates one: a collection renamed
// or deleted meanwhile fails here instead of coming back as an empty file under its old name.
// The ensure step (init_database) creates the file of the active collection.
SQLite::Database open_collection(const Collection& collection);

// Longest collection name: its copies' names (<name>_<label>_<stamp>_<n>.lfi) must still fit the
// 255 bytes a file name may have.
constexpr size_t kMaxCollectionNameLength = 100;
// Why a (safe) name cannot be a collection's, or nothing when it can.
std::optional<std::string> collection_name_problem(const std::string& safe_name);

// Changes to the set of collections (create, switch, rename, delete) and the creation of a
// missing active file take this lock, so a request that resolved a collection a moment before a
// change can never recreate or write a file under a name that just went away.
std::unique_lock<std::mutex> lock_collection_set();

// Writes the safe form of `name` to the pointer file and returns it. Callers hold
// lock_collection_set().
std::string set_active_collection_name(const std::string& name);
fs::path collection_file(const std::string& name);

// The cause of a failure in the user's words with what to do, when it is one they can act on:
// "The disk is full. ..." or "<subject> is read-only. ..." (subject: "The collection file", "The
// collections folder"...). Otherwise `fallback`.
std::string failure_cause(base::FailureKind kind, const std::string& subject,
                          const std::string& fallback);
// The same for an exception from SQLite or the file system; the exception's text as fallback.
std::string failure_cause(const std::exception& error, const std::string& subject);

// The name the pointer file holds (its safe form), "default_collection" when it holds none. Code
// that works on a collection takes it from active_collection() once per request instead.
std::string get_active_collection_name();

}  // namespace quorlin
