#pragma once
// The one UTF-8 decoder of the program. Text comes from forms, collection files, packages and
// file names made elsewhere, so it is decoded strictly: overlong forms, surrogates, code points
// past U+10FFFF and cut-off sequences are ill-formed, and such a byte is taken alone. Each caller
// decides what an ill-formed byte stands for (dropped, U+FFFD, an escape of its own).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

struct Utf8Char {
    char32_t code_point;  // the character; for an ill-formed byte, the byte's own value
    std::uint8_t length;  // bytes taken: 1 to 4
    bool valid;           // false: a byte that starts no well-formed sequence, taken alone
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character that starts at `at` (which must be inside `text`).
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    // The allowed range of the second byte excludes overlong forms, surrogates and code points
    // past U+10FFFF, exactly as a strict decoder does.
    unsigned char low = 0x80, high = 0xBF;
    std::uint8_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {lead, 1, false};
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high) return {lead, 1, false};
    char32_t code_point = lead & (0xFF >> (length + 1));
    code_point = (code_point << 6) | (byte(1) & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {lead, 1, false};
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return {code_point, length, true};
}

}  // namespace base
