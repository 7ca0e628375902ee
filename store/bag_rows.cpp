/*
 * Reads and writes rows of the bags table through SQLiteCpp statements. Column lists are built
 * from kBagColumns, and any column name a caller passes is checked against that table before it
 * enters SQL text; an unknown name throws std::logic_error. Caller values travel as bound
 * parameters, and every UPDATE also sets updated_at to base::local_iso_now(). The free stock
 * functions prepare a statement on each call. StockStatements prepares the same statements once
 * and reuses them through the shared run_* helpers, which rewind a statement before binding.
 */
#include "store/bag_rows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/database.h"
#include "base/text.h"
#include "base/time_stamps.h"

namespace quorlin {

// Trims the stored status and compares it to `word` ignoring ASCII case, so " sold " matches
// "Sold".
bool has_status(std::string_view status, std::string_view word) {
    return base::iequals_ascii(base::trim(status), word);
}

// Only a blank or all-whitespace brand is replaced. Any other brand is returned untrimmed.
std::string brand_or_default(std::string_view brand) {
    return base::trim(brand).empty() ? std::string(kDefaultBrand) : std::string(brand);
}

long long add_units(long long a, long long b) {
    long long sum = 0;
    // Saturates instead of wrapping. Overflow with a positive `b` gives LLONG_MAX; overflow
    // downward gives 0.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LLONG_MAX : 0;
    return sum;
}

bool in_active_view(std::string_view status, const SQLite::Column& quantity) {
    // Differs from offers_units only in which sold test it applies.
    return !is_sold_status(status) && units_on_hand(quantity) > 0;
}

bool offers_units(std::string_view status, const SQLite::Column& quantity) {
    return !is_sold_status_any_case(status) && units_on_hand(quantity) > 0;
}

bool awaits_catalogue_link(std::string_view name, std::string_view catalog_id,
                           const SQLite::Column& quantity) {
    // Counts as awaiting a link when it has a name, no catalogue ID (blank after trimming) and
    // units on hand.
    return !base::trim(name).empty() && base::trim(catalog_id).empty() &&
           units_on_hand(quantity) > 0;
}

long long count_bags_awaiting_link(SQLite::Database& db) {
    long long count = 0;
    // Reads just the three columns the test needs, not whole rows.
    read_bag_columns(db, {"bag_name", "catalog_id", "quantity"}, [&](SQLite::Statement& row) {
        if (awaits_catalogue_link(base::column_text(row, "bag_name"),
                                  base::column_text(row, "catalog_id"), row.getColumn("quantity")))
            ++count;
    });
    return count;
}

namespace {

// "a, b, c" of every column.
const std::string& all_columns() {
    // Built on first use from kBagColumns, in table order. Every full-row read and the insert rely
    // on this same order.
    static const std::string columns = [] {
        std::string list;
        for (const BagColumn& column : kBagColumns) {
            if (!list.empty()) list += ", ";
            list += column.name;
        }
        return list;
    }();
    return columns;
}

void rewind(SQLite::Statement& statement) {
    // Reset alone keeps old bindings. Clearing them stops a reused statement from carrying a
    // previous row's values into a parameter left unbound.
    statement.reset();
    statement.clearBindings();
}

void each_row(SQLite::Statement& query, const std::function<void(SQLite::Statement&)>& each) {
    while (query.executeStep()) each(query);
}

}  // namespace

void read_bag_rows(SQLite::Database& db, BagRowSet set,
                   const std::function<void(SQLite::Statement&)>& each) {
    std::string sql = "SELECT " + all_columns() + " FROM bags";
    // Any other set adds no condition and reads every row.
    if (set == BagRowSet::active) sql += std::string(" WHERE ") + kActiveRowsCondition;
    if (set == BagRowSet::sold) sql += std::string(" WHERE ") + kSoldRowsCondition;
    SQLite::Statement query(db, sql + " ORDER BY bag_id");
    each_row(query, each);
}

bool read_bag_row(SQLite::Database& db, const std::string& bag_id,
                  const std::function<void(SQLite::Statement&)>& read) {
    // With duplicate IDs only the first row SQLite returns is read. Returns false when no row has
    // the ID.
    SQLite::Statement query(db, "SELECT " + all_columns() + " FROM bags WHERE bag_id = ?");
    query.bind(1, bag_id);
    if (!query.executeStep()) return false;
    read(query);
    return true;
}

void read_bag_rows_by_id(SQLite::Database& db, const std::vector<std::string>& bag_ids,
                         const std::function<void(SQLite::Statement&)>& each) {
    // An empty list returns without running a query.
    if (bag_ids.empty()) return;
    // One statement whatever the number of IDs: they travel as one JSON array.
    SQLite::Statement query(db, "SELECT " + all_columns() +
                                    " FROM bags WHERE bag_id IN (SELECT value FROM json_each(?))");
    // json_each turns the JSON text back into one row per ID. The query has no ORDER BY, so rows
    // come in whatever order SQLite picks, and an ID listed twice still yields its rows once.
    query.bind(1, nlohmann::json(bag_ids).dump());
    each_row(query, each);
}

void read_bag_columns(SQLite::Database& db, std::initializer_list<const char*> names,
                      const std::function<void(SQLite::Statement&)>& each, bool stored_order) {
    std::string list;
    for (const char* name : names) {
        bool known = false;
        for (const BagColumn& column : kBagColumns)
            known = known || std::string_view(name) == column.name;
        // Checked against the column table before the name is spliced into SQL, so only real
        // column names reach the statement text.
        if (!known) throw std::logic_error(std::string("not a column of bags: ") + name);
        if (!list.empty()) list += ", ";
        list += name;
    }
    SQLite::Statement query(
        db, "SELECT " + list + " FROM bags ORDER BY " + (stored_order ? "rowid" : "bag_id"));
    each_row(query, each);
}

SQLite::Statement prepare_bag_insert(SQLite::Database& db) {
    std::string marks;
    // One placeholder per column, in kBagColumns order: three columns give "?, ?, ?".
    for (size_t i = 0; i < std::size(kBagColumns); ++i) marks += i ? ", ?" : "?";
    return SQLite::Statement(db, "INSERT INTO bags (" + all_columns() + ") VALUES (" + marks + ")");
}

SQLite::Statement prepare_bag_update(SQLite::Database& db, const std::vector<std::string>& names) {
    std::string assignments;
    for (const std::string& name : names) {
        bool known = false;
        for (const BagColumn& column : kBagColumns) known = known || name == column.name;
        if (!known) throw std::logic_error("not a column of bags: " + name);
        // Each named column takes the next placeholder, and updated_at and bag_id follow. For
        // {status, quantity}: status is 1, quantity 2, updated_at 3, bag_id 4.
        assignments += name + " = ?, ";
    }
    return SQLite::Statement(db,
                             "UPDATE bags SET " + assignments + "updated_at = ? WHERE bag_id = ?");
}

// `values` is the number of columns the update names. The timestamp and ID fill the two
// placeholders after them.
void bind_bag_update_key(SQLite::Statement& update, int values, const std::string& bag_id) {
    update.bind(values + 1, base::local_iso_now());
    update.bind(values + 2, bag_id);
}

std::optional<std::string> highest_lf_bag_id(SQLite::Database& db, bool plain_only) {
    // SQLite's LIKE ignores ASCII case by default, so "lf-" IDs match too. With plain_only, IDs
    // with two or more dashes are left out.
    SQLite::Statement query(db, std::string("SELECT bag_id FROM bags WHERE bag_id LIKE 'LF-%'") +
                                    (plain_only ? " AND bag_id NOT LIKE '%-%-%'" : "") +
                                    " ORDER BY CAST(SUBSTR(bag_id, 4) AS INTEGER) DESC, "
                                    "bag_id DESC LIMIT 1");
    if (!query.executeStep()) return std::nullopt;
    return query.getColumn(0).getString();
}

std::vector<std::pair<std::string, long long>> duplicate_bag_ids(SQLite::Database& db) {
    SQLite::Statement duplicates(
        db,
        "SELECT bag_id, COUNT(*) AS row_count FROM bags WHERE TRIM(COALESCE(bag_id, '')) <> '' "
        "GROUP BY bag_id HAVING COUNT(*) > 1 ORDER BY bag_id");
    std::vector<std::pair<std::string, long long>> ids;
    while (duplicates.executeStep())
        ids.emplace_back(duplicates.getColumn(0).getString(), duplicates.getColumn(1).getInt64());
    return ids;
}

std::optional<std::string> read_bag_text(SQLite::Database& db, const std::string& bag_id,
                                         const char* column) {
    const char* name = nullptr;
    for (const BagColumn& known : kBagColumns)
        if (std::string_view(column) == known.name) name = known.name;
    if (!name) throw std::logic_error(std::string("not a column of bags: ") + column);
    SQLite::Statement read(
        db, std::string("SELECT COALESCE(") + name + ", '') FROM bags WHERE bag_id = ?");
    read.bind(1, bag_id);
    // nullopt means no row; a row whose column is NULL gives an empty string.
    if (!read.executeStep()) return std::nullopt;
    return read.getColumn(0).getString();
}

std::optional<CatalogueLinkedRow> first_bag_linked_to(SQLite::Database& db,
                                                      const std::string& catalog_id,
                                                      bool unsold_only, bool stored_order) {
    SQLite::Statement query(
        db, std::string("SELECT bag_id, bag_name FROM bags WHERE catalog_id = ?") +
                (unsold_only ? std::string(" AND ") + kNotSoldCondition : "") + " ORDER BY " +
                (stored_order ? "rowid" : "bag_id") + " LIMIT 1");
    query.bind(1, catalog_id);
    if (!query.executeStep()) return std::nullopt;
    const SQLite::Column name = query.getColumn(1);
    return CatalogueLinkedRow{query.getColumn(0).getString(),
                              name.isNull() ? std::string() : name.getString()};
}

void write_catalogue_link(SQLite::Database& db, const std::string& bag_id,
                          const std::string& catalog_id, const std::string& match_status,
                          const std::string& source) {
    // One timestamp serves both catalog_last_sync and updated_at, so the two always agree.
    const std::string now = base::local_iso_now();
    SQLite::Statement update(db,
                             "UPDATE bags SET catalog_id = ?, catalog_match_status = ?, "
                             "catalog_last_sync = ?, catalog_source = ?, updated_at = ? "
                             "WHERE bag_id = ?");
    update.bind(1, catalog_id);
    update.bind(2, match_status);
    update.bind(3, now);
    update.bind(4, source);
    update.bind(5, now);
    update.bind(6, bag_id);
    update.exec();
}

std::optional<std::string> read_bag_status(SQLite::Database& db, const std::string& bag_id) {
    SQLite::Statement read(db, "SELECT COALESCE(status, '') FROM bags WHERE bag_id = ?");
    read.bind(1, bag_id);
    if (!read.executeStep()) return std::nullopt;
    return read.getColumn(0).getString();
}

void delete_bag_row(SQLite::Database& db, const std::string& bag_id) {
    // Removes every row with this ID, duplicates included.
    SQLite::Statement remove(db, "DELETE FROM bags WHERE bag_id = ?");
    remove.bind(1, bag_id);
    remove.exec();
}

namespace {

// Used by the free function and by StockStatements alike, so both read status, units and location
// the same way.
constexpr const char* kReadRow =
    "SELECT COALESCE(status, ''), quantity, COALESCE(sales_location, '') FROM bags "
    "WHERE bag_id = ?";
constexpr const char* kSetUnits = "UPDATE bags SET quantity = ?, updated_at = ? WHERE bag_id = ?";
constexpr const char* kSetUnitsAndStatus =
    "UPDATE bags SET quantity = ?, status = ?, updated_at = ? WHERE bag_id = ?";
constexpr const char* kSetUnitsStatusAndLocation =
    "UPDATE bags SET quantity = ?, status = ?, sales_location = ?, updated_at = ? "
    "WHERE bag_id = ?";

// The split row's insert, from the column table: the copied columns come from the source row;
// the row's own columns are bound in the order of kBagColumns (ID, notes prefix, status,
// quantity), the catalogue source derived from the source's link.
const std::string& split_insert_sql() {
    static const std::string sql = [] {
        std::string columns, values;
        for (const BagColumn& column : kBagColumns) {
            const std::string name = column.name;
            std::string value;
            switch (column.split) {
                case SplitCopy::copied:
                    value = name;
                    break;
                case SplitCopy::copied_or_zero:
                    value = "COALESCE(" + name + ", 0)";
                    break;
                case SplitCopy::copied_or_now:
                    value = "COALESCE(" + name + ", :now)";
                    break;
                case SplitCopy::not_copied:
                    continue;
                case SplitCopy::own:
                    if (name == "notes")
                        value = ":notes || COALESCE(notes, '')";
                    else if (name == "catalog_source")
                        value =
                            "CASE WHEN TRIM(COALESCE(catalog_id, '')) <> '' THEN 'inherited:' || "
                            "bag_id ELSE '' END";
                    else
                        value = ":" + name;
                    break;
            }
            columns += (columns.empty() ? "" : ", ") + name;
            values += (values.empty() ? "" : ", ") + value;
        }
        return "INSERT INTO bags (" + columns + ") SELECT " + values +
               " FROM bags WHERE bag_id = :source";
    }();
    return sql;
}

std::optional<StockRow> run_read(SQLite::Statement& query, const std::string& bag_id) {
    rewind(query);
    query.bind(1, bag_id);
    if (!query.executeStep()) return std::nullopt;
    StockRow row;
    row.bag_id = bag_id;
    row.status = query.getColumn(0).getString();
    // A row with a sold status, in any case, reads as 0 units whatever quantity it stores.
    row.units = is_sold_status_any_case(row.status) ? 0 : units_on_hand(query.getColumn(1));
    row.sales_location = query.getColumn(2).getString();
    return row;
}

void run_set_units(SQLite::Statement& update, const std::string& bag_id, long long units) {
    rewind(update);
    // Negative counts are stored as 0: -3 writes 0.
    update.bind(1, static_cast<int64_t>(std::max<long long>(units, 0)));
    update.bind(2, base::local_iso_now());
    update.bind(3, bag_id);
    update.exec();
}

void run_set_both(SQLite::Statement& update, const std::string& bag_id, long long units,
                  const std::string& status) {
    rewind(update);
    update.bind(1, static_cast<int64_t>(std::max<long long>(units, 0)));
    update.bind(2, status);
    update.bind(3, base::local_iso_now());
    update.bind(4, bag_id);
    update.exec();
}

void run_set_all(SQLite::Statement& update, const std::string& bag_id, long long units,
                 const std::string& status, const std::string& sales_location) {
    rewind(update);
    update.bind(1, static_cast<int64_t>(std::max<long long>(units, 0)));
    update.bind(2, status);
    update.bind(3, sales_location);
    update.bind(4, base::local_iso_now());
    update.bind(5, bag_id);
    update.exec();
}

bool run_insert_split(SQLite::Statement& insert, const SplitRow& split) {
    rewind(insert);
    insert.bind(":bag_id", split.split_bag_id);
    insert.bind(":now", base::local_iso_now());
    insert.bind(":status", split.status);
    insert.bind(":quantity", static_cast<int64_t>(std::max<long long>(split.quantity, 0)));
    insert.bind(":notes", split.notes_prefix);
    insert.bind(":source", split.source_bag_id);
    // The SELECT yields no row when the source ID is missing, so nothing is inserted and the
    // result is false.
    return insert.exec() > 0;
}

// `sql` needs one placeholder per value, then updated_at, then bag_id, in that order.
void update_row(SQLite::Database& db, const char* sql, const std::string& bag_id,
                std::initializer_list<std::string> values) {
    SQLite::Statement update(db, sql);
    int index = 1;
    for (const std::string& value : values) update.bind(index++, value);
    update.bind(index++, base::local_iso_now());
    update.bind(index, bag_id);
    update.exec();
}

}  // namespace

std::optional<StockRow> read_stock_row(SQLite::Database& db, const std::string& bag_id) {
    SQLite::Statement query(db, kReadRow);
    return run_read(query, bag_id);
}

void set_units(SQLite::Database& db, const std::string& bag_id, long long units) {
    SQLite::Statement update(db, kSetUnits);
    run_set_units(update, bag_id, units);
}

void set_units_and_status(SQLite::Database& db, const std::string& bag_id, long long units,
                          const std::string& status) {
    SQLite::Statement update(db, kSetUnitsAndStatus);
    run_set_both(update, bag_id, units, status);
}

void set_status_and_location(SQLite::Database& db, const std::string& bag_id,
                             const std::string& status, const std::string& sales_location) {
    update_row(db,
               "UPDATE bags SET status = ?, sales_location = ?, updated_at = ? WHERE bag_id = ?",
               bag_id, {status, sales_location});
}

void release_reserved_row(SQLite::Database& db, const std::string& bag_id) {
    SQLite::Statement update(db,
                             "UPDATE bags SET status = ?, updated_at = ? WHERE bag_id = ? "
                             "AND status = ?");
    update.bind(1, kStatusInventory);
    update.bind(2, base::local_iso_now());
    update.bind(3, bag_id);
    update.bind(4, kStatusShow);
    update.exec();
}

void mark_row_sold(SQLite::Database& db, const std::string& bag_id, const std::string& sale_price) {
    update_row(db,
               "UPDATE bags SET status = ?, date_sold = ?, sale_price = ?, updated_at = ? "
               "WHERE bag_id = ?",
               bag_id, {kStatusSold, base::local_date_today(), sale_price});
}

// Keeps a date_sold that is already set and non-blank; only an empty or blank one gets today's
// date.
void mark_row_sold_keeping_date(SQLite::Database& db, const std::string& bag_id) {
    update_row(db,
               "UPDATE bags SET status = ?, date_sold = CASE WHEN TRIM(COALESCE(date_sold, '')) "
               "<> '' THEN date_sold ELSE ? END, updated_at = ? WHERE bag_id = ?",
               bag_id, {kStatusSold, base::local_date_today()});
}

void mark_row_unsold(SQLite::Database& db, const std::string& bag_id, const std::string& status) {
    // Clears date_sold to an empty string, not NULL, so blank checks such as the one in
    // mark_row_sold_keeping_date see it as unset.
    update_row(db, "UPDATE bags SET status = ?, date_sold = '', updated_at = ? WHERE bag_id = ?",
               bag_id, {status});
}

bool insert_split_row(SQLite::Database& db, const SplitRow& split) {
    SQLite::Statement insert(db, split_insert_sql());
    return run_insert_split(insert, split);
}

// Prepares all five statements once on `db`. Each method rewinds its statement, so calls can
// repeat in any order.
StockStatements::StockStatements(SQLite::Database& db)
    : read_(db, kReadRow),
      set_units_(db, kSetUnits),
      set_both_(db, kSetUnitsAndStatus),
      set_all_(db, kSetUnitsStatusAndLocation),
      insert_(db, split_insert_sql()) {}

std::optional<StockRow> StockStatements::read(const std::string& bag_id) {
    return run_read(read_, bag_id);
}

void StockStatements::set_units(const std::string& bag_id, long long units) {
    run_set_units(set_units_, bag_id, units);
}

void StockStatements::set_units_and_status(const std::string& bag_id, long long units,
                                           const std::string& status) {
    run_set_both(set_both_, bag_id, units, status);
}

void StockStatements::set_units_status_and_location(const std::string& bag_id, long long units,
                                                    const std::string& status,
                                                    const std::string& sales_location) {
    run_set_all(set_all_, bag_id, units, status, sales_location);
}

// Runs the same binding as the free insert_split_row, on the prepared insert.
bool StockStatements::insert_split_row(const SplitRow& split) {
    return run_insert_split(insert_, split);
}

}  // namespace quorlin
