#include "base/database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <system_error>

#include "base/files.h"

namespace base {

SQLite::Database open_database(const fs::path& file, bool create) {
    int flags = SQLite::OPEN_READWRITE | (create ? SQLite::OPEN_CREATE : 0);
    SQLite::Database db(file.string(), flags, kBusyTimeoutMs);
    return db;
}

SQLite::Database open_database_read_only(const fs::path& file) {
    return SQLite::Database(file.string(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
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

std::optional<std::string> database_problem(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return "The file does not exist.";
    try {
        SQLite::Database db = open_database_read_only(file);
        SQLite::Statement check(db, "PRAGMA integrity_check");
        std::string first;
        if (check.executeStep()) first = check.getColumn(0).getString();
        if (first == "ok") return std::nullopt;
        return "The database failed its integrity check: " + first;
    } catch (const std::exception& e) {
        return std::string("The file is not a readable SQLite database: ") + e.what();
    }
}

namespace {

// Copies every page of `from` into `to` in one step, so the destination changes in a single
// transaction of its own.
void backup_all_pages(SQLite::Database& from, SQLite::Database& to) {
    sqlite3_backup* backup = sqlite3_backup_init(to.getHandle(), "main", from.getHandle(), "main");
    if (!backup) throw SQLite::Exception(to.getHandle(), sqlite3_errcode(to.getHandle()));
    int step = sqlite3_backup_step(backup, -1);
    int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) throw SQLite::Exception(sqlite3_errstr(step), step);
    if (finish != SQLITE_OK) throw SQLite::Exception(to.getHandle(), finish);
}

}  // namespace

CopyResult copy_database_file(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (!fs::is_regular_file(source, error)) return {false, "The collection file does not exist."};
    fs::path temporary = temporary_sibling(target);
    try {
        {
            SQLite::Database from = open_database_read_only(source);
            SQLite::Database to = open_database(temporary);
            backup_all_pages(from, to);
        }
        if (auto problem = database_problem(temporary)) throw std::runtime_error(*problem);
        copy_modification_time(source, temporary);
        // link() refuses to replace an existing file, unlike rename().
        if (::link(temporary.c_str(), target.c_str()) != 0)
            throw std::runtime_error("The copy could not be saved as " +
                                     target.filename().string());
        fs::remove(temporary, error);
        return {true, ""};
    } catch (const std::exception& e) {
        fs::remove(temporary, error);
        fs::remove(fs::path(temporary.string() + "-journal"), error);
        return {false, e.what()};
    }
}

CopyResult restore_database_file(const fs::path& source, const fs::path& target) {
    if (auto problem = database_problem(source)) return {false, *problem};
    try {
        SQLite::Database from = open_database_read_only(source);
        SQLite::Database to = open_database(target);
        backup_all_pages(from, to);
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

}  // namespace base
