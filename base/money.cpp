/*
 * Reads money by keeping only digits, "." and "-" and handing the rest to strtod only when it is
 * one plain decimal. Formats amounts as dollars with thousands commas.
 */
#include "base/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace base {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An optional leading "-", then digits with at most one ".", at least one digit: the only numbers
// that can remain once everything but digits, "." and "-" is removed.
bool is_plain_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (is_digit(text[i]))
            ++digits;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0;
}

}  // namespace

double parse_money(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (is_digit(c) || c == '.' || c == '-') kept += c;
    // Checking first stops strtod from reading a prefix: kept "1-2" gives 0 rather than 1. Input
    // "$1,250.50" keeps "1250.50" and gives 1250.5.
    if (!is_plain_decimal(kept)) return 0.0;
    return std::strtod(kept.c_str(), nullptr);
}

double parse_money(const std::optional<std::string>& value) {
    return value ? parse_money(std::string_view(*value)) : 0.0;
}

double parse_money_value(std::string_view text) {
    return parse_money(text);
}

std::string format_money(double amount) {
    // 400 bytes hold any finite double printed with "%.2f", whose integer part has at most 309
    // digits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.2f", amount);
    std::string plain = buffer;
    // Infinity and NaN print with no decimal point, so they skip the grouping, which needs one.
    if (!std::isfinite(amount)) return "$" + plain;
    size_t start = plain[0] == '-' ? 1 : 0;
    size_t point = plain.find('.');
    std::string grouped = plain.substr(0, start);
    for (size_t i = start; i < point; ++i) {
        // A comma goes before each digit with a multiple of three digits after it. For "1250.00"
        // the point is at 4, so i = 1 gets a comma, giving "1,250".
        if (i > start && (point - i) % 3 == 0) grouped += ',';
        grouped += plain[i];
    }
    return "$" + grouped + plain.substr(point);
}

}  // namespace base
