#pragma once
// Collection names, the active-collection pointer and connections to the active collection.
//
// Nothing here is cached: the active collection is resolved afresh on every use, and every
// operation opens, uses and closes its own connection.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <string>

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
// A new connection to the collection's file (created when missing).
SQLite::Database open_collection(const Collection& collection);

std::string get_active_collection_name();
// Writes the safe form of `name` to the pointer file and returns it.
std::string set_active_collection_name(const std::string& name);
fs::path get_active_db_file();
fs::path collection_file(const std::string& name);

// A new connection to the active collection file (created when missing).
SQLite::Database get_connection();

}  // namespace quorlin
