#pragma once
// Whole copies of a collection kept in output/db_backups/: the startup backup taken at
// every start, manual backups, and the manual restore of the newest manual backup.
//
// Every copy goes through SQLite (base::copy_database_file_to_free_name), keeps the collection
// file's modification time and never replaces another file: copies made in the same second get
// `_2`, `_3`, ... before `.lfi`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/collections.h"
#include "store/outcome.h"

namespace quorlin {

namespace fs = std::filesystem;

constexpr size_t kStartupBackupsKept = 20;

// The kinds of copies, as they appear in file names: <collection>_<kind>_<stamp>.lfi
inline constexpr const char* kStartupBackupKind = "startup_backup";
inline constexpr const char* kManualBackupKind = "backup";
inline constexpr const char* kPreRestoreKind = "pre_restore";

fs::path startup_backups_folder();  // output/db_backups/startup_backups

// Copies of one collection of one kind in `folder` (exactly <collection>_<kind>_<stamp>.lfi or
// <collection>_<kind>_<stamp>_<n>.lfi, so no other collection's or kind's copies), newest first:
// by modification time, and among equal times the later name.
std::vector<fs::path> list_collection_copies(const fs::path& folder, const std::string& collection,
                                             const std::string& kind);

// The startup backup: copies the collection into startup_backups/ and keeps the newest 20
// copies of that collection there. Never throws and never stops the start; the copy, or nothing.
std::optional<fs::path> auto_backup_database_on_startup(const Collection& collection);

struct BackupOutcome {
    bool ok = false;
    Failure failure = Failure::none;
    std::string message;   // when not ok: what the user reads
    fs::path file;         // when ok: the backup written, or the backup restored
    fs::path safety_file;  // after a restore: the pre-restore copy of what was replaced, if any
};

// A manual backup of the collection into db_backups/. Not found: "Database file not found.
// Expected: <path>".
BackupOutcome backup_collection(const Collection& collection);

// Replaces the collection with its newest manual backup, after a pre-restore copy of that same
// collection. The restore points listed before stay listed. Not found: "No backup folder found." or
// "No database backups found."; a damaged backup (damaged) or a failed copy (failed) changes
// nothing and says why.
BackupOutcome restore_newest_backup(const Collection& collection);

}  // namespace quorlin
