#include "base/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/files.h"

namespace base {

namespace {

// Database files arrive in other people's packages, so nothing stored in one is trusted: the
// functions its triggers, views and schema may call are limited to harmless ones, and the file's
// own structures (the schema table, its pages) cannot be written around SQLite's checks.
void distrust_the_file(SQLite::Database& db) {
    sqlite3* handle = db.getHandle();
    int applied = 0;
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) != SQLITE_OK ||
        applied != 0 ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK ||
        applied != 1)
        throw std::runtime_error("SQLite refused the safe settings for this file");
}

}  // namespace

// Every operation opens its own connection and uses it on one thread only, so SQLite need not
// lock each connection on every call (a noticeable share of a large page's time).
SQLite::Database open_database(const fs::path& file, bool create) {
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX | (create ? SQLite::OPEN_CREATE : 0);
    SQLite::Database db(file.string(), flags, kBusyTimeoutMs);
    distrust_the_file(db);
    return db;
}

SQLite::Database open_database_read_only(const fs::path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX,
                        kBusyTimeoutMs);
    distrust_the_file(db);
    return db;
}

bool is_distrusting(SQLite::Database& db) {
    int trusted = 1;
    int defensive = 0;
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    return trusted == 0 && defensive == 1;
}

ReadBound::ReadBound(SQLite::Database& db, int max_steps) : db_(db) {
    // The handler runs every 1,000 virtual machine steps; a non-zero answer interrupts.
    sqlite3_progress_handler(
        db.getHandle(), 1000,
        [](void* self) -> int {
            auto* bound = static_cast<ReadBound*>(self);
            return ++bound->ticks_ > bound->max_ticks_ ? 1 : 0;
        },
        this);
    max_ticks_ = std::max(1, max_steps / 1000);
}

ReadBound::~ReadBound() {
    sqlite3_progress_handler(db_.getHandle(), 0, nullptr, nullptr);
}

bool ReadBound::exceeded() const {
    return ticks_ > max_ticks_;
}

FailureKind failure_kind(const std::exception& error) {
    if (auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error)) {
        int extended = sqlite->getExtendedErrorCode();
        // A file moved away while open is no permission problem.
        if (extended == SQLITE_READONLY_DBMOVED) return FailureKind::other;
        switch (sqlite->getErrorCode() & 0xff) {
            case SQLITE_FULL:
                return FailureKind::disk_full;
            case SQLITE_READONLY:
            case SQLITE_PERM:
                return FailureKind::read_only;
            default:
                return FailureKind::other;
        }
    }
    if (auto* system = dynamic_cast<const std::system_error*>(&error))
        return failure_kind_of_errno(system->code().value());
    return FailureKind::other;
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

CopyResult copy_to(const fs::path& source, const fs::path& target, bool free_name) {
    std::error_code error;
    if (!fs::is_regular_file(source, error))
        return {false, "The collection file does not exist.", {}};
    fs::path temporary = base::temporary_sibling(target);
    try {
        copy_into_temporary(source, temporary);
        fs::path name = target;
        if (free_name) {
            // Another copy may take the name while this one is being made: the next free one.
            auto placed = place_at_free_name(temporary, target);
            if (!placed)
                throw std::system_error(
                    errno, std::generic_category(),
                    "The copy could not be saved beside " + target.filename().string());
            name = *placed;
        } else {
            Placement placed = place_new_file(temporary, target);
            if (placed == Placement::name_taken)
                throw std::runtime_error("The copy could not be saved as " +
                                         target.filename().string() +
                                         ": that file already exists.");
            if (placed != Placement::placed)
                throw std::system_error(
                    errno, std::generic_category(),
                    "The copy could not be saved as " + target.filename().string());
        }
        sync_folder(name.parent_path());
        return {true, "", name};
    } catch (const std::exception& e) {
        remove_temporary(temporary);
        return {false, sentence(e.what()), {}, failure_kind(e)};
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
            // Never created here: a target that went away (renamed, deleted) stays gone.
            SQLite::Database to = open_database(target, false);
            backup_all_pages(from, to);
        } catch (const std::exception& e) {
            roll_back_interrupted_write(target);
            return {false, sentence(e.what()), {}, failure_kind(e)};
        }
        return {true, "", target};
    } catch (const std::exception& e) {
        return {false, sentence(e.what()), {}};
    }
}

}  // namespace base
