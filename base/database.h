#pragma once
// The one way this program opens SQLite files, and the one way it copies them.
//
// Collection files are the user's only copy of their work, so they stay single self-contained
// files (rollback journal, never WAL), and every connection waits for a busy file instead of
// failing. A copy of a file that may be open elsewhere is never taken byte by byte: it goes
// through SQLite's online backup, which sees one consistent state of the database.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"

namespace base {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 10000;

// Opens (and, when `create`, creates) a database file for reading and writing. A connection
// belongs to the thread that opened it. Every connection distrusts the file: its triggers,
// views and schema may call only harmless functions (`trusted_schema` off), and SQLite's
// defensive mode keeps anything from writing the file's structures directly.
SQLite::Database open_database(const fs::path& file, bool create = true);
SQLite::Database open_database_read_only(const fs::path& file);
// True when the connection runs with the settings above.
bool is_distrusting(SQLite::Database& db);

// Bounds the work of the statements run on `db` while it lives to about `max_steps` steps of
// SQLite's virtual machine; past that, the running statement fails as interrupted. A file from
// elsewhere can hold a view that never ends: a page reading it gets an error, not a hung thread.
class ReadBound {
  public:
    ReadBound(SQLite::Database& db, int max_steps);
    ~ReadBound();
    ReadBound(const ReadBound&) = delete;
    ReadBound& operator=(const ReadBound&) = delete;
    bool exceeded() const;

  private:
    SQLite::Database& db_;
    int ticks_ = 0;
    int max_ticks_ = 0;
};

// Text of a column, "" for NULL; integer of a column, `fallback` for NULL or text that is no
// number.
std::string column_text(SQLite::Statement& statement, const char* name);
long long column_int(SQLite::Statement& statement, const char* name, long long fallback = 0);

// Runs PRAGMA integrity_check on a file opened read-only; nothing when it says "ok", else the
// problem in a sentence.
std::optional<std::string> database_problem(const fs::path& file);

// The kind of a failure from SQLite (its error codes) or from the file system (system errors).
FailureKind failure_kind(const std::exception& error);

struct CopyResult {
    bool ok = false;
    std::string error;  // for the user when not ok
    fs::path path;      // the file written, when ok
    FailureKind kind = FailureKind::other;
};

// Copies the database `source` into the new file `target` through SQLite's online backup: the
// copy is written to a temporary file beside `target` while a read transaction holds the source
// still, checked with integrity_check and only then linked into place. It never replaces a file:
// when `target` exists, the copy fails. The copy keeps the source file's modification time.
CopyResult copy_database_file(const fs::path& source, const fs::path& target);

// The same, but when `wanted` is taken (already, or by another copy finished meanwhile) the copy
// gets the first free name `<stem>_2<ext>`, `<stem>_3<ext>`, ...; `path` says which.
CopyResult copy_database_file_to_free_name(const fs::path& source, const fs::path& wanted);

// Replaces the content of the database `target` with that of `source` through SQLite's online
// backup, in one transaction of `target`: a failure part-way leaves `target` as it was. `source`
// is checked with integrity_check first, in the same read transaction the copy is taken in, and
// refused when damaged.
CopyResult restore_database_file(const fs::path& source, const fs::path& target);

}  // namespace base
