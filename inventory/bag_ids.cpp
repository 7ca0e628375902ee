/*
 * Builds and reads bag IDs: it formats ordinary "LF-" numbers, reads the number back, and makes
 * and recognises the "-SHOW" and "-FB" IDs of derived rows. The two allocators pick one above the
 * highest stored ID that highest_lf_bag_id returns; they differ in whether derived IDs count and
 * in how a number that does not parse is treated. is_bag_id_clash lets the insert loop in bags.cpp
 * tell a taken ID from any other failure.
 */
#include "inventory/bag_ids.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <optional>

#include "base/text.h"
#include "store/bag_rows.h"

namespace quorlin {

namespace {

// The leading digits of `text` as a number (none is 0), as SQLite's CAST reads them.
long long leading_number(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Stops before value * 10 + 9 could pass LLONG_MAX and returns the digits read so far.
        // "12abc" gives 12, and "abc" gives 0.
        if (value > (LLONG_MAX - 9) / 10) return value;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The text between the first and the second hyphen of an ID, read as a whole number.
std::optional<long long> number_between_hyphens(std::string_view bag_id) {
    // No hyphen at all gives nothing. Without a second hyphen, find returns npos and the whole
    // remainder is parsed. For "LF-0007-SHOW3" the text handed to parse_whole_number is "0007".
    size_t first = bag_id.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = bag_id.substr(first + 1);
    return base::parse_whole_number(rest.substr(0, rest.find('-')));
}

std::string text_before(std::string_view bag_id, std::string_view marker) {
    // A missing marker makes find return npos, so the whole ID comes back: an ID without the
    // marker is its own source.
    return std::string(bag_id.substr(0, bag_id.find(marker)));
}

}  // namespace

std::string format_bag_id(long long number) {
    char buffer[32];
    // %04lld pads to at least four digits, so 7 gives "LF-0007" and 12345 gives "LF-12345".
    std::snprintf(buffer, sizeof buffer, "LF-%04lld", number);
    return buffer;
}

long long bag_id_number(std::string_view bag_id) {
    if (!bag_id.starts_with("LF-")) return 0;
    // leading_number stops at the first non-digit, so "LF-0007-SHOW3" gives 7. Any ID not starting
    // with "LF-" gives 0.
    return leading_number(bag_id.substr(3));
}

std::string make_show_reserved_bag_id(std::string_view source_bag_id, long long show_id) {
    return std::string(source_bag_id) + "-SHOW" + std::to_string(show_id);
}

std::string source_bag_id_from_show_reserved_bag_id(std::string_view bag_id) {
    return text_before(bag_id, "-SHOW");
}

bool is_show_reserved_bag_id(std::string_view bag_id) {
    return bag_id.find("-SHOW") != std::string_view::npos;
}

std::string make_facebook_listed_bag_id(std::string_view source_bag_id, long long list_id) {
    return std::string(source_bag_id) + "-FB" + std::to_string(list_id);
}

std::string source_bag_id_from_facebook_bag_id(std::string_view bag_id) {
    return text_before(bag_id, "-FB");
}

bool is_facebook_listed_bag_id(std::string_view bag_id) {
    return bag_id.find("-FB") != std::string_view::npos;
}

DerivedIdentity derived_inventory_identity(std::string_view bag_id) {
    if (bag_id.empty()) return {};
    // The show marker is checked first, so an ID carrying both markers counts as a show row, with
    // everything before "-SHOW" as its source.
    if (is_show_reserved_bag_id(bag_id))
        return {true, source_bag_id_from_show_reserved_bag_id(bag_id), "show"};
    if (is_facebook_listed_bag_id(bag_id))
        return {true, source_bag_id_from_facebook_bag_id(bag_id), "facebook"};
    return {false, std::string(bag_id), ""};
}

std::string next_inventory_bag_id(SQLite::Database& db) {
    auto highest = highest_lf_bag_id(db, /*plain_only=*/true);
    if (!highest) return format_bag_id(1);
    auto number = number_between_hyphens(*highest);
    // A highest ID whose number does not parse also yields LF-0001; the insert loop then steps
    // past any IDs that are taken.
    return number ? format_bag_id(*number + 1) : format_bag_id(1);
}

std::string next_added_bag_id(SQLite::Database& db) {
    auto highest = highest_lf_bag_id(db, /*plain_only=*/false);
    if (!highest) return format_bag_id(1);
    // An ID such as "LF-12abc" still ranked by its leading digits; the add form continues after
    // that number rather than starting over at LF-0001.
    auto number = number_between_hyphens(*highest);
    // When the text between the hyphens is not a whole number, the digits after the
    // three-character prefix are used. "LF-12abc" fails the parse, reads as 12 and gives LF-0013.
    return format_bag_id((number ? *number : leading_number(highest->substr(3))) + 1);
}

bool is_bag_id_clash(const SQLite::Exception& error) {
    // Both the extended code and the column name in the message must match, so a uniqueness
    // failure on another column is not treated as an ID clash.
    return error.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE &&
           std::string_view(error.what()).find("bags.bag_id") != std::string_view::npos;
}

}  // namespace quorlin
