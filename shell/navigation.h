#pragma once
// The navigation drawer every HTML page gets, and the flash message an action leaves for the
// next page. Both are added by the first after-hook, in one pass over the answer's body.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/web.h"

namespace quorlin {

// Which addresses this build serves. The drawer and the hub pages ask it so that a feature that
// is not built yet shows as "coming in a later version" instead of a link that fails. Answers
// are kept: the routes never change once the server is built.
class RouteIndex {
  public:
    explicit RouteIndex(const web::Router& router) : router_(router) {}
    // `address` may carry a query or a fragment; only its path counts.
    bool serves(std::string_view address) const;

  private:
    const web::Router& router_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, bool, std::less<>> known_;
};

inline constexpr const char* kComingLater = "coming in a later version";

struct NavLink {
    std::string href;
    std::string label;
};

struct NavEntry {
    std::string href;
    std::string label;
    std::string class_name;
    std::vector<NavLink> children;
};

struct NavSection {
    std::string title;
    std::vector<NavEntry> entries;
};

const std::vector<NavSection>& navigation_sections();

// The drawer's markup for a request to `path` (no query): entries marked active, pages this
// build does not serve shown as coming later.
std::string drawer_markup(std::string_view path, const RouteIndex& routes);

// The sentence the flash flag of a request stands for (as its subsystem registered it), with the
// bag ID it concerns (the collection page scrolls to that card); nullopt when the request carries
// no registered flag.
struct FlashMessage {
    std::string text;
    std::string tone;  // success, info or error
    std::string bag_id;
};
std::optional<FlashMessage> flash_for(const web::Request& request);
std::string flash_markup(const FlashMessage& message);

// Adds the drawer (unless the page has one, has no <html, or `path` is a page that stands
// alone) and the flash message to an HTML body, in one pass. False when nothing changed.
bool add_page_additions(std::string& body, std::string_view path, const std::string& drawer,
                        const std::string& flash);

// The after-hook: HTML answers only; any failure leaves the answer as it was.
void add_navigation(const web::Request& request, web::Response& response, const RouteIndex& routes);

}  // namespace quorlin
