/*
 * Byte-level text helpers: trimming, ASCII case changes, splitting, joining and replacing,
 * whole-number parsing, escaping for HTML, for JSON inside a script element and for URLs, and
 * counting or cutting UTF-8 by code point. No function keeps state between calls; only
 * append_script_json_string writes into a string the caller passes. The UTF-8 helpers step through
 * text with decode_utf8, which takes an ill-formed byte alone, so every step advances at least one
 * byte.
 */
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/utf8.h"

namespace base {

namespace {
// The six blanks that isspace recognises in the C locale, tested directly so the result never
// depends on the locale or on the sign of char.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

// Every separator makes a cut, so "a,,b" gives "a", "", "b", a trailing separator adds a final
// empty part, and an empty text gives one empty part; the result always holds at least one part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Searching resumes after the inserted text, so a replacement that itself contains `from`
        // (a to aa) is not replaced again and the loop ends.
        at += to.size();
    }
    return text;
}

std::optional<long long> parse_whole_number(std::string_view text) {
    std::string trimmed = trim(text);
    std::string_view digits = trimmed;
    // from_chars accepts a leading minus but not a plus, so the plus is dropped here: " +12 "
    // gives 12.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

bool closes_markup(char c) {
    return c == '<' || c == '>' || c == '&';
}

}  // namespace

std::string json_for_script(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + json_text.size() / 16);
    // Only the three markup bytes change; quotes, back-slashes and everything else are copied,
    // which keeps valid JSON valid because these bytes can only occur inside strings, where the
    // escape reads back as the same character.
    for (char c : json_text) {
        if (closes_markup(c))
            append_unicode_escape(out, static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

void append_script_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || closes_markup(static_cast<char>(c))) {
                append_unicode_escape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        // A valid multi-byte character is copied as its own bytes; an ill-formed byte has length
        // 1, so it is replaced by the three bytes of U+FFFD and scanning resumes at the very next
        // byte.
        const Utf8Char character = decode_utf8(text, at);
        if (character.valid)
            out.append(text.substr(at, character.length));
        else
            out += "\xEF\xBF\xBD";  // U+FFFD
        at += character.length;
    }
    out += '"';
}

size_t utf8_length(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) ++count;
    return count;
}

std::string utf8_prefix(std::string_view text, size_t count) {
    size_t at = 0;
    // Stops only after whole characters, so a multi-byte character is never cut in half; a count
    // beyond the text's length gives the whole text.
    for (size_t seen = 0; seen < count && at < text.size(); ++seen)
        at += decode_utf8(text, at).length;
    return std::string(text.substr(0, at));
}

}  // namespace base

namespace base {
std::string url_encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Every other byte, each byte of a multi-byte character included, becomes % and two
            // uppercase hex digits: a space becomes %20.
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}
}  // namespace base
