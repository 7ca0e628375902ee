#pragma once
// The view records of the seller pages: the show builder, bottom bags, and templates.

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ground/web.h"
#include "inventory/bags.h"
#include "seller/shows.h"

namespace quorlin {

// The show builder's view; the bags it can still take go separately (available_bags_for_script).
nlohmann::json show_builder_view(SQLite::Database& db, const Show& show,
                                 const std::string& collection_name);
// The bags offered to a show as {"fields": [...], "rows": [[...], ...]}, safe inside a
// <script type="application/json"> element.
std::string available_bags_for_script(const std::vector<Bag>& bags);

nlohmann::json bottom_bags_view(SQLite::Database& db, const std::string& collection_name);
nlohmann::json show_templates_view(SQLite::Database& db, const std::string& collection_name);

std::string show_path(long long show_id);
// The show's stored fields as a page receives them under `show`.
nlohmann::json show_fields(const Show& show);

}  // namespace quorlin
