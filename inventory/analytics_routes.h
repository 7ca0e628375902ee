#pragma once
// The collection's figures as pages: the analytics page with its charts and bag lists, and the
// collection health check.

#include <nlohmann/json.hpp>

#include "inventory/health_check.h"
#include "ground/web.h"

namespace quorlin {

void register_analytics_routes(web::Router& router);

// The view record of the health check page (without the active collection's name).
nlohmann::json health_check_page_view(const CollectionHealthReport& report);

}  // namespace quorlin
