#include <gtest/gtest.h>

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
    for (const char* stored : {"", "{not json", "[1, 2]", "\"text\"", "null"}) {
        if (*stored) write_text(settings_file(), stored);
        Settings settings = load_settings();
        EXPECT_EQ(settings.size(), 3u) << stored;
        EXPECT_EQ(settings["show_welcome"], false);
        EXPECT_EQ(settings["orvane_web_environment"], "production");
        EXPECT_EQ(settings["orvane_web_base_url"], production_base_url());
    }
    fs::remove(settings_file());
    load_settings();
    EXPECT_FALSE(fs::exists(settings_file())) << "reading creates no file";

    // A damaged file is rewritten whole and valid by the next change.
    write_text(settings_file(), "{damaged");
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
    fs::create_directories(settings_file());  // a folder where the file should be
    EXPECT_FALSE(save_settings(load_settings()));
    EXPECT_FALSE(set_orvane_web_environment("local").ok);
    EXPECT_EQ(get_orvane_web_environment(), "production");
}

TEST(ServiceEnvironment, NormalisesKeysAndBaseUrls) {
    TestHome home;
    const std::pair<const char*, const char*> keys[] = {{"  LOCAL ", "local"},
                                                        {"production", "production"},
                                                        {"staging", "production"},
                                                        {"", "production"}};
    for (auto [given, expected] : keys)
        EXPECT_EQ(normalize_orvane_web_environment(given), expected) << given;
    EXPECT_EQ(orvane_web_environment_info("").key, "production");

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

    set_orvane_web_environment("production");
    EXPECT_EQ(service_urls().base_url, production_base_url());
}

TEST(UpdateChannel, IsNormalisedAndDropsTheOldChannelsResult) {
    TestHome home;
    EXPECT_EQ(normalize_desktop_update_channel(" Beta "), "beta");
    EXPECT_EQ(normalize_desktop_update_channel("nightly"), "alpha");
    EXPECT_EQ(desktop_update_channel_label("nightly"), "Alpha");
    EXPECT_EQ(get_desktop_update_channel(), "alpha");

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
    ensure_pro_data_folder();
    EXPECT_FALSE(fs::exists(collections_folder() / "newer.lfi"));
}
