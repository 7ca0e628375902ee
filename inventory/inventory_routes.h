#pragma once
// The inventory's pages and actions: the collection and sold lists, adding, editing and deleting
// bags, the wishlist, and the photos folder the cards' images come from.

#include "ground/web.h"

namespace quorlin {

void register_inventory_routes(web::Router& router);

}  // namespace quorlin
