/*
 * Reads and writes the unit count and status of `bags` rows, and copies a row into a new split
 * row, each through one parameterized statement that binds its values and runs once. The free
 * functions prepare their statement on every call, while StockStatements prepares the same four
 * SQL texts once and reuses them. Both paths go through the shared run_ helpers, which rewind the
 * statement first so a reused statement starts clean. Stored quantities become unit counts through
 * available_units, and every write stores a negative count as 0.
 */
#include "seller/stock_units.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "base/time_stamps.h"

namespace quorlin {

// Text quantities: a blank counts as 1, a whole number gives itself or 0 when negative, and a
// decimal is truncated, so "2.7" gives 2 and "0.5" gives 0. Text with trailing characters, or a
// non-finite value such as "inf", gives 1.
long long available_units(std::string_view quantity) {
    const std::string text = base::trim(quantity);
    if (text.empty()) return 1;
    if (auto whole = base::parse_whole_number(text)) return *whole > 0 ? *whole : 0;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number)) return 1;
    // Casting a double beyond the range of long long is undefined, so values from 9.2e18 up, just
    // under LLONG_MAX (about 9.22e18), are capped before the cast.
    if (number >= 9.2e18) return LLONG_MAX;
    return number >= 1 ? static_cast<long long>(number) : 0;
}

long long available_units(const SQLite::Column& quantity) {
    if (quantity.isNull()) return 1;
    if (quantity.isInteger()) return std::max<long long>(quantity.getInt64(), 0);
    if (quantity.isFloat()) return available_units(std::to_string(quantity.getDouble()));
    return available_units(quantity.getString());
}

// On overflow the sum saturates: with b positive it ran past the top, giving LLONG_MAX
// (add_units(LLONG_MAX, 5) is LLONG_MAX); otherwise it ran below the bottom and gives 0.
long long add_units(long long a, long long b) {
    long long sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LLONG_MAX : 0;
    return sum;
}

namespace {

// The status comes through COALESCE so a NULL arrives as empty text; the quantity stays raw so
// available_units can see its stored type.
constexpr const char* kReadRow = "SELECT COALESCE(status, ''), quantity FROM bags WHERE bag_id = ?";
constexpr const char* kSetUnits = "UPDATE bags SET quantity = ?, updated_at = ? WHERE bag_id = ?";
constexpr const char* kSetUnitsAndStatus =
    "UPDATE bags SET quantity = ?, status = ?, updated_at = ? WHERE bag_id = ?";
// One INSERT ... SELECT copies the source row, so when no row matches the last bag_id nothing is
// added. Parameters in order: the new bag ID, a catalog_last_sync used only when the source has
// none, the status, the quantity, the notes prefix placed before the source's notes, and the
// source bag ID.
constexpr const char* kInsertSplit =
    "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, "
    "condition, purchase_price, estimated_value, storage_location, image_filename, "
    "date_added, sale_price, sales_location, is_grail, catalog_id, catalog_match_status, "
    "catalog_last_sync, status, quantity, notes, catalog_source) "
    "SELECT ?, bag_name, bag_brand, franchise, character, exclusive, condition, "
    "purchase_price, estimated_value, storage_location, image_filename, date_added, "
    "sale_price, sales_location, COALESCE(is_grail, 0), catalog_id, catalog_match_status, "
    "COALESCE(catalog_last_sync, ?), ?, ?, ? || COALESCE(notes, ''), "
    "CASE WHEN TRIM(COALESCE(catalog_id, '')) <> '' THEN 'inherited:' || bag_id ELSE '' END "
    "FROM bags WHERE bag_id = ?";

// Resetting lets a statement that already ran step again; clearing bindings leaves any parameter
// not bound again as NULL instead of the previous call's value.
void rewind(SQLite::Statement& statement) {
    statement.reset();
    statement.clearBindings();
}

std::optional<StockRow> run_read(SQLite::Statement& query, const std::string& bag_id) {
    rewind(query);
    query.bind(1, bag_id);
    if (!query.executeStep()) return std::nullopt;
    StockRow row;
    row.bag_id = bag_id;
    row.status = query.getColumn(0).getString();
    // A row sold in any letter case yields 0 units whatever its quantity column says.
    row.units = is_sold_status_any_case(row.status) ? 0 : available_units(query.getColumn(1));
    return row;
}

void run_set_units(SQLite::Statement& update, const std::string& bag_id, long long units) {
    rewind(update);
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

bool run_insert_split(SQLite::Statement& insert, const SplitRow& split) {
    rewind(insert);
    insert.bind(1, split.split_bag_id);
    insert.bind(2, base::local_iso_now());
    insert.bind(3, split.status);
    insert.bind(4, static_cast<int64_t>(std::max<long long>(split.quantity, 0)));
    insert.bind(5, split.notes_prefix);
    insert.bind(6, split.source_bag_id);
    // exec returns the number of rows inserted, so false means the source row was missing.
    return insert.exec() > 0;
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

void delete_bag_row(SQLite::Database& db, const std::string& bag_id) {
    SQLite::Statement remove(db, "DELETE FROM bags WHERE bag_id = ?");
    remove.bind(1, bag_id);
    remove.exec();
}

void mark_row_sold(SQLite::Database& db, const std::string& bag_id, const std::string& sale_price) {
    SQLite::Statement update(db,
                             "UPDATE bags SET status = ?, date_sold = ?, sale_price = ?, "
                             "updated_at = ? WHERE bag_id = ?");
    update.bind(1, kSoldStatus);
    update.bind(2, base::local_date_today());
    update.bind(3, sale_price);
    update.bind(4, base::local_iso_now());
    update.bind(5, bag_id);
    update.exec();
}

void mark_row_unsold(SQLite::Database& db, const std::string& bag_id, const std::string& status) {
    SQLite::Statement update(
        db, "UPDATE bags SET status = ?, date_sold = '', updated_at = ? WHERE bag_id = ?");
    update.bind(1, status);
    update.bind(2, base::local_iso_now());
    update.bind(3, bag_id);
    update.exec();
}

bool insert_split_row(SQLite::Database& db, const SplitRow& split) {
    SQLite::Statement insert(db, kInsertSplit);
    return run_insert_split(insert, split);
}

// The four statements are prepared once here against db and reused by every member call below.
StockStatements::StockStatements(SQLite::Database& db)
    : read_(db, kReadRow),
      set_units_(db, kSetUnits),
      set_both_(db, kSetUnitsAndStatus),
      insert_(db, kInsertSplit) {}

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

bool StockStatements::insert_split_row(const SplitRow& split) {
    return run_insert_split(insert_, split);
}

}  // namespace quorlin
