#pragma once
// The value helpers every part of the program uses on bag fields. Money is kept as the text the
// user typed and is only read as a number for arithmetic and display; quantities are read
// forgivingly, because old collection files hold whatever was typed.

#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

// "" for no value, else the text unchanged (no trimming).
std::string clean(const std::optional<std::string>& value);

// Keeps only digits, "." and "-" and reads the rest as a decimal number; 0.0 for nothing,
// blanks or a rest that is no number ("1.2.3").
double parse_money(std::string_view text);
double parse_money(const std::optional<std::string>& value);
inline double parse_money(const std::string& text) {
    return parse_money(std::string_view(text));
}
inline double parse_money(const char* text) {
    return parse_money(std::string_view(text));
}
// The same reading, under the name collection summaries use.
double parse_money_value(std::string_view text);

// "$" with thousands commas and exactly two decimals: 1250 gives "$1,250.00", -5 "$-5.00".
std::string format_money(double amount);

// A positive whole number: the trimmed text read as a decimal number and truncated toward zero;
// 1 for no value, 0, a negative number or text that is no number.
long long parse_quantity(std::string_view text);
long long parse_quantity(const std::optional<std::string>& value);
inline long long parse_quantity(const std::string& text) {
    return parse_quantity(std::string_view(text));
}
inline long long parse_quantity(const char* text) {
    return parse_quantity(std::string_view(text));
}

// Today's local date, "YYYY-MM-DD".
std::string today_string();

// A truth value as stored in a collection (is_grail, is_display_image): "1", "on", "yes" and
// "true" in any case and with blanks around are true, everything else false.
bool normalize_db_bool(std::string_view text);

}  // namespace quorlin
