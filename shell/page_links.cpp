/*
 * Finds anchors in an HTML body whose own-site address no route serves, and strips their href so
 * the link text stays but leads nowhere. Anchors are found with a plain scan for "<a" plus a
 * blank, and each href must follow a blank. Every address to remove is recorded first, then the
 * body is rebuilt in one pass. Results of RouteIndex::serves decide which links go.
 */
#include "shell/page_links.h"

#include <string_view>
#include <vector>

namespace quorlin {

namespace {

// Put where the removed ` href="..."` stood, blank included, so the tag stays well formed.
constexpr std::string_view kHeldBack =
    " aria-disabled=\"true\" data-ql-later title=\"Coming in a later version\"";

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The start of the next anchor's opening tag from `from`, or npos.
size_t next_anchor(std::string_view body, size_t from) {
    for (size_t at = body.find('<', from); at != std::string_view::npos;
         at = body.find('<', at + 1)) {
        // A blank must follow the "a", so tags such as "<abbr" or "<area" never match. The `at +
        // 2` bound keeps `body[at + 2]` inside the body.
        if (at + 2 < body.size() && (body[at + 1] == 'a' || body[at + 1] == 'A') &&
            blank(body[at + 2]))
            return at;
    }
    return std::string_view::npos;
}

}  // namespace

bool hold_back_unserved_links(std::string& body, const RouteIndex& routes) {
    // Each held-back link's href attribute, as (start, length); the body is rebuilt once.
    std::vector<std::pair<size_t, size_t>> held;
    const std::string_view text = body;
    for (size_t tag = next_anchor(text, 0); tag != std::string_view::npos;
         tag = next_anchor(text, tag + 2)) {
        const size_t close = text.find('>', tag);
        // Without a closing '>' no later anchor can be complete either, so the scan stops.
        if (close == std::string_view::npos) break;
        const std::string_view attributes = text.substr(tag, close - tag);
        size_t href = attributes.find("href=\"");
        // Needs a blank before the match, so `data-href="` is skipped. `href - 1` is never
        // negative because `attributes` starts with "<a" and a blank.
        while (href != std::string_view::npos && !blank(attributes[href - 1]))
            href = attributes.find("href=\"", href + 1);
        if (href == std::string_view::npos) continue;
        const size_t value_start = href + 6;
        const size_t value_end = attributes.find('"', value_start);
        if (value_end == std::string_view::npos) continue;
        const std::string_view address = attributes.substr(value_start, value_end - value_start);
        // Only this program's own pages: other sites, fragments and "//host" are left alone.
        if (address.empty() || address[0] != '/' || address.starts_with("//")) continue;
        if (routes.serves(address)) continue;
        // The range runs from the blank before href to the closing quote. For `<a href="/x">`,
        // href is 3 and value_end is 11, so (2, 10) covers ` href="/x"`.
        held.emplace_back(tag + href - 1, value_end + 1 - (href - 1));
    }
    if (held.empty()) return false;
    std::string result;
    result.reserve(body.size() + held.size() * kHeldBack.size());
    size_t copied = 0;
    // Ranges were recorded in body order and never overlap, so one forward copy rebuilds the body.
    for (const auto& [at, length] : held) {
        result.append(body, copied, at - copied);
        result += kHeldBack;
        copied = at + length;
    }
    result.append(body, copied, std::string::npos);
    body = std::move(result);
    return true;
}

}  // namespace quorlin
