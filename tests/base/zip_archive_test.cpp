/*
 * Checks the zip writer and the zip reader against each other and against archives built straight
 * through libzip. Each test works in a TestHome scratch folder: it writes an archive, opens it
 * with base::ZipReader, checks problem() first, then reads members through read_small,
 * extract_to_new_file, member_name_is_safe and member_path_under. write_raw_zip lets a test put
 * names and symbolic-link members into an archive that the program's own writer would not produce.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "base/files.h"
#include "base/zip_archive.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

namespace {

// An archive written by hand, so members can be what no careful writer would produce.
void write_raw_zip(const fs::path& target,
                   const std::vector<std::tuple<std::string, std::string, bool>>& members) {
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip reads an added buffer only when the archive is closed, and a zero last argument to
    // zip_source_buffer means it neither copies nor frees it, so each content must live in keep
    // until zip_close. The reserve stops keep from reallocating, which would move short strings
    // and leave earlier buffer pointers dangling.
    std::vector<std::string> keep;
    keep.reserve(members.size());
    for (const auto& [name, content, link] : members) {
        keep.push_back(content);
        zip_source_t* source =
            zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << name;
        // The upper 16 bits of Unix external attributes hold the file mode; S_IFLNK with 0777
        // marks the member as a symbolic link whose content, here the member's text, is the link
        // target.
        if (link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace

TEST(ZipArchive, WritesMembersInOrderAndReadsThemBack) {
    TestHome home;
    write_text(home.path() / "photo.png", std::string(5000, 'p'));
    const fs::path archive = home.path() / "out.zip";
    // Each member is a name, an optional file to copy from, and inline text used when there is no
    // file; the photo member comes from a 5000-byte file on disk.
    auto written =
        base::write_zip_archive(archive, {{"first.txt", std::nullopt, "one"},
                                          {"photos/photo.png", home.path() / "photo.png", ""},
                                          {"last.json", std::nullopt, "{}"}});
    ASSERT_TRUE(written.ok) << written.error;

    base::ZipReader reader(archive);
    ASSERT_EQ(reader.problem(), base::ZipProblem::none);
    ASSERT_EQ(reader.members().size(), 3u);
    EXPECT_EQ(reader.members()[0].name, "first.txt");
    EXPECT_EQ(reader.members()[1].name, "photos/photo.png");
    EXPECT_EQ(reader.members()[2].name, "last.json");
    EXPECT_EQ(reader.read_small(reader.members()[0], 100), "one");
    EXPECT_FALSE(reader.read_small(reader.members()[1], 100)) << "larger than asked for";

    const fs::path out = home.path() / "extracted.png";
    ASSERT_TRUE(reader.extract_to_new_file(reader.members()[1], out));
    EXPECT_TRUE(base::files_have_same_content(out, home.path() / "photo.png"));
    // The target already exists after the first extraction, so extracting another member to it
    // fails and the 5000-byte copy stays as it was.
    EXPECT_FALSE(reader.extract_to_new_file(reader.members()[0], out)) << "never over a file";
    EXPECT_EQ(base::read_file(out)->size(), 5000u);

    // Nor is an existing archive replaced: the new one takes the next numbered name.
    auto second = base::write_zip_archive(archive, {{"x", std::nullopt, "x"}});
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.path.filename(), archive.stem().string() + "_2.zip");
    EXPECT_EQ(base::ZipReader(archive).members().size(), 3u);
}

TEST(ZipArchive, MemberNamesAreNeverPathsAsTheyStand) {
    TestHome home;
    const fs::path archive = home.path() / "names.zip";
    write_raw_zip(archive, {{"photos/bag.png", "ok", false},
                            {"../x", "x", false},
                            {"/etc/x", "x", false},
                            {"photos/../../x", "x", false},
                            {"photos\\..\\x", "x", false},
                            {"photos/link.png", "/etc/passwd", true},
                            {"photos/", "", false}});
    base::ZipReader reader(archive);
    ASSERT_EQ(reader.problem(), base::ZipProblem::none);
    const fs::path root = home.path() / "root";
    fs::create_directories(root);
    std::map<std::string, bool> safe;
    for (const auto& member : reader.members()) {
        safe[member.name] = base::member_name_is_safe(member);
        // member_path_under yields a path exactly when the name passes member_name_is_safe, so the
        // two checks agree for every member of this archive.
        EXPECT_EQ(base::member_path_under(root, member).has_value(), safe[member.name])
            << member.name;
    }
    EXPECT_TRUE(safe["photos/bag.png"]);
    // A directory entry ending in a slash is accepted, while parent steps with either separator, a
    // leading slash and a link member are refused.
    EXPECT_TRUE(safe["photos/"]);
    for (const char* bad : {"../x", "/etc/x", "photos/../../x", "photos\\..\\x", "photos/link.png"})
        EXPECT_FALSE(safe[bad]) << bad;
    const auto* link = reader.find("photos/link.png");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->is_link);
    EXPECT_FALSE(reader.extract_to_new_file(*link, home.path() / "link-out"));
    EXPECT_FALSE(fs::exists(home.path() / "link-out"));
}

TEST(ZipArchive, CapsMembersAndUnpackedSize) {
    TestHome home;
    const fs::path many = home.path() / "many.zip";
    std::vector<std::tuple<std::string, std::string, bool>> members;
    for (int i = 0; i < 11; ++i) members.emplace_back("m" + std::to_string(i), "x", false);
    write_raw_zip(many, members);
    // Eleven members against a cap of ten fails while a cap of exactly eleven passes, so the limit
    // is inclusive.
    EXPECT_EQ(base::ZipReader(many, {.max_members = 10}).problem(),
              base::ZipProblem::too_many_members);
    EXPECT_EQ(base::ZipReader(many, {.max_members = 11}).problem(), base::ZipProblem::none);

    const fs::path big = home.path() / "big.zip";
    write_raw_zip(big, {{"a", std::string(600, 'a'), false}, {"b", std::string(600, 'b'), false}});
    // Two 600-byte members unpack to 1200 bytes, over the 1000-byte cap, even though each member
    // alone fits.
    base::ZipReader capped(big, {.max_members = 10, .max_unpacked_bytes = 1000});
    EXPECT_EQ(capped.problem(), base::ZipProblem::too_large);
    EXPECT_NE(capped.problem_message().find("more than"), std::string::npos);

    write_text(home.path() / "not.zip", "this is no archive");
    EXPECT_EQ(base::ZipReader(home.path() / "not.zip").problem(), base::ZipProblem::unreadable);
}
