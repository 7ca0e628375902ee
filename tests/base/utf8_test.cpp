#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"

// Every decoder of the program reads text through decode_utf8, so a sequence a lenient decoder
// would accept (an overlong "/", a surrogate) can never turn into a character somewhere else.
TEST(Utf8, DecodesStrictlyAndTakesAnIllFormedByteAlone) {
    struct Case {
        const char* what;
        std::string text;
        char32_t code_point;
        unsigned length;
        bool valid;
    };
    const Case cases[] = {
        {"ASCII", "a", U'a', 1, true},
        {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
        {"three bytes", "\xE2\x9C\x93", U'\u2713', 3, true},
        {"four bytes", "\xF0\x9F\x8E\x92", U'\U0001F392', 4, true},
        {"overlong slash", "\xC0\xAF", 0xC0, 1, false},
        {"overlong three bytes", "\xE0\x80\xAF", 0xE0, 1, false},
        {"surrogate", "\xED\xA0\x80", 0xED, 1, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0xF4, 1, false},
        {"cut off", "\xE2\x9C", 0xE2, 1, false},
        {"bad continuation", "\xE2\x28\x93", 0xE2, 1, false},
        {"stray continuation", "\x80", 0x80, 1, false},
    };
    for (const Case& c : cases) {
        const base::Utf8Char decoded = base::decode_utf8(c.text, 0);
        EXPECT_EQ(decoded.code_point, c.code_point) << c.what;
        EXPECT_EQ(decoded.length, c.length) << c.what;
        EXPECT_EQ(decoded.valid, c.valid) << c.what;
    }
}

TEST(Utf8, LengthsPrefixesAndFileNamesAgreeWithTheDecoder) {
    // Two characters, then an ill-formed pair that counts as two, then one more.
    const std::string text = "\xC3\xA9\xE2\x9C\x93\xC0\xAFz";
    EXPECT_EQ(base::utf8_length(text), 5u);
    EXPECT_EQ(base::utf8_prefix(text, 2), "\xC3\xA9\xE2\x9C\x93");
    EXPECT_EQ(base::utf8_prefix(text, 1), "\xC3\xA9");
    EXPECT_EQ(base::utf8_prefix("\xE2\x9C", 1), "\xE2");
    // An overlong "/" is dropped, never read as a separator.
    EXPECT_EQ(base::safe_upload_name("a\xC0\xAF..\xC0\xAF"
                                     "b.png"),
              "a..b.png");
    EXPECT_EQ(base::safe_upload_name("Caf\xC3\xA9.jpg"), "Cafe.jpg");
}
