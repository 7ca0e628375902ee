/*
 * Turns the table and repair lists into SQL. A read-only check reads column lists and runs one
 * EXISTS query per repair, while the upkeep runs CREATE TABLE IF NOT EXISTS, adds later columns
 * and runs the repair UPDATEs. upkeep_when_needed ties the two together by checking before and
 * again after taking the write lock.
 */
#include "store/table_upkeep.h"

#include <sqlite3.h>

#include <string>

#include "store/schema.h"

namespace quorlin {

namespace {

// Builds, for example, "CREATE TABLE IF NOT EXISTS show_items (id ..., ..., UNIQUE(show_id,
// bag_id))". The constraint comes after the columns because SQLite requires table constraints
// after the column definitions.
std::string create_statement(const TableSpec& table) {
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " (";
    bool first = true;
    for (const ColumnSpec& column : table.columns) {
        sql += (first ? "\n    " : ",\n    ") + std::string(column.name) + " " + column.definition;
        first = false;
    }
    if (table.constraints) sql += ",\n    " + std::string(table.constraints);
    return sql + "\n)";
}

// EXISTS yields 0 or 1 and stops at the first matching row, so the check reads no more rows than
// it needs.
bool any_repair_due(SQLite::Database& db, const RepairSpec& repair) {
    return db.execAndGet(std::string("SELECT EXISTS (SELECT 1 FROM ") + repair.table + " WHERE " +
                         repair.where + ")")
               .getInt() != 0;
}

}  // namespace

bool tables_are_current(SQLite::Database& db, std::span<const TableSpec> tables,
                        std::span<const RepairSpec> repairs) {
    for (const TableSpec& table : tables) {
        std::set<std::string> present = get_table_columns(db, table.name);
        // A missing table reads as no columns, so it counts as out of date.
        if (present.empty()) return false;
        for (const ColumnSpec& column : table.columns)
            if (column.added == Added::later && !present.contains(column.name)) return false;
    }
    for (const RepairSpec& repair : repairs)
        if (any_repair_due(db, repair)) return false;
    return true;
}

void bring_tables_up_to_date(SQLite::Database& db, std::span<const TableSpec> tables,
                             std::span<const RepairSpec> repairs) {
    for (const TableSpec& table : tables) {
        db.exec(create_statement(table));
        for (const ColumnSpec& column : table.columns)
            if (column.added == Added::later)
                add_column_if_missing(db, table.name, column.name, column.definition);
    }
    for (const RepairSpec& repair : repairs)
        db.exec(std::string("UPDATE ") + repair.table + " SET " + repair.set + " WHERE " +
                repair.where);
}

void upkeep_when_needed(SQLite::Database& db,
                        const std::function<bool(SQLite::Database&)>& is_current,
                        const std::function<void(SQLite::Database&)>& apply) {
    // Autocommit is off while the caller's transaction is open, and SQLite rejects a nested BEGIN.
    // The work therefore joins that transaction, and the caller commits it.
    if (sqlite3_get_autocommit(db.getHandle()) == 0) {
        if (!is_current(db)) apply(db);
        return;
    }
    if (is_current(db)) return;
    // One connection brings the file up to date at a time; a second one waits here and then
    // finds the work done, instead of failing on a column the first one has just added.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Asks again under the lock, because a connection that held it first may already have done the
    // work.
    if (!is_current(db)) apply(db);
    transaction.commit();
}

}  // namespace quorlin
