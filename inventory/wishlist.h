#pragma once
// The wishlist of a collection: bags the user wants, with a priority, until they are moved into
// the inventory. Each function works on the collection it is given, its ensure step already run.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/collections.h"
#include "store/collections_manager.h"

namespace quorlin {

struct WishlistItem {
    std::string wishlist_id;  // "WL-" and 12 upper-case hexadecimal digits
    std::string record_sync_id;
    std::string catalog_id;
    std::string bag_name;
    std::string bag_brand;
    std::string franchise;
    std::string character;
    std::string exclusive;
    std::string estimated_value;
    std::string image_filename;
    std::string personal_notes;
    std::string priority;  // "High", "Normal" or "Low"
    std::string date_added;
    std::string created_at;
    std::string updated_at;
    std::string image_url;  // "/photos/<URL-encoded base name>", or "" without an image
};

// A new wishlist ID: "WL-" and the first 12 hexadecimal digits of a random UUID, upper case.
std::string new_wishlist_id();

// Every item of the collection: "High", "Normal", "Low", then any other priority; newest first
// within a priority; then by name ignoring case.
std::vector<WishlistItem> load_wishlist_items(const Collection& collection);

// get_wishlist_count (the number of items in a collection file) is shared with the collections
// manager and lives in store/collections_manager.h.

nlohmann::json wishlist_item_view(const WishlistItem& item);

// Deletes one item; no error when there is no such item.
void remove_wishlist_item(const Collection& collection, const std::string& wishlist_id);

struct WishlistMove {
    bool found = false;  // false: no such item, nothing changed
    std::string bag_id;  // the new bag, or the owned bag of the same catalogue entry
    bool already_owned = false;
};

// Turns an item into a bag of the inventory and removes it from the wishlist, in one
// transaction. When the item is a catalogue entry the user already owns (a bag of that
// catalogue id that is not sold), nothing changes and that bag is answered.
WishlistMove move_wishlist_item_to_inventory(const Collection& collection,
                                             const std::string& wishlist_id);

}  // namespace quorlin
