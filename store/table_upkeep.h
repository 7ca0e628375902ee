#pragma once
// Tables described as data: the read-only check of a file and the upkeep that brings it up to
// date read the same lists, so they can never disagree about what "up to date" means.
//
// A file that is already up to date is only read, never written: its modification time is what
// the user and the phone see as the collection's last change.

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <span>

namespace quorlin {

// When a column joined its table.
enum class Added {
    at_creation,  // part of the table's first layout
    later,        // added by the upkeep to older files where it is missing
    separately,   // in new tables, but added to older ones by its own step (not the upkeep)
};

struct ColumnSpec {
    const char* name;
    const char* definition;
    Added added = Added::at_creation;
};

struct TableSpec {
    const char* name;
    std::span<const ColumnSpec> columns;
    const char* constraints = nullptr;  // e.g. "UNIQUE(show_id, bag_id)"
};

// An update that mends old data, with the condition that selects the rows it would change, so
// the check can tell without writing whether any is due.
struct RepairSpec {
    const char* table;
    const char* set;
    const char* where;
};

// True when every table exists, holds every column the upkeep adds, and no repair is due.
bool tables_are_current(SQLite::Database& db, std::span<const TableSpec> tables,
                        std::span<const RepairSpec> repairs);

// Creates missing tables in their full layout, adds missing later columns, applies the repairs.
// Opens no transaction of its own.
void bring_tables_up_to_date(SQLite::Database& db, std::span<const TableSpec> tables,
                             std::span<const RepairSpec> repairs);

// Runs `is_current` first, reading only. Only when it answers no does it take the write lock
// (BEGIN IMMEDIATE), ask again (another connection may have done the work meanwhile), apply and
// commit. Inside a transaction the caller already holds, it checks and applies within that one.
void upkeep_when_needed(SQLite::Database& db,
                        const std::function<bool(SQLite::Database&)>& is_current,
                        const std::function<void(SQLite::Database&)>& apply);

}  // namespace quorlin
