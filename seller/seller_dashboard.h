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

void register_seller_dashboard_routes(web::Router& router);

}  // namespace quorlin
