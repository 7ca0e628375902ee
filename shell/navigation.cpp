/*
 * Builds the global navigation drawer and the flash banner, and splices them, with a stylesheet
 * link and a script, into HTML responses. add_navigation is the entry point. It skips anything but
 * buffered HTML, renders the drawer from navigation_sections, and checks each link with
 * RouteIndex::serves, so pages with no route show as disabled labels. It then builds a flash from
 * query parameters and hands both to add_page_additions. That function scans the page once and
 * rebuilds the body with every insert in document order. RouteIndex keeps its lookups under a
 * mutex so concurrent requests can share one index.
 */
#include "shell/navigation.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "ground/flash.h"
#include "ground/identity.h"
#include "shell/page_links.h"

namespace quorlin {

namespace {

// Cuts at the first "?" or "#": "/collection?add=1" becomes "/collection", and an address with
// neither is kept whole.
std::string_view path_of(std::string_view address) {
    return address.substr(0, address.find_first_of("?#"));
}

// The drawer's own opening tag: finding it means the page already has a drawer. Attribute values
// a user typed are escaped (their quotes become &quot;), so no bag name can imitate it.
constexpr std::string_view kDrawerSignature = "<nav class=\"ql-global-nav";
// Recognising an existing banner keeps a page that already carries a flash message from getting a
// second one.
constexpr std::string_view kFlashSignature = "<div class=\"ql-flash";

constexpr const char* kStyleLink = "<link rel=\"stylesheet\" href=\"/static/navigation.css\">\n";
constexpr const char* kScript = "<script src=\"/static/navigation.js\"></script>\n";

// Only the text is folded to lower case, so prefix must already be lower case; at must not exceed
// text.size().
bool starts_with_ignoring_case(std::string_view text, size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A tag name ends at a blank, "/" or ">": "<body" is a body tag, "<bodyx" is not.
bool tag_ends(std::string_view text, size_t at) {
    // A position past the end counts as a tag end, so "<body" at the very end of the text still
    // matches.
    return at >= text.size() || text[at] == '>' || text[at] == '/' || text[at] == ' ' ||
           text[at] == '\t' || text[at] == '\n' || text[at] == '\r';
}

// Offsets are byte positions in the scanned body, and only the first occurrence of each is kept.
struct PageMarks {
    static constexpr size_t none = std::string_view::npos;
    bool has_html = false;
    bool has_drawer = false;
    bool has_flash = false;
    size_t head_close = none;  // at "</head>"
    size_t body_open = none;   // just after the first <body ...> tag
    size_t main_open = none;   // just after the first <main ...> tag
    size_t body_close = none;  // at the first "</body>"
};

// One walk from "<" to "<" finds everything the additions need.
PageMarks scan_page(std::string_view body) {
    // Each "<" is tried against the checks in order and the first match wins. A mark already found
    // skips its test, so later copies of that tag fall through to the drawer and flash signature
    // tests, which are case-sensitive.
    PageMarks marks;
    const char* begin = body.data();
    size_t at = 0;
    while (at < body.size()) {
        // memchr jumps straight to the next "<" instead of testing every byte.
        const void* found = std::memchr(begin + at, '<', body.size() - at);
        if (!found) break;
        at = static_cast<size_t>(static_cast<const char*>(found) - begin);
        if (!marks.has_html && starts_with_ignoring_case(body, at, "<html")) {
            marks.has_html = true;
        } else if (marks.head_close == PageMarks::none &&
                   starts_with_ignoring_case(body, at, "</head>")) {
            marks.head_close = at;
        } else if (marks.body_open == PageMarks::none &&
                   starts_with_ignoring_case(body, at, "<body") && tag_ends(body, at + 5)) {
            // body_open is the position just past the tag's ">", where content begins; an
            // unterminated tag leaves it unset.
            size_t end = body.find('>', at);
            if (end != std::string_view::npos) marks.body_open = end + 1;
        } else if (marks.main_open == PageMarks::none &&
                   starts_with_ignoring_case(body, at, "<main") && tag_ends(body, at + 5)) {
            size_t end = body.find('>', at);
            if (end != std::string_view::npos) marks.main_open = end + 1;
        } else if (marks.body_close == PageMarks::none &&
                   starts_with_ignoring_case(body, at, "</body>")) {
            marks.body_close = at;
        } else if (body.compare(at, kDrawerSignature.size(), kDrawerSignature) == 0) {
            marks.has_drawer = true;
        } else if (body.compare(at, kFlashSignature.size(), kFlashSignature) == 0) {
            marks.has_flash = true;
        }
        // Stepping past this "<" keeps memchr from finding it again; the loop ends when no "<"
        // remains.
        ++at;
    }
    return marks;
}

std::string escape(std::string_view text) {
    return base::html_escape(text);
}

// A non-empty extra_class must begin with a space, because it is appended straight after the base
// class. The label is escaped; kComingLater goes in as it is.
void append_later(std::string& out, const std::string& label, const char* extra_class) {
    out += "<span class=\"ql-nav-later";
    out += extra_class;
    out += "\" aria-disabled=\"true\">";
    out += escape(label);
    out += " <small>";
    out += kComingLater;
    out += "</small></span>";
}

// An entry is active when the path equals its own href or any child's href exactly. Active entries
// start expanded, through aria-expanded and the flyout lacking hidden.
void append_entry(std::string& out, const NavEntry& entry, std::string_view path,
                  const RouteIndex& routes) {
    const bool own_page = routes.serves(entry.href);
    const bool any_child = std::ranges::any_of(
        entry.children, [&](const NavLink& child) { return routes.serves(child.href); });
    const bool active =
        path == entry.href || std::ranges::any_of(entry.children, [&](const NavLink& child) {
            return path == child.href;
        });
    std::string classes = "ql-nav-entry";
    if (!entry.class_name.empty()) classes += " " + entry.class_name;
    if (!entry.children.empty()) classes += " has-children";
    if (active) classes += " is-active";
    out += "<li class=\"" + classes + "\">";
    // With neither its own page nor any served child, the whole entry collapses to one disabled
    // label, with no row or flyout.
    if (!own_page && !any_child) {
        append_later(out, entry.label, "");
        out += "</li>";
        return;
    }
    out += "<div class=\"ql-nav-row\">";
    if (own_page) {
        out += "<a class=\"ql-nav-link\" href=\"" + escape(entry.href) + "\"";
        if (path == entry.href) out += " aria-current=\"page\"";
        out += ">" + escape(entry.label) + "</a>";
    } else {
        out += "<span class=\"ql-nav-link ql-nav-heading\">" + escape(entry.label) + "</span>";
    }
    if (!entry.children.empty()) {
        out +=
            "<button type=\"button\" class=\"ql-nav-expand\" data-ql-nav-expand aria-expanded=\"";
        out += active ? "true" : "false";
        out += "\" aria-label=\"Show the pages of " + escape(entry.label) + "\">›</button>";
    }
    out += "</div>";
    if (!entry.children.empty()) {
        out += "<div class=\"ql-nav-flyout\"";
        if (!active) out += " hidden";
        out += "><p class=\"ql-nav-flyout-title\">" + escape(entry.label) + "</p><ul>";
        for (const NavLink& child : entry.children) {
            out += "<li>";
            // Each child is checked on its own, so one flyout can mix links with disabled labels.
            if (routes.serves(child.href)) {
                out += "<a href=\"" + escape(child.href) + "\"";
                if (path == child.href) out += " class=\"is-active\" aria-current=\"page\"";
                out += ">" + escape(child.label) + "</a>";
            } else {
                append_later(out, child.label, " ql-nav-child");
            }
            out += "</li>";
        }
        out += "</ul></div>";
    }
    out += "</li>";
}

std::string query_value(const web::Request& request, const char* key) {
    return request.has_param(key) ? request.get_param_value(key) : std::string();
}

}  // namespace

// Caches both yes and no answers, keyed by the path without its query, so "/collection" and
// "/collection?add=1" share one entry. Past 512 entries, answers are still correct but each one
// asks the router again. The lock is held through that router query.
bool RouteIndex::serves(std::string_view address) const {
    std::string_view path = path_of(address);
    std::lock_guard lock(mutex_);
    if (auto known = known_.find(path); known != known_.end()) return known->second;
    bool served = router_.serves_get(std::string(path));
    // Pages link to each bag by its own address; those are not worth keeping.
    if (known_.size() < 512) known_.emplace(std::string(path), served);
    return served;
}

// Built once, on the first call, as a function-local static. Some hrefs repeat across entries
// ("/orvane-sync-review", "/analytics"), so several links can be marked active at once.
const std::vector<NavSection>& navigation_sections() {
    static const std::vector<NavSection> sections = {
        {"Workspaces",
         {{"/", "Dashboard", "ql-nav-brand", {}},
          {"/hoard",
           "Orvane Hoard",
           "",
           {{"/collection", "Active Collection"},
            {"/collection?add=1", "Add Bag"},
            {"/add-from-online-catalog", "Add from Orvane Web"},
            {"/wishlist", "Wishlist"},
            {"/collections", "Collection Manager"},
            {"/collection-integrity", "Collection Integrity"},
            {"/analytics", "Collection Analytics"}}},
          {"/orvane-sync-review",
           "Orvane Sync",
           "",
           {{"/orvane-sync-review", "Review Changes"},
            {"/phone-sync", "Orvane Sync Devices"},
            {"/orvane-sync-review", "Publish Collection"}}},
          {"/orvane-link",
           "Orvane Web",
           "",
           {{"/orvane-link", "Orvane Web Dashboard"},
            {"/add-from-online-catalog", "Orvane Web Gateway"},
            {"/public-master-catalog", "Public Master Catalog"},
            {"/orvane-web-online", "Orvane Web Website"}}},
          {"/orvane-merchant",
           "Orvane Merchant",
           "",
           {{"/seller-tools", "Seller Dashboard"},
            {"/seller-tools/pull-checklist", "Pull Checklist"},
            {"/seller-tools/show-archive", "Show Archive"},
            {"/seller-tools/facebook-sales", "Facebook Sales"}}},
          {"/analytics-hub",
           "Reports",
           "",
           {{"/analytics", "Collection Analytics"}, {"/analytics-hub", "Reports Hub"}}},
          {"/tools-hub",
           "Maintenance",
           "",
           {{"/tools-hub", "Maintenance Hub"},
            {"/update-center", "Update Center"},
            {"/help-hub", "Help Center"}}}}},
        {"Orvane Web",
         {{"/public-master-catalog", "Public Master Catalog", "ql-nav-public", {}},
          {"/orvane-web-online", "Orvane Web Website", "ql-nav-web", {}}}},
        {"Administration",
         {{"/orvane-admin", "Orvane Admin", "ql-nav-admin", {}},
          {"/owner-portal", "Owner Portal", "ql-nav-owner", {}}}},
    };
    return sections;
}

std::string drawer_markup(std::string_view path, const RouteIndex& routes) {
    std::string out;
    // The reserve roughly covers a full drawer, so the many appends below rarely reallocate.
    out.reserve(6000);
    out +=
        "<button type=\"button\" class=\"ql-edge-nav-toggle\" data-ql-edge-nav-toggle "
        "aria-label=\"Open Quorlin navigation\" aria-expanded=\"false\" "
        "aria-controls=\"ql-edge-nav\"><img src=\"/static/Quorlin_Icon.svg\" alt=\"\" width=\"26\" "
        "height=\"26\"><span class=\"ql-edge-nav-toggle-label\">Menu</span></button>\n"
        "<div class=\"ql-edge-nav-backdrop\" data-ql-edge-nav-backdrop hidden></div>\n";
    // The drawer's nav tag begins with the signature, so scan_page recognises a page that already
    // has one and does not add a second.
    out += kDrawerSignature;
    out +=
        " ql-edge-nav\" id=\"ql-edge-nav\" data-ql-edge-nav aria-hidden=\"true\" "
        "aria-label=\"Quorlin navigation\">"
        "<div class=\"ql-edge-nav-head\"><img src=\"/static/quorlin_logo.svg\" alt=\"Quorlin\" "
        "width=\"150\" height=\"40\"><button type=\"button\" class=\"ql-edge-nav-close\" "
        "data-ql-edge-nav-close aria-label=\"Close navigation\">×</button></div>"
        "<div class=\"ql-edge-nav-body\">";
    for (const NavSection& section : navigation_sections()) {
        out += "<section class=\"ql-nav-section\"><h2>" + escape(section.title) + "</h2><ul>";
        for (const NavEntry& entry : section.entries) append_entry(out, entry, path, routes);
        out += "</ul></section>";
    }
    out += "</div><p class=\"ql-edge-nav-foot\">" + escape(APP_DISPLAY_NAME) + " " +
           escape(APP_VERSION) + "</p></nav>\n";
    return out;
}

// No "flash" parameter, or a flag sentence_for does not resolve, means no message. Each extra
// value the sentence asks for under key k is read from the parameter "flash_k".
std::optional<FlashMessage> flash_for(const web::Request& request) {
    const std::string flag = query_value(request, "flash");
    if (flag.empty()) return std::nullopt;
    auto sentence = flash::sentence_for(flag, [&](const char* key) {
        return query_value(request, ("flash_" + std::string(key)).c_str());
    });
    if (!sentence) return std::nullopt;
    return FlashMessage{std::move(sentence->text), std::move(sentence->tone),
                        std::move(sentence->bag_id)};
}

std::string flash_markup(const FlashMessage& message) {
    std::string out(kFlashSignature);
    out += " message " + message.tone + "\" role=\"status\" data-ql-flash";
    if (!message.bag_id.empty()) out += " data-ql-flash-bag=\"" + escape(message.bag_id) + "\"";
    out += "><span>" + escape(message.text) +
           "</span><button type=\"button\" class=\"ql-flash-close\" data-ql-flash-close "
           "aria-label=\"Dismiss this message\">×</button></div>\n";
    return out;
}

bool add_page_additions(std::string& body, std::string_view path, const std::string& drawer,
                        const std::string& flash) {
    const PageMarks marks = scan_page(body);
    // Pages with no "<html" tag, such as fragments, are left alone. Both additions need a body
    // tag, and "/" and "/ui-components" never get the drawer. False means nothing was added.
    if (!marks.has_html) return false;
    const bool with_drawer = !drawer.empty() && !marks.has_drawer && path != "/" &&
                             path != "/ui-components" && marks.body_open != PageMarks::none;
    const bool with_flash =
        !flash.empty() && !marks.has_flash && marks.body_open != PageMarks::none;
    if (!with_drawer && !with_flash) return false;

    // Each addition, at the place it goes; places come in document order.
    std::vector<std::pair<size_t, std::string>> inserts;
    if (with_drawer) {
        // The stylesheet goes just before "</head>" when the head closes before the body opens;
        // otherwise it goes at the start of the body.
        if (marks.head_close != PageMarks::none && marks.head_close < marks.body_open)
            inserts.emplace_back(marks.head_close, kStyleLink);
        else
            inserts.emplace_back(marks.body_open, kStyleLink);
        inserts.emplace_back(marks.body_open, drawer);
    }
    if (with_flash) {
        // The flash goes just inside "<main" when that tag is within the body, otherwise straight
        // after the body tag.
        size_t at = marks.main_open != PageMarks::none && marks.main_open > marks.body_open
                        ? marks.main_open
                        : marks.body_open;
        inserts.emplace_back(at, flash);
    }
    // The script opens the drawer and lets the flash message go; without a closing body tag it
    // goes at the very end, where a browser runs it all the same.
    inserts.emplace_back(marks.body_close != PageMarks::none && marks.body_close > marks.body_open
                             ? marks.body_close
                             : body.size(),
                         kScript);
    // The stable sort keeps the push order among equal offsets: stylesheet, drawer, flash, script.
    // For example, head_close 80, body_open 120, body_close 900 with no main gives 80 stylesheet,
    // 120 drawer, 120 flash, 900 script.
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    size_t extra = 0;
    for (const auto& insert : inserts) extra += insert.second.size();
    std::string result;
    result.reserve(body.size() + extra);
    size_t copied = 0;
    // All offsets refer to the original body and ascend, so at - copied is never negative and
    // earlier inserts do not shift later ones.
    for (const auto& [at, text] : inserts) {
        result.append(body, copied, at - copied);
        result += text;
        copied = at;
    }
    // Copies whatever follows the last offset, up to the end of the body.
    result.append(body, copied, std::string::npos);
    body = std::move(result);
    return true;
}

void add_navigation(const web::Request& request, web::Response& response,
                    const RouteIndex& routes) {
    // Streamed responses and empty bodies pass through untouched. The type is lower-cased so
    // "Text/HTML; charset=utf-8" still matches.
    if (response.body.empty() || response.content_provider_) return;
    const std::string type = base::to_lower_ascii(response.get_header_value("Content-Type"));
    if (type.find("text/html") == std::string::npos) return;
    const std::string_view path = request.path;
    const bool standalone = path == "/" || path == "/ui-components";
    // Standalone pages skip building the drawer at all; add_page_additions would refuse it for
    // these paths anyway.
    const std::string drawer = standalone ? std::string() : drawer_markup(path, routes);
    const auto message = flash_for(request);
    const std::string flash = message ? flash_markup(*message) : std::string();
    // This runs before add_page_additions, so the scan sees the changed body. Its result counts as
    // a change, so Content-Length is dropped even when nothing else was added.
    const bool held_back = hold_back_unserved_links(response.body, routes);
    if (!add_page_additions(response.body, path, drawer, flash) && !held_back) return;
    // The HTTP library writes the length of the body it sends; a length set earlier would now be
    // wrong (and a second one breaks the answer), so none is left here.
    response.headers.erase("Content-Length");
}

}  // namespace quorlin
