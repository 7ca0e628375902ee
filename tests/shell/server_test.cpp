/*
 * Drives a running server end to end: host checks, refusal of cross-site changes, the environment
 * settings page, static file serving, and how a route answers when the collection file is damaged.
 * Each test makes a TestHome before its TestServer and then talks to the server through
 * `server.get`/`server.post`, or through `server.client()` when it must set headers such as Host
 * or Origin itself. The damaged-collection test also starts a bare `httplib::Server` with its own
 * `web::Router`, so that only a test route and the router's own error handling answer.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "ground/data_folder.h"
#include "ground/settings.h"
#include "store/schema.h"
#include "tests/support/active_collection.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

TEST(Server, RefusesForeignHostsBeforeRouting) {
    TestHome home;
    TestServer server;
    const std::string port = std::to_string(server.port());
    const std::pair<std::string, int> hosts[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},
        {"[::1]:" + port, 200},     {"evil.com:" + port, 403},
        {":" + port, 403},          {"localhost.:" + port, 403},
        {"127.0.0.2:" + port, 403}, {"", 403},
        {"127.0.0.1", 403},
    };
    for (const auto& [host, status] : hosts) {
        auto result = server.client().Get("/orvane-web-environment", {{"Host", host}});
        // ASSERT_TRUE first checks that any answer arrived, because dereferencing an empty result
        // to read its status would be undefined.
        ASSERT_TRUE(result) << host;
        EXPECT_EQ(result->status, status) << "Host: " << host;
    }
    // Also for paths no route knows, and the security headers are always there.
    auto refused = server.client().Get("/no-such-page", {{"Host", "evil.com:" + port}});
    // The host is refused before any route is looked up, so an unknown path answers 403 and not
    // 404.
    EXPECT_EQ(refused->status, 403);
    auto page = server.get("/orvane-web-environment");
    // These headers are checked on an ordinary successful page, not on a refusal.
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'self'");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "same-origin");
}

TEST(Server, CrossSiteRequestsChangeNothing) {
    TestHome home;
    TestServer server;
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    const httplib::MultipartFormDataItems form = {{"orvane_web_environment", "local", "", ""}};
    // Refused in four ways: a foreign Origin, the literal Origin "null", the same host on another
    // port, and a Sec-Fetch-Site of cross-site even without an Origin.
    const httplib::Headers refused[] = {
        {{"Origin", "https://evil.example"}},
        {{"Origin", "null"}},
        {{"Origin", "http://127.0.0.1:1"}},
        {{"Sec-Fetch-Site", "cross-site"}},
    };
    for (const auto& headers : refused) {
        auto result = server.post("/orvane-web-environment", form, headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403);
    }
    // None of the refused posts saved anything, since the settings file was never created.
    EXPECT_FALSE(fs::exists(settings_file()));

    // Our own pages, and clients that send no Origin at all, are served.
    auto same_site = server.post("/orvane-web-environment", form,
                                 {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(same_site->status, 200);
    EXPECT_EQ(get_orvane_web_environment(), "local");
    // A GET with a foreign Origin is still served, because only changing routes check where a
    // request comes from.
    auto reading =
        server.client().Get("/orvane-web-environment", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(reading->status, 200) << "reading pages are not changing routes";
}

TEST(Server, EnvironmentPageSwitchesAndReportsAFailedSave) {
    TestHome home;
    TestServer server;
    auto page = server.get("/orvane-web-environment");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Orvane Web Environment"), std::string::npos);
    // The version text comes from values shared by all templates, not from this page's own data.
    EXPECT_NE(page->body.find("v1.8.2 Pro Alpha"), std::string::npos) << "template globals";
    EXPECT_NE(page->body.find("Back to Settings &amp; Maintenance"), std::string::npos);

    auto saved =
        server.post("/orvane-web-environment", {{"orvane_web_environment", "local", "", ""}});
    EXPECT_NE(
        saved->body.find("Orvane Web environment updated to Local Dev (http://localhost:3000)."),
        std::string::npos);

    fs::remove(settings_file());
    // With a directory in place of the settings file, the next save fails. The page still answers
    // 200 and carries the error text instead of the success sentence.
    fs::create_directories(settings_file());  // the settings file can no longer be written
    auto failed =
        server.post("/orvane-web-environment", {{"orvane_web_environment", "local", "", ""}});
    EXPECT_EQ(failed->status, 200);
    EXPECT_NE(failed->body.find("Could not update Orvane Web environment:"), std::string::npos);
    EXPECT_EQ(failed->body.find("updated to"), std::string::npos);
}

TEST(Server, ServesStaticFilesAndNothingOutsideThem) {
    TestHome home;
    TestServer server;
    auto css = server.get("/static/app.css");
    ASSERT_EQ(css->status, 200);
    EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(server.get("/favicon.ico")->status, 200);
    // The file lies in the home folder outside the static folder. No answer below may contain its
    // text.
    base::write_file_atomically(home.path() / "secret.txt", "secret");
    // Traversal is tried in several forms: plain "..", percent-encoded dots, an encoded slash, an
    // encoded absolute path and a backslash. Each must be 404.
    for (const char* path :
         {"/static/missing.css", "/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt",
          "/static/..%2fCMakeLists.txt", "/static/%2fetc%2fpasswd", "/static/..\\CMakeLists.txt"}) {
        auto result = server.get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_EQ(result->body.find("secret"), std::string::npos);
    }
}

TEST(Server, ADamagedCollectionStillStartsAndExplainsItself) {
    TestHome home;
    const std::string damaged = "SQLite format 3\0 but then nothing a database would hold";
    // The file gets the default collection's name, so start-up finds it, but its contents are not
    // a usable database.
    quorlin::testing::write_text(collections_folder() / "default_collection.lfi", damaged);
    TestServer server;  // start-up goes on

    // A page that needs the collection answers a readable error page and changes nothing.
    httplib::Server bare;
    // A separate router carries a test-only route, so the 500 page below comes from the router's
    // handling of a failing handler.
    web::Router router(bare);
    router.get("/needs-collection", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   // `init_database` fails on the damaged file, and the handler never reaches its
                   // "ok" answer.
                   init_database();
                   web::send_text(response, 200, "ok");
               });
    // The server binds any free loopback port, and `set_port` gives the router the port that
    // clients will name. The listening thread starts, and the loop spins until the server is
    // running so that the client's request is not refused.
    int port = bare.bind_to_any_port("127.0.0.1");
    router.set_port(port);
    std::thread thread([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    httplib::Client client("127.0.0.1", port);
    auto result = client.Get("/needs-collection");
    // The server is stopped and joined before any assertion, because a failed ASSERT would return
    // while the thread is still joinable and end the program.
    bare.stop();
    thread.join();

    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    // The error page names the damaged file, links to /collections, and leaves the file's bytes as
    // they were. The main server still serves pages.
    EXPECT_NE(result->body.find("default_collection.lfi"), std::string::npos);
    EXPECT_NE(result->body.find("href=\"/collections\""), std::string::npos);
    EXPECT_EQ(base::read_file(collections_folder() / "default_collection.lfi"), damaged);
    EXPECT_EQ(server.get("/orvane-web-environment")->status, 200);
}
