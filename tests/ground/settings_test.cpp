/*
 * Exercises the settings file and the values stored in it: missing or damaged files read as
 * defaults, the order and escaping of a written file, many threads changing it at once, failed
 * writes, damaged or unreadable files being set aside or left alone, normalised service
 * environments, update channels, and seeding the data folder. Every test opens a TestHome first,
 * and settings_file(), data_folder() and the other folder functions are then used inside it. Two
 * helpers serve the unreadable-file tests: one lists the copies set aside beside the settings
 * file, and one runs a write in a forked child as a user who may not read that file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/files.h"
#include "ground/data_folder.h"
#include "ground/service_urls.h"
#include "ground/settings.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

TEST(Settings, MissingOrDamagedFileReadsAsTheDefaults) {
    TestHome home;
    // The empty string writes nothing, so the first pass reads with no file at all. The other four
    // are broken JSON and JSON that parses but is not an object. Every one must read as exactly
    // the three default keys.
    for (const char* stored : {"", "{not json", "[1, 2]", "\"text\"", "null"}) {
        if (*stored) write_text(settings_file(), stored);
        Settings settings = load_settings();
        EXPECT_EQ(settings.size(), 3u) << stored;
        EXPECT_EQ(settings["show_welcome"], false);
        EXPECT_EQ(settings["orvane_web_environment"], "production");
        EXPECT_EQ(settings["orvane_web_base_url"], production_base_url());
    }
    // Loading alone must not create the file; only a change writes one.
    fs::remove(settings_file());
    load_settings();
    EXPECT_FALSE(fs::exists(settings_file())) << "reading creates no file";

    // A damaged file is rewritten whole and valid by the next change.
    write_text(settings_file(), "{damaged");
    // The damaged text cannot be merged, so the change starts from the defaults. The stored file
    // must afterwards parse as JSON and hold the new key beside them.
    ASSERT_TRUE(mark_catalog_notice_seen());
    auto stored = nlohmann::ordered_json::parse(*base::read_file(settings_file()));
    EXPECT_EQ(stored["show_catalog_notice"], false);
    EXPECT_EQ(stored["orvane_web_environment"], "production");
}

TEST(Settings, WritesDefaultsFirstThenStoredKeysInOrderWithAsciiEscapes) {
    TestHome home;
    write_text(settings_file(),
               R"({"zeta": 1, "orvane_web_environment": "local", "alpha": "café"})");
    ASSERT_TRUE(change_settings([](Settings& s) { s["added"] = true; }));
    std::string text = *base::read_file(settings_file());
    EXPECT_EQ(text,
              "{\n  \"show_welcome\": false,\n  \"orvane_web_environment\": \"local\",\n"
              "  \"orvane_web_base_url\": \"" +
                  production_base_url() +
                  "\",\n  \"zeta\": 1,\n  \"alpha\": \"caf\\u00e9\",\n  \"added\": true\n}");
}

// Each of the 8 threads adds 25 keys no other thread uses. That makes 200 keys plus the 3
// defaults, so 203; two changes racing over the same read and write would leave fewer.
TEST(Settings, ConcurrentChangesLoseNothing) {
    TestHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                change_settings([&](Settings& s) {
                    s["key_" + std::to_string(t) + "_" + std::to_string(i)] = i;
                });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(load_settings().size(), 3u + 8 * 25);
}

TEST(Settings, AFailedWriteIsReported) {
    TestHome home;
    // Every write path must report the failure: save_settings returns false, the environment
    // change comes back with ok false, and the environment still reads as the default.
    fs::create_directories(settings_file());  // a folder where the file should be
    EXPECT_FALSE(save_settings(load_settings()));
    EXPECT_FALSE(set_orvane_web_environment("local").ok);
    EXPECT_EQ(get_orvane_web_environment(), "production");
}

namespace {

// Lists the copies set aside next to the settings file, found by their name prefix. They are
// sorted so a test can index two copies in a stable order.
std::vector<fs::path> kept_unreadable_files() {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(settings_file().parent_path()))
        if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
            kept.push_back(entry.path());
    std::sort(kept.begin(), kept.end());
    return kept;
}

fs::perms permissions_of(const fs::path& path) {
    return fs::status(path).permissions();
}

// Runs `write` in a child process as a user who may not read the settings file: the user
// "nobody" when the tests run as root (root reads every file), else this user after the file
// lost its read permission. The data folder stays writable for that user, as it would be for
// the owner. Answers the error text the write returned, or "ok".
std::string write_as_user_who_cannot_read_settings(const std::function<SettingsWrite()>& write) {
    const uid_t nobody = 65534;
    // Running as root, the entries of the data folder and every folder above it up to HOME are
    // given to the other user, so that user can still write there. lchown changes a link itself
    // rather than what it points to. The loop also ends at the filesystem root, where a path is
    // its own parent.
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(data_folder()))
            (void)::lchown(entry.path().c_str(), nobody, nobody);
        for (fs::path folder = data_folder(); folder != folder.parent_path();
             folder = folder.parent_path()) {
            (void)::chown(folder.c_str(), nobody, nobody);
            if (folder == fs::path(std::getenv("HOME"))) break;
        }
    }
    // No permission bits at all: a user other than root cannot read the file, and root is dropped
    // in the child below.
    fs::permissions(settings_file(), fs::perms::none);
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    // Switching user cannot be undone, so the write runs in a forked child and only its result
    // text comes back over the pipe. If the child cannot switch it exits with 2 without writing,
    // and the parent then answers an empty string.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
        SettingsWrite result = write();
        std::string text = result.ok ? "ok" : result.error;
        (void)!::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    // The parent closed its write end first; otherwise this loop would never see end of file.
    // Reading until the child's _exit closes the other end collects texts longer than one buffer.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    // Reaps the child; its exit status is not looked at.
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

}  // namespace

// The four contents are a cut-off object, an array, null, and bytes that include a NUL. The last
// is built with an explicit length of 10 so the string keeps what follows the NUL. Each content
// gets a fresh TestHome.
TEST(Settings, AFileThatCannotBeReadIsKeptBeforeItIsWrittenOver) {
    // Each content would once have been replaced by the defaults, losing the user's keys.
    const std::string stored_contents[] = {"{\"seller_name\": \"Ann\", ", "[\"a\", \"b\"]", "null",
                                           std::string("\xff\xfe\0binary", 10)};
    for (const auto& stored : stored_contents) {
        TestHome home;
        write_text(settings_file(), stored);
        // A known mode is set, so the check after the change can tell that the mode was carried
        // over to the rewritten file.
        fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);

        ASSERT_TRUE(change_settings([](Settings& s) { s["added"] = true; }));
        EXPECT_EQ(load_settings()["added"], true);
        EXPECT_EQ(permissions_of(settings_file()), fs::perms::owner_read | fs::perms::owner_write)
            << "the rewritten file keeps the old one's mode";
        // Exactly one copy is set aside, holding the original bytes unchanged.
        auto kept = kept_unreadable_files();
        ASSERT_EQ(kept.size(), 1u) << stored;
        EXPECT_EQ(base::read_file(kept[0]), stored);

        // A file damaged again is kept again, never over the first copy, also within one second.
        write_text(settings_file(), "{again");
        // A second damaged file saved straight after must get a copy of its own. Two copies with
        // different contents show the first was not written over.
        ASSERT_TRUE(save_settings(load_settings()));
        kept = kept_unreadable_files();
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_NE(base::read_file(kept[0]), base::read_file(kept[1]));
    }

    // A readable file is simply rewritten, with its mode, and nothing is kept aside.
    TestHome home;
    // The mode here adds group read, a second value to check that the mode is kept, this time with
    // no copy set aside.
    write_text(settings_file(), R"({"seller_name": "Ann"})");
    fs::permissions(settings_file(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(mark_catalog_notice_seen());
    EXPECT_EQ(load_settings()["seller_name"], "Ann");
    EXPECT_EQ(permissions_of(settings_file()),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(kept_unreadable_files().empty());
}

TEST(Settings, AFileThisUserMayNotReadIsNeverWrittenOver) {
    const std::string stored = R"({"seller_name": "Ann", "orvane_web_environment": "local"})";
    // Three entry points that write. The environment change has a result type of its own, so it is
    // turned into a SettingsWrite and the helper can run all three alike.
    const std::pair<const char*, std::function<SettingsWrite()>> writers[] = {
        {"change", [] { return change_settings([](Settings& s) { s["added"] = true; }); }},
        {"save", [] { return save_settings(load_settings()); }},
        {"environment",
         [] {
             auto change = set_orvane_web_environment("production");
             return SettingsWrite{change.ok, change.error};
         }},
    };
    for (const auto& [name, write] : writers) {
        TestHome home;
        write_text(settings_file(), stored);
        std::string error = write_as_user_who_cannot_read_settings(write);
        // The owner gets read and write back, so this process can read the file to compare it with
        // what was stored.
        fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
        // The error must say the file may not be read and must name its path. The stored text must
        // stay byte for byte, with no copy set aside.
        EXPECT_NE(error.find("may not read the settings file"), std::string::npos)
            << name << ": " << error;
        EXPECT_NE(error.find(settings_file().string()), std::string::npos) << name;
        EXPECT_EQ(base::read_file(settings_file()), stored) << name;
        EXPECT_TRUE(kept_unreadable_files().empty()) << name;
    }
}

TEST(ServiceEnvironment, NormalisesKeysAndBaseUrls) {
    TestHome home;
    // Keys are trimmed and lower-cased. Any key that is not known, like "staging" or the empty
    // string, falls back to production.
    const std::pair<const char*, const char*> keys[] = {{"  LOCAL ", "local"},
                                                        {"production", "production"},
                                                        {"staging", "production"},
                                                        {"", "production"}};
    for (auto [given, expected] : keys)
        EXPECT_EQ(normalize_orvane_web_environment(given), expected) << given;
    EXPECT_EQ(orvane_web_environment_info("").key, "production");

    // Trailing slashes and surrounding spaces are dropped. Another scheme, or an empty value,
    // gives the production address.
    const std::pair<const char*, std::string> urls[] = {
        {"https://example.test///", "https://example.test"},
        {"  http://localhost:3000/ ", "http://localhost:3000"},
        {"ftp://example.test", production_base_url()},
        {"", production_base_url()},
    };
    for (auto [given, expected] : urls)
        EXPECT_EQ(normalize_orvane_web_base_url(given), expected) << given;
}

TEST(ServiceEnvironment, ChangingItMovesEveryDerivedAddress) {
    TestHome home;
    // " Local " becomes "local", and the base address it maps to is the local one. The derived
    // addresses are built by appending paths to it, and the change records a time key beside the
    // stored values.
    auto change = set_orvane_web_environment(" Local ");
    ASSERT_TRUE(change.ok);
    EXPECT_EQ(change.base_url, "http://localhost:3000");
    ServiceUrls urls = service_urls();
    EXPECT_EQ(urls.web_hub, "http://localhost:3000/orvane");
    EXPECT_EQ(urls.update_manifest, "http://localhost:3000/api/desktop/update-manifest");
    Settings settings = load_settings();
    EXPECT_EQ(settings["orvane_web_environment"], "local");
    EXPECT_EQ(settings["orvane_web_base_url"], "http://localhost:3000");
    EXPECT_TRUE(settings.contains("orvane_web_environment_changed_at"));

    // Switching back moves every derived address back to the production base.
    set_orvane_web_environment("production");
    EXPECT_EQ(service_urls().base_url, production_base_url());
}

TEST(UpdateChannel, IsNormalisedAndDropsTheOldChannelsResult) {
    TestHome home;
    // Channels are trimmed and lower-cased, and "nightly" maps to "alpha", which is also the
    // default with nothing stored.
    EXPECT_EQ(normalize_desktop_update_channel(" Beta "), "beta");
    EXPECT_EQ(normalize_desktop_update_channel("nightly"), "alpha");
    EXPECT_EQ(desktop_update_channel_label("nightly"), "Alpha");
    EXPECT_EQ(get_desktop_update_channel(), "alpha");

    // Stores a cached startup check and a dismissed version. Changing the channel must drop both
    // but keep the dismissed time.
    change_settings([](Settings& s) {
        s["startup_app_update_check"] = {{"ok", true}};
        s["startup_update_dismissed_version"] = "v1";
        s["startup_update_dismissed_at"] = "2026-01-01T00:00:00";
    });
    EXPECT_EQ(set_desktop_update_channel("Beta"), "beta");
    Settings settings = load_settings();
    EXPECT_EQ(settings["desktop_update_channel"], "beta");
    EXPECT_FALSE(settings.contains("startup_app_update_check"));
    EXPECT_FALSE(settings.contains("startup_update_dismissed_version"));
    EXPECT_TRUE(settings.contains("startup_update_dismissed_at"));
}

// The collector folder's collections and settings are copied in, but a photo already in the data
// folder keeps its own content. The marker file records the seeding and holds a
// backslash-separated path.
TEST(DataFolder, SeedsOnceFromTheCollectorFolderAndOverwritesNothing) {
    TestHome home;
    write_text(collector_data_folder() / "collections" / "old.lfi", "collection");
    write_text(collector_data_folder() / "photos" / "bag.jpg", "collector photo");
    write_text(collector_data_folder() / "settings.json", R"({"from": "collector"})");
    write_text(photos_folder() / "bag.jpg", "pro photo");

    ensure_pro_data_folder();
    EXPECT_EQ(base::read_file(collections_folder() / "old.lfi"), "collection");
    EXPECT_EQ(base::read_file(photos_folder() / "bag.jpg"), "pro photo")
        << "existing photos/ untouched";
    EXPECT_EQ(base::read_file(settings_file()), R"({"from": "collector"})");
    auto marker = base::read_file(data_folder() / "PRO_DATA_SEEDED_FROM_COLLECTOR.txt");
    ASSERT_TRUE(marker);
    EXPECT_NE(marker->find("Documents\\Quorlin."), std::string::npos);

    // The data folder holds a collection now: nothing more is seeded.
    write_text(collector_data_folder() / "collections" / "newer.lfi", "later");
    // Because the data folder now holds a collection, a second call seeds nothing; a file added to
    // the collector folder later stays there.
    ensure_pro_data_folder();
    EXPECT_FALSE(fs::exists(collections_folder() / "newer.lfi"));
}
