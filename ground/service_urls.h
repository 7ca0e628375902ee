#pragma once
// The base URL of the maker's web service in use, and the addresses derived from it. They are
// process-wide values, set from the production base URL at load and recomputed from the settings
// before every request, so a change of environment takes effect on the next request.

#include <string>

namespace quorlin {

struct ServiceUrls {
    std::string base_url;
    std::string web_hub;             // /orvane
    std::string web_app_import;      // /orvane/app-import
    std::string grow_page;           // /orvane/grow
    std::string sync_page;           // /orvane/sync
    std::string submissions_page;    // /orvane/submissions
    std::string public_catalogue;    // /catalog
    std::string import_session_api;  // /api/orvane-link/import-session
    std::string update_manifest;     // /api/desktop/update-manifest
};

ServiceUrls service_urls();  // a consistent copy of the current values
std::string apply_orvane_web_base_url(const std::string& url);
std::string refresh_orvane_web_runtime_config();

}  // namespace quorlin
