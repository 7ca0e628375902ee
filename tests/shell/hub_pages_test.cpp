#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <set>

#include "ground/settings.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "tests/support/test_server.h"

using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

namespace {

// The addresses of this program a page links to, as a browser asks for them: entities undone,
// fragments dropped.
std::vector<std::string> linked_addresses(const std::string& body) {
    static const std::regex link(R"re(href="(/[^/"#][^"#]*|/)[^"]*")re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it) {
        std::string address = (*it)[1];
        for (size_t at = address.find("&amp;"); at != std::string::npos;
             at = address.find("&amp;", at + 1))
            address.replace(at, 5, "&");
        out.push_back(address);
    }
    return out;
}

}  // namespace

TEST(HubPages, EveryLinkOfEveryPageLeadsSomewhere) {
    TestHome home;
    TestServer server;
    // A collection with bags, shows and a sales list, so the pages that list them link to each.
    ASSERT_EQ(server.post("/demo/create", {{"go", "1", "", ""}})->status, 302);
    httplib::Client client = server.client();
    // Asked as another site would ask: a GET that acts (a backup, an export, opening a
    // collection) is refused before it does anything; that it is there is enough.
    const httplib::Headers from_elsewhere = {{"Sec-Fetch-Site", "cross-site"}};
    // These ask the online catalogue before they answer, so they are asked as the browser asks;
    // with no service set up here they answer at once, and their links count as well.
    const std::set<std::string> asking_online = {"/online-catalogue-search",
                                                 "/online-catalogue-preview",
                                                 "/online-catalogue/contribute-filtered"};

    std::deque<std::pair<std::string, std::string>> queue;  // address, the page linking to it
    std::set<std::string> seen;
    const auto visit_later = [&](const std::string& address, const std::string& from) {
        if (seen.insert(address).second) queue.emplace_back(address, from);
    };
    for (const char* start : {"/", "/collection", "/no-such-page", "/online-catalogue-preview"})
        visit_later(start, "the start");
    size_t pages = 0;
    while (!queue.empty() && seen.size() < 5000) {
        const auto [address, from] = queue.front();
        queue.pop_front();
        const bool online = asking_online.contains(address.substr(0, address.find('?')));
        auto answer = client.Get(address, online ? httplib::Headers{} : from_elsewhere);
        ASSERT_TRUE(answer) << address;
        if (address == "/no-such-page") {
            EXPECT_EQ(answer->status, 404);
        } else if (answer->status == 403) {
            EXPECT_NE(answer->body.find("requests from other sites"), std::string::npos)
                << address << " linked from " << from;
            continue;
        } else {
            EXPECT_LT(answer->status, 400) << address << " linked from " << from;
        }
        if (answer->status == 302) visit_later(answer->get_header_value("Location"), address);
        if (answer->get_header_value("Content-Type").find("text/html") == std::string::npos)
            continue;
        ++pages;
        for (const std::string& target : linked_addresses(answer->body))
            visit_later(target, address);
    }
    EXPECT_TRUE(queue.empty()) << "the crawl ends";
    for (const char* reached :
         {"/wishlist", "/help-hub", "/seller-tools/shows/1", "/seller-tools/facebook-sales/1",
          "/catalog", "/edit/LF-0001", "/online-catalogue-search"})
        EXPECT_TRUE(seen.contains(reached)) << reached;
    EXPECT_GT(pages, 50u);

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
