#pragma once
// The online catalogue's pages: search, preview, and adding a record to the active collection.

#include "ground/web.h"

namespace quorlin {

void register_online_catalogue_routes(web::Router& router);

}  // namespace quorlin
