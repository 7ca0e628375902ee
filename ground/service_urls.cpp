/*
 * Holds one process-wide ServiceUrls, built from the production base on first use and replaced
 * whole under urls_lock whenever a base URL is applied. Readers take a copy under the same lock,
 * so each caller sees all nine addresses derived from one base, never a mix of two.
 */
#include "ground/service_urls.h"

#include <mutex>

#include "ground/settings.h"

namespace quorlin {

namespace {

std::mutex urls_lock;

ServiceUrls derive(const std::string& base) {
    return {base,
            base + "/orvane",
            base + "/orvane/app-import",
            base + "/orvane/grow",
            base + "/orvane/sync",
            base + "/orvane/submissions",
            base + "/catalog",
            base + "/api/orvane-link/import-session",
            base + "/api/desktop/update-manifest"};
}

// Set from the production base URL at load, before any request refreshes it.
ServiceUrls& current_urls() {
    static ServiceUrls urls = derive(production_base_url());
    return urls;
}

}  // namespace

ServiceUrls service_urls() {
    std::lock_guard guard(urls_lock);
    return current_urls();
}

std::string apply_orvane_web_base_url(const std::string& url) {
    // The URL is normalised before the lock is taken; an empty or non-http(s) URL falls back to
    // the production base, and the normalised base is returned to the caller.
    std::string base = normalize_orvane_web_base_url(url);
    std::lock_guard guard(urls_lock);
    current_urls() = derive(base);
    return base;
}

std::string refresh_orvane_web_runtime_config() {
    return apply_orvane_web_base_url(get_selected_orvane_web_base_url());
}

}  // namespace quorlin
