#pragma once
// The catalogue's pages: the landing page with search and browse, the statistics, the images,
// the community notice and the form that adds an entry to the active collection.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "ground/web.h"

namespace quorlin {

void register_catalogue_routes(web::Router& router);

// Whether this build answers a GET of an address (its path only).
using ServesPage = std::function<bool(const std::string& path)>;

// The landing page's row of links, and the no-match panel's "Contribute New Bag" address for the
// query `q` (blank when that page is not served): a link only where its page answers.
nlohmann::json catalog_links_view(const std::string& q, const ServesPage& serves);

}  // namespace quorlin
