#pragma once
// The routes of the Facebook sales lists: the lists page, a list's page, its banner, and every
// action on a list and its items.

#include "ground/web.h"

namespace quorlin {

void register_facebook_sales_routes(web::Router& router);

}  // namespace quorlin
