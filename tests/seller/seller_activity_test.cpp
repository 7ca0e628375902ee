// The seller's overview pages as the browser uses them, and the activity page's restore points:
// each restore says what happened, and a restore point that cannot be used leaves the collection
// as it was and says why.

#include <gtest/gtest.h>

#include "base/text.h"
#include "ground/data_folder.h"
#include "store/collection_metadata.h"
#include "store/restore_points.h"
#include "tests/seller/seller_fixture.h"
#include "tests/support/test_server.h"

namespace quorlin {
namespace {

using Form = httplib::MultipartFormDataItems;
using testing::SellerTest;
using testing::TestServer;

// Builds an ordinary text form field. The empty filename and content type keep it from being sent
// as a file upload.
httplib::MultipartFormData field(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}

// server_ is constructed after the SellerTest base, so the collection is already initialised when
// the server starts.
class SellerActivity : public SellerTest {
  protected:
    TestServer server_;

    // The page a redirect leads to, with the sentence its flash flag stands for.
    std::string follow(const httplib::Result& result) {
        // Only 302 and 303 count as redirects. A failed request or any other status gives a marker
        // string, so the following find() checks fail and print the marker.
        if (!result || (result->status != 303 && result->status != 302)) return "(no redirect)";
        auto page = server_.get(result->get_header_value("Location"));
        return page ? page->body : "(no page)";
    }
    // Counts rows straight from the collection file, independently of what the pages report.
    long long bag_count() { return count("SELECT COUNT(*) FROM bags"); }
};

// Checks that every overview page answers 200 and none of them shows the raw show name. The
// archive page must show the name HTML-escaped.
TEST_F(SellerActivity, EveryOverviewPageAnswers) {
    add_bag("LF-0001", "1");
    const long long show = add_show("Friday <b>", "completed");
    // Gives the completed show a gross sales figure, so the pages that show sales have a value to
    // render.
    exec("UPDATE shows SET gross_sales = '$40' WHERE show_id = " + std::to_string(show));
    for (const char* path :
         {"/seller-tools", "/seller-tools/show-tracking", "/seller-tools/show-analytics",
          "/seller-tools/show-archive", "/seller-tools/activity"}) {
        auto page = server_.get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_EQ(page->body.find("Friday <b>"), std::string::npos) << path;
    }
    auto archive = server_.get("/seller-tools/show-archive");
    EXPECT_NE(archive->body.find("Friday &lt;b&gt;"), std::string::npos);
}

TEST_F(SellerActivity, ARestoreUndoesTheChangeAndSaysSo) {
    add_bag("LF-0001", "1");
    // The label is sent empty. The expected flash names "Manual Restore Point", so that is the
    // fallback label.
    auto made = server_.post("/seller-tools/activity/create-restore-point",
                             {field("label", ""), field("details", "before the test")});
    const std::string made_page = follow(made);
    EXPECT_NE(made_page.find("Created restore point #1: Manual Restore Point"), std::string::npos)
        << made_page;
    add_bag("LF-0002", "1");
    // The check is ASSERT so that a restore that changed nothing cannot pass the later count of 1.
    ASSERT_EQ(bag_count(), 2);

    auto restored = server_.post("/seller-tools/activity/restore/1", {field("confirm", "1")});
    const std::string page = follow(restored);
    EXPECT_NE(page.find("Restored the collection to restore point #1"), std::string::npos);
    EXPECT_EQ(bag_count(), 1);
    // The activity log is read newest first, so entry 0 must be the restore itself.
    EXPECT_EQ(get_activity_log(collection_)[0].action_type, "Database Restored");
}

TEST_F(SellerActivity, UnusableRestorePointsChangeNothingAndSayWhy) {
    add_bag("LF-0001", "1");
    ASSERT_TRUE(create_restore_point(collection_, "Good").ok);
    ASSERT_TRUE(create_restore_point(collection_, "Gone").ok);
    ASSERT_TRUE(create_restore_point(collection_, "Broken").ok);
    // Looks up a restore point's backup file through the restore_points table. The row is assumed
    // to exist, because the result of executeStep is not checked.
    auto file_of = [&](long long id) {
        SQLite::Database connection = db();
        SQLite::Statement query(connection,
                                "SELECT backup_filename FROM restore_points WHERE restore_id = ?");
        query.bind(1, static_cast<int64_t>(id));
        query.executeStep();
        return restore_points_folder() / query.getColumn(0).getString();
    };
    // Point 2 loses its file, and point 3 gets a file that is not a database. Point 1 stays
    // usable.
    fs::remove(file_of(2));
    testing::write_text(file_of(3), "this is no database");

    // A restore point of another collection: its file carries another collection's id.
    Collection other = named_collection("Other");
    // The temporary Database, opened with OPEN_CREATE, creates the other collection's file before
    // init_database runs on it.
    SQLite::Database(other.file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    init_database(other);
    const RestorePointResult foreign = create_restore_point(other, "Theirs");
    ASSERT_TRUE(foreign.ok);
    // The foreign backup file is registered in this collection's own table. The lookup therefore
    // succeeds, and only the collection id carried in the file can reject it.
    exec("INSERT INTO restore_points (label, backup_filename) VALUES ('Theirs', '" +
         foreign.backup_filename + "')");
    // MAX(restore_id) is the row that was just inserted.
    const long long foreign_id = count("SELECT MAX(restore_id) FROM restore_points");
    // This bag is added after every restore point was taken. Any restore that went through would
    // remove it and drop bag_count to 1.
    add_bag("LF-0002", "1");
    // Every case must also leave the number of restore points unchanged.
    const long long points_before = count("SELECT COUNT(*) FROM restore_points");

    struct Case {
        std::string id;
        std::string says;
    } cases[] = {{"999", "Restore point not found."},
                 {"99999999999999999999999", "Restore point not found."},
                 {"2", "Restore point file is missing."},
                 {"3", "cannot be restored"},
                 {std::to_string(foreign_id), "belongs to another collection"}};
    // All cases run against the same state, since none of them may change anything.
    for (const Case& c : cases) {
        const std::string page =
            follow(server_.post("/seller-tools/activity/restore/" + c.id, {field("confirm", "1")}));
        EXPECT_NE(page.find("Nothing was restored"), std::string::npos) << c.id;
        EXPECT_NE(page.find(c.says), std::string::npos) << c.id;
        EXPECT_NE(page.find("left as it was"), std::string::npos) << c.id;
        EXPECT_EQ(bag_count(), 2) << c.id;
        EXPECT_EQ(count("SELECT COUNT(*) FROM restore_points"), points_before) << c.id;
    }
}

}  // namespace
}  // namespace quorlin
