#pragma once
// The value helpers every part of the program uses on bag fields. Money is kept as the text the
// user typed and is only read as a number for arithmetic and display; quantities are read
// forgivingly, because old collection files hold whatever was typed.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/money.h"

namespace quorlin {

// "" for no value, else the text unchanged (no trimming).
std::string clean(const std::optional<std::string>& value);

// Money is read and written by the helpers in base/money.h, which every folder shares.
using base::format_money;
using base::parse_money;
using base::parse_money_value;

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
// A stored truth value: an integer or real equal to 1, or one of the words that mean yes.
bool column_truth(const SQLite::Column& column);

}  // namespace quorlin
