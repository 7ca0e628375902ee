/*
 * Checks the file helpers together with copying and restoring databases: resolving a relative path
 * so it stays under a root, choosing a free numbered name, moving without replacing, whole-file
 * atomic writes, copying and restoring SQLite files, and comparing file bytes. Each test works in
 * its own TestHome folder and checks what is left on disk as well as the results returned.
 */
#include <gtest/gtest.h>

#include "base/database.h"
#include "base/files.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

TEST(ResolveUnderRoot, RefusesEveryWayOut) {
    TestHome home;
    const fs::path root = home.path() / "photos";
    write_text(root / "a" / "bag.jpg", "x");
    write_text(home.path() / "secret.txt", "secret");
    // out links back to the home folder, so out/secret.txt contains no .. and yet leads outside
    // the root.
    fs::create_directory_symlink(home.path(), root / "out");

    struct Case {
        std::string relative;
        bool allowed;
    };
    // A missing file is still allowed, so the target need not exist. Backslash separators, an
    // embedded NUL, an absolute path, an empty path, and . or .. on their own are all refused.
    const Case cases[] = {
        {"a/bag.jpg", true},
        {"missing.jpg", true},
        {"./a/bag.jpg", true},
        {"../secret.txt", false},
        {"a/../../secret.txt", false},
        {"/etc/passwd", false},
        {"a\\..\\..\\secret.txt", false},
        {std::string("a\0b", 3), false},
        {"", false},
        {"out/secret.txt", false},
        {"..", false},
        {".", false},
    };
    for (const Case& c : cases) {
        auto resolved = base::resolve_under_root(root, c.relative);
        EXPECT_EQ(resolved.has_value(), c.allowed) << c.relative;
        if (resolved) {
            // rfind starting at 0 is a prefix test: every allowed result must begin with the
            // root's own path string.
            EXPECT_EQ(resolved->string().rfind(root.string(), 0), 0u);
        }
    }
}

TEST(PlaceAtFreeName, AddsANumberBeforeTheExtensionAndNeverReplaces) {
    TestHome home;
    const fs::path wanted = home.path() / "c_backup_2026-01-01_10-00-00.lfi";
    // Writes the content to a new temporary beside the wanted file, places it, and returns the
    // path it took.
    auto place = [&](const std::string& content) {
        const fs::path temporary = base::temporary_sibling(wanted);
        write_text(temporary, content);
        return base::place_at_free_name(temporary, wanted);
    };
    // The first placement takes the wanted name. Later ones get _2, then _3, inserted before .lfi,
    // and the first file still holds 1.
    EXPECT_EQ(place("1"), wanted);
    EXPECT_EQ(place("2")->filename(), "c_backup_2026-01-01_10-00-00_2.lfi");
    EXPECT_EQ(place("3")->filename(), "c_backup_2026-01-01_10-00-00_3.lfi");
    EXPECT_EQ(base::read_file(wanted), "1");
    // Number 1 leaves the name bare and any higher number appends _n, matching the placements
    // above.
    EXPECT_EQ(base::numbered_name("Shop", 1), "Shop");
    EXPECT_EQ(base::numbered_name("Shop", 4), "Shop_4");

    // An identical file under a numbered name may be taken as the place instead.
    const fs::path temporary = base::temporary_sibling(wanted);
    write_text(temporary, "2");
    // The predicate accepts an existing file whose content is 2, so the _2 file is returned as the
    // place and the temporary is removed rather than placed under a new number.
    auto same = base::place_at_free_name(temporary, wanted, [](const fs::path& existing) {
        return base::read_file(existing) == "2";
    });
    EXPECT_EQ(same->filename(), "c_backup_2026-01-01_10-00-00_2.lfi");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(MoveWithoutReplacing, RefusesATakenName) {
    TestHome home;
    write_text(home.path() / "a", "a");
    write_text(home.path() / "b", "b");
    // A refused move changes neither file: b still holds b, and a can then move to the unused name
    // c.
    EXPECT_FALSE(base::move_without_replacing(home.path() / "a", home.path() / "b"));
    EXPECT_EQ(base::read_file(home.path() / "b"), "b");
    EXPECT_TRUE(base::move_without_replacing(home.path() / "a", home.path() / "c"));
    EXPECT_EQ(base::read_file(home.path() / "c"), "a");
}

TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
    TestHome home;
    const fs::path file = home.path() / "state.json";
    // This is an ASSERT because the checks that follow rely on the file existing and holding the
    // newer content.
    ASSERT_TRUE(base::write_file_atomically(file, "old"));
    ASSERT_TRUE(base::write_file_atomically(file, "new"));
    EXPECT_EQ(base::read_file(file), "new");
    // A folder that does not exist: the write fails and says so.
    EXPECT_FALSE(base::write_file_atomically(home.path() / "missing" / "x.json", "data"));
    // No temporary file is left behind.
    int entries = 0;
    // Only state.json may remain, so neither successful write left a temporary beside it.
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(home.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(CopyDatabaseFile, CopiesThroughSqliteAndNeverReplacesAFile) {
    TestHome home;
    const fs::path source = home.path() / "c.lfi";
    {
        SQLite::Database db = base::open_database(source);
        db.exec("CREATE TABLE bags (bag_id TEXT); INSERT INTO bags VALUES ('LF-0001')");
    }
    // The source is dated 48 hours back, so a matching time on the copy shows that its
    // modification time was carried over and not set to now.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(source, old_time);

    // A reader holding the file open does not stop the copy.
    SQLite::Database open_elsewhere = base::open_database(source);
    const fs::path target = home.path() / "copy.lfi";
    // Copies to this exact target name, which is why a second copy to it must fail.
    auto result = base::copy_database_file(source, target);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(fs::last_write_time(target), old_time);
    SQLite::Database copy = base::open_database_read_only(target);
    EXPECT_EQ(copy.execAndGet("SELECT bag_id FROM bags").getString(), "LF-0001");

    // The target exists now: a second copy to the same name is refused and the first kept.
    auto again = base::copy_database_file(source, target);
    EXPECT_FALSE(again.ok);
    // A count of 1 shows the first copy was neither replaced nor added to.
    EXPECT_EQ(
        base::open_database_read_only(target).execAndGet("SELECT count(*) FROM bags").getInt(), 1);
}

TEST(RestoreDatabaseFile, RefusesADamagedCopyAndLeavesTheTarget) {
    TestHome home;
    const fs::path target = home.path() / "active.lfi";
    {
        SQLite::Database db = base::open_database(target);
        db.exec("CREATE TABLE bags (bag_id TEXT); INSERT INTO bags VALUES ('LF-0001')");
    }
    const fs::path damaged = home.path() / "damaged.lfi";
    // Plain text is not a database, so the restore must refuse with a message and leave active.lfi
    // readable with its row.
    write_text(damaged, "this is not a database at all, just text");
    auto result = base::restore_database_file(damaged, target);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(
        base::open_database_read_only(target).execAndGet("SELECT bag_id FROM bags").getString(),
        "LF-0001");
}

TEST(FilesHaveSameContent, ComparesBytes) {
    TestHome home;
    write_text(home.path() / "a", "same");
    write_text(home.path() / "b", "same");
    write_text(home.path() / "c", "sane");
    EXPECT_TRUE(base::files_have_same_content(home.path() / "a", home.path() / "b"));
    EXPECT_FALSE(base::files_have_same_content(home.path() / "a", home.path() / "c"));
    // A missing file counts as different, not as an error.
    EXPECT_FALSE(base::files_have_same_content(home.path() / "a", home.path() / "missing"));
}
