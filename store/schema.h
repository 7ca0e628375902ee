#pragma once
// The layout of collection files: their tables, the schema versions 1 to 7 and the migration
// that brings any collection file to the current layout, the safety copy taken before a file is
// upgraded, and the ensure step that every data operation runs first.
//
// This folder owns every SQLite schema of the program: the ensure step also creates the seller,
// restore and sales tables of a collection file and the tables of the local catalogue.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "base/database.h"
#include "base/user_error.h"
#include "store/collections.h"

namespace quorlin {

namespace fs = std::filesystem;

bool table_exists(SQLite::Database& db, const std::string& table_name);
// Column names of a table; empty when the table is missing. Names come from our own code only.
std::set<std::string> get_table_columns(SQLite::Database& db, const std::string& table_name);
// True when the column was added.
bool add_column_if_missing(SQLite::Database& db, const std::string& table_name,
                           const std::string& column_name, const std::string& column_definition);

// Metadata of the open file. A read returns `fallback` when the key or the table is missing or
// the read fails. A write stores the value as text and touches the row only when the value
// changes, so an unchanged file is never rewritten. Neither commits.
std::string metadata_get(SQLite::Database& db, const std::string& key,
                         const std::string& fallback = "");
void metadata_set(SQLite::Database& db, const std::string& key, const std::string& value);

// The version of a file that stores none, from the columns of its `bags` table: 0 to 4.
int infer_schema_version(SQLite::Database& db);

// Brings one open collection file to the current version and commits. A file that is already
// current is only read. An upgrade goes ahead only after its safety copy was written. Errors
// propagate; nothing of a failed migration is kept.
void run_schema_migrations(SQLite::Database& db, const fs::path& db_file);

// Copies `file` into output/db_backups/schema_upgrades/<stem>_<reason>_<stamp>.lfi through SQLite.
base::CopyResult create_schema_backup(const fs::path& file, const std::string& reason);

// The seller, restore and sales tables of a collection file, brought up to date in one
// transaction: missing tables created, later columns added, old data mended. A file that is
// already up to date is only read.
void ensure_seller_tables(SQLite::Database& db);
// Adds `is_default` to an older `show_templates` table; run before templates are read or changed.
void ensure_show_template_columns(SQLite::Database& db);
// The data folder, `catalog_images/` and the tables of the local catalogue `bag_catalog.db`,
// brought up to date; a catalogue that is already up to date is only read.
void ensure_catalogue_tables();

// The active collection could not be opened or brought up to date. Its page names the file and
// leads to the collections manager; the file itself is left as it is.
struct CollectionUnavailable : base::UserError {
    CollectionUnavailable(const fs::path& file, const std::string& reason);
    fs::path file;
};

// Why a collection file holds something the program never makes (a view, a trigger), or nothing.
std::optional<std::string> foreign_schema_objects(SQLite::Database& db);

// The ensure step: opens the collection (creating the file only when it is the active one, and
// only while the pointer still names it, so a collection renamed or deleted meanwhile fails
// instead of coming back empty), brings its schema up to date, creates the seller, restore and
// sales tables, ensures the permanent collection id (filling `id`) and the local catalogue
// tables. Throws CollectionUnavailable when the file is damaged or unreadable.
void init_database(Collection& collection);

// The collection a request works on: the active one, resolved once and brought up to date by the
// ensure step. Every route that touches a collection starts here and passes the value down.
Collection ready_collection();

}  // namespace quorlin
