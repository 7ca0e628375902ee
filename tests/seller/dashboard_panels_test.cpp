// The seller dashboard's panels: other subsystems' figures show in the order they were given,
// and a panel that fails is logged and shows a notice while the rest of the page still renders.

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/files.h"
#include "ground/data_folder.h"
#include "seller/dashboard_panels.h"
#include "tests/seller/seller_fixture.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using testing::SellerTest;
using testing::TestServer;

// Panels registered by a test leave with it: the registry outlives every test of the process.
class PanelsRegistered {
  public:
    explicit PanelsRegistered(std::vector<std::string> names) : names_(std::move(names)) {}
    ~PanelsRegistered() {
        for (const std::string& name : names_) remove_dashboard_panel(name);
    }

  private:
    std::vector<std::string> names_;
};

DashboardPanel panel(const std::string& name, int order, const std::string& title,
                     std::function<DashboardPanelContent(SQLite::Database&)> read) {
    DashboardPanel made;
    made.name = name;
    made.order = order;
    made.title = title;
    made.read = std::move(read);
    return made;
}

class DashboardPanels : public SellerTest {
  protected:
    TestServer server_;
};

TEST_F(DashboardPanels, AFailingPanelShowsANoticeAndTheRestOfThePageRenders) {
    add_show("Friday Show", "Planning");
    PanelsRegistered cleanup({"broken", "notes"});
    DashboardPanel broken_panel =
        panel("broken", -10, "Broken Panel", [](SQLite::Database& db) -> DashboardPanelContent {
            db.exec("SELECT * FROM no_such_table");
            return {};
        });
    broken_panel.link_label = "Broken Page";
    broken_panel.link_path = "/seller-tools/show-archive";
    register_dashboard_panel(broken_panel);
    // A second registration under a name replaces the first.
    register_dashboard_panel(panel("notes", 500, "Old Notes", nullptr));
    DashboardPanel notes_panel = panel("notes", 500, "Seller Notes", [](SQLite::Database&) {
        DashboardPanelContent content;
        content.figures.push_back({"Notes kept", "2"});
        content.rows.push_back({"Ship <Tuesday>", "", "", "from the notes panel"});
        return content;
    });
    notes_panel.empty_text = "Nothing noted.";
    register_dashboard_panel(notes_panel);

    auto page = server_.get("/seller-tools");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    const std::string& body = page->body;

    // The broken panel: its heading and link stay, a notice replaces its content, and the cause
    // goes to the log rather than the page.
    const size_t broken = body.find("<h2 id=\"panel-broken-title\">Broken Panel</h2>");
    ASSERT_NE(broken, std::string::npos) << body;
    EXPECT_NE(body.find("data-testid=\"panel-failed\"", broken), std::string::npos);
    EXPECT_NE(body.find("href=\"/seller-tools/show-archive\">Broken Page</a>"), std::string::npos);
    EXPECT_EQ(body.find("no_such_table"), std::string::npos);
    const std::string log = base::read_file(logs_folder() / "quorlin.log").value_or("");
    EXPECT_NE(log.find("seller dashboard panel broken: no such table: no_such_table"),
              std::string::npos)
        << log;

    // Everything else renders: the dashboard's own figures and the other panels, in order.
    EXPECT_NE(body.find("Friday Show"), std::string::npos);
    EXPECT_NE(body.find("<dt>Notes kept</dt><dd>2</dd>"), std::string::npos);
    const size_t notes = body.find("<h2 id=\"panel-notes-title\">Seller Notes</h2>");
    ASSERT_NE(notes, std::string::npos);
    EXPECT_LT(broken, notes);
    EXPECT_EQ(body.find("Old Notes"), std::string::npos);
    EXPECT_NE(body.find("<strong>Ship &lt;Tuesday&gt;</strong>", notes), std::string::npos);
    EXPECT_NE(body.find("from the notes panel", notes), std::string::npos);
    EXPECT_EQ(body.find("Nothing noted."), std::string::npos);
}

}  // namespace
}  // namespace quorlin
