#pragma once
// The figures of a collection: what counts as a sold row, a quantity and a grail, and the sums
// built from them. The rules live here once, so the inventory pages, the analytics page and the
// collections manager cannot drift apart.
//
// A stored quantity has two meanings, each read one way wherever it is read, so "2.9" is two
// pieces on every page:
// - parse_quantity: the pieces a row counts for in the bag lists and their figures (inventory
//   pages, statistics, analytics). At least one: a row always stands for a bag ("0", "-3" and
//   words count 1).
// - units_on_hand: the units a row holds, for the moves of shows and sales lists, their offers,
//   and the collection list's figures. Zero or below holds none (its units are held in shows or
//   sales lists); blank or unreadable counts as 1 (a row the user never gave a number).
//
// Sold rows and grails are read two ways on purpose, named apart:
// - the bag lists: a row is sold when its status is exactly "Sold"; a grail is an `is_grail`
//   that reads as true (column_truth).
// - the collection list (collections manager) and every move of units: a file is read as it is
//   stored, without the ensure step, so older spellings count too: a row is sold when its status,
//   trimmed and in any case, is "sold"; for the collection list a grail is an `is_grail` of
//   exactly 1.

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
// The units a stored quantity holds: its whole number, decimals truncated ("2.9" holds 2); zero
// or below holds none; blank or unreadable counts as 1.
long long units_on_hand(std::string_view quantity);
long long units_on_hand(const SQLite::Column& quantity);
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
