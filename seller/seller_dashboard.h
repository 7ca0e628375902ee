#pragma once
// The seller's overview pages: the dashboard that opens the seller tools, show tracking, show
// analytics, the archive of finished shows and the activity page with its restore points.

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ground/web.h"
#include "store/collections.h"

namespace quorlin {

nlohmann::json seller_dashboard_view(SQLite::Database& db, const std::string& collection_name);
nlohmann::json show_tracking_view(SQLite::Database& db, const std::string& collection_name);
nlohmann::json show_analytics_view(SQLite::Database& db, const std::string& collection_name);
nlohmann::json show_archive_view(SQLite::Database& db, const std::string& collection_name);
nlohmann::json seller_activity_view(const Collection& collection);

// Open Facebook sales lists (status none of "completed", "closed", "archived" in any case),
// newest created first, with their item count and total price.
nlohmann::json open_facebook_lists(SQLite::Database& db);

void register_seller_dashboard_routes(web::Router& router);

}  // namespace quorlin
