#include "store/collection_figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/money.h"
#include "base/text.h"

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
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

}  // namespace

bool is_sold_status(std::string_view status) {
    return status == kSoldStatus;
}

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
    if (column.isInteger()) return column.getInt64() == 1;
    if (column.isFloat()) return column.getDouble() == 1.0;
    if (column.isNull()) return false;
    return normalize_db_bool(column.getString());
}

bool is_sold_status_any_case(std::string_view status) {
    return base::iequals_ascii(base::trim(status), "sold");
}

long long stored_quantity(const SQLite::Column& column) {
    switch (column.getType()) {
        case SQLITE_NULL:
            return 1;
        case SQLITE_INTEGER:
            return column.getInt64();
        case SQLITE_FLOAT: {
            double value = column.getDouble();
            bool whole =
                std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e18;
            return whole ? static_cast<long long>(value) : 1;
        }
        default: {
            std::string text = column.getString();
            if (base::trim(text).empty()) return 1;
            return base::parse_whole_number(text).value_or(1);
        }
    }
}

bool is_grail_flag(const SQLite::Column& column) {
    if (column.getType() == SQLITE_INTEGER) return column.getInt64() == 1;
    if (column.getType() == SQLITE_FLOAT) return column.getDouble() == 1.0;
    return false;
}

CollectionListFigures count_collection_list_figures(SQLite::Database& db) {
    CollectionListFigures figures;
    SQLite::Statement rows(db, "SELECT quantity, status, estimated_value, is_grail FROM bags");
    const int quantity_at = rows.getColumnIndex("quantity");
    const int status_at = rows.getColumnIndex("status");
    const int value_at = rows.getColumnIndex("estimated_value");
    const int grail_at = rows.getColumnIndex("is_grail");
    while (rows.executeStep()) {
        const long long quantity = stored_quantity(rows.getColumn(quantity_at));
        const SQLite::Column status = rows.getColumn(status_at);
        if (!status.isNull() && is_sold_status_any_case(status.getString())) {
            figures.sold_count += std::max(quantity, 1LL);
            continue;
        }
        // Every piece of this row is held in shows or sales lists.
        if (quantity <= 0) continue;
        figures.bag_count += 1;
        figures.total_quantity += quantity;
        const SQLite::Column value = rows.getColumn(value_at);
        figures.value_total += base::parse_money_value(value.isNull() ? "" : value.getString()) *
                               static_cast<double>(quantity);
        if (is_grail_flag(rows.getColumn(grail_at))) figures.grail_count += quantity;
    }
    return figures;
}

}  // namespace quorlin
