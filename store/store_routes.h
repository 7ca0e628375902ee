#pragma once
// The collection store's routes: manual backup and manual restore of the active collection.

#include "ground/web.h"
#include "store/outcome.h"

namespace quorlin {

void register_store_routes(web::Router& router);

using base::status_for;

}  // namespace quorlin
