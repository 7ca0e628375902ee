#pragma once
// The collections manager's pages and actions: list, create, open, rename, delete, notes and
// cover, export and import of collection files and shareable packages.

#include "ground/web.h"
#include "store/outcome.h"

namespace quorlin {

void register_collections_routes(web::Router& router);

// The status a page answers for a failure of the store: 404 not found, 400 refused, 422 damaged
// input, 500 a failed attempt.
int status_for(Failure failure);

}  // namespace quorlin
