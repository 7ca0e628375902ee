#pragma once
// The routes of the seller tools: shows and their items, bottom bags and show templates.

#include "ground/web.h"

namespace quorlin {

void register_seller_routes(web::Router& router);
// The show downloads and the pull checklist page; register_seller_routes calls it.
void register_show_export_routes(web::Router& router);

}  // namespace quorlin
