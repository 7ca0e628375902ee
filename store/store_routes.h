#pragma once
// The collection store's routes: manual backup and manual restore of the active collection.

#include "ground/web.h"
#include "store/outcome.h"

namespace quorlin {

void register_store_routes(web::Router& router);

// The status a page answers for a failure of the store: 404 not found, 400 refused, 422 damaged
// input, 500 a failed attempt.
int status_for(Failure failure);

}  // namespace quorlin
