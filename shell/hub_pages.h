#pragma once
// The hub, help and information pages, the welcome actions and the older addresses kept working.

#include <memory>

#include "ground/web.h"
#include "shell/navigation.h"

namespace quorlin {

void register_hub_routes(web::Router& router, std::shared_ptr<const RouteIndex> routes);

}  // namespace quorlin
