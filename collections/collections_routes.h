#pragma once
// The collections manager's pages and actions: list, create, open, rename, delete, notes and
// cover, export and import of collection files and shareable packages.

#include "ground/web.h"

namespace quorlin {

void register_collections_routes(web::Router& router);

}  // namespace quorlin
