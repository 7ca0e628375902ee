/*
 * Tests for sending local bags and issue reports to the online catalogue, driven over HTTP against
 * the program on a loopback port. Served wraps the online server fixture: it seeds bags into the
 * local collection database, posts forms, and reads back the rows and stored objects the
 * in-process catalogue service received. Each test arranges service data or a failure first, then
 * calls a page or JSON route and checks both the returned text and what was stored. Contribution
 * adds a fixed set of bags for the bulk screening tests. Local IDs LF-0001, LF-0002 and so on
 * follow the order in which add_bag is called.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "base/files.h"
#include "base/images.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/bags.h"
#include "online_catalogue/catalogue_issue_reports.h"
#include "online_catalogue/contributions.h"
#include "online_catalogue/submissions.h"
#include "store/schema.h"
#include "tests/online_catalogue/online_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using nlohmann::json;
using quorlin::testing::image_bytes;
using quorlin::testing::OnlineHome;
using quorlin::testing::TestServer;
using Kind = quorlin::fakes::StandInFailure::Kind;

namespace {

// Position text placed inside the picture's metadata; finding it in the uploaded object would mean
// the metadata was not removed.
const std::string kGpsMarker = "GPS 48.8584N 2.2945E Paris";

// A JPEG carrying an EXIF block whose description holds a position, as a phone writes one.
std::string jpeg_with_exif() {
    const std::string jpeg = image_bytes("JPEG");
    // The trailing NUL is counted in text.size(), so the entry's length covers the terminated
    // string.
    std::string text = kGpsMarker + std::string(1, '\0');
    // u16 and u32 write big-endian values, matching the "MM" byte order marker in the TIFF header.
    auto u16 = [](unsigned v) { return std::string{char(v >> 8), char(v & 0xff)}; };
    auto u32 = [&](unsigned v) { return u16(v >> 16) + u16(v & 0xffff); };
    // Layout: 8 header bytes, a 2-byte entry count of 1, one 12-byte entry and a 4-byte zero
    // next-directory link, so 8 + 2 + 12 + 4 = 26 is where the text begins and what the entry's
    // offset points at.
    std::string tiff = std::string("MM\0*", 4) + u32(8) + u16(1) + u16(0x010E) + u16(2) +
                       u32(static_cast<unsigned>(text.size())) + u32(26) + u32(0) + text;
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The segment's length field counts its own two bytes, hence payload.size() + 2.
    std::string segment = "\xFF\xE1" + u16(static_cast<unsigned>(payload.size() + 2)) + payload;
    // After the JFIF header when there is one, where cameras put it.
    size_t at = 2;
    // Bytes 4 and 5 hold the first segment's big-endian length, which includes those two bytes;
    // for a length of 16, at = 4 + 16 = 20, just past that segment. Without a matching segment the
    // EXIF block goes straight after the 2-byte start marker.
    if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    return jpeg.substr(0, at) + segment + jpeg.substr(at);
}

// Helpers shared by the submission tests; every call goes through the running server or the
// in-process service, never through the code under test directly.
struct Served : quorlin::testing::OnlineServer {
    Collection collection() const {
        Collection c = active_collection();
        init_database(c);
        return c;
    }
    // Bags without an id are offered LF-0001 and take the next free id, so the tests can address
    // the second bag added as LF-0002.
    std::string add_bag(Bag bag) const {
        SQLite::Database db = open_collection(collection());
        SQLite::Transaction transaction(db);
        std::string id = insert_bag_with_free_id(db, bag, bag.id.empty() ? "LF-0001" : bag.id);
        transaction.commit();
        return id;
    }
    std::string post(const std::string& path, httplib::MultipartFormDataItems fields = {}) const {
        // Every posted form carries a from field set to test, in addition to the caller's fields.
        fields.push_back({"from", "test", "", ""});
        auto answer = server->post(path, fields);
        EXPECT_TRUE(answer);
        return answer ? text(answer->body) : "";
    }
    std::string get(const std::string& path) const {
        auto answer = server->get(path);
        EXPECT_TRUE(answer);
        return answer ? text(answer->body) : "";
    }
    // Undoes the page's escaping of apostrophes and double quotes so expected strings can be
    // written as plain text.
    static std::string text(std::string body) {
        return base::replace_all(base::replace_all(std::move(body), "&#39;", "'"), "&quot;", "\"");
    }
    json submissions() const { return home.service.rows("bag_submissions"); }
    // Strips the service's base address to get the request path; any failure or non-200 answer
    // yields an empty string, which then fails the format check.
    std::string object(const std::string& public_url) const {
        httplib::Client client(home.service.base_url());
        auto answer = client.Get(public_url.substr(home.service.base_url().size()));
        return answer && answer->status == 200 ? answer->body : "";
    }
};

// A personal bag with quantity 1 and only the given public fields set, so each test adds just the
// fields it cares about.
Bag bag_named(std::string name, std::string franchise = "", std::string character = "") {
    Bag bag;
    bag.name = std::move(name);
    bag.franchise = std::move(franchise);
    bag.character = std::move(character);
    bag.status = kStatusPersonal;
    bag.quantity = "1";
    return bag;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The bag carries private values (purchase price, storage, notes, condition, sale price, file
// name) that must not reach the service, plus public ones that must.
TEST(SubmissionsTest, ABagGoesToTheQueueWithAStrippedPictureAndPublicFieldsOnly) {
    Served s;
    Bag bag = bag_named("Ariel Shell Mini Backpack", "The Little Mermaid", "Ariel");
    bag.brand = "";
    bag.exclusive = "BoxLunch";
    bag.value = "$1,095.50";
    bag.purchase = "$77.77";
    bag.storage = "Closet shelf B";
    bag.notes = "Bought from my neighbour";
    bag.condition = "New With Tags";
    bag.sale_price = "123.45";
    bag.image_filename = "ariel.jpg";
    ASSERT_TRUE(base::write_file_atomically(photos_folder() / "ariel.jpg", jpeg_with_exif()));
    s.add_bag(bag);

    const std::string form = s.get("/online-catalogue/submit/LF-0001");
    EXPECT_TRUE(contains(form, "This image will be uploaded for moderator review."));
    EXPECT_TRUE(contains(form, "$1,095.50"));

    // The name is sent with surrounding spaces and stored trimmed.
    const std::string page = s.post("/online-catalogue/submit/LF-0001",
                                    {{"submitter_name", " Mia ", "", ""},
                                     {"submitter_email", "mia@example.com", "", ""},
                                     {"submission_notes", "SKU LF-ARIEL on the tag", "", ""}});
    EXPECT_TRUE(contains(page,
                         "Submitted Ariel Shell Mini Backpack to the online catalogue "
                         "review queue."))
        << page.substr(0, 2000);
    EXPECT_TRUE(contains(page, "The image was uploaded for review."));

    json rows = s.submissions();
    ASSERT_EQ(rows.size(), 1u);
    const json& row = rows[0];
    EXPECT_TRUE(contains(page, "Submission ID: <strong>" + row["id"].get<std::string>()));
    EXPECT_EQ(row["review_status"], "pending");
    EXPECT_EQ(row["submitter_name"], "Mia");
    // The local brand is empty, yet the stored row holds a brand, so the test expects a default
    // brand to be filled in.
    EXPECT_EQ(row["brand"], "Loungefly");
    EXPECT_EQ(row["exclusive_to"], "BoxLunch");
    // The edition type is expected to be taken from the end of the bag's name.
    EXPECT_EQ(row["edition_type"], "Mini Backpack");
    // "$1,095.50" is expected to be parsed to 1095.5, losing the currency sign and thousands
    // separator.
    EXPECT_DOUBLE_EQ(row["estimated_value"].get<double>(), 1095.5);
    // The purchase price is set locally, but msrp stays null: it is not sent.
    EXPECT_TRUE(row["msrp"].is_null());
    EXPECT_EQ(row["notes"],
              "Submitter notes: SKU LF-ARIEL on the tag\nSubmitted from local Quorlin ID: "
              "LF-0001\nLocal notes were not uploaded. User entered notes remain private unless "
              "copied into submitter notes.");
    // Each private value is searched for in the whole serialized row, not just in the column it
    // might map to.
    const std::string sent = row.dump();
    for (const char* secret :
         {"77.77", "Closet", "neighbour", "New With Tags", "123.45", "ariel.jpg"})
        EXPECT_FALSE(contains(sent, secret)) << secret;

    // The picture in the public bucket is the picture without its metadata.
    const std::string url = row["image_url"];
    EXPECT_TRUE(contains(url, "/storage/v1/object/public/bag-images/submissions/"));
    // The object's name includes the bag name lowercased with spaces turned into underscores.
    EXPECT_TRUE(contains(url, "_ariel_shell_mini_backpack_"));
    const std::string stored = s.object(url);
    EXPECT_EQ(base::verified_image_format(stored), "JPEG");
    EXPECT_FALSE(contains(stored, kGpsMarker));
    EXPECT_FALSE(contains(stored, "Exif"));
}

// One bag points its picture outside the photos folder and the other at a file that is not an
// image; both submissions still succeed, just without a picture.
TEST(SubmissionsTest, PicturesThatAreNotPlainPhotosStayHome) {
    Served s;
    Bag outside = bag_named("Outside");
    outside.image_filename = "../secret.jpg";
    Bag fake = bag_named("Fake");
    fake.image_filename = "fake.jpg";
    ASSERT_TRUE(base::write_file_atomically(photos_folder() / "fake.jpg", "not a picture"));
    ASSERT_TRUE(base::write_file_atomically(photos_folder().parent_path() / "secret.jpg",
                                            image_bytes("JPEG")));
    s.add_bag(outside);
    s.add_bag(fake);
    json outside_answer = json::parse(s.post("/api/orvane-link/submit-local-bag/LF-0001"));
    EXPECT_TRUE(outside_answer["ok"].get<bool>());
    EXPECT_EQ(outside_answer["image_url"], "");
    // Only the bag whose file is not an image gets a warning; the answer for the path outside the
    // folder only shows an empty image address.
    json fake_answer = json::parse(s.post("/api/orvane-link/submit-local-bag/LF-0002"));
    EXPECT_TRUE(fake_answer["ok"].get<bool>());
    EXPECT_EQ(fake_answer["image_url"], "");
    EXPECT_TRUE(
        contains(fake_answer["image_warning"], "Image upload failed: The bag's image is not"));
    json rows = s.submissions();
    ASSERT_EQ(rows.size(), 2u);
    // rows[1] is the second submission, the bag with the fake picture, so the failed upload is
    // recorded in its notes.
    EXPECT_TRUE(contains(rows[1]["notes"], "Image upload failed: The bag's image is not"));
    // Neither the local photos path nor the file name may leak into any stored row.
    EXPECT_FALSE(contains(rows.dump(), photos_folder().string()));
    EXPECT_FALSE(contains(rows.dump(), "fake.jpg"));
}

// Row a matches the first local bag on name, franchise and character; row b shares only part of
// the name.
TEST(SubmissionsTest, QuickCheckWarnsWithoutBlockingAndSkipsPatternsThatMatchEverything) {
    Served s;
    s.home.service.insert_rows(
        "bags_master",
        json::array({{{"id", "a"},
                      {"bag_name", "Ariel Shell"},
                      {"franchise", "Little Mermaid"},
                      {"character_theme", "Ariel"},
                      {"brand", "Loungefly"}},
                     {{"id", "b"}, {"bag_name", "Ariel Shell Glitter"}, {"franchise", "Other"}}}));
    s.add_bag(bag_named("Ariel Shell", "Little Mermaid", "Ariel"));
    // A name made only of quote and wildcard characters, which the test name says would match
    // everything and so must not be searched for.
    s.add_bag(bag_named("'%*'"));

    EXPECT_TRUE(contains(s.get("/online-catalogue/submit/LF-0001"),
                         "Exact possible duplicate found in online master catalogue: Ariel "
                         "Shell"));
    json answer = json::parse(s.post("/api/orvane-link/submit-local-bag/LF-0001"));
    EXPECT_TRUE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["message"],
              "Submission received. Duplicate warning: Exact possible duplicate found in online "
              "master catalogue: Ariel Shell");
    EXPECT_TRUE(contains(s.submissions()[0]["notes"],
                         "POSSIBLE DUPLICATE WARNING: Exact possible duplicate found"));

    // Clears the request log so the check below sees only the requests of the next submission.
    s.home.service.forget_requests();
    answer = json::parse(s.post("/api/orvane-link/submit-local-bag/LF-0002"));
    EXPECT_TRUE(answer["ok"].get<bool>());
    EXPECT_FALSE(contains(answer["message"], "duplicate"));
    // No request may touch bags_master at all, showing the quick check was skipped rather than
    // made and ignored.
    for (const auto& request : s.home.service.requests())
        EXPECT_FALSE(contains(request.target, "bags_master")) << request.target;

    // A check that cannot be made says so and the bag is still sent.
    fakes::StandInFailure broken;
    broken.kind = Kind::status;
    broken.status = 500;
    broken.message = "search is down";
    // The failure applies only to requests under this prefix, so the search fails while the
    // submission insert still works.
    broken.path_prefix = "/rest/v1/bags_master";
    s.home.service.set_failure(broken);
    EXPECT_TRUE(contains(s.get("/online-catalogue/submit/LF-0001"),
                         "Duplicate screening unavailable: Online catalogue service error 500: "
                         "search is down"));
    answer = json::parse(s.post("/api/orvane-link/submit-local-bag/LF-0001"));
    EXPECT_TRUE(answer["ok"].get<bool>());
    EXPECT_TRUE(contains(answer["duplicate_screening"], "Duplicate screening unavailable"));
    // One row each from the two earlier submissions plus the one made while screening was down.
    EXPECT_EQ(s.submissions().size(), 3u);
}

// Each case posts one issue report; the outcome text decides whether a row is expected, and stored
// counts the rows accepted so far.
TEST(SubmissionsTest, DisputesAreCheckedAndStoredAsTyped) {
    Served s;
    struct Case {
        std::string id, name, type, details, correction;
        std::string outcome;
        json catalog_id;
    };
    // An upper-case identifier is expected to be stored in catalog_id exactly as typed.
    const std::string upper = "0D6F7A52-7A3E-4C55-9F1B-2F1D8F0C0001";
    // The second case is one character short of a full identifier and the third is wrapped in
    // braces; both are accepted because other fields suffice, but catalog_id stays null while the
    // raw text is kept.
    const std::vector<Case> cases = {
        {upper, "", "Wrong Image", "Shows another bag", "",
         "Catalog issue report submitted to the moderator queue.", upper},
        {"0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c000", "Ariel", "Other", "", "Use the pink one",
         "Catalog issue report submitted to the moderator queue.", nullptr},
        {"{" + upper + "}", "", "Other", "x", "", "Catalog issue report submitted", nullptr},
        {"", "Ariel", "", "x", "", "Report failed: Issue type is required.", nullptr},
        {" ", " ", "Other", "x", "",
         "Report failed: Please enter either an online catalog ID or a bag name.", nullptr},
        {"", "Ariel", "Other", " ", "",
         "Report failed: Please describe what is wrong or enter a suggested correction.", nullptr},
    };
    size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " / " + c.outcome);
        const std::string page = s.post("/online-catalogue/dispute/LF-0009",
                                        {{"catalog_id_text", c.id, "", ""},
                                         {"bag_name", c.name, "", ""},
                                         {"issue_type", c.type, "", ""},
                                         {"issue_details", c.details, "", ""},
                                         {"suggested_correction", c.correction, "", ""},
                                         {"local_bag_id", " LF-0009 ", "", ""}});
        EXPECT_TRUE(contains(page, c.outcome)) << page.substr(0, 1500);
        json rows = s.home.service.rows("bag_disputes");
        // Rejected reports must add no row and must offer a link back to the form for this bag.
        if (!contains(c.outcome, "submitted")) {
            EXPECT_EQ(rows.size(), stored);
            EXPECT_TRUE(contains(page, "href=\"/online-catalogue/dispute/LF-0009\""));
            continue;
        }
        ASSERT_EQ(rows.size(), ++stored);
        const json& row = rows.back();
        EXPECT_EQ(row["catalog_id"], c.catalog_id);
        // catalog_id_text is the typed id with surrounding spaces removed, whether or not it
        // parsed.
        EXPECT_EQ(row["catalog_id_text"], base::trim(c.id));
        // The local bag id is posted with spaces and expected trimmed.
        EXPECT_EQ(row["local_bag_id"], "LF-0009");
        EXPECT_EQ(row["submitted_from"], "quorlin_app");
        EXPECT_EQ(row["status"], "open");
        EXPECT_TRUE(contains(page, "Dispute ID: <strong>" + row["id"].get<std::string>()));
    }
}

// Runs every failure against every route, 7 by 6 combinations, and requires a named error and no
// stored row each time.
TEST(SubmissionsTest, EveryServiceFailureIsNamedAndNothingIsSent) {
    Served s;
    s.add_bag(bag_named("Stitch Sequin", "Lilo & Stitch", "Stitch"));
    auto failing = [](Kind kind, int status = 500, std::string message = "") {
        return [=](Served& s) {
            s.home.service.set_failure(quorlin::testing::failure_of(kind, status, message));
        };
    };
    struct Failure {
        std::string name;
        std::function<void(Served&)> arrange;
        std::string expected;
    };
    const std::vector<Failure> failures = {
        {"no configuration", [](Served& s) { s.home.remove_config(); },
         "config_supabase.json was not found"},
        {"connection refused",
         [](Served& s) {
             // closed_port returns a loopback port whose socket has already been closed, so the
             // connection is expected to be refused.
             s.home.point_config_at("http://127.0.0.1:" +
                                    std::to_string(quorlin::testing::closed_port()));
         },
         "Could not reach the online catalogue service: the connection was refused"},
        {"401", failing(Kind::status, 401, "Invalid API key"),
         "Online catalogue service error 401: Invalid API key"},
        {"500", failing(Kind::status, 500, "database is down"),
         "Online catalogue service error 500: database is down"},
        {"malformed JSON", failing(Kind::malformed_json), "an answer that could not be read"},
        {"object for a list", failing(Kind::object_not_list), "not a list of records"},
        {"oversized answer", failing(Kind::oversized), "larger than 16 MB"},
    };
    struct Route {
        std::string name;
        std::function<std::string(Served&)> call;
        std::string prefix;
    };
    // Each route has its own prefix for failures; the bulk submission route reports only a fixed
    // blocked message.
    const std::vector<Route> routes = {
        {"submit page", [](Served& s) { return s.post("/online-catalogue/submit/LF-0001"); },
         "Submission failed: "},
        {"submit JSON",
         [](Served& s) {
             json answer = json::parse(s.post("/api/orvane-link/submit-local-bag/LF-0001"));
             EXPECT_FALSE(answer["ok"].get<bool>());
             return "Submission failed: " + answer["message"].get<std::string>();
         },
         "Submission failed: "},
        {"dispute",
         [](Served& s) {
             return s.post("/online-catalogue/dispute", {{"bag_name", "Stitch", "", ""},
                                                         {"issue_type", "Other", "", ""},
                                                         {"issue_details", "wrong", "", ""}});
         },
         "Report failed: "},
        {"quick check on the form",
         [](Served& s) { return s.get("/online-catalogue/submit/LF-0001"); },
         "Duplicate screening unavailable: "},
        {"screening", [](Served& s) { return s.get("/online-catalogue/contribute-filtered"); },
         "Orvane Web screening is unavailable right now. "},
        {"bulk submission",
         [](Served& s) {
             return s.post("/online-catalogue/contribute-filtered",
                           {{"action", "submit_contribution", "", ""}});
         },
         "Submission blocked because Orvane Web duplicate screening is unavailable."},
    };
    for (const auto& failure : failures)
        for (const auto& route : routes) {
            SCOPED_TRACE(route.name + " / " + failure.name);
            // Config and failure are reset first because the previous arrangement, such as a
            // removed config or an address on a closed port, would otherwise carry over.
            s.home.point_config_at(s.home.service.base_url());
            s.home.service.clear_failure();
            failure.arrange(s);
            const std::string text = route.call(s);
            EXPECT_TRUE(contains(text, route.prefix)) << text.substr(0, 1500);
            // The bulk route's message does not include the underlying error, so only its prefix
            // is checked.
            if (route.name != "bulk submission") {
                EXPECT_TRUE(contains(text, failure.expected));
            }
            // The service key written to the config must never appear in any error page.
            EXPECT_FALSE(contains(text, fakes::kStandInAnonKey));
            s.home.service.clear_failure();
            EXPECT_TRUE(s.submissions().empty());
            EXPECT_TRUE(s.home.service.rows("bag_disputes").empty());
        }
}

// Four local bags: one matching an online record exactly, one similar to an online record, one
// new, and one sold that screening should leave out.
struct Contribution : Served {
    Contribution() {
        home.service.insert_rows("bags_master",
                                 json::array({{{"id", "m1"},
                                               {"bag_name", "Belle Rose"},
                                               {"brand", "Loungefly"},
                                               {"franchise", "Beauty and the Beast"},
                                               {"character_theme", "Belle"}},
                                              {{"id", "m2"},
                                               {"bag_name", "Grogu Pram Cosplay Floral"},
                                               {"franchise", "Star Wars"},
                                               {"character_theme", "Grogu"}}}));
        add_bag(bag_named("Belle Rose", "Beauty and the Beast", "Belle"));               // online
        add_bag(bag_named("Grogu Pram Cosplay", "Star Wars", "Grogu"));                  // similar
        add_bag(bag_named("Oogie Boogie Glow", "Nightmare Before Christmas", "Oogie"));  // new
        Bag sold = bag_named("Sold One");
        sold.status = kStatusSold;
        add_bag(sold);
    }
    // Each call posts the same token, so repeated calls act as the same page being submitted
    // again.
    std::string submit(const std::string& token, const std::string& action = "submit_contribution",
                       const std::vector<std::string>& overrides = {}) const {
        httplib::MultipartFormDataItems fields = {{"action", action, "", ""},
                                                  {"submission_token", token, "", ""},
                                                  {"contributor_name", "Mia", "", ""}};
        // The override field is repeated once per ticked bag id.
        for (const auto& id : overrides) fields.push_back({"override_bag_ids", id, "", ""});
        return post("/online-catalogue/contribute-filtered", fields);
    }
};

TEST(ContributionTest, ScreeningSortsTheCollectionAndSendsTheReadyRowsOnce) {
    Contribution s;
    const std::string page = s.get("/online-catalogue/contribute-filtered");
    // 3 bags checked because the sold one is excluded; one each is online, ready and for review.
    EXPECT_TRUE(contains(page, "id=\"count-checked\">3<"));
    EXPECT_TRUE(contains(page, "id=\"count-online\">1<"));
    EXPECT_TRUE(contains(page, "id=\"count-ready\">1<"));
    EXPECT_TRUE(contains(page, "id=\"count-review\">1<"));
    // Ready plus review bags: 1 + 1 = 2.
    EXPECT_TRUE(contains(page, "2 Bags May Help Grow Orvane Web"));
    EXPECT_TRUE(contains(page, "Similar match: <strong>Grogu Pram Cosplay Floral"));

    // The tests reuse one token across calls to check that rows already sent under it are not sent
    // again.
    const std::string token = online::new_contribution_token();
    const std::string first = s.submit(token);
    EXPECT_TRUE(contains(first, "Thanks for helping grow Orvane Web!")) << first.substr(0, 3000);
    EXPECT_TRUE(contains(first, "Submitted 2 bag(s) to the review queue."));
    EXPECT_TRUE(contains(first, "Ignored 1 bag(s) that were already in Orvane Web."));
    json rows = s.submissions();
    ASSERT_EQ(rows.size(), 2u);
    // Rows are stored in local-id order: the similar bag (LF-0002) with review notes, then the new
    // one (LF-0003).
    EXPECT_EQ(rows[0]["bag_name"], "Grogu Pram Cosplay");
    EXPECT_EQ(rows[0]["submitter_name"], "Mia");
    EXPECT_EQ(rows[0]["notes"],
              "REVIEW SIMILAR: Similar Orvane Web catalog record found during app screening.\n"
              "Community catalog contribution from Quorlin Pro.\nLocal Quorlin ID: LF-0002\n"
              "Private collection fields were intentionally not uploaded.\nPossible online match: "
              "Grogu Pram Cosplay Floral\nContributor display name: Mia");
    EXPECT_EQ(rows[1]["bag_name"], "Oogie Boogie Glow");

    // The same form again (a double click, a reload) sends nothing twice.
    const std::string again = s.submit(token);
    // The second submit with the same token adds no row; the count stays at 2.
    EXPECT_TRUE(contains(again, "2 bag(s) had already been sent from this page"));
    EXPECT_EQ(s.submissions().size(), 2u);

    // Overrides: none ticked sends nothing; a ticked one goes with its own notes.
    EXPECT_TRUE(contains(s.submit(token, "submit_selected_overrides"),
                         "No individual already-online rows were selected for moderator review."));
    // Overriding LF-0001 sends the already-online bag as a third row whose notes name the detected
    // match.
    s.submit(token, "submit_selected_overrides", {"LF-0001"});
    rows = s.submissions();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(contains(rows[2]["notes"], "OVERRIDE SUBMISSION: "));
    EXPECT_TRUE(contains(rows[2]["notes"], "Detected online match: Belle Rose"));
}

// The submission insert is set to fail with 503 after one request, so the expectations show the
// first bag going through and the second failing.
TEST(ContributionTest, APartialFailureKeepsEachRowsOutcomeAndARetrySendsOnlyTheRest) {
    Contribution s;
    fakes::StandInFailure insert_fails;
    insert_fails.kind = Kind::status;
    insert_fails.status = 503;
    insert_fails.message = "queue is busy";
    insert_fails.path_prefix = "/rest/v1/bag_submissions";
    insert_fails.after = 1;
    s.home.service.set_failure(insert_fails);
    const std::string token = online::new_contribution_token();
    const std::string first = s.submit(token);
    EXPECT_TRUE(contains(first, "Partial submission complete.")) << first.substr(0, 3000);
    EXPECT_TRUE(contains(first, "1 bag(s) submitted and 1 failed."));
    EXPECT_TRUE(contains(first,
                         "Failed to submit Oogie Boogie Glow: Online catalogue service "
                         "error 503: queue is busy"));
    EXPECT_EQ(s.submissions().size(), 1u);

    s.home.service.clear_failure();
    // The retry reuses the token, so only the failed bag is sent and the total becomes 2, not 3.
    const std::string retry = s.submit(token);
    EXPECT_TRUE(contains(retry, "Thanks for helping grow Orvane Web!"));
    json rows = s.submissions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["bag_name"], "Grogu Pram Cosplay");
    EXPECT_EQ(rows[1]["bag_name"], "Oogie Boogie Glow");
}

// Screening that cannot read every online record must mark nothing ready and block the bulk
// submission.
TEST(ContributionTest, AnIncompleteReadOfTheCatalogueRefusesToSend) {
    Contribution s;
    // 2500 generated records plus the two already inserted make 2502; paging stops after the first
    // 1000.
    s.home.service.generate_bags(2500);
    fakes::StandInFailure stopped;
    stopped.kind = Kind::stop_paging;
    s.home.service.set_failure(stopped);
    const std::string page = s.get("/online-catalogue/contribute-filtered");
    EXPECT_TRUE(contains(page,
                         "Orvane Web screening is unavailable right now. Only 1000 of "
                         "2502 online records could be read"))
        << page.substr(0, 3000);
    // With screening incomplete, no bag counts as ready and all 3 unsold bags are listed as
    // possibly new.
    EXPECT_TRUE(contains(page, "id=\"count-ready\">0<"));
    EXPECT_TRUE(contains(page, "3 Bags May Help Grow Orvane Web"));
    EXPECT_TRUE(contains(page, "Orvane Web Screening Unavailable"));
    // A fresh token is used, so the block comes from the failed screening and not from an earlier
    // send.
    EXPECT_TRUE(contains(s.submit(online::new_contribution_token()),
                         "Submission blocked because Orvane Web duplicate screening is "
                         "unavailable."));
    EXPECT_TRUE(s.submissions().empty());
}

}  // namespace
