/*
 * Exercises downloading the online master catalogue into the local catalogue. It covers paged
 * reads from the service, inserting new records and matching existing ones, fetching images
 * through a staging folder, cancellation, failed saves, the one-run lock, single-record image
 * repair, local counts, and the web pages that run the job in the background. Each test gets an
 * OnlineHome, fills its service with rows and images and may set a failure kind on it. It then
 * reads back the catalog_bags table and the image folders through the helpers here, while the
 * service's request log shows which pages and images a run asked for.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "ground/data_folder.h"
#include "online_catalogue/master_download.h"
#include "online_catalogue/master_download_job.h"
#include "store/schema.h"
#include "tests/online_catalogue/online_fixture.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace quorlin::online;
using nlohmann::json;
using quorlin::testing::failure_of;
using quorlin::testing::image_bytes;
using quorlin::testing::OnlineHome;
using quorlin::testing::TestServer;
using Kind = quorlin::fakes::StandInFailure::Kind;

namespace {

// Builds a fixed-shape id from n: uuid(1) gives aaaaaaaa-0000-4000-8000-000000000001, and the
// 40-byte buffer holds its 36 characters for any n of up to twelve digits.
std::string uuid(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", n);
    return id;
}

// One online row with every column the download reads; brand, franchise and character are fixed,
// so rows differ by name, SKU and image URL, and notes carry n so a stored value can be traced
// back to its row.
json online_row(int n, const std::string& name, const std::string& sku = "",
                const std::string& image_url = "") {
    return {{"id", uuid(n)},
            {"brand", "Loungefly"},
            {"bag_name", name},
            {"franchise", "Haunted Mansion"},
            {"character_theme", "Gargoyle"},
            {"exclusive_to", ""},
            {"sku", sku},
            {"upc", ""},
            {"release_year", 2021},
            {"edition_type", ""},
            {"msrp", 80},
            {"estimated_value", 95.5},
            {"image_url", image_url},
            {"notes", "note " + std::to_string(n)},
            {"rarity_notes", ""}};
}

// One stored catalogue row as the tests read it; NULL columns come back as empty text or 0 because
// the query coalesces them.
struct Entry {
    long long id = 0;
    std::string name, status, image, source, sku;
    long long visible = 0;
};

// Creating the tables first lets a test read an empty catalogue before any run has made them.
std::vector<Entry> entries() {
    ensure_catalogue_tables();
    SQLite::Database db = get_catalog_connection();
    SQLite::Statement rows(db,
                           "SELECT catalog_id, bag_name, coalesce(catalog_status, ''), "
                           "coalesce(image_filename, ''), coalesce(source_url, ''), "
                           "coalesce(sku, ''), coalesce(public_visible, 0) FROM catalog_bags "
                           "ORDER BY catalog_id");
    std::vector<Entry> out;
    while (rows.executeStep())
        out.push_back({rows.getColumn(0).getInt64(), rows.getColumn(1).getString(),
                       rows.getColumn(2).getString(), rows.getColumn(3).getString(),
                       rows.getColumn(4).getString(), rows.getColumn(5).getString(),
                       rows.getColumn(6).getInt64()});
    return out;
}

// sql_values is raw SQL for one or more value tuples in the column order named here: name, brand,
// franchise, character, SKU, status, visibility, image filename and source URL. Returns the id of
// the last row inserted.
long long add_entry(const std::string& sql_values) {
    ensure_catalogue_tables();
    SQLite::Database db = get_catalog_connection();
    db.exec(
        "INSERT INTO catalog_bags (bag_name, bag_brand, franchise, character, sku, "
        "catalog_status, public_visible, image_filename, source_url) VALUES " +
        sql_values);
    return db.getLastInsertRowid();
}

// Every regular file in catalog_images/ (the staging folder apart).
std::vector<std::string> catalogue_files() {
    std::vector<std::string> out;
    // The error_code form of iteration lets a folder that does not exist yet read as empty rather
    // than throw.
    std::error_code error;
    for (fs::directory_iterator it(catalog_images_folder(), error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file()) out.push_back(it->path().filename().string());
    // Sorted so comparisons do not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
}

// Files waiting in staging, leaving out the .lock file that the run lock uses.
std::vector<std::string> staged_files() {
    std::vector<std::string> out;
    std::error_code error;
    for (fs::directory_iterator it(master_download_staging_folder(), error), end;
         !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().filename() != ".lock")
            out.push_back(it->path().filename().string());
    return out;
}

// Counts image fetches, which are the requests under /storage/.
size_t object_requests(const fakes::CatalogueServiceStandIn& service) {
    size_t count = 0;
    for (const auto& request : service.requests())
        if (base::starts_with(request.target, "/storage/")) ++count;
    return count;
}

// The Range header of each catalogue page request, in the order sent.
std::vector<std::string> ranges_asked(const fakes::CatalogueServiceStandIn& service) {
    std::vector<std::string> out;
    for (const auto& request : service.requests())
        if (base::starts_with(request.target, "/rest/v1/bags_master")) out.push_back(request.range);
    return out;
}

// Each test gets its own OnlineHome, created before it runs and dropped after.
class MasterDownloadTest : public ::testing::Test {
  protected:
    OnlineHome home;
    std::string storage_url(const std::string& path) const { return home.storage_url(path); }
};

TEST_F(MasterDownloadTest, PagesFollowTheRowsReceivedAndTheExactCount) {
    struct Case {
        int rows;
        Kind failure;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        // A full first page that the count says is everything needs no second request.
        {1000, Kind::none, {"0-999"}},
        {1500, Kind::none, {"0-999", "1000-1999"}},
        // A service that answers fewer rows than asked: the next page starts after them.
        {1500, Kind::short_page, {"0-999", "500-1499", "1000-1999"}},
        {0, Kind::none, {"0-999"}},
    };
    // A new OnlineHome per case gives a clean service with its own rows, failure and request log;
    // the request checks on fresh.service show the fetch goes to it.
    for (const auto& c : cases) {
        OnlineHome fresh;
        fresh.service.generate_bags(c.rows);
        fakes::StandInFailure failure;
        failure.kind = c.failure;
        fresh.service.set_failure(failure);
        // The log is cleared so that ranges_asked sees only the fetch's own requests.
        fresh.service.forget_requests();
        MasterRows master = fetch_all_online_master_catalogue_rows();
        SCOPED_TRACE(std::to_string(c.rows));
        EXPECT_TRUE(master.complete);
        EXPECT_EQ(master.online_total, c.rows);
        ASSERT_EQ(master.rows.size(), static_cast<size_t>(c.rows));
        EXPECT_EQ(ranges_asked(fresh.service), c.ranges);
        // In name order, each record once.
        std::vector<std::string> ids;
        // Rows must arrive sorted by name and with no repeated id, even when a short page shifts
        // where the next page starts.
        for (size_t i = 0; i < master.rows.size(); ++i) {
            ids.push_back(master.rows[i].id);
            if (i > 0) {
                EXPECT_LE(master.rows[i - 1].bag_name, master.rows[i].bag_name);
            }
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
        // Every page asks for a stable order, name then id, and for an exact count, which tells
        // the reader when a full page is the last one.
        for (const auto& request : fresh.service.requests()) {
            EXPECT_NE(request.target.find("order=bag_name.asc%2Cid.asc"), std::string::npos)
                << request.target;
            EXPECT_NE(request.prefer.find("count=exact"), std::string::npos);
        }
    }
}

TEST_F(MasterDownloadTest, APagingThatStopsShortIsIncompleteAndChangesNothing) {
    home.service.generate_bags(1500);
    add_entry("('Kept', 'Loungefly', '', '', '', 'approved', 1, '', '')");
    fakes::StandInFailure failure;
    // The service stops serving pages partway, so only 1000 of the 1500 rows arrive.
    failure.kind = Kind::stop_paging;
    home.service.set_failure(failure);

    EXPECT_FALSE(fetch_all_online_master_catalogue_rows().complete);
    // With incomplete rows the sync changes nothing: the message gives both counts with thousands
    // separators, the existing Kept entry stays alone and no picture is written.
    DownloadResult result = sync_online_master_catalogue_to_local(true);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("incomplete"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("Read 1,000 of the 1,500 records"), std::string::npos)
        << result.message;
    EXPECT_EQ(result.to_json()["message"], result.message);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].name, "Kept");
    EXPECT_TRUE(catalogue_files().empty());
}

TEST_F(MasterDownloadTest, AnEmptyCatalogueGetsEveryRecordAndARerunAddsNothing) {
    home.service.generate_bags(1500);
    // Runs without images, so only records are written.
    DownloadResult first = sync_online_master_catalogue_to_local(false);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.online_total, 1500);
    EXPECT_EQ(first.inserted, 1500);
    EXPECT_EQ(first.skipped_existing, 0);
    const auto stored = entries();
    ASSERT_EQ(stored.size(), 1500u);
    EXPECT_EQ(stored[0].status, "approved");
    EXPECT_EQ(stored[0].visible, 1);
    // Generated rows have their own id prefix; the source column is "online:" followed by the
    // online id.
    EXPECT_TRUE(base::starts_with(stored[0].source, "online:00000000-0000-4000-8000-"));
    EXPECT_EQ(local_catalogue_record_count().total, 1500);

    // A second run finds every record it stored and inserts none.
    DownloadResult again = sync_online_master_catalogue_to_local(false);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.inserted, 0);
    EXPECT_EQ(again.skipped_existing, 1500);
    EXPECT_EQ(entries().size(), 1500u);
}

TEST_F(MasterDownloadTest, ANewRecordIsStoredWithTheValuesOfItsOnlineRow) {
    json row = online_row(1, "  Gargoyle Mini Backpack ", "LF-1", storage_url("g.png"));
    // Null brand and rarity notes show the fallbacks: the brand is stored as Loungefly and the
    // rarity notes take the general notes.
    row["brand"] = nullptr;
    row["rarity_notes"] = nullptr;
    row["estimated_value"] = 95.5;
    home.service.insert_rows("bags_master", json::array({row}));
    home.service.put_object("bag-images", "g.png", image_bytes("PNG"), "image/png");

    DownloadResult result = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.image_downloaded, 1);
    SQLite::Database db = get_catalog_connection();
    auto entry = get_catalog_bag(db, entries()[0].id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->bag_brand, "Loungefly");
    // The item type comes from the end of the name.
    EXPECT_EQ(entry->item_type, "Mini Backpack");
    EXPECT_EQ(entry->character, "Gargoyle");
    // Numbers are stored as text: the year 2021 as "2021" and 95.5 as "95.5".
    EXPECT_EQ(entry->release_year, "2021");
    EXPECT_EQ(entry->estimated_value, "95.5");
    EXPECT_EQ(entry->rarity_notes, "note 1");
    EXPECT_EQ(entry->variant_notes, "note 1");
    EXPECT_EQ(entry->source_url, "online:" + uuid(1));
    // The file name joins a prefix, the online id with dashes turned to underscores, the trimmed
    // lower-cased name with underscores, and the extension of the image URL.
    EXPECT_EQ(entry->image_filename,
              "online_master_aaaaaaaa_0000_4000_8000_000000000001_gargoyle_mini_backpack.png");
    EXPECT_EQ(base::read_file(catalog_images_folder() / entry->image_filename), image_bytes("PNG"));
}

TEST_F(MasterDownloadTest, ImagesComeOnceAndARerunMakesNoImageRequest) {
    json rows = json::array();
    for (int i = 1; i <= 30; ++i)
        rows.push_back(online_row(i, "Bag " + std::to_string(i), "SKU-" + std::to_string(i)));
    home.service.insert_rows("bags_master", rows);
    home.service.serve_generated_images(image_bytes("JPEG"), "image/jpeg");

    DownloadResult first = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.inserted, 30);
    EXPECT_EQ(first.image_downloaded, 30);
    EXPECT_EQ(first.image_failed_or_missing, 0);
    // Image fetches never exceed kMaxImageDownloadsAtOnce at the same moment, as the service's
    // peak count shows.
    EXPECT_LE(home.service.peak_object_reads_at_once(), static_cast<int>(kMaxImageDownloadsAtOnce));
    EXPECT_EQ(catalogue_files().size(), 30u);
    // Staging ends empty once the pictures are in the catalogue folder.
    EXPECT_TRUE(staged_files().empty());

    home.service.forget_requests();
    DownloadResult again = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.inserted, 0);
    EXPECT_EQ(again.skipped_existing, 30);
    EXPECT_EQ(again.existing_images_repaired, 0);
    // Records already stored with their pictures cause no image request at all on the rerun.
    EXPECT_EQ(object_requests(home.service), 0u);
    EXPECT_EQ(catalogue_files().size(), 30u);
}

TEST_F(MasterDownloadTest, RefusedPicturesAreCountedListedAndNeverKept) {
    home.service.insert_rows(
        "bags_master", json::array({online_row(1, "Broken", "SKU-1", storage_url("broken.png")),
                                    online_row(2, "Elsewhere", "SKU-2", "http://127.0.0.2:9/x.png"),
                                    online_row(3, "Missing", "SKU-3", storage_url("missing.png")),
                                    online_row(4, "No Picture", "SKU-4")}));
    // The broken picture is served as image/png but its body is HTML, so the content type alone
    // does not get it accepted.
    home.service.put_object("bag-images", "broken.png", "<html>not a picture</html>", "image/png");
    DownloadResult result = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.inserted, 4);
    EXPECT_EQ(result.image_downloaded, 0);
    // Three of the four rows end without a picture and each adds an error line, yet every record
    // is still inserted, with an empty image filename.
    EXPECT_EQ(result.image_failed_or_missing, 3);
    EXPECT_EQ(result.error_count, 3);
    for (const auto& error : result.errors)
        EXPECT_TRUE(base::starts_with(error, "Image download failed for ")) << error;
    EXPECT_TRUE(catalogue_files().empty());
    EXPECT_TRUE(staged_files().empty());
    for (const auto& entry : entries()) EXPECT_EQ(entry.image, "");
}

TEST_F(MasterDownloadTest, ASecondRecordWithTheSameSkuCountsAsExisting) {
    // The second SKU differs only in case and a trailing space, so once the first is inserted it
    // counts as already present.
    home.service.insert_rows("bags_master", json::array({online_row(1, "Alpha Bag", "DUP-1"),
                                                         online_row(2, "Beta Bag", "dup-1 "),
                                                         online_row(3, "Gamma Bag", "OTHER")}));
    DownloadResult result = sync_online_master_catalogue_to_local(false);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.inserted, 2);
    EXPECT_EQ(result.skipped_existing, 1);
    const auto stored = entries();
    ASSERT_EQ(stored.size(), 2u);
    // Alpha is inserted and Beta skipped because rows come in name order.
    EXPECT_EQ(stored[0].name, "Alpha Bag");
    EXPECT_EQ(stored[1].name, "Gamma Bag");
}

TEST_F(MasterDownloadTest, AnEntryImportedByNameGetsItsPictureAndBecomesVisible) {
    // A local-only entry with no SKU and a filename whose file does not exist; the online row can
    // match it only by name, brand, franchise and character.
    const long long id = add_entry(
        "('Gargoyle Mini Backpack', 'Loungefly', 'Haunted Mansion', 'Gargoyle', '', "
        "'local_only', 0, 'gone.png', '')");
    home.service.insert_rows(
        "bags_master",
        json::array({online_row(1, "Gargoyle Mini Backpack", "LF-GARG", storage_url("g.webp"))}));
    home.service.put_object("bag-images", "g.webp", image_bytes("WEBP"), "image/webp");

    DownloadResult result = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(result.ok) << result.message;
    // The matched entry is updated in place: it keeps its id, gets the downloaded webp picture and
    // becomes approved and visible, and no row is added.
    EXPECT_EQ(result.inserted, 0);
    EXPECT_EQ(result.skipped_existing, 1);
    EXPECT_EQ(result.existing_images_repaired, 1);
    const auto stored = entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, id);
    EXPECT_EQ(stored[0].status, "approved");
    EXPECT_EQ(stored[0].visible, 1);
    EXPECT_TRUE(base::ends_with(stored[0].image, ".webp")) << stored[0].image;
    EXPECT_TRUE(local_catalogue_image_file_exists(stored[0].image));
}

TEST_F(MasterDownloadTest, HiddenEntriesAreNeverRevived) {
    // Hidden entries that the record names by its id and by its SKU, and a visible one it
    // names by name.
    for (const char* status : {"deleted", "merged", "rejected", "duplicate"})
        add_entry(std::string("('Gargoyle Mini Backpack', 'Loungefly', 'Haunted Mansion', "
                              "'Gargoyle', 'LF-GARG', '") +
                  status + "', 0, '', 'online:" + uuid(1) + "')");
    const long long visible = add_entry(
        "('Gargoyle Mini Backpack', 'Loungefly', 'Haunted Mansion', 'Gargoyle', '', "
        "'local_only', 0, '', '')");
    home.service.insert_rows(
        "bags_master",
        json::array({online_row(1, "Gargoyle Mini Backpack", "LF-GARG", storage_url("g.png"))}));
    home.service.put_object("bag-images", "g.png", image_bytes("PNG"), "image/png");

    {
        SQLite::Database db = get_catalog_connection();
        // The finder passes over the hidden rows even though they match by source id and SKU, and
        // returns the visible name match.
        auto match = find_local_catalogue_row_for_online_master(
            db, master_record_from_row(online_row(1, "Gargoyle Mini Backpack", "LF-GARG")));
        ASSERT_TRUE(match);
        EXPECT_EQ(match->catalog_id, visible);
    }
    DownloadResult result = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.existing_images_repaired, 1);
    // Only the visible entry is approved and given the picture; the hidden ones keep their status,
    // visibility and empty image.
    for (const auto& entry : entries()) {
        if (entry.id == visible) {
            EXPECT_EQ(entry.status, "approved");
            EXPECT_FALSE(entry.image.empty());
        } else {
            EXPECT_NE(entry.status, "approved");
            EXPECT_EQ(entry.visible, 0);
            EXPECT_EQ(entry.image, "");
        }
    }
    EXPECT_EQ(local_catalogue_record_count().total, 2);  // "duplicate" is still counted
}

TEST_F(MasterDownloadTest, WithoutImagesNothingIsFetchedOrRepaired) {
    add_entry(
        "('Gargoyle Mini Backpack', 'Loungefly', 'Haunted Mansion', 'Gargoyle', 'LF-GARG', "
        "'approved', 1, '', '')");
    home.service.insert_rows(
        "bags_master",
        json::array({online_row(1, "Gargoyle Mini Backpack", "LF-GARG", storage_url("g.png")),
                     online_row(2, "Other Bag", "LF-2", storage_url("g.png"))}));
    home.service.put_object("bag-images", "g.png", image_bytes("PNG"), "image/png");
    home.service.forget_requests();

    // With images off, the SKU match is skipped and the other row inserted, and no /storage/
    // request is made although both rows carry a servable image URL.
    DownloadResult result = sync_online_master_catalogue_to_local(false);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.inserted, 1);
    EXPECT_EQ(result.skipped_existing, 1);
    EXPECT_EQ(result.image_downloaded, 0);
    EXPECT_EQ(result.existing_images_repaired, 0);
    EXPECT_EQ(object_requests(home.service), 0u);
    for (const auto& entry : entries()) EXPECT_EQ(entry.image, "");
    EXPECT_TRUE(catalogue_files().empty());
}

TEST_F(MasterDownloadTest, AStoppedRunChangesNothingAndTheNextFetchesOnlyWhatIsMissing) {
    json rows = json::array();
    for (int i = 1; i <= 40; ++i)
        rows.push_back(online_row(i, "Bag " + std::to_string(i), "SKU-" + std::to_string(i)));
    home.service.insert_rows("bags_master", rows);
    home.service.serve_generated_images(image_bytes("JPEG"), "image/jpeg");
    // The first pictures come; the next ones are held, and the run is stopped while every
    // worker waits for one.
    fakes::StandInFailure held = failure_of(Kind::hold);
    held.path_prefix = "/storage/";
    // The first kMaxImageDownloadsAtOnce image requests are answered; later ones are held by the
    // service.
    held.after = static_cast<int>(kMaxImageDownloadsAtOnce);
    home.service.set_failure(held);

    std::atomic<bool> cancel{false};
    DownloadProgress progress;
    // The watcher waits until that many requests are held, sets the cancel flag, then clears the
    // failure so the held requests finish and the workers can see the flag.
    std::thread watcher([&] {
        home.service.wait_for_held(static_cast<int>(kMaxImageDownloadsAtOnce));
        cancel = true;
        home.service.clear_failure();
    });
    DownloadOptions options;
    options.cancel = &cancel;
    options.progress = &progress;
    // The options form of the call carries the cancel flag and a progress record.
    DownloadResult stopped = sync_online_master_catalogue_to_local(options);
    watcher.join();
    ASSERT_TRUE(stopped.cancelled);
    EXPECT_FALSE(stopped.ok);
    // A stopped run saves no record and puts no picture in the catalogue folder, but pictures it
    // fetched stay in staging, and the lock is released.
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(catalogue_files().empty());
    const size_t staged = staged_files().size();
    EXPECT_GE(staged, 8u);
    EXPECT_LT(staged, 40u);
    EXPECT_FALSE(master_download_lock_held());

    home.service.clear_failure();
    home.service.forget_requests();
    DownloadResult resumed = sync_online_master_catalogue_to_local(true);
    ASSERT_TRUE(resumed.ok) << resumed.message;
    EXPECT_EQ(resumed.inserted, 40);
    EXPECT_EQ(resumed.image_downloaded, 40);
    // The next run reuses the staged pictures, so it requests only those that were not staged.
    EXPECT_EQ(object_requests(home.service), 40u - staged);
    EXPECT_EQ(catalogue_files().size(), 40u);
    EXPECT_TRUE(staged_files().empty());
}

TEST_F(MasterDownloadTest, ARunThatCannotSaveRemovesItsOwnFiles) {
    json rows = json::array();
    for (int i = 1; i <= 5; ++i)
        rows.push_back(online_row(i, "Bag " + std::to_string(i), "SKU-" + std::to_string(i)));
    home.service.insert_rows("bags_master", rows);
    home.service.serve_generated_images(image_bytes("PNG"), "image/png");
    add_entry("('Kept', 'Loungefly', '', '', '', 'approved', 1, '', '')");

    // Another writer holds the catalogue for longer than a run waits for it.
    SQLite::Database other = base::open_database(catalog_db_file());
    other.exec("BEGIN IMMEDIATE");
    DownloadResult result = sync_online_master_catalogue_to_local(true);
    other.exec("ROLLBACK");

    // The run reports the failure, leaves the existing entry as it was and removes the pictures it
    // fetched from both the catalogue and staging folders.
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("could not be saved"), std::string::npos) << result.message;
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_TRUE(catalogue_files().empty());
    EXPECT_TRUE(staged_files().empty());
}

TEST_F(MasterDownloadTest, OneRunAtATime) {
    fs::create_directories(master_download_staging_folder());
    {
        // What a run in another process holds.
        const fs::path lock_file = master_download_staging_folder() / ".lock";
        // flock locks belong to the open file description, so this separate open conflicts with
        // the run's own open of .lock even in the same process, just as a lock from another
        // process would.
        int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_TRUE(master_download_lock_held());
        // Both the direct call and the background job refuse to start while the lock is taken.
        DownloadResult refused = sync_online_master_catalogue_to_local(false);
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.message.find("already running"), std::string::npos);
        MasterDownloadJob job;
        EXPECT_FALSE(job.start(MasterDownloadJob::Kind::download, false));
        ::close(fd);
    }
    // Closing the descriptor frees the lock.
    EXPECT_FALSE(master_download_lock_held());
}

TEST_F(MasterDownloadTest, RepairStatesOfOneRecord) {
    home.service.put_object("bag-images", "g.png", image_bytes("PNG"), "image/png");
    fs::create_directories(catalog_images_folder());
    base::write_new_file(catalog_images_folder() / "here.png", image_bytes("PNG"));
    add_entry("('Present', 'Loungefly', 'HM', '', 'P-1', 'approved', 1, 'here.png', '')");
    add_entry("('Absent', 'Loungefly', 'HM', '', 'A-1', 'local_only', 0, '', '')");
    add_entry("('Hidden', 'Loungefly', 'HM', '', 'H-1', 'deleted', 0, '', '')");
    struct Case {
        std::string sku, url, expected;
    };
    // Cases run in order on shared state. The record is named Unrelated so it matches only by SKU,
    // and the hidden entry and an unknown SKU find nothing. A failed fetch leaves Absent
    // unrepaired, the next case repairs it, and the last then finds its picture present.
    const Case cases[] = {
        {"NONE", storage_url("g.png"), "no_local_match"},
        {"H-1", storage_url("g.png"), "no_local_match"},
        {"P-1", storage_url("g.png"), "already_present"},
        {"A-1", "", "missing_online_image"},
        {"A-1", storage_url("nothing.png"), "failed"},
        {"A-1", storage_url("g.png"), "repaired"},
        {"A-1", storage_url("g.png"), "already_present"},
    };
    for (const auto& c : cases) {
        MasterRecord record = master_record_from_row(online_row(9, "Unrelated", c.sku, c.url));
        EXPECT_EQ(repair_existing_local_catalogue_image_from_online(record), c.expected)
            << c.sku << " " << c.url;
    }
    // The repair also makes the entry approved and visible.
    const auto stored = entries();
    EXPECT_EQ(stored[1].status, "approved");
    EXPECT_EQ(stored[1].visible, 1);
    EXPECT_TRUE(local_catalogue_image_file_exists(stored[1].image));
}

TEST_F(MasterDownloadTest, LocalCountsFollowStatusAndImages) {
    add_entry("('A', 'Loungefly', '', '', '', 'approved', 1, 'a.png', '')");
    add_entry("('B', 'Loungefly', '', '', '', 'approved', 0, '', '')");
    add_entry("('C', 'Loungefly', '', '', '', 'local_only', 0, ' ', '')");
    add_entry("('D', 'Loungefly', '', '', '', 'deleted', 1, '', '')");
    add_entry("('E', 'Loungefly', '', '', '', NULL, 1, '', '')");
    // The deleted entry is left out of every count while a NULL status is counted, giving 4. Only
    // A is both approved and visible, so B, C and E await review, and three of the four counted
    // entries are reported as missing images.
    LocalCatalogueCounts counts = local_catalogue_record_count();
    EXPECT_EQ(counts.total, 4);
    EXPECT_EQ(counts.published_online, 1);
    EXPECT_EQ(counts.awaiting_sync_review, 3);
    EXPECT_EQ(counts.missing_images, 3);
    // The JSON names the review count local_only and the published count public_visible.
    EXPECT_EQ(counts.to_json()["local_only"], 3);
    EXPECT_EQ(counts.to_json()["public_visible"], 1);
}

// ---- The pages and the run in the background ----

std::string wait_for_result(const TestServer& server) {
    // Polls the progress page every 20 ms, up to 3000 times, until it no longer carries
    // data-reload-after, which the page shows while a run is going; the empty result after that
    // makes the caller's checks fail.
    for (int i = 0; i < 3000; ++i) {
        auto page = server.get("/download-online-master-catalogue/progress");
        if (page && page->body.find("data-reload-after") == std::string::npos) return page->body;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

TEST_F(MasterDownloadTest, TheDownloadRunsInTheBackgroundAndShowsItsResult) {
    home.service.generate_bags(30);
    home.service.serve_generated_images(image_bytes("PNG"), "image/png");
    TestServer server;

    // Before any run the page shows the service total, recommends a download and puts a
    // confirmation prompt on it.
    auto page = server.get("/download-online-master-catalogue");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<p class=\"download-figure\" id=\"online-total\">30</p>"),
              std::string::npos);
    EXPECT_NE(page->body.find("id=\"recommended-action\">Download<"), std::string::npos);
    EXPECT_NE(page->body.find("data-confirm=\"Download online master catalogue records"),
              std::string::npos);

    // The form post starts the job and redirects to the progress page instead of waiting for it.
    auto started =
        server.post("/download-online-master-catalogue", {{"download_images", "1", "", ""}});
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 302);
    EXPECT_EQ(started->get_header_value("Location"), "/download-online-master-catalogue/progress");
    const std::string result = wait_for_result(server);
    EXPECT_NE(
        result.find("Download/sync completed. Your personal collection files were not changed."),
        std::string::npos);
    EXPECT_NE(result.find("id=\"result-inserted\">30<"), std::string::npos);
    EXPECT_NE(result.find("id=\"result-images\">30<"), std::string::npos);
    EXPECT_EQ(entries().size(), 30u);

    // The repair page after a picture went missing.
    fs::remove(catalog_images_folder() / entries()[3].image);
    auto repair_page = server.get("/repair-online-master-catalogue-images");
    EXPECT_NE(repair_page->body.find("id=\"repair-missing\">0<"), std::string::npos);
    auto repair =
        server.post("/repair-online-master-catalogue-images", {{"form", "repair", "", ""}});
    EXPECT_EQ(repair->status, 302);
    const std::string repaired = wait_for_result(server);
    EXPECT_NE(repaired.find("Image repair completed."), std::string::npos);
    EXPECT_NE(repaired.find("id=\"result-repaired\">1<"), std::string::npos);
    EXPECT_TRUE(local_catalogue_image_file_exists(entries()[3].image));
    // The state file records that the last run finished.
    EXPECT_EQ(json::parse(*base::read_file(master_download_state_file()))["status"], "finished");
}

TEST_F(MasterDownloadTest, ASecondStartIsRefusedAndStoppingTheServerInterruptsTheRun) {
    home.service.generate_bags(20);
    home.service.serve_generated_images(image_bytes("PNG"), "image/png");
    // Pictures are held, so the run is under way for as long as the server lives.
    fakes::StandInFailure held = failure_of(Kind::hold);
    held.path_prefix = "/storage/";
    home.service.set_failure(held);
    {
        TestServer server;
        ASSERT_EQ(
            server.post("/download-online-master-catalogue", {{"download_images", "1", "", ""}})
                ->status,
            302);
        // A repair request while the download runs is refused and sent to the progress page with
        // refused=1, which shows a notice alongside the running download.
        auto second =
            server.post("/repair-online-master-catalogue-images", {{"form", "x", "", ""}});
        EXPECT_EQ(second->get_header_value("Location"),
                  "/download-online-master-catalogue/progress?refused=1");
        auto progress = server.get("/download-online-master-catalogue/progress?refused=1");
        EXPECT_NE(progress->body.find("id=\"download-refused\""), std::string::npos);
        EXPECT_NE(progress->body.find("Downloading Online Master Catalogue"), std::string::npos);
        EXPECT_NE(progress->body.find("data-reload-after"), std::string::npos);
    }  // the server goes away with the run under way
    // Destroying the server ends the held run: the lock is freed, nothing is saved, no picture is
    // kept and the state file says interrupted.
    EXPECT_FALSE(master_download_lock_held());
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(catalogue_files().empty());
    EXPECT_EQ(json::parse(*base::read_file(master_download_state_file()))["status"], "interrupted");

    home.service.clear_failure();
    // A new server reads the interrupted state and shows the stopped-before-finishing failure at
    // once.
    TestServer restarted;
    const std::string shown = wait_for_result(restarted);
    EXPECT_NE(shown.find("Download/sync failed: The download was stopped before it finished."),
              std::string::npos);
}

TEST_F(MasterDownloadTest, ARunLeftRunningByACrashReadsAsInterrupted) {
    ensure_catalogue_tables();
    // A state file that still says running with no run behind it.
    quorlin::testing::write_text(master_download_state_file(),
                                 R"({"status": "running", "kind": "repair", "phase": "images"})");
    TestServer server;
    auto page = server.get("/download-online-master-catalogue/progress");
    ASSERT_TRUE(page);
    // The page treats that state as interrupted, with no reload attribute and a repair failure
    // message that follows the kind field.
    EXPECT_EQ(page->body.find("data-reload-after"), std::string::npos);
    EXPECT_NE(page->body.find("Image repair failed: The download was interrupted before it "
                              "finished"),
              std::string::npos);
    // Nothing is written by looking.
    EXPECT_EQ(json::parse(*base::read_file(master_download_state_file()))["status"], "running");
}

TEST_F(MasterDownloadTest, AnUnreachableServiceShowsUnknownAndFailsTheRun) {
    // Points the service address at a closed port.
    home.point_config_at("http://127.0.0.1:" + std::to_string(quorlin::testing::closed_port()));
    TestServer server;
    auto page = server.get("/download-online-master-catalogue");
    // The unknown total shows as ? and the recommended action as Up To Date rather than Download.
    EXPECT_NE(page->body.find("id=\"online-total\">?<"), std::string::npos);
    EXPECT_NE(page->body.find("id=\"recommended-action\">Up To Date<"), std::string::npos);
    server.post("/download-online-master-catalogue", {{"download_images", "1", "", ""}});
    // The run still starts and fails with a could-not-reach message.
    const std::string result = wait_for_result(server);
    EXPECT_NE(result.find("Download/sync failed: Could not reach the online catalogue service"),
              std::string::npos);
}

}  // namespace
