#pragma once
// The catalogue's pages: the landing page with search and browse, the statistics, the images,
// the community notice and the form that adds an entry to the active collection.

#include "ground/web.h"

namespace quorlin {

void register_catalogue_routes(web::Router& router);

}  // namespace quorlin
