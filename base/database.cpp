#include "base/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <system_error>

#include "base/files.h"

namespace base {

// Every operation opens its own connection and uses it on one thread only, so SQLite need not
// lock each connection on every call (a noticeable share of a large page's time).
SQLite::Database open_database(const fs::path& file, bool create) {
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX | (create ? SQLite::OPEN_CREATE : 0);
    return SQLite::Database(file.string(), flags, kBusyTimeoutMs);
}

SQLite::Database open_database_read_only(const fs::path& file) {
    return SQLite::Database(file.string(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX,
                            kBusyTimeoutMs);
}

std::string column_text(SQLite::Statement& statement, const char* name) {
    SQLite::Column column = statement.getColumn(name);
    return column.isNull() ? std::string() : column.getString();
}

long long column_int(SQLite::Statement& statement, const char* name, long long fallback) {
    SQLite::Column column = statement.getColumn(name);
    if (column.isNull()) return fallback;
    if (column.getType() == SQLITE_INTEGER || column.getType() == SQLITE_FLOAT)
        return column.getInt64();
    try {
        std::string text = column.getString();
        size_t used = 0;
        long long value = std::stoll(text, &used);
        return used == text.size() ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

namespace {

// Errors from SQLite come without a full stop; the user reads them inside a longer message.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text;
}

std::optional<std::string> integrity_problem(SQLite::Database& db) {
    try {
        SQLite::Statement check(db, "PRAGMA integrity_check");
        std::string first;
        if (check.executeStep()) first = check.getColumn(0).getString();
        if (first == "ok") return std::nullopt;
        return sentence("The database failed its integrity check: " + first);
    } catch (const std::exception& e) {
        return sentence(std::string("The file is not a readable SQLite database: ") + e.what());
    }
}

}  // namespace

std::optional<std::string> database_problem(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return "The file does not exist.";
    try {
        SQLite::Database db = open_database_read_only(file);
        return integrity_problem(db);
    } catch (const std::exception& e) {
        return sentence(std::string("The file is not a readable SQLite database: ") + e.what());
    }
}

namespace {

// Copies every page of `from` into `to` in one step, so the destination changes in a single
// transaction of its own: a failure part-way rolls it back to what it held before.
void backup_all_pages(SQLite::Database& from, SQLite::Database& to) {
    sqlite3_backup* backup = sqlite3_backup_init(to.getHandle(), "main", from.getHandle(), "main");
    if (!backup) throw SQLite::Exception(to.getHandle(), sqlite3_errcode(to.getHandle()));
    int step = sqlite3_backup_step(backup, -1);
    int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) throw SQLite::Exception(sqlite3_errstr(step), step);
    if (finish != SQLITE_OK) throw SQLite::Exception(to.getHandle(), finish);
}

// Holds a read transaction on `db` for its lifetime: no other connection can commit to the file
// meanwhile, so what is checked, copied and timed is one and the same state of the file.
struct ReadSnapshot {
    explicit ReadSnapshot(SQLite::Database& db) : db(db) {
        db.exec("BEGIN");
        db.execAndGet("SELECT count(*) FROM sqlite_master");
    }
    ~ReadSnapshot() {
        try {
            db.exec("COMMIT");
        } catch (const std::exception&) {
        }
    }
    SQLite::Database& db;
};

// A write that failed part-way (a full disk, say) leaves its journal behind, and SQLite puts the
// old pages back at the next open for writing. Do that now, so that the file reads as it was for
// every reader at once, read-only ones included.
void roll_back_interrupted_write(const fs::path& file) {
    try {
        SQLite::Database db = open_database(file, false);
        db.execAndGet("SELECT count(*) FROM sqlite_master");
    } catch (const std::exception&) {
        // The next connection that opens the file for writing does it instead.
    }
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes a checked copy of `source` into the new file `temporary`, with the source's
// modification time as it was when the copied state was read.
void copy_into_temporary(const fs::path& source, const fs::path& temporary) {
    // Opened for writing when possible only so that a journal left by a crash is rolled back
    // first; the copy itself never writes to the source.
    SQLite::Database from = open_database(source, false);
    {
        ReadSnapshot snapshot(from);
        auto source_time = fs::last_write_time(source);
        {
            SQLite::Database to = open_database(temporary);
            backup_all_pages(from, to);
        }
        fs::last_write_time(temporary, source_time);
    }
    if (auto problem = database_problem(temporary)) throw std::runtime_error(*problem);
}

void remove_temporary(const fs::path& temporary) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    fs::remove(fs::path(temporary.string() + "-journal"), ignored);
}

// Gives the finished copy its name without ever replacing a file: link() fails on an existing
// name where rename() would silently overwrite it.
enum class Placed { ok, name_taken, failed };
Placed place_without_replacing(const fs::path& temporary, const fs::path& target) {
    if (::link(temporary.c_str(), target.c_str()) == 0) return Placed::ok;
    if (errno == EEXIST) return Placed::name_taken;
    // File systems without hard links (some external and network drives): a rename that
    // refuses to replace.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Placed::ok;
    return errno == EEXIST ? Placed::name_taken : Placed::failed;
}

CopyResult copy_to(const fs::path& source, const fs::path& target, bool free_name) {
    std::error_code error;
    if (!fs::is_regular_file(source, error))
        return {false, "The collection file does not exist.", {}};
    fs::path temporary = base::temporary_sibling(target);
    try {
        copy_into_temporary(source, temporary);
        fs::path name = free_name ? unique_file_path(target) : target;
        for (;;) {
            Placed placed = place_without_replacing(temporary, name);
            if (placed == Placed::ok) break;
            // Another copy took the name while this one was being made: take the next free one.
            if (placed == Placed::name_taken && free_name) {
                name = unique_file_path(target);
                continue;
            }
            throw std::runtime_error(
                "The copy could not be saved as " + name.filename().string() +
                (placed == Placed::name_taken ? ": that file already exists." : "."));
        }
        remove_temporary(temporary);
        sync_folder(name.parent_path());
        return {true, "", name};
    } catch (const std::exception& e) {
        remove_temporary(temporary);
        return {false, sentence(e.what()), {}};
    }
}

}  // namespace

CopyResult copy_database_file(const fs::path& source, const fs::path& target) {
    return copy_to(source, target, false);
}

CopyResult copy_database_file_to_free_name(const fs::path& source, const fs::path& wanted) {
    return copy_to(source, wanted, true);
}

CopyResult restore_database_file(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (!fs::is_regular_file(source, error))
        return {false, "The copy to restore does not exist.", {}};
    try {
        SQLite::Database from = open_database_read_only(source);
        // The state that passes the check is the state that is written.
        std::optional<ReadSnapshot> snapshot;
        try {
            snapshot.emplace(from);
        } catch (const std::exception& e) {
            std::string problem = "The file is not a readable SQLite database: ";
            return {false, sentence(problem + e.what()), {}};
        }
        if (auto problem = integrity_problem(from)) return {false, *problem, {}};
        try {
            SQLite::Database to = open_database(target);
            backup_all_pages(from, to);
        } catch (const std::exception& e) {
            roll_back_interrupted_write(target);
            return {false, sentence(e.what()), {}};
        }
        return {true, "", target};
    } catch (const std::exception& e) {
        return {false, sentence(e.what()), {}};
    }
}

}  // namespace base
