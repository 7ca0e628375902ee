#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ground/settings.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "tests/support/test_server.h"

using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

TEST(HubPages, EveryLinkOnTheShellsPagesLeadsSomewhere) {
    TestHome home;
    TestServer server;
    const char* pages[] = {"/hoard",         "/tools-hub",     "/help-hub",          "/about",
                           "/community-hub", "/feature-audit", "/workspace-preview", "/collection",
                           "/no-such-page"};
    // These two act when followed (a backup, a restore); that they are served is enough.
    const std::set<std::string> acting = {"/backup-database", "/restore-database"};
    const std::regex link(R"re(href="(/[^"#?]*)[^"]*")re");
    std::set<std::string> checked;
    for (const char* page : pages) {
        auto answer = server.get(page);
        ASSERT_TRUE(answer) << page;
        EXPECT_EQ(answer->status, std::string(page) == "/no-such-page" ? 404 : 200) << page;
        EXPECT_NE(answer->body.find("class=\"ql-global-nav ql-edge-nav\""), std::string::npos)
            << page;
        for (std::sregex_iterator it(answer->body.begin(), answer->body.end(), link), end;
             it != end; ++it) {
            const std::string target = (*it)[1];
            if (acting.contains(target) || !checked.insert(target).second) continue;
            auto followed = server.get(target);
            ASSERT_TRUE(followed) << target;
            EXPECT_LT(followed->status, 400) << target << " linked from " << page;
        }
    }
    EXPECT_TRUE(checked.contains("/wishlist") && checked.contains("/help-hub"))
        << "the pages were read";
    // Features not built yet are named as coming, in place of a link.
    const std::string tools = server.get("/tools-hub")->body;
    EXPECT_NE(tools.find("Application Update Center <small>coming in a later version</small>"),
              std::string::npos);
    EXPECT_NE(tools.find("href=\"/backup-database\""), std::string::npos);
}

TEST(HubPages, OlderAddressesRedirect) {
    TestHome home;
    TestServer server;
    const std::pair<const char*, const char*> moved[] = {
        {"/", "/collection"},
        {"/analytics-hub", "/analytics"},
        {"/welcome", "/help-hub#start"},
        {"/help", "/help-hub#start"},
        {"/getting-started", "/help-hub#start"},
        {"/demo", "/help-hub#collection"},
        {"/demo-data", "/help-hub#collection"},
    };
    for (const auto& [from, to] : moved) {
        auto answer = server.get(from);
        ASSERT_TRUE(answer) << from;
        EXPECT_EQ(answer->status, 302) << from;
        EXPECT_EQ(answer->get_header_value("Location"), to) << from;
    }
}

TEST(HubPages, UnknownAddressesGetAFinishedPage) {
    TestHome home;
    TestServer server;
    auto inventory = server.get("/collection");
    EXPECT_EQ(inventory->get_header_value_count("Content-Length"), 1u);
    EXPECT_EQ(inventory->get_header_value("Content-Length"),
              std::to_string(inventory->body.size()));
    for (const auto& answer :
         {server.get("/no/such/page"), server.post("/no-such-action", {{"x", "1", "", ""}})}) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_NE(answer->body.find("Page not found"), std::string::npos);
        EXPECT_NE(answer->body.find("href=\"/collection\""), std::string::npos);
        EXPECT_NE(answer->body.find("ql-global-nav"), std::string::npos);
        EXPECT_EQ(answer->get_header_value_count("Content-Length"), 1u);
        EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
    }
    // A route's own short answers are left as they are.
    EXPECT_EQ(server.get("/static/missing.css")->body, "Not found");
}

TEST(HubPages, WelcomeCreatesAndOpensTheFirstCollection) {
    TestHome home;
    TestServer server;
    change_settings([](Settings& settings) { settings["show_welcome"] = true; });
    auto created = server.post("/welcome/create", {{"collection_name", "  ", "", ""}});
    ASSERT_EQ(created->status, 302);
    EXPECT_EQ(created->get_header_value("Location"),
              "/collection?flash=created&flash_name=My_Bag_Collection");
    EXPECT_EQ(get_active_collection_name(), "My_Bag_Collection");
    EXPECT_FALSE(get_collection_info(collection_file("My_Bag_Collection")).created_at.empty());
    EXPECT_EQ(load_settings()["show_welcome"], false);

    change_settings([](Settings& settings) { settings["show_welcome"] = true; });
    auto finished = server.get("/welcome/finish");
    EXPECT_EQ(finished->status, 302);
    EXPECT_EQ(load_settings()["show_welcome"], false);
}
