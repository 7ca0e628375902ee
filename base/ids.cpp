/*
 * Makes random identifiers and checks or normalises UUID text. random_uuid draws on libuuid and
 * random_hex on OpenSSL's generator, while canonical_uuid and is_hyphenated_uuid only inspect the
 * text they are given.
 */
#include "base/ids.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <cctype>
#include <stdexcept>

#include "base/text.h"

namespace base {

std::string random_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    // Room for the 36 characters of the hyphenated form plus the terminating NUL that
    // uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

std::optional<std::string> canonical_uuid(std::string_view text) {
    std::string hex = trim(text);
    hex = replace_all(hex, "urn:", "");
    hex = replace_all(hex, "uuid:", "");
    while (!hex.empty() && (hex.front() == '{')) hex.erase(hex.begin());
    while (!hex.empty() && (hex.back() == '}')) hex.pop_back();
    // Hyphens are dropped wherever they stand, so only the count of 32 hex digits decides; the
    // groups are then rebuilt as 8-4-4-4-12.
    hex = replace_all(hex, "-", "");
    if (hex.size() != 32) return std::nullopt;
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex = to_lower_ascii(hex);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    // Throws rather than returning fewer random bytes; 16 bytes give 32 digits.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("The system could not supply random bytes.");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The four hyphen positions of the 8-4-4-4-12 layout.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace base
