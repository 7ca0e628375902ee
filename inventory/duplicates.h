#pragma once
// Duplicate grouping: bags that are the same design, whatever words the user typed around the
// name (the brand, "Mini Backpack", "Bag"), fall into one group.

#include <string>
#include <string_view>
#include <vector>

#include "inventory/bags.h"

namespace quorlin {

// Lower-cased, brand names and bag-type words removed as whole words, every run of other
// characters than a-z and 0-9 one blank, trimmed: "Loungefly Stitch Mini Backpack" -> "stitch".
std::string normalize_duplicate_key(std::string_view text);

// brand|franchise|character|name, each normalised. A bag whose four parts are all empty is
// keyed by its own ID, so it groups with nothing else.
std::string duplicate_group_key(const Bag& bag);

// Sets duplicate_total (summed quantities of the group), duplicate_listings (rows in the group)
// and is_duplicate (either above 1) on every bag of one list.
void add_duplicate_metadata(std::vector<Bag>& bags);

}  // namespace quorlin
