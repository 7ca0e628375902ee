#pragma once
// The collection store's routes: manual backup and manual restore of the active collection, and
// the collections manager (store/collections_routes.h).

#include "shell/web.h"

namespace quorlin {

void register_store_routes(web::Router& router);

}  // namespace quorlin
