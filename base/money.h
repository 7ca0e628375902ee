#pragma once
// Money as people type it: kept as their text, read as a number only for arithmetic and display.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Keeps only digits, "." and "-" and reads the rest as a decimal number; 0.0 for nothing, blanks
// or a rest that is no number ("1.2.3", "1-2").
double parse_money(std::string_view text);
double parse_money(const std::optional<std::string>& value);
inline double parse_money(const std::string& text) {
    return parse_money(std::string_view(text));
}
inline double parse_money(const char* text) {
    return parse_money(std::string_view(text ? text : ""));
}
// The same reading, under the name summaries over many collections use.
double parse_money_value(std::string_view text);

// "$" with thousands commas and exactly two decimals: 1250 gives "$1,250.00", -5 gives "$-5.00".
std::string format_money(double amount);

}  // namespace base
