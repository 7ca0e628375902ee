/*
 * Exercises the inventory web routes end to end: each test builds a fresh TestHome and TestServer,
 * drives the add, edit, delete, listing and wishlist routes with multipart posts and plain gets,
 * then checks status codes, redirect targets, page text and the active collection's SQLite rows
 * directly. Every test declares the home before the server, so C++ destroys the server first. The
 * helpers open the collection file anew on each call, reading read-only and writing only for setup
 * SQL, so each check sees what the server has committed. embedded_bags rebuilds the collection
 * page's card data, and files_below counts stored photo files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "base/database.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/inventory/collection_support.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::image_bytes;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

namespace {

using Form = httplib::MultipartFormDataItems;

// The one field of the delete and wishlist buttons' forms: the HTTP library refuses a
// multipart request without any part.
const Form kConfirmed = {{"confirmed", "1", "", ""}};

// A part with no filename and no content type, which the server receives as a plain text field.
httplib::MultipartFormData text_field(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}

// Every file part declares the generic octet-stream type, so no test depends on the declared type;
// accepting or refusing an upload rests on its filename and bytes.
httplib::MultipartFormData file_field(const std::string& name, const std::string& filename,
                                      const std::string& content) {
    return {name, content, filename, "application/octet-stream"};
}

// One column of one bag row, "" for NULL; "(no row)" when the bag does not exist.
std::string column(const std::string& bag_id, const std::string& column_name) {
    // column_name is pasted into the SQL text while bag_id is bound, so only fixed column names
    // from these tests may be passed.
    SQLite::Database db = base::open_database_read_only(active_collection().file);
    SQLite::Statement query(db, "SELECT " + column_name + " FROM bags WHERE bag_id = ?");
    query.bind(1, bag_id);
    // The "(no row)" marker lets a test tell a deleted bag apart from a bag whose column is empty.
    if (!query.executeStep()) return "(no row)";
    // NULL and an empty string both come back as "", so an expectation of "" holds for either.
    return query.getColumn(0).isNull() ? "" : query.getColumn(0).getString();
}

// Returns the first column of the first result row, so the query must yield a single number such
// as a COUNT(*).
long long count(const std::string& sql) {
    SQLite::Database db = base::open_database_read_only(active_collection().file);
    return db.execAndGet(sql).getInt64();
}

// exec runs every statement in the text, which lets one setup call insert into several tables
// separated by semicolons.
void run(const std::string& sql) {
    SQLite::Database db = base::open_database(active_collection().file);
    db.exec(sql);
}

// The minimal form the edit route accepts; tests append more parts after these three, including a
// second quantity part.
Form edit_form(const std::string& name, const std::string& status = "Personal Collection") {
    return {text_field("bag_name", name), text_field("status", status),
            text_field("quantity", "1")};
}

// The bag views the collection page embeds for its cards, keyed by bag ID.
std::map<std::string, nlohmann::json> embedded_bags(const std::string& page) {
    // The page embeds its card data as JSON inside this script element; a page without it yields
    // an empty map, so later lookups give null JSON.
    const std::string marker = "<script type=\"application/json\" id=\"bag-data\">";
    size_t start = page.find(marker);
    if (start == std::string::npos) return {};
    start += marker.size();
    nlohmann::json data =
        nlohmann::json::parse(page.substr(start, page.find("</script>", start) - start));
    std::map<std::string, nlohmann::json> bags;
    // The data is columnar: "fields" names the columns and each row is an array in that order,
    // e.g. fields ["id","name"] with row ["LF-0001","Stitch"] becomes
    // {"id":"LF-0001","name":"Stitch"}.
    for (const auto& row : data["rows"]) {
        nlohmann::json bag;
        for (size_t i = 0; i < data["fields"].size(); ++i)
            bag[data["fields"][i].get<std::string>()] = row[i];
        // Cards are keyed by their "id" value; a repeated id keeps only the last card.
        bags[bag["id"]] = bag;
    }
    return bags;
}

size_t files_below(const fs::path& folder) {
    size_t files = 0;
    std::error_code error;
    // The error_code overload makes a missing folder count as zero files instead of throwing,
    // which the rejected-photo test relies on before any personal photo folder exists.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; ++it)
        if (it->is_regular_file()) ++files;
    return files;
}

}  // namespace

// Checks which fields the add route trims or converts and which it keeps as typed.
TEST(AddBag, StoresEveryFieldAsTyped) {
    TestHome home;
    TestServer server;
    // The form mixes padded text, an empty brand and a fractional quantity to show how each one is
    // stored.
    auto result = server.post(
        "/add", {text_field("bag_name", "  Stitch Mini Backpack  "), text_field("bag_brand", ""),
                 text_field("franchise", "Lilo & Stitch"), text_field("character", "Stitch"),
                 text_field("exclusive", "Hot Topic"), text_field("condition", "Used - Good"),
                 text_field("purchase", " $1,250 "), text_field("value", "about 95"),
                 text_field("storage", "Bin A"), text_field("notes", "  two tags\nboth intact "),
                 text_field("status", "Listed / In Store"), text_field("quantity", "2.9"),
                 text_field("date_added", " 2024-03-15 "), text_field("sale_price", "$0"),
                 text_field("sales_location", "Booth 12"), text_field("is_grail", "1")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 302);
    // The client reads the Location header decoded.
    EXPECT_EQ(result->get_header_value("Location"),
              "/collection?flash=added&flash_id=LF-0001&flash_name=Stitch Mini Backpack");
    // The name and date_added lose their padding while purchase and notes keep it. The empty brand
    // becomes "Loungefly", and quantity "2.9" is cut to "2". date_sold stays empty even though the
    // status is not Sold.
    const std::pair<const char*, const char*> expected[] = {
        {"bag_name", "Stitch Mini Backpack"},
        {"bag_brand", "Loungefly"},
        {"franchise", "Lilo & Stitch"},
        {"purchase_price", " $1,250 "},
        {"estimated_value", "about 95"},
        {"storage_location", "Bin A"},
        {"notes", "  two tags\nboth intact "},
        {"status", "Listed / In Store"},
        {"quantity", "2"},
        {"date_added", "2024-03-15"},
        {"date_sold", ""},
        {"sale_price", "$0"},
        {"sales_location", "Booth 12"},
        {"is_grail", "1"},
        {"image_filename", ""},
        {"catalog_id", ""},
    };
    // The first bag added to an empty collection gets the ID LF-0001.
    for (auto [name, value] : expected) EXPECT_EQ(column("LF-0001", name), value) << name;
}

// Each case posts a sparse form and checks the defaults the add route fills in, plus where it
// redirects.
TEST(AddBag, FollowsTheRulesForMissingFields) {
    TestHome home;
    TestServer server;
    struct Case {
        Form form;
        const char* location;
        const char* status;
        const char* date_sold;  // "today" for today's date
        const char* grail;
    };
    // The cases cover: Sold with no date, which gets today's date; Sold with a date, which keeps
    // it; no status, which becomes Personal Collection, with is_grail "on" still stored as 0; and
    // lower-case "sold", which is kept as typed but treated as not sold.
    const Case cases[] = {
        {{text_field("bag_name", "Sold one"), text_field("status", "Sold")},
         "/sold",
         "Sold",
         "today",
         "0"},
        {{text_field("bag_name", "Sold earlier"), text_field("status", "Sold"),
          text_field("date_sold", "2023-01-02")},
         "/sold",
         "Sold",
         "2023-01-02",
         "0"},
        {{text_field("bag_name", "No status"), text_field("is_grail", "on")},
         "/collection",
         "Personal Collection",
         "",
         "0"},
        {{text_field("bag_name", "Odd status"), text_field("status", "sold")},
         "/collection",
         "sold",
         "",
         "0"},
    };
    int number = 0;
    for (const Case& c : cases) {
        auto result = server.post("/add", c.form);
        ASSERT_TRUE(result);
        // IDs are expected to rise by one per accepted add; building them as "LF-000" plus a
        // number only works while fewer than ten bags are added.
        std::string id = "LF-000" + std::to_string(++number);
        // flash_name repeats the posted name; none of these names has padding, so trimmed and
        // untrimmed names agree.
        EXPECT_EQ(result->get_header_value("Location"), std::string(c.location) +
                                                            "?flash=added&flash_id=" + id +
                                                            "&flash_name=" + c.form[0].content)
            << c.form[0].content;
        EXPECT_EQ(column(id, "status"), c.status);
        EXPECT_EQ(column(id, "date_sold"),
                  std::string(c.date_sold) == "today" ? today_string() : c.date_sold);
        EXPECT_EQ(column(id, "is_grail"), c.grail);
        EXPECT_EQ(column(id, "quantity"), "1");
        // Quantity defaults to 1 and date_added to today whenever the form leaves them out.
        EXPECT_EQ(column(id, "date_added"), today_string());
    }
    // A name of only blanks stores nothing and goes back to the inventory.
    auto blank = server.post("/add", {text_field("bag_name", " \t "), text_field("value", "$5")});
    // No flash parameters follow, because no bag was made.
    EXPECT_EQ(blank->get_header_value("Location"), "/collection");
    // Still the four bags from the cases above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags"), 4);
}

// Checks that a suffixed ID still counts toward the next bag number.
TEST(AddBag, ContinuesAfterARemainingShowRow) {
    TestHome home;
    TestServer server;
    // Only a suffixed ID exists, numbered 3. The next plain ID is expected to be LF-0004, not
    // LF-0001, so the numeric part before the suffix counts toward the sequence.
    run("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES "
        "('LF-0003-SHOW2', 'Reserved', 'Reserved For Show', 1)");
    server.post("/add", {text_field("bag_name", "New")});
    EXPECT_EQ(column("LF-0004", "bag_name"), "New");
}

// Six threads each post five adds at once. Every add must succeed and get its own ID, with no add
// dropped or overwritten.
TEST(AddBag, ConcurrentAddsLoseNoBag) {
    TestHome home;
    TestServer server;
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> redirected{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes; the rest is captured by
        // reference, which holds because every thread is joined before this scope ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto result = server.post(
                    "/add",
                    {text_field("bag_name", "Bag " + std::to_string(t) + "-" + std::to_string(i))});
                if (result && result->status == 302) ++redirected;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(redirected.load(), kThreads * kEach);
    // Distinct names prove no add overwrote another; distinct IDs prove no ID was handed out
    // twice.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT bag_name) FROM bags"), kThreads * kEach);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT bag_id) FROM bags"), kThreads * kEach);
    // With 30 bags added, the ID numbered 30 is expected to exist.
    EXPECT_EQ(column("LF-0030", "bag_id"), "LF-0030");
}

// Checks image naming on add, and that a refused upload adds no bag and no file.
TEST(AddBag, StoresTheImageWithoutReplacingAnother) {
    TestHome home;
    TestServer server;
    const std::string png = image_bytes("PNG");
    // The same name and image are posted twice to force a filename clash.
    for (int i = 0; i < 2; ++i) {
        auto result = server.post("/add", {text_field("bag_name", "Minnie Mouse Ears!"),
                                           file_field("image", "IMG.PNG", png)});
        EXPECT_EQ(result->status, 302);
    }
    // The stored name comes from the bag name rather than the upload's name: "Minnie Mouse Ears!"
    // has its spaces turned to underscores and "!" dropped, and "IMG.PNG" contributes only a
    // lower-cased ".png". The second copy gets "_2" instead of replacing the first.
    EXPECT_EQ(column("LF-0001", "image_filename"), "Minnie_Mouse_Ears.png");
    EXPECT_EQ(column("LF-0002", "image_filename"), "Minnie_Mouse_Ears_2.png");
    EXPECT_TRUE(fs::exists(photos_folder() / "Minnie_Mouse_Ears.png"));
    // The stored file is served back byte for byte, with an image content type.
    auto served = server.get("/photos/Minnie_Mouse_Ears_2.png");
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(served->body, png);

    // A file that is no image, or not an image kind browsers show, adds nothing.
    const std::pair<const char*, std::string> refused[] = {
        {"page.html", "<script>alert(1)</script>"},
        {"fake.png", "not really a picture"},
        {"anim.gif", image_bytes("GIF")},
    };
    for (const auto& [filename, content] : refused) {
        auto result = server.post(
            "/add", {text_field("bag_name", "Refused <b>bag</b>"), text_field("value", "$12.50"),
                     file_field("image", filename, content)});
        // A refusal answers 422 with the form page, not a redirect.
        EXPECT_EQ(result->status, 422) << filename;
        // The typed name comes back HTML-escaped, and the page carries the data-open-on-load
        // marker.
        EXPECT_NE(result->body.find("Refused &lt;b&gt;bag&lt;/b&gt;"), std::string::npos);
        EXPECT_NE(result->body.find("data-open-on-load"), std::string::npos);
    }
    // Only the two accepted bags remain, and the photos folder holds only their two files.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags"), 2);
    EXPECT_EQ(files_below(photos_folder()), 2u);
}

// Checks how the edit route treats dates, fields left out of the form, and the saved notice.
TEST(EditBag, SavesTheFormByTheDateRules) {
    TestHome home;
    TestServer server;
    run("INSERT INTO bags (bag_id, bag_name, status, quantity, date_added, date_sold, "
        "image_filename, catalog_id, catalog_source) VALUES "
        "('LF-0001', 'Sold bag', 'Sold', 1, '2020-01-01', '2021-05-05', 'main.jpg', 'cat-1', "
        "'online'), "
        "('LF-0002', 'Kept bag', 'Personal Collection', 1, '', '', '', '', '')");

    // A renamed, padded name for a bag that already has both dates set.
    Form sold = edit_form("  Sold bag, renamed ", "Sold");
    // A second quantity part holding text follows the "1" from edit_form; the save is still
    // expected to succeed.
    sold.push_back(text_field("quantity", "abc"));
    auto result = server.post("/edit/LF-0001", sold);
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(result->get_header_value("Location"), "/edit/LF-0001?saved=1");
    // Unlike add, edit stores the name with its padding.
    EXPECT_EQ(column("LF-0001", "bag_name"), "  Sold bag, renamed ");  // as posted
    // An existing sale date is kept when the status stays Sold, and date_added is kept too.
    EXPECT_EQ(column("LF-0001", "date_sold"), "2021-05-05");
    EXPECT_EQ(column("LF-0001", "date_added"), "2020-01-01");
    // Columns the form never sends, such as the image and catalogue link, are left untouched.
    EXPECT_EQ(column("LF-0001", "image_filename"), "main.jpg");
    EXPECT_EQ(column("LF-0001", "catalog_id"), "cat-1");
    EXPECT_EQ(column("LF-0001", "catalog_source"), "online");
    // Only the date part is compared, since updated_at may carry a time after it.
    EXPECT_EQ(column("LF-0001", "updated_at").substr(0, 10), today_string());

    // Blank dates get filled on edit: date_sold because the status is Sold, and date_added
    // regardless. The empty brand gets the Loungefly default, and a missing is_grail field stores
    // 0.
    server.post("/edit/LF-0002", edit_form("Kept bag", "Sold"));
    EXPECT_EQ(column("LF-0002", "date_sold"), today_string());
    EXPECT_EQ(column("LF-0002", "date_added"), today_string());
    EXPECT_EQ(column("LF-0002", "bag_brand"), "Loungefly");
    EXPECT_EQ(column("LF-0002", "is_grail"), "0");

    // The saved=1 query from the redirect makes the edit page show the notice.
    auto page = server.get("/edit/LF-0002?saved=1");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Changes saved."), std::string::npos);
}

// Checks that unknown bags give 404 on every route and that a blank name is refused on edit.
TEST(EditBag, AnswersNotFoundAndRefusesABlankName) {
    TestHome home;
    TestServer server;
    // A bag that only another collection holds is as unknown as one nobody holds.
    {
        // The block closes this connection to the other collection before the server is asked
        // anything.
        Collection other = quorlin::testing::ready_collection("Other");
        SQLite::Database db = open_collection(other);
        db.exec("INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0505', 'Elsewhere')");
    }
    // The IDs tried are unknown everywhere, held only by the other collection, and one containing
    // quotes and spaces; each must answer 404.
    for (const char* path : {"/edit/LF-0404", "/edit/LF-0505", "/edit/LF-0001'%20OR%20'1'='1"}) {
        auto page = server.get(path);
        EXPECT_EQ(page->status, 404) << path;
        EXPECT_NE(page->body.find("Bag not found"), std::string::npos) << path;
    }
    EXPECT_EQ(server.post("/edit/LF-0404", edit_form("x"))->status, 404);
    EXPECT_EQ(server.post("/delete/LF-0404", kConfirmed)->status, 404);
    // Neither the refused edit nor the refused delete created a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags"), 0);

    run("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES "
        "('LF-0001', 'Named', 'Personal Collection', 1)");
    // A name of only spaces is refused with 422 and the stored name is unchanged.
    auto refused = server.post("/edit/LF-0001", edit_form("   "));
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(column("LF-0001", "bag_name"), "Named");
}

// Checks where personal photos are stored, their order across edits, and which one is shown on
// cards.
TEST(EditBag, StoresPersonalPhotosInGalleryOrder) {
    TestHome home;
    TestServer server;
    run("INSERT INTO bags (bag_id, bag_name, status, quantity, catalog_id, image_filename) "
        "VALUES ('LF-0001', 'Own', 'Personal Collection', 1, '', ''), "
        "('LF-0002', 'Linked', 'Personal Collection', 1, 'cat-9', 'catalogue.jpg')");
    Form form = edit_form("Own");
    form.push_back(file_field("personal_photos", "first.PNG", image_bytes("PNG")));
    form.push_back(file_field("personal_photos", "second.jpeg", image_bytes("JPEG")));
    form.push_back(file_field("personal_photos", "", ""));  // an empty file chooser
    // The empty chooser part must not make the edit fail.
    EXPECT_EQ(server.post("/edit/LF-0001", form)->status, 302);
    Form more = edit_form("Own");
    more.push_back(file_field("personal_photos", "third.webp", image_bytes("WEBP")));
    // A second edit appends a photo after the first two.
    server.post("/edit/LF-0001", more);

    SQLite::Database db = base::open_database_read_only(active_collection().file);
    SQLite::Statement rows(db,
                           "SELECT filename, sort_order, is_display_image, caption FROM "
                           "bag_personal_photos WHERE bag_id = 'LF-0001' ORDER BY sort_order");
    // Personal photos are stored below personal/<collection id>/<bag id>/ in the photos folder.
    const std::string folder =
        "personal/" + ensure_collection_id(active_collection().file) + "/LF-0001/";
    // Order runs 0, 1, 2 across both edits. Only the first photo of the first upload becomes the
    // display image, and the empty chooser adds no row.
    const std::pair<const char*, int> expected[] = {{".png", 1}, {".jpeg", 0}, {".webp", 0}};
    int order = 0;
    for (auto [extension, display] : expected) {
        ASSERT_TRUE(rows.executeStep());
        std::string filename = rows.getColumn(0).getString();
        EXPECT_TRUE(base::starts_with(filename, folder)) << filename;
        EXPECT_TRUE(base::ends_with(filename, extension)) << filename;
        EXPECT_TRUE(fs::exists(photos_folder() / filename));
        EXPECT_EQ(rows.getColumn(1).getInt(), order++);
        EXPECT_EQ(rows.getColumn(2).getInt(), display);
        // Uploaded photos start with an empty caption.
        EXPECT_EQ(rows.getColumn(3).getString(), "");
    }
    // Exactly three rows, so the empty file part was skipped.
    EXPECT_FALSE(rows.executeStep());

    // A catalogue-linked bag keeps its catalogue image on cards: no display photo is chosen.
    Form linked = edit_form("Linked");
    linked.push_back(file_field("personal_photos", "mine.png", image_bytes("PNG")));
    server.post("/edit/LF-0002", linked);
    EXPECT_EQ(count("SELECT is_display_image FROM bag_personal_photos WHERE bag_id = 'LF-0002'"),
              0);
    auto cards = embedded_bags(server.get("/collection")->body);
    // The linked bag's card keeps its catalogue image. The other bag's card shows its display
    // photo from the personal folder and lists all three photos.
    EXPECT_EQ(cards["LF-0002"]["image_filename"], "catalogue.jpg");
    EXPECT_TRUE(base::starts_with(cards["LF-0001"]["image_filename"].get<std::string>(), folder));
    EXPECT_EQ(cards["LF-0001"]["personal_photos"].size(), 3u);
}

// Checks that one bad photo among good ones cancels the whole edit, including its text changes.
TEST(EditBag, ARejectedPhotoAbandonsTheWholeEdit) {
    TestHome home;
    TestServer server;
    run("INSERT INTO bags (bag_id, bag_name, status, quantity, notes) VALUES "
        "('LF-0001', 'Before', 'Personal Collection', 1, 'old notes')");
    const std::string jpeg = image_bytes("JPEG");
    // Each case pairs a bad upload with the message expected in the refusal. The null message
    // marks PNG bytes under a .jpg name, which is accepted. That case must stay last: it saves,
    // and every earlier case checks that nothing was stored yet.
    const std::pair<httplib::MultipartFormData, const char*> cases[] = {
        {file_field("personal_photos", "holiday.GIF", image_bytes("GIF")),
         "Personal photos must be JPG, PNG, or WebP images."},
        {file_field("personal_photos", "notes.txt", "hello"),
         "Personal photos must be JPG, PNG, or WebP images."},
        {file_field("personal_photos", "fake.jpg", "this is text"),
         "One of the uploaded files is not a valid image."},
        {file_field("personal_photos", "empty.png", ""),
         "One of the uploaded files is not a valid image."},
        {file_field("personal_photos", "cut.jpg", jpeg.substr(0, jpeg.size() / 2)),
         "One of the uploaded files is not a valid image."},
        {file_field("personal_photos", "huge.png", std::string(kMaxPhotoBytes + 1, 'x')),
         "Photos may be at most 25 MB each."},
        {file_field("personal_photos", "png-inside.jpg", image_bytes("PNG")), nullptr},
    };
    for (const auto& [bad, message] : cases) {
        Form form = edit_form("After <i>edit</i>", "Sold");
        form.push_back(text_field("notes", "new notes"));
        // A valid photo comes before the bad one, so the test also shows the good one is not kept.
        form.push_back(file_field("personal_photos", "good.png", image_bytes("PNG")));
        form.push_back(bad);
        auto result = server.post("/edit/LF-0001", form);
        if (!message) {
            // Content that is a real picture of another kind than its name says is still one.
            EXPECT_EQ(result->status, 302);
            continue;
        }
        EXPECT_EQ(result->status, 422) << bad.filename;
        EXPECT_NE(result->body.find(message), std::string::npos) << bad.filename;
        // What the user typed is shown again, safely.
        EXPECT_NE(result->body.find("After &lt;i&gt;edit&lt;/i&gt;"), std::string::npos);
        // The name, the notes, the photo rows and the files are all exactly as before the refused
        // edit.
        EXPECT_EQ(column("LF-0001", "bag_name"), "Before");
        EXPECT_EQ(column("LF-0001", "notes"), "old notes");
        EXPECT_EQ(count("SELECT COUNT(*) FROM bag_personal_photos"), 0);
        // The personal folder may not exist yet; files_below then reports zero.
        EXPECT_EQ(files_below(photos_folder() / "personal"), 0u) << bad.filename;
    }
    // The last, accepted case stored both its good photo and its mislabelled PNG.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bag_personal_photos"), 2);
}

// Checks that deleting a bag removes its row and its sync rules, leaves personal photo rows and
// other bags, and redirects by status.
TEST(DeleteBag, RemovesTheRowAndItsSyncRulesOnly) {
    TestHome home;
    TestServer server;
    run("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES "
        "('LF-0001', 'Active', 'Personal Collection', 1), ('LF-0002', 'Sold', 'sold', 1), "
        "('LF-0003', 'Other', 'Personal Collection', 1);"
        "INSERT INTO metadata_sync_rules (bag_id, field_name) VALUES ('LF-0001', 'bag_name'), "
        "('LF-0003', 'bag_name');"
        "INSERT INTO bag_personal_photos (photo_id, bag_id, filename) VALUES "
        "('p1', 'LF-0001', 'personal/x/LF-0001/a.png')");
    auto active = server.post("/delete/LF-0001", kConfirmed);
    // An active bag's delete returns to the collection with an empty flash_name.
    EXPECT_EQ(active->get_header_value("Location"),
              "/collection?flash=deleted&flash_id=LF-0001&flash_name=");
    auto sold = server.post("/delete/LF-0002", kConfirmed);
    // The lower-case "sold" bag's delete returns to the sold page.
    EXPECT_EQ(sold->get_header_value("Location"),
              "/sold?flash=deleted&flash_id=LF-0002&flash_name=");
    EXPECT_EQ(column("LF-0001", "bag_id"), "(no row)");
    // Only LF-0003's sync rule remains. LF-0001's personal photo row is expected to stay after its
    // bag is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metadata_sync_rules"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bag_personal_photos"), 1);
    EXPECT_EQ(column("LF-0003", "bag_name"), "Other");
}

// Checks which bags each listing shows and that the start page redirects to the collection.
TEST(InventoryPages, ListEachBagInItsView) {
    TestHome home;
    TestServer server;
    // The rows cover zero quantity, NULL status and quantity, and lower-case "sold".
    run("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES "
        "('LF-0001', 'Shown active', 'Personal Collection', 1), "
        "('LF-0002', 'All reserved', 'Personal Collection', 0), "
        "('LF-0003', 'Shown sold', 'Sold', 1), "
        "('LF-0004', 'Sold, none left', 'Sold', 0), "
        "('LF-0005', 'No status at all', NULL, NULL), "
        "('LF-0006', 'Lower-case sold', 'sold', 1)");
    auto active = server.get("/collection");
    ASSERT_EQ(active->status, 200);
    // The active view shows bags with a NULL status or quantity and lower-case "sold"; it hides
    // quantity 0 and exact "Sold".
    for (const char* shown : {"Shown active", "No status at all", "Lower-case sold"})
        EXPECT_NE(active->body.find(shown), std::string::npos) << shown;
    for (const char* hidden : {"All reserved", "Shown sold"})
        EXPECT_EQ(active->body.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(active->body.find("Active Inventory: Showing 3 of 3 bags"), std::string::npos);

    auto sold = server.get("/sold");
    for (const char* shown : {"Shown sold", "Sold, none left"})
        EXPECT_NE(sold->body.find(shown), std::string::npos) << shown;
    EXPECT_EQ(sold->body.find("Shown active"), std::string::npos);
    // The sold view lists both "Sold" bags, including the one with quantity 0. "2 of 2" shows the
    // lower-case one is not counted there.
    EXPECT_NE(sold->body.find("Sold Bags: Showing 2 of 2 bags"), std::string::npos);

    auto start = server.get("/");
    EXPECT_EQ(start->status, 302);
    EXPECT_EQ(start->get_header_value("Location"), "/collection");
}

// Checks that markup typed into names is shown as text on every page.
TEST(InventoryPages, ShowMarkupInNamesAsText) {
    TestHome home;
    TestServer server;
    // The name combines a script tag, a double quote, an apostrophe and an already-escaped
    // ampersand.
    const std::string name = "<script>alert(\"x\")</script> Ariel's &amp; Flounder";
    server.post("/add", {text_field("bag_name", name), text_field("franchise", "</script><b>")});
    auto collection = server.get("/collection");
    // Neither raw markup string may appear anywhere in the collection page, not even inside the
    // embedded JSON.
    EXPECT_EQ(collection->body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(collection->body.find("</script><b>"), std::string::npos);
    auto bags = embedded_bags(collection->body);
    ASSERT_EQ(bags.size(), 1u);
    const nlohmann::json& bag = bags["LF-0001"];
    // After parsing, the JSON gives back the exact typed strings, so the escaping is undone with
    // no loss.
    EXPECT_EQ(bag["name"], name);
    EXPECT_EQ(bag["franchise"], "</script><b>");
    // The filter choices are HTML too.
    EXPECT_NE(collection->body.find("<option>&lt;/script&gt;&lt;b&gt;</option>"),
              std::string::npos);

    auto edit = server.get("/edit/LF-0001");
    EXPECT_EQ(edit->body.find("<script>alert"), std::string::npos);
    // The edit page escapes each character once, so the typed "&amp;" shows as "&amp;amp;".
    EXPECT_NE(edit->body.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; Ariel&apos;s "
                              "&amp;amp; Flounder"),
              std::string::npos);
}

// Checks the summary figures on the collection page against three bags.
TEST(InventoryPages, ShowTheSnapshotFigures) {
    TestHome home;
    TestServer server;
    // Worked numbers: active quantity is 1 + 1 = 2, the Sold bag being left out. Value is $10 +
    // $1,000 = $1,010.00, averaged over the 2 active bags as $505.00. The Sold figure 2 equals
    // Figment's quantity, not its one row.
    run("INSERT INTO bags (bag_id, bag_name, status, quantity, estimated_value, is_grail) VALUES "
        "('LF-0001', 'Stitch Backpack', 'Personal Collection', 1, '$10', 1), "
        "('LF-0002', 'Loungefly Stitch', 'Listed / In Store', 1, '$1,000', 0), "
        "('LF-0003', 'Figment', 'Sold', 2, '$5', 0)");
    auto page = server.get("/collection");
    for (const char* figure :
         {"<dt>Active Qty</dt><dd>2</dd>", "<dt>Collection Value</dt><dd>$1,010.00</dd>",
          "<dt>Average Value</dt><dd>$505.00</dd>", "<dt>Sold</dt><dd>2</dd>",
          "<dt>Grails</dt><dd>1</dd>", "<dt>Duplicate Sets</dt><dd>1</dd>",
          "<dt>Listed / Store</dt><dd>1</dd>"})
        EXPECT_NE(page->body.find(figure), std::string::npos) << figure;
}

// Checks wishlist ordering and how moving an item to the inventory depends on what is already
// owned.
TEST(Wishlist, ListsByPriorityAndMovesItemsIntoTheInventory) {
    TestHome home;
    TestServer server;
    // Two bags carry catalogue IDs that the wishlist items refer to; WL-ODD has a priority outside
    // High, Normal and Low.
    run("INSERT INTO bags (bag_id, bag_name, status, quantity, catalog_id) VALUES "
        "('LF-0001', 'Owned', 'Personal Collection', 1, 'cat-owned'), "
        "('LF-0002', 'Sold one', 'Sold', 1, 'cat-sold');"
        "INSERT INTO wishlist_items (wishlist_id, record_sync_id, catalog_id, bag_name, "
        "bag_brand, franchise, character, exclusive, estimated_value, image_filename, "
        "personal_notes, priority, created_at) VALUES "
        "('WL-LOW', 's1', '', 'zeta', '', '', '', '', '', '', '', 'Low', '2024-01-01'), "
        "('WL-NEW', 's2', 'cat-sold', 'Alpha', 'Coach', 'F', 'C', 'X', '$50', "
        "'sub/Alpha Pic.png', 'my notes', 'Normal', '2024-02-01'), "
        "('WL-OLD', 's3', 'cat-owned', 'beta', '', '', '', '', '', '', '', 'Normal', "
        "'2023-01-01'), "
        "('WL-ODD', 's4', '', 'gamma', '', '', '', '', '', '', '', 'Someday', '2025-01-01'), "
        "('WL-TOP', 's5', '', 'omega', '', '', '', '', '', '', '', 'High', '2020-01-01')");
    auto page = server.get("/wishlist");
    ASSERT_EQ(page->status, 200);
    std::vector<size_t> positions;
    for (const char* id : {"WL-TOP", "WL-NEW", "WL-OLD", "WL-LOW", "WL-ODD"})
        positions.push_back(page->body.find(id));
    // Expected order: High, then Normal with the newer created_at first, then Low, and the unknown
    // priority last.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The image link uses only the last part of the stored path, with the space percent-encoded.
    EXPECT_NE(page->body.find("/photos/Alpha%20Pic.png"), std::string::npos);
    EXPECT_NE(page->body.find("Coming Soon"), std::string::npos);

    // Already owned (and not sold): the owned bag opens and the item stays.
    auto owned = server.post("/wishlist/WL-OLD/move-to-inventory", kConfirmed);
    EXPECT_EQ(owned->get_header_value("Location"),
              "/edit/LF-0001?flash=wish-owned&flash_id=LF-0001");
    EXPECT_EQ(count("SELECT COUNT(*) FROM wishlist_items WHERE wishlist_id = 'WL-OLD'"), 1);

    // Only sold copies: a new bag is made from the item, and the item leaves the wishlist.
    auto moved = server.post("/wishlist/WL-NEW/move-to-inventory", kConfirmed);
    EXPECT_EQ(moved->get_header_value("Location"),
              "/edit/LF-0003?flash=wish-moved&flash_id=LF-0003");
    const std::string today = today_string();
    // The item's fields carry over, the status and dates get the add defaults, and the catalogue
    // fields record the wishlist as the source.
    const std::pair<const char*, const char*> expected[] = {
        {"bag_name", "Alpha"},
        {"bag_brand", "Coach"},
        {"franchise", "F"},
        {"estimated_value", "$50"},
        {"image_filename", "sub/Alpha Pic.png"},
        {"notes", "my notes"},
        {"status", "Personal Collection"},
        {"quantity", "1"},
        {"date_added", today.c_str()},
        {"is_grail", "0"},
        {"catalog_id", "cat-sold"},
        {"catalog_match_status", "wishlist_conversion"},
        {"catalog_source", "wishlist"},
        {"condition", ""},
    };
    for (auto [name, value] : expected) EXPECT_EQ(column("LF-0003", name), value) << name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM wishlist_items WHERE wishlist_id = 'WL-NEW'"), 0);

    // An item with no catalogue ID gets the default brand and no catalogue source.
    auto plain = server.post("/wishlist/WL-LOW/move-to-inventory", kConfirmed);
    EXPECT_EQ(plain->get_header_value("Location"),
              "/edit/LF-0004?flash=wish-moved&flash_id=LF-0004");
    EXPECT_EQ(column("LF-0004", "bag_brand"), "Loungefly");
    EXPECT_EQ(column("LF-0004", "catalog_source"), "");

    // An unknown item sends the move back to the wishlist with no flash, while removing an unknown
    // item still shows the removed flash.
    EXPECT_EQ(server.post("/wishlist/WL-NONE/move-to-inventory", kConfirmed)
                  ->get_header_value("Location"),
              "/wishlist");
    EXPECT_EQ(server.post("/wishlist/WL-NONE/remove", kConfirmed)->get_header_value("Location"),
              "/wishlist?flash=wish-removed");
    server.post("/wishlist/WL-TOP/remove", kConfirmed);
    // WL-NEW, WL-LOW and WL-TOP are gone, leaving WL-OLD and WL-ODD.
    EXPECT_EQ(count("SELECT COUNT(*) FROM wishlist_items"), 2);
}
