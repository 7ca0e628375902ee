/*
 * Gives the two readings of a stored quantity, the sold and grail tests, and the collection list's
 * sums. Both quantity readings accept only the plain decimal text that is_decimal_number passes
 * before strtod, so hexadecimal, "inf" and "nan" fall to their fallback.
 * count_collection_list_figures streams four columns of every row through read_bag_columns in
 * stored order, then applies the any-case sold test, units_on_hand and is_grail_flag to each row.
 */
#include "store/collection_figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/money.h"
#include "base/text.h"
#include "store/bag_rows.h"

namespace quorlin {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Sign, digits with an optional fraction and an optional exponent: a decimal number as a person
// or another program writes it. Hexadecimal, "inf" and "nan" are not quantities.
bool is_decimal_number(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." or
    // "+" alone fails.
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // An exponent marker needs a digit after it: "1e" and "1e+" are rejected.
        if (exponent_digits == 0) return false;
    }
    // The scan stops at the first unexpected character, so trailing text such as "2 bags" or
    // "0x10" rejects the whole string.
    return i == text.size();
}

}  // namespace

bool is_sold_status(std::string_view status) {
    return status == kSoldStatus;
}

// Truncates toward zero and then floors at 1: "2.9" gives 2, "0.5" gives 0 and so 1, "-3" gives 1,
// and "abc" gives 1.
long long parse_quantity(std::string_view text) {
    std::string trimmed = base::trim(text);
    if (!is_decimal_number(trimmed)) return 1;
    double number = std::strtod(trimmed.c_str(), nullptr);
    // Beyond this no whole number fits a collection file's integer column.
    if (!std::isfinite(number) || number >= 9.2e18) return 1;
    long long whole = static_cast<long long>(std::trunc(number));
    return whole > 0 ? whole : 1;
}

long long parse_quantity(const std::optional<std::string>& value) {
    return value ? parse_quantity(*value) : 1;
}

bool normalize_db_bool(std::string_view text) {
    std::string word = base::to_lower_ascii(base::trim(text));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool column_truth(const SQLite::Column& column) {
    // Only exactly 1 counts as true: an integer 2 or a text "1.0" reads as false.
    if (column.isInteger()) return column.getInt64() == 1;
    if (column.isFloat()) return column.getDouble() == 1.0;
    if (column.isNull()) return false;
    return normalize_db_bool(column.getString());
}

bool is_sold_status_any_case(std::string_view status) {
    return base::iequals_ascii(base::trim(status), "sold");
}

// Whole-number text is tried first, and a non-positive one holds 0. Decimal text is then truncated
// ("2.9" holds 2, "0.5" holds 0). Huge values clamp to LLONG_MAX, where parse_quantity would give
// 1; the 9.2e18 bound keeps the cast within range.
long long units_on_hand(std::string_view quantity) {
    const std::string text = base::trim(quantity);
    if (text.empty()) return 1;
    if (auto whole = base::parse_whole_number(text)) return *whole > 0 ? *whole : 0;
    if (!is_decimal_number(text)) return 1;
    const double number = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(number)) return 1;
    if (number >= 9.2e18) return LLONG_MAX;
    return number >= 1 ? static_cast<long long>(number) : 0;
}

long long units_on_hand(const SQLite::Column& quantity) {
    // Dispatches on the stored type: NULL counts 1, an integer is clamped at 0, a real is
    // truncated as in the text path, and text or blob is read as a string.
    switch (quantity.getType()) {
        case SQLITE_NULL:
            return 1;
        case SQLITE_INTEGER:
            return std::max<long long>(quantity.getInt64(), 0);
        case SQLITE_FLOAT: {
            const double number = quantity.getDouble();
            if (!std::isfinite(number)) return 1;
            if (number >= 9.2e18) return LLONG_MAX;
            return number >= 1 ? static_cast<long long>(number) : 0;
        }
        default:
            return units_on_hand(quantity.getString());
    }
}

bool is_grail_flag(const SQLite::Column& column) {
    // Stricter than column_truth: a text "1" or "yes" is not a grail here.
    if (column.getType() == SQLITE_INTEGER) return column.getInt64() == 1;
    if (column.getType() == SQLITE_FLOAT) return column.getDouble() == 1.0;
    return false;
}

CollectionListFigures count_collection_list_figures(SQLite::Database& db) {
    CollectionListFigures figures;
    read_bag_columns(
        db, {"quantity", "status", "estimated_value", "is_grail"},
        [&](SQLite::Statement& row) {
            const long long quantity = units_on_hand(row.getColumn("quantity"));
            const SQLite::Column status = row.getColumn("status");
            // A NULL status is not sold. A sold row adds at least 1, so a sold row stored with
            // quantity 0 still adds one sold piece.
            if (!status.isNull() && is_sold_status_any_case(status.getString())) {
                figures.sold_count += std::max(quantity, 1LL);
                return;
            }
            // Every piece of this row is held in shows or sales lists.
            if (quantity <= 0) return;
            figures.bag_count += 1;
            figures.total_quantity += quantity;
            const SQLite::Column value = row.getColumn("estimated_value");
            // Value is multiplied by units: 3 units valued at 12.5 add 37.5. grail_count likewise
            // adds units, not rows.
            figures.value_total +=
                base::parse_money_value(value.isNull() ? "" : value.getString()) *
                static_cast<double>(quantity);
            if (is_grail_flag(row.getColumn("is_grail"))) figures.grail_count += quantity;
        },
        /*stored_order=*/true);
    return figures;
}

}  // namespace quorlin
