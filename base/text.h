#pragma once
// Small text helpers shared by every folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::vector<std::string> split(std::string_view text, char separator);
// The texts one after another with `separator` between them.
std::string join(const std::vector<std::string>& texts, std::string_view separator);
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Reads a whole decimal integer (optional sign, blanks around allowed); nothing for anything else.
std::optional<long long> parse_whole_number(std::string_view text);

// Escapes text for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

// JSON embedded in a page, in an HTML <script type="application/json"> element, goes through
// these two and nothing else, so no text in it can close the element.
// JSON text (as a JSON library wrote it) with "<", ">" and "&" written as \u003c, \u003e and
// \u0026.
std::string json_for_script(std::string_view json_text);
// Appends `text` as a JSON string for such an element: quotes, back-slashes and control
// characters escaped, "<", ">" and "&" as above, and bytes that are no UTF-8 replaced by U+FFFD
// (collection files come from anywhere).
void append_script_json_string(std::string& out, std::string_view text);

// Number of Unicode code points in UTF-8 text (a stray byte counts as one).
size_t utf8_length(std::string_view text);
// The first `count` code points of UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t count);

}  // namespace base

namespace base {
// Percent-encodes text for a URL query value or path segment (RFC 3986 unreserved kept).
std::string url_encode(std::string_view text);
}  // namespace base
