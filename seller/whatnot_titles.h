#pragma once
// The listing titles Whatnot shows for a show's outcomes: the brand and condition shortened the
// way sellers write them ("LF Mickey Mouse Mini Backpack NWT"). Pure text in, text out; the
// auction listings, the Surprise Set lines, the spot list and the pull checklist all use them.

#include <string>
#include <string_view>

namespace quorlin {

// The table abbreviation of a brand (looked up trimmed and lower-cased), or empty.
std::string whatnot_brand_abbreviation(std::string_view brand);
// "NWOT" for every bottom bag; "NWT" for a collection bag without a condition; the table
// abbreviation; else the condition upper-cased with its blanks collapsed.
std::string whatnot_condition_abbreviation(std::string_view condition, bool bottom_bag);
// Blank runs collapsed, trimmed, then blanks, "-" and "|" taken off both ends.
std::string clean_whatnot_title_piece(std::string_view text);
// The title without a leading brand (or the brand's abbreviation) that a separator follows.
std::string strip_leading_brand_from_whatnot_title(std::string_view title, std::string_view brand);
// Brand part, title part ("Untitled Bag" when nothing is left) and condition part, joined.
std::string build_whatnot_export_title(std::string_view brand, std::string_view title,
                                       std::string_view condition, bool bottom_bag);

}  // namespace quorlin
