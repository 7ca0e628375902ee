#pragma once
// The value helpers every part of the program uses on bag fields. Money is kept as the text the
// user typed and is only read as a number for arithmetic and display; quantities are read
// forgivingly, because old collection files hold whatever was typed.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/money.h"
#include "store/collection_figures.h"

namespace quorlin {

// "" for no value, else the text unchanged (no trimming).
std::string clean(const std::optional<std::string>& value);

// Money is read and written by the helpers in base/money.h, which every folder shares.
using base::format_money;
using base::parse_money;
using base::parse_money_value;

// Quantities and stored truth values (parse_quantity, normalize_db_bool, column_truth) are read
// by the rules in store/collection_figures.h, which the collection figures share.

// Today's local date, "YYYY-MM-DD".
std::string today_string();

}  // namespace quorlin
