/*
 * Reads, writes and totals the bottom_bags table and its links to shows. get_bottom_bags loads
 * every row, reads each quantity both as stored text and as units, and sorts the rows by the
 * number in their value text. get_available_bottom_bags_for_show and bottom_bag_summary both work
 * from that list. update_bottom_bag and delete_bottom_bag each run inside an IMMEDIATE
 * transaction, so their reads and writes share one write lock and a failure before commit writes
 * nothing. bottom_bag_use totals show_bottom_items across all shows.
 */
#include "seller/bottom_bags.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "base/database.h"
#include "base/text.h"
#include "inventory/values.h"
#include "store/bag_rows.h"

namespace quorlin {

namespace {

// The sort value of a bottom bag: its value text without "$", "," and blanks, as a number.
double sort_value(const std::string& text) {
    // Only "$", ",", blanks, tabs and line breaks are dropped, so "$1,250.00" becomes "1250.00"
    // and reads as 1250, and "12 5" reads as 125.
    std::string digits;
    for (char c : text)
        if (c != '$' && c != ',' && c != ' ' && c != '\t' && c != '\n' && c != '\r') digits += c;
    if (digits.empty()) return 0;
    char* end = nullptr;
    double number = std::strtod(digits.c_str(), &end);
    // The whole text must parse: "abc" or "12kg" stop strtod early and sort as 0, as does an
    // infinite or NaN result.
    if (end != digits.c_str() + digits.size() || !std::isfinite(number)) return 0;
    return number;
}

// The quantity field of the update form: a typed 0 stays 0, blank keeps what is stored.
long long updated_quantity(const std::optional<std::string>& text, long long stored) {
    // A missing or all-blank field returns the stored quantity untouched, so saving other fields
    // never changes it.
    if (!text || base::trim(*text).empty()) return stored;
    // A typed "0" is returned here directly rather than going through parse_quantity. The check
    // needs units_on_hand to read the text as 0 and the whole trimmed text to parse as a number of
    // at least 0.
    if (units_on_hand(*text) == 0) {
        const std::string trimmed = base::trim(*text);
        char* end = nullptr;
        const double number = std::strtod(trimmed.c_str(), &end);
        if (end == trimmed.c_str() + trimmed.size() && number >= 0) return 0;
    }
    return parse_quantity(*text);
}

// The placeholders 1 to 7 follow the column order of both the INSERT and the UPDATE. The UPDATE
// binds its id as 8 afterwards.
void bind_fields(SQLite::Statement& statement, const BottomBagForm& form, long long quantity) {
    statement.bind(1, form.title);
    statement.bind(2, form.brand);
    statement.bind(3, form.condition);
    statement.bind(4, static_cast<int64_t>(quantity));
    statement.bind(5, form.estimated_value);
    statement.bind(6, form.storage_location);
    statement.bind(7, form.notes);
}

}  // namespace

std::vector<BottomBag> get_bottom_bags(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT * FROM bottom_bags");
    std::vector<BottomBag> bags;
    while (query.executeStep()) {
        BottomBag bag;
        bag.bottom_bag_id = base::column_int(query, "bottom_bag_id");
        bag.title = base::column_text(query, "title");
        bag.brand = base::column_text(query, "brand");
        bag.condition = base::column_text(query, "condition");
        bag.quantity = base::column_text(query, "quantity");
        // units takes the raw column value, while quantity keeps its text form for display and for
        // bottom_bag_summary.
        bag.units = units_on_hand(query.getColumn("quantity"));
        bag.estimated_value = base::column_text(query, "estimated_value");
        bag.storage_location = base::column_text(query, "storage_location");
        bag.notes = base::column_text(query, "notes");
        bag.created_at = base::column_text(query, "created_at");
        bag.updated_at = base::column_text(query, "updated_at");
        bags.push_back(std::move(bag));
    }
    // The order is highest value first, then title ascending. For example "$12.50" comes before
    // "$9", and two unreadable values (both 0) fall back to their titles. stable_sort keeps SELECT
    // order for rows equal on both.
    std::stable_sort(bags.begin(), bags.end(), [](const BottomBag& a, const BottomBag& b) {
        const double va = sort_value(a.estimated_value), vb = sort_value(b.estimated_value);
        if (va != vb) return va > vb;
        return a.title < b.title;
    });
    return bags;
}

// Any bag with at least one show_bottom_items row for this show is removed from the sorted list,
// whatever quantity that row holds.
std::vector<BottomBag> get_available_bottom_bags_for_show(SQLite::Database& db, long long show_id) {
    std::unordered_set<long long> in_show;
    SQLite::Statement query(db, "SELECT bottom_bag_id FROM show_bottom_items WHERE show_id = ?");
    query.bind(1, static_cast<int64_t>(show_id));
    while (query.executeStep()) in_show.insert(query.getColumn(0).getInt64());
    std::vector<BottomBag> bags = get_bottom_bags(db);
    std::erase_if(bags, [&](const BottomBag& bag) { return in_show.contains(bag.bottom_bag_id); });
    return bags;
}

BottomBagSummary bottom_bag_summary(const std::vector<BottomBag>& bags) {
    BottomBagSummary summary;
    double value = 0;
    for (const BottomBag& bag : bags) {
        ++summary.count;
        // A quantity text that parses as a whole number is used as it stands. Anything else falls
        // back to the units read from the column. Each bag adds its value times that count, so
        // "$2.50" with quantity "4" adds 10.
        const long long quantity = base::parse_whole_number(bag.quantity).value_or(bag.units);
        summary.quantity = add_units(summary.quantity, quantity);
        value += parse_money(bag.estimated_value) * static_cast<double>(quantity);
    }
    summary.value = format_money(value);
    return summary;
}

std::optional<long long> add_bottom_bag(SQLite::Database& db, const BottomBagForm& form) {
    if (base::trim(form.title).empty()) return std::nullopt;
    SQLite::Statement insert(db,
                             "INSERT INTO bottom_bags (title, brand, condition, quantity, "
                             "estimated_value, storage_location, notes) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // A new bag gets parse_quantity of the field directly. Unlike update, a blank or missing field
    // has no stored value to keep.
    bind_fields(insert, form, parse_quantity(form.quantity));
    insert.exec();
    return db.getLastInsertRowid();
}

bool update_bottom_bag(SQLite::Database& db, long long bottom_bag_id, const BottomBagForm& form) {
    // The IMMEDIATE transaction takes the write lock before the quantity is read. No other writer
    // can change the row between that read and the UPDATE.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement read(db, "SELECT quantity FROM bottom_bags WHERE bottom_bag_id = ?");
    read.bind(1, static_cast<int64_t>(bottom_bag_id));
    // For a missing id, the transaction is left uncommitted and is rolled back when it goes out of
    // scope.
    if (!read.executeStep()) return false;
    const long long stored = units_on_hand(read.getColumn(0));
    // The read statement is reset before the UPDATE runs on the same connection.
    read.reset();
    SQLite::Statement update(db,
                             "UPDATE bottom_bags SET title = ?, brand = ?, condition = ?, "
                             "quantity = ?, estimated_value = ?, storage_location = ?, notes = ?, "
                             "updated_at = CURRENT_TIMESTAMP WHERE bottom_bag_id = ?");
    bind_fields(update, form, updated_quantity(form.quantity, stored));
    update.bind(8, static_cast<int64_t>(bottom_bag_id));
    update.exec();
    transaction.commit();
    return true;
}

void delete_bottom_bag(SQLite::Database& db, long long bottom_bag_id) {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // The show rows go first, then the bag itself. Both deletes commit together, or neither does
    // if either throws.
    for (const char* sql : {"DELETE FROM show_bottom_items WHERE bottom_bag_id = ?",
                            "DELETE FROM bottom_bags WHERE bottom_bag_id = ?"}) {
        SQLite::Statement remove(db, sql);
        remove.bind(1, static_cast<int64_t>(bottom_bag_id));
        remove.exec();
    }
    transaction.commit();
}

BottomBagUse bottom_bag_use(SQLite::Database& db) {
    BottomBagUse use;
    SQLite::Statement query(db, "SELECT bottom_bag_id, quantity FROM show_bottom_items");
    std::unordered_set<long long> types;
    while (query.executeStep()) {
        // Each bag id is counted once however many shows hold it, while every row's quantity adds
        // to reserved_units.
        types.insert(query.getColumn(0).getInt64());
        use.reserved_units =
            add_units(use.reserved_units, parse_quantity(query.getColumn(1).getString()));
    }
    use.assigned_types = static_cast<long long>(types.size());
    return use;
}

}  // namespace quorlin
