#pragma once
// The figures of a collection: what counts as a sold row, a quantity and a grail, and the sums
// built from them. The rules live here once, so the inventory pages, the analytics page and the
// collections manager cannot drift apart.
//
// Two readings exist on purpose and are named apart:
// - the bag lists (inventory pages, analytics): a row is sold when its status is exactly "Sold";
//   a quantity is parse_quantity of the stored text, so a row always counts at least one piece;
//   a grail is an `is_grail` that reads as true (column_truth).
// - the collection list (collections manager): a file is read as it is stored, without the
//   ensure step, so older spellings count too: a row is sold when its status, trimmed and in any
//   case, is "sold"; the quantity is the stored whole number (1 when empty or unreadable), and a
//   row holding 0 or fewer pieces (all of them in shows or sales lists) is not counted; a grail
//   is an `is_grail` of exactly 1.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

// ---- The bag lists ----

inline constexpr const char* kSoldStatus = "Sold";

// True for the sold list's status: exactly "Sold" (case-sensitive).
bool is_sold_status(std::string_view status);

// The rows of the sold list and of the active list, as SQL conditions on `bags`. Active: not
// sold and a quantity above 0, an empty quantity counting as 1. A row with quantity 0 (its whole
// quantity reserved elsewhere) is in neither.
inline constexpr const char* kSoldRowsCondition = "status = 'Sold'";
inline constexpr const char* kActiveRowsCondition =
    "COALESCE(status, '') <> 'Sold' AND (quantity IS NULL OR quantity = '' OR quantity > 0)";
// Not sold, whatever the quantity (an owned catalogue entry).
inline constexpr const char* kNotSoldCondition = "COALESCE(status, '') <> 'Sold'";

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

// A truth value as stored in a collection (is_grail, is_display_image): "1", "on", "yes" and
// "true" in any case and with blanks around are true, everything else false.
bool normalize_db_bool(std::string_view text);
// A stored truth value: an integer or real equal to 1, or one of the words that mean yes.
bool column_truth(const SQLite::Column& column);

// ---- The collection list ----

// The sold test of the collection list: the status trimmed and compared ignoring case.
bool is_sold_status_any_case(std::string_view status);
// A stored quantity as the collection list counts it: the stored whole number, 1 when empty or
// not a whole number. Zero and negative numbers stay (such rows are skipped, or count 1 sold).
long long stored_quantity(const SQLite::Column& column);
// A grail for the collection list: `is_grail` stored as exactly 1.
bool is_grail_flag(const SQLite::Column& column);

struct CollectionListFigures {
    long long bag_count = 0;       // counted rows
    long long total_quantity = 0;  // their pieces
    long long grail_count = 0;     // pieces of grail rows
    long long sold_count = 0;      // sold pieces, at least one per sold row
    double value_total = 0.0;      // value x quantity of the counted rows
};

// The figures of the collection list, read from an open collection file. Throws when the file
// cannot be read; the caller decides what a failure shows.
CollectionListFigures count_collection_list_figures(SQLite::Database& db);

}  // namespace quorlin
