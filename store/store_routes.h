#pragma once
// The collection store's routes: manual backup and manual restore of the active collection.

#include "ground/web.h"

namespace quorlin {

void register_store_routes(web::Router& router);

}  // namespace quorlin
