#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ground/flash.h"
#include "ground/settings.h"
#include "shell/navigation.h"
#include "shell/page_links.h"
#include "store/collections.h"
#include "tests/support/test_server.h"

using namespace quorlin;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// A router that serves a few pages, as a build with only some features would.
struct Fixture {
    httplib::Server server;
    web::Router router{server};
    RouteIndex routes{router};
    Fixture() {
        for (const char* path : {"/", "/collection", "/hoard", "/wishlist", "/seller-tools"})
            router.get(path, web::Access::reading, [](const web::Request&, web::Response&) {});
    }

    // The answer the after-hook leaves for a request to `path` with the query `params`.
    web::Response decorate(const std::string& path, std::string body,
                           const std::string& type = "text/html; charset=utf-8",
                           const httplib::Params& params = {}) {
        web::Request request;
        request.path = path;
        request.params = params;
        web::Response response;
        response.body = std::move(body);
        response.set_header("Content-Type", type);
        add_navigation(request, response, routes);
        return response;
    }
};

const std::string kPage =
    "<!doctype html><html><head><title>t</title></head><body>\n<main class=\"page\">"
    "<h1>Inventory</h1></main></body></html>";

}  // namespace

TEST(Navigation, LeavesAnswersThatAreNotFullPagesByteForByte) {
    Fixture fixture;
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        std::string type;
    };
    const Case cases[] = {
        {"JSON that mentions <html", "/collection", R"({"note":"<html><body></body>"})",
         "application/json"},
        {"an HTML fragment", "/collection", "<p>Saved</p><body></body>", "text/html"},
        {"plain text", "/collection", kPage, "text/plain; charset=utf-8"},
        {"the start page", "/", kPage, "text/html"},
        {"the components page", "/ui-components", kPage, "text/html"},
        {"a page without a body tag", "/collection", "<html><head></head></html>", "text/html"},
    };
    for (const Case& c : cases) {
        web::Response response = fixture.decorate(c.target, c.body, c.type);
        EXPECT_EQ(response.body, c.body) << c.what;
        EXPECT_FALSE(response.has_header("Content-Length")) << c.what;
    }
}

TEST(Navigation, AddsTheDrawerOnceWhereItBelongs) {
    Fixture fixture;
    web::Response first = fixture.decorate("/collection", kPage);
    const std::string& page = first.body;
    ASSERT_EQ(count(page, "class=\"ql-global-nav ql-edge-nav\""), 1u);
    EXPECT_LT(page.find("/static/navigation.css"), page.find("</head>"));
    EXPECT_GT(page.find("data-ql-edge-nav-toggle"), page.find("<body>"));
    EXPECT_LT(page.find("data-ql-edge-nav-toggle"), page.find("<main"));
    EXPECT_LT(page.find("/static/navigation.js"), page.find("</body>"));
    EXPECT_GT(page.find("/static/navigation.js"), page.find("</main>"));
    EXPECT_FALSE(first.has_header("Content-Length")) << "the HTTP library writes the final length";

    // A page that already has the drawer gets no second one.
    web::Response again = fixture.decorate("/collection", page);
    EXPECT_EQ(again.body, page);

    // Tags in capitals with attributes, and a bag name that happens to read like the drawer's
    // marker (escaped, as every user text is), still get exactly one drawer.
    const std::string shouting =
        "<HTML><HEAD></HEAD><BODY class=\"x\"><p>ql-global-nav &lt;nav class=&quot;ql-global-nav"
        "</p></BODY></HTML>";
    const std::string decorated = fixture.decorate("/wishlist", shouting).body;
    EXPECT_EQ(count(decorated, "class=\"ql-global-nav ql-edge-nav\""), 1u);
    EXPECT_NE(decorated.find("<BODY class=\"x\"><button"), std::string::npos);
    EXPECT_LT(decorated.find("navigation.css"), decorated.find("</HEAD>"));

    // Without a closing body tag the script still comes, at the very end.
    const std::string open_ended = "<html><body><main>x</main>";
    EXPECT_TRUE(fixture.decorate("/collection", open_ended)
                    .body.ends_with("<script src=\"/static/navigation.js\"></script>\n"));
}

TEST(Navigation, MarksTheActiveEntryAndNeverLinksToPagesNotBuilt) {
    Fixture fixture;
    const std::string drawer = drawer_markup("/collection", fixture.routes);
    // "Orvane Hoard" is active through its child /collection, which is the current page.
    EXPECT_NE(
        drawer.find("<li class=\"ql-nav-entry has-children is-active\"><div class=\"ql-nav-row\">"
                    "<a class=\"ql-nav-link\" href=\"/hoard\">Orvane Hoard</a>"),
        std::string::npos);
    EXPECT_NE(drawer.find("<a href=\"/collection\" class=\"is-active\" aria-current=\"page\">"
                          "Active Collection</a>"),
              std::string::npos);
    EXPECT_EQ(count(drawer, "is-active"), 2u);
    // Add Bag's address carries a query: it is linked but not marked on /collection.
    EXPECT_NE(drawer.find("<a href=\"/collection?add=1\">Add Bag</a>"), std::string::npos);

    // Pages this build does not serve are named, never linked.
    for (const char* unbuilt :
         {"/orvane-admin", "/owner-portal", "/add-from-online-catalog", "/update-center",
          "/orvane-sync-review", "/seller-tools/show-archive"})
        EXPECT_EQ(drawer.find(std::string("href=\"") + unbuilt + "\""), std::string::npos)
            << unbuilt;
    EXPECT_NE(drawer.find("Orvane Admin <small>coming in a later version</small>"),
              std::string::npos);
    // An entry without a page of its own but with a served child is a heading over its links.
    EXPECT_NE(drawer.find("<span class=\"ql-nav-link ql-nav-heading\">Orvane Merchant</span>"),
              std::string::npos);
    EXPECT_NE(drawer.find("<a href=\"/seller-tools\">Seller Dashboard</a>"), std::string::npos);
    // An entry with nothing served at all is one quiet line.
    EXPECT_NE(drawer.find("Orvane Sync <small>coming in a later version</small>"),
              std::string::npos);
}

TEST(Navigation, FlashMessagesAreBuiltFromTheirRegisteredFlagAndEscaped) {
    Fixture fixture;
    // Sentences as a subsystem registers them from its routes.
    flash::register_sentence("test-added", [](const flash::ValueReader& value) {
        return flash::Sentence{"Added " + value("name") + " (" + value("id") + ").", "success",
                               value("id")};
    });
    flash::register_sentence("test-removed", [](const flash::ValueReader&) {
        return flash::Sentence{"Removed the bag from your wishlist."};
    });
    const std::string html = "text/html";
    const std::string page =
        fixture
            .decorate(
                "/collection", kPage, html,
                {{"flash", "test-added"}, {"flash_id", "LF-0007"}, {"flash_name", "<b>Stitch</b>"}})
            .body;
    const size_t flash = page.find("data-ql-flash");
    ASSERT_NE(flash, std::string::npos);
    EXPECT_GT(flash, page.find("<main class=\"page\">"));
    EXPECT_NE(page.find("Added &lt;b&gt;Stitch&lt;/b&gt; (LF-0007)."), std::string::npos);
    EXPECT_NE(page.find("data-ql-flash-bag=\"LF-0007\""), std::string::npos);

    // Only known flags speak; free text in the address is never shown.
    const std::string unknown =
        fixture
            .decorate("/collection", kPage, html,
                      {{"flash", "Your files are lost"}, {"flash_name", "x"}})
            .body;
    EXPECT_EQ(unknown.find("data-ql-flash"), std::string::npos);
    EXPECT_EQ(unknown.find("lost"), std::string::npos);

    // The start page has no drawer but still tells what happened.
    const std::string start = fixture.decorate("/", kPage, html, {{"flash", "test-removed"}}).body;
    EXPECT_EQ(start.find("ql-global-nav"), std::string::npos);
    EXPECT_NE(start.find("Removed the bag from your wishlist."), std::string::npos);

    // A sentence a lower layer composed travels as a token this process issued; an address
    // cannot name words of its own, nor a token it made up.
    const std::string note =
        flash::location_with_note("/seller-tools", {"Reserved 2 units of <1> bag.", "error"});
    const std::string token = note.substr(note.find("flash_token=") + 12);
    ASSERT_EQ(note, "/seller-tools?flash=note&flash_token=" + token);
    const std::string noted =
        fixture.decorate("/seller-tools", kPage, html, {{"flash", "note"}, {"flash_token", token}})
            .body;
    EXPECT_NE(noted.find("message error"), std::string::npos);
    EXPECT_NE(noted.find("Reserved 2 units of &lt;1&gt; bag."), std::string::npos);
    for (const httplib::Params& forged :
         {httplib::Params{{"flash", "note"}, {"flash_token", "0123456789abcdef"}},
          httplib::Params{{"flash", "note"}},
          httplib::Params{{"message", "Your files are lost"}, {"message_class", "error"}}})
        EXPECT_EQ(fixture.decorate("/seller-tools", kPage, html, forged).body.find("data-ql-flash"),
                  std::string::npos);
}

TEST(Navigation, LinksToPagesNotServedKeepTheirWordsAndLoseTheirAddress) {
    Fixture fixture;
    fixture.router.get(R"(/edit/([^/]+))", web::Access::reading,
                       [](const web::Request&, web::Response&) {});
    const std::string held =
        "<a aria-disabled=\"true\" data-ql-later title=\"Coming in a later "
        "version\"";
    const std::pair<std::string, std::string> cases[] = {
        {"<a href=\"/collection?sort=name#top\">Inventory</a>",
         "<a href=\"/collection?sort=name#top\">Inventory</a>"},
        {"<a class=\"button\" href=\"/edit/LF-0001\">Edit</a>",
         "<a class=\"button\" href=\"/edit/LF-0001\">Edit</a>"},
        {"<a class=\"button\" href=\"/online-updates\">Online Updates</a>",
         "<a class=\"button\"" + held.substr(2) + ">Online Updates</a>"},
        {"<A\nhref=\"/edit/LF-0001/more?x=1\" id=\"m\">More</A>",
         "<A" + held.substr(2) + " id=\"m\">More</A>"},
        {"<a href=\"https://example.com/x\">Site</a> <a href=\"#top\">Top</a> "
         "<a href=\"//cdn/x\">x</a> <abbr title=\"/x\">x</abbr> <a data-href=\"/x\">x</a>",
         "<a href=\"https://example.com/x\">Site</a> <a href=\"#top\">Top</a> "
         "<a href=\"//cdn/x\">x</a> <abbr title=\"/x\">x</abbr> <a data-href=\"/x\">x</a>"},
    };
    for (const auto& [link, expected] : cases) {
        std::string body = "<html><body>" + link + "</body></html>";
        const bool changed = hold_back_unserved_links(body, fixture.routes);
        EXPECT_EQ(body, "<html><body>" + expected + "</body></html>") << link;
        EXPECT_EQ(changed, link != expected) << link;
    }
    // The after-hook applies it to every page, the drawer's own page included.
    auto page = fixture.decorate("/collection",
                                 "<!doctype html><html><body><main>"
                                 "<a href=\"/catalog-import-tools\">Tools</a>"
                                 "</main></body></html>");
    EXPECT_EQ(page.body.find("href=\"/catalog-import-tools\""), std::string::npos);
    EXPECT_NE(page.body.find("data-ql-later title=\"Coming in a later version\">Tools</a>"),
              std::string::npos);
}
