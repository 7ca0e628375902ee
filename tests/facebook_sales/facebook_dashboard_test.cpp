// The seller dashboard's Facebook panel: the open lists with their figures as the lists' own
// readers give them, and no trace of Facebook sales on the dashboard when the panel is absent.

#include <gtest/gtest.h>

#include "facebook_sales/facebook_dashboard_panel.h"
#include "tests/facebook_sales/facebook_fixture.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using testing::FacebookTest;
using testing::TestServer;

class FacebookDashboard : public FacebookTest {
  protected:
    TestServer server_;

    void set_list(long long id, const std::string& column, const std::string& value) {
        SQLite::Database connection = db();
        SQLite::Statement update(
            connection, "UPDATE facebook_sales_lists SET " + column + " = ? WHERE fb_list_id = ?");
        update.bind(1, value);
        update.bind(2, static_cast<int64_t>(id));
        update.exec();
    }

    std::string dashboard() {
        auto page = server_.get("/seller-tools");
        if (!page || page->status != 200) return "(no page)";
        return page->body;
    }
};

TEST_F(FacebookDashboard, ShowsTheOpenListsWithTheirCountsAndTotals) {
    add_bag("LF-0001", "5");
    add_bag("LF-0002", "1");
    const long long spring = add_list("Spring <Sale>");
    ASSERT_EQ(list_bag(spring, "LF-0001", "2", "$75").bags, 1);
    ASSERT_EQ(list_bag(spring, "LF-0002", "1", "$60").bags, 1);
    set_list(spring, "list_date", "2026-05-01");
    const long long blank = add_list("Blank Status");
    set_list(blank, "list_status", "");
    set_list(blank, "list_date", "");
    // Closed lists in any case and spacing stay off the dashboard; other statuses are open.
    for (const char* status : {"  Closed ", "COMPLETED", "archived"})
        set_list(add_list(std::string("Finished ") + status), "list_status", status);
    const long long odd = add_list("Odd Status");
    set_list(odd, "list_status", "Paused");

    const std::string body = dashboard();
    EXPECT_NE(body.find("<dt>Open Facebook lists</dt><dd>3</dd>"), std::string::npos) << body;
    EXPECT_NE(body.find("class=\"button\" href=\"/seller-tools/facebook-sales\">Facebook Sales"),
              std::string::npos);
    EXPECT_EQ(body.find("Finished"), std::string::npos);
    EXPECT_EQ(body.find("No open sales lists."), std::string::npos);

    // Newest first; every list links to its page and says its items, asking total and date.
    const std::string path = "/seller-tools/facebook-sales/";
    const size_t odd_at = body.find("href=\"" + path + std::to_string(odd) + "\">Odd Status</a>");
    const size_t blank_at =
        body.find("href=\"" + path + std::to_string(blank) + "\">Blank Status</a>");
    const size_t spring_at =
        body.find("href=\"" + path + std::to_string(spring) + "\">Spring &lt;Sale&gt;</a>");
    ASSERT_NE(spring_at, std::string::npos) << body;
    EXPECT_LT(odd_at, blank_at);
    EXPECT_LT(blank_at, spring_at);
    EXPECT_NE(body.find("Paused</span>", odd_at), std::string::npos);
    EXPECT_NE(
        body.find("Draft</span><br><span class=\"muted small\">0 items · $0.00</span>", blank_at),
        std::string::npos);
    EXPECT_NE(body.find("2 items · $210.00 · 2026-05-01</span>", spring_at), std::string::npos);
}

TEST_F(FacebookDashboard, WithoutOpenListsOrWithoutThePanel) {
    set_list(add_list("Done"), "list_status", "Closed");
    std::string body = dashboard();
    EXPECT_NE(body.find("<dt>Open Facebook lists</dt><dd>0</dd>"), std::string::npos) << body;
    EXPECT_NE(body.find("No open sales lists."), std::string::npos);

    // A build without Facebook sales registers no panel: the dashboard still renders, without
    // the figure, the button or the card.
    remove_dashboard_panel(kOpenFacebookListsPanel);
    body = dashboard();
    register_dashboard_panel(open_facebook_lists_panel());
    EXPECT_NE(body.find("Seller Dashboard"), std::string::npos) << body;
    EXPECT_EQ(body.find("Open Facebook"), std::string::npos);
    EXPECT_EQ(body.find("class=\"button\" href=\"/seller-tools/facebook-sales\""),
              std::string::npos);
}

}  // namespace
}  // namespace quorlin
