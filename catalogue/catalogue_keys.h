#pragma once
// When two records (catalogue entries, bags, online records) describe the same bag design. Names
// are typed in many ways ("Loungefly Disney Haunted Mansion Mini Backpack", "haunted mansion"),
// so the comparison drops the brand and item words collectors add or leave out, and everything
// but letters and digits.
//
// Pure functions: every part of the program that compares designs uses these two, so the same
// records always count as the same design.

#include <string>
#include <string_view>

namespace quorlin {

// Lower-cased; each whole word "loungefly", "funko", "disney", "mini backpack", "backpack",
// "crossbody", "tote", "wallet", "bag", "purse", "satchel" (in this order) made a blank; every run
// of characters other than a-z and 0-9 made one blank; trimmed.
std::string normalize_catalog_key_text(std::string_view text);

// The key texts of brand, franchise, character, exclusive and name, joined with "|".
std::string catalog_match_key_from_values(std::string_view name, std::string_view brand,
                                          std::string_view franchise, std::string_view character,
                                          std::string_view exclusive);

}  // namespace quorlin
