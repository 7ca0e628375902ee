/*
 * Checks that uploaded file names are cut down to plain characters, that a new file never
 * overwrites an existing one, and that JSON embedded in a script element cannot close it.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

// The expectations show path parts and dots at the ends dropped, accents removed, letters with no
// plain form dropped, whitespace runs turned into one underscore, and leading underscores trimmed.
// The result may be empty.
TEST(SafeUploadName, KeepsOnlyPlainFileNameCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"My Photo.JPG", "My_Photo.JPG"},
        {"../../etc/passwd", "etc_passwd"},
        {"..\\..\\windows\\win.ini", "windows_win.ini"},
        {"  spaced   out .png ", "spaced_out_.png"},
        {"Crème Brûlée.png", "Creme_Brulee.png"},
        {"Æsir Øre ß.png", "sir_re_.png"},
        {"Ĳssel.jpg", "IJssel.jpg"},
        {"ＦＵＬＬ.png", "FULL.png"},
        {"★★★", ""},
        {"...hidden...", "hidden"},
        {"__init__.py", "init__.py"},
        {"a<b>c|d?.jpg", "abcd.jpg"},
        {"tab\there.jpg", "tab_here.jpg"},
    };
    for (auto [given, expected] : cases)
        EXPECT_EQ(base::safe_upload_name(given), expected) << given;
    // The explicit length of 12 keeps the embedded NUL inside the string; a bare character pointer
    // would end at it.
    EXPECT_EQ(base::safe_upload_name(std::string("nul\0byte.jpg", 12)), "nulbyte.jpg");
}

TEST(WriteNewFile, NeverReplacesAFile) {
    TestHome home;
    const fs::path wanted = home.path() / "photos" / "Bag.png";
    write_text(wanted, "first");
    // The taken name gets _2 added before the extension, then _3, while the existing file keeps
    // its content.
    auto second = base::write_new_file(wanted, "second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "Bag_2.png");
    auto third = base::write_new_file(wanted, "third");
    EXPECT_EQ(third->filename(), "Bag_3.png");
    EXPECT_EQ(base::read_file(wanted), "first");
    EXPECT_EQ(base::read_file(*second), "second");
    // A missing parent folder gives an empty result rather than a written file.
    EXPECT_FALSE(base::write_new_file(home.path() / "missing-folder" / "x.png", "x"));
}

TEST(JsonForScript, CannotCloseTheScriptElement) {
    EXPECT_EQ(base::json_for_script(R"({"a":"</script><!--&"})"),
              R"({"a":"\u003c/script\u003e\u003c!--\u0026"})");
}
