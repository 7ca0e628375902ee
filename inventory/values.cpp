#include "inventory/values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "base/time_stamps.h"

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

std::string clean(const std::optional<std::string>& value) {
    return value.value_or("");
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

std::string today_string() {
    return base::local_date_today();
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

}  // namespace quorlin
