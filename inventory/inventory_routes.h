#pragma once
// The inventory's pages and actions: the collection and sold lists, adding, editing and deleting
// bags, the wishlist, and the photos folder the cards' images come from.

#include "ground/web.h"

namespace quorlin {

// The inventory's flash flags (ground/flash.h), and the values each one reads.
namespace inventory_flash {
inline constexpr const char* kBagAdded = "added";            // id, name
inline constexpr const char* kBagDeleted = "deleted";        // id, name
inline constexpr const char* kWishRemoved = "wish-removed";  // (none)
inline constexpr const char* kWishMoved = "wish-moved";      // id
inline constexpr const char* kWishOwned = "wish-owned";      // id
}  // namespace inventory_flash

void register_inventory_routes(web::Router& router);

// The page for a bag ID that the collection does not hold.
base::UserError bag_not_found(const std::string& bag_id);

}  // namespace quorlin
