#pragma once
// The sales image routes of a Facebook sales list: a feed page previewed as PNG, and the list's
// images exported into output/facebook_exports and sent as a download.

#include "ground/web.h"

namespace quorlin {

void register_sales_images_routes(web::Router& router);

}  // namespace quorlin
