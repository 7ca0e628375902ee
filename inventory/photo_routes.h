#pragma once
// The photos folder as the browser sees it: image files under /photos/, the personal photo
// actions of the edit page (delete one, choose the display photo) and the missing image report.

#include <nlohmann/json.hpp>

#include "inventory/health_check.h"
#include "ground/web.h"

namespace quorlin {

void register_photo_routes(web::Router& router);

// The view record of the missing image report (without the active collection's name).
nlohmann::json missing_images_page_view(const CollectionHealthReport& report);

}  // namespace quorlin
