/*
 * Exercises the routes that serve the photos and static folders, the personal-photo actions on the
 * edit page, and the missing-images report, each against a TestServer inside a TestHome. Tests
 * first lay down database rows and files under photos_folder, then send requests and check the
 * status, the headers, the body and what is left on disk or in the database. Most requests go
 * through the server's client. The path-escape test uses raw_get instead, which writes the request
 * line over a plain loopback socket so that encoded dots, backslashes and doubled slashes reach
 * the server unchanged. The run and count helpers open the active collection's file anew on each
 * call.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/database.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/photos.h"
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
using quorlin::testing::write_text;

namespace {

using Form = httplib::MultipartFormDataItems;
// Every state-changing post below sends this single field confirmed=1; its empty filename and
// content type make it a plain form field, not a file part.
const Form kConfirmed = {{"confirmed", "1", "", ""}};

// What the server answered to a request line sent byte for byte: no client library in between
// cleans the path up first.
struct RawAnswer {
    // Stays 0 when the connection fails or the answer is too short to hold a status line, so the
    // checks fail on the value instead of crashing.
    int status = 0;
    std::string head;
    std::string body;
};

// Sends one GET with the target copied verbatim into the request line and reads the whole reply.
// The status is parsed from the first line, and the reply is split at the first blank line into
// head and body.
RawAnswer raw_get(int port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect gives a default RawAnswer with status 0 and empty head and body.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    // Connection: close makes the server end the stream after its reply, which is what lets the
    // read loop below stop at end of file.
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    // Reads until end of file or an error, with no timeout, so a server that keeps the socket open
    // would stall the test here.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    RawAnswer result;
    // Without a blank line, npos makes substr keep the whole answer as head and the body is left
    // empty.
    size_t head_end = answer.find("\r\n\r\n");
    result.head = answer.substr(0, head_end);
    result.body = head_end == std::string::npos ? "" : answer.substr(head_end + 4);
    // The status is the three characters after "HTTP/1.1 " (9 characters). For example "HTTP/1.1
    // 404 Not Found" gives "404" and so 404. The size check makes sure those characters exist.
    if (answer.size() > 12) result.status = std::atoi(answer.substr(9, 3).c_str());
    return result;
}

// Writes straight to the active collection's file, outside the server. The connection closes when
// db goes out of scope, so the server sees the rows on its next request.
void run(const std::string& sql) {
    SQLite::Database db = base::open_database(active_collection().file);
    db.exec(sql);
}

// Opens the file read-only and returns the first column of the first row as a number. It suits
// COUNT(*) and single flag lookups.
long long count(const std::string& sql) {
    SQLite::Database db = base::open_database_read_only(active_collection().file);
    return db.execAndGet(sql).getInt64();
}

}  // namespace

TEST(PhotosFolder, ServesImagesWithTheirTypes) {
    TestHome home;
    TestServer server;
    write_text(photos_folder() / "Stitch.jpg", image_bytes("JPEG"));
    write_text(photos_folder() / "personal" / "c" / "LF 1" / "a.PNG", image_bytes("PNG"));
    write_text(photos_folder() / "Ariel.webp", image_bytes("WEBP"));
    // %20 must decode to the "LF 1" folder, and encoded %2F slashes must still reach the nested
    // file. The type comes from the extension whatever its case (a.PNG gives image/png). A folder
    // is answered with 404, like a missing file. A null type skips the Content-Type check.
    const std::tuple<const char*, int, const char*> cases[] = {
        {"/photos/Stitch.jpg", 200, "image/jpeg"},
        {"/photos/personal/c/LF%201/a.PNG", 200, "image/png"},
        {"/photos/personal%2Fc%2FLF%201%2Fa.PNG", 200, "image/png"},
        {"/photos/Ariel.webp", 200, "image/webp"},
        {"/photos/missing.jpg", 404, nullptr},
        {"/photos/personal/c", 404, nullptr},
        {"/static/app.css", 200, "text/css; charset=utf-8"},
        {"/static/missing.css", 404, nullptr},
    };
    for (auto [target, status, type] : cases) {
        auto answer = server.get(target);
        ASSERT_TRUE(answer) << target;
        EXPECT_EQ(answer->status, status) << target;
        if (type) {
            EXPECT_EQ(answer->get_header_value("Content-Type"), type) << target;
        }
    }
    // The served bytes must match the written fixture exactly.
    auto photo = server.get("/photos/Stitch.jpg");
    EXPECT_EQ(photo->body, image_bytes("JPEG"));
    // Whatever else the folder holds never runs with this program's rights.
    write_text(photos_folder() / "page.html", "<script>alert(1)</script>");
    auto page = server.get("/photos/page.html");
    bool sandboxed = false;
    // Headers can hold several values under one name, so every Content-Security-Policy value is
    // checked and any one equal to "sandbox" passes.
    for (auto [it, end] = page->headers.equal_range("Content-Security-Policy"); it != end; ++it)
        sandboxed = sandboxed || it->second == "sandbox";
    EXPECT_TRUE(sandboxed);
}

// Each target must get 404 or 400, and the body must never contain the secret or the source tree's
// build file. Two secret copies sit beside photos/ and outside the data folder, and symlinks
// inside photos/ point at them.
TEST(PhotosFolder, NothingOutsidePhotosAndStaticIsServed) {
    TestHome home;
    TestServer server;
    const std::string secret = "TOP-SECRET-CONTENT";
    // Beside photos/ in the data folder, and outside the data folder altogether.
    write_text(data_folder() / "secret.txt", secret);
    write_text(home.path() / "secret.txt", secret);
    write_text(photos_folder() / "sub" / "ok.png", image_bytes("PNG"));
    // Links that look like photos (link.png, sub/deep.png) and a link to a whole folder
    // (home-link) must be refused like plain "..", so the check cannot rest on the text of the
    // path alone.
    fs::create_symlink(data_folder() / "secret.txt", photos_folder() / "link.png");
    fs::create_symlink(home.path(), photos_folder() / "home-link");
    fs::create_symlink(data_folder() / "secret.txt", photos_folder() / "sub" / "deep.png");
    // The absolute path is also appended after /photos/ and /static/, with an extra slash, with an
    // encoded slash, and as is.
    const std::string absolute = (data_folder() / "secret.txt").string();

    const std::vector<std::string> hostile = {
        "/photos/../secret.txt",
        "/photos/sub/../../secret.txt",
        "/photos/%2e%2e/secret.txt",
        "/photos/%2E%2E/secret.txt",
        "/photos/..%2fsecret.txt",
        "/photos/%2e%2e%2fsecret.txt",
        "/photos/sub/..%2f..%2fsecret.txt",
        "/photos/.%2e/secret.txt",
        "/photos/%252e%252e/secret.txt",
        "/photos/..%5csecret.txt",
        "/photos/%5c..%5csecret.txt",
        "/photos/sub\\..\\..\\secret.txt",
        "/photos/..\\secret.txt",
        "/photos//" + absolute,
        "/photos/%2f" + absolute.substr(1),
        "/photos/" + absolute,
        "/photos/link.png",
        "/photos/sub/deep.png",
        "/photos/home-link/secret.txt",
        "/photos/home-link/Documents/QuorlinPro/secret.txt",
        "/photos/ok.png%00.txt",
        "/photos/sub/ok.png%00",
        "/photos/../../secret.txt",
        "/static/../../secret.txt",
        "/static/%2e%2e/%2e%2e/secret.txt",
        "/static/..%2fCMakeLists.txt",
        "/static/%2e%2e%2fCMakeLists.txt",
        "/static/..%5cCMakeLists.txt",
        "/static//" + absolute,
        "/static/" + (fs::path(QUORLIN_SOURCE_DIR) / "CMakeLists.txt").string(),
    };
    for (const std::string& target : hostile) {
        RawAnswer answer = raw_get(server.port(), target);
        // Either 404 or 400 is accepted, since some forms may be rejected as malformed requests
        // before any file lookup.
        EXPECT_TRUE(answer.status == 404 || answer.status == 400) << target << " " << answer.status;
        EXPECT_EQ(answer.body.find(secret), std::string::npos) << target;
        // This directive text is used as a marker for the build file being served through a
        // /static/ escape.
        EXPECT_EQ(answer.body.find("add_subdirectory"), std::string::npos) << target;
    }
    // The same folder through an allowed path still works.
    EXPECT_EQ(raw_get(server.port(), "/photos/sub/ok.png").status, 200);
    EXPECT_EQ(raw_get(server.port(), "/photos/sub/./ok.png").status, 200);
}

TEST(PersonalPhotoRoutes, DeleteAndDisplayRedirectToTheEditPage) {
    TestHome home;
    TestServer server;
    // The gallery's files lie in the collection's own personal folder, as uploads put them.
    const std::string own = "personal/" + quorlin::testing::ready_collection().id + "/";
    // The OWN/ placeholder is swapped for the collection's own personal prefix, so every row
    // points inside this collection's folder. Only p1's file is written, because only the delete
    // step checks a file.
    run(base::replace_all(
        "INSERT INTO bags (bag_id, bag_name, catalog_id, image_filename) VALUES "
        "('LF 1', 'Own', '', ''), ('LF-0002', 'Linked', 'cat-1', 'catalogue.jpg');"
        "INSERT INTO bag_personal_photos (photo_id, bag_id, filename, sort_order, "
        "is_display_image) VALUES ('p1', 'LF 1', 'OWN/a/p1.png', 0, 1), "
        "('p2', 'LF 1', 'OWN/a/p2.png', 1, 0), "
        "('r1', 'LF-0002', 'OWN/b/r1.png', 0, 0)",
        "OWN/", own));
    write_text(photos_folder() / own / "a/p1.png", image_bytes("PNG"));

    // The bag id holds a space and travels encoded as %20. p2 starts with flag 0 and must end up
    // with 1.
    auto chosen = server.post("/edit/LF%201/personal-photo/p2/display", kConfirmed);
    EXPECT_EQ(chosen->status, 302);
    // (The client library hands header values over URL-decoded.)
    EXPECT_EQ(chosen->get_header_value("Location"), "/edit/LF 1");
    EXPECT_EQ(count("SELECT is_display_image FROM bag_personal_photos WHERE photo_id = 'p2'"), 1);

    // LF-0002 has a catalog_id, so choosing a personal display photo is refused. The redirect
    // carries catalog_image=protected and r1's flag stays 0.
    auto refused = server.post("/edit/LF-0002/personal-photo/r1/display", kConfirmed);
    EXPECT_EQ(refused->get_header_value("Location"), "/edit/LF-0002?catalog_image=protected");
    EXPECT_EQ(count("SELECT is_display_image FROM bag_personal_photos WHERE photo_id = 'r1'"), 0);
    // The page reached through that redirect must show the element that explains the refusal.
    auto page = server.get("/edit/LF-0002?catalog_image=protected");
    EXPECT_NE(page->body.find("id=\"catalog-image-protected\""), std::string::npos);
    // A linked bag's gallery offers no display choice; the other bag's does.
    EXPECT_EQ(page->body.find("Make Display"), std::string::npos);
    EXPECT_NE(server.get("/edit/LF%201")->body.find("/personal-photo/p1/display"),
              std::string::npos);

    // Another site cannot delete a photo.
    auto foreign = server.post("/edit/LF%201/personal-photo/p1/delete", kConfirmed,
                               {{"Origin", "http://evil.example"}});
    // The request names another Origin, gets 403, and all three rows are still there.
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bag_personal_photos"), 3);

    // A same-origin delete of p1 removes both its row and its file, then redirects back to the
    // bag's edit page.
    auto deleted = server.post("/edit/LF%201/personal-photo/p1/delete", kConfirmed);
    EXPECT_EQ(deleted->status, 302);
    EXPECT_EQ(deleted->get_header_value("Location"), "/edit/LF 1");
    EXPECT_FALSE(fs::exists(photos_folder() / own / "a/p1.png"));
    // A photo that is not the bag's: nothing changes, the answer is the same redirect.
    auto other = server.post("/edit/LF%201/personal-photo/r1/delete", kConfirmed);
    // r1 belongs to LF-0002, so it survives. The count falls from 3 to 2 only because of the p1
    // delete above.
    EXPECT_EQ(other->get_header_value("Location"), "/edit/LF 1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bag_personal_photos"), 2);
}

TEST(MissingImages, ReportsBrokenLinksBagsWithoutImagesAndUnusedFiles) {
    TestHome home;
    TestServer server;
    // LF-0002's stored name holds folders and markup, so the report must show just "gone.png" and
    // the escaped name. LF-0003's filename is only blanks and counts as no image at all.
    run("INSERT INTO bags (bag_id, bag_name, image_filename) VALUES "
        "('LF-0001', 'Present', 'present.jpg'), ('LF-0002', 'Broken <b>link</b>', "
        "'old/folder/gone.png'), ('LF-0003', 'Bare', '  ')");
    // present.jpg is in use and must not be listed as unused. notes.txt is not an image and is
    // left out. The uppercase .PNG extension still counts as an image.
    for (const char* name :
         {"present.jpg", "unused.webp", "collection_Other_cover.PNG", "notes.txt"})
        write_text(photos_folder() / name, "x");

    auto page = server.get("/missing-images");
    ASSERT_EQ(page->status, 200);
    const std::string& html = page->body;
    // The two unused files must appear next to each other in name order, with
    // collection_Other_cover.PNG before unused.webp.
    const char* shown[] = {
        "<title>Missing Images",
        "Missing Image Report",
        "Active collection: <strong>default_collection</strong>",
        "Image issues found. Review the sections below.",
        "Bags With Broken Image Links",
        "<th>Bag ID</th><th>Bag Name</th><th>Missing File</th>",
        "<td>Broken &lt;b&gt;link&lt;/b&gt;</td><td><code>gone.png</code>",
        "Bags Without Any Image Assigned",
        ">LF-0003</a></td><td>Bare</td>",
        "Unused Photo Files",
        "These image files exist in the photos folder but are not currently linked to a bag. "
        "This is not always a problem.",
        "<th>Unused File</th>",
        "<code>collection_Other_cover.PNG</code></td></tr><tr><td><code>unused.webp</code>",
        "href=\"/health-check\">Full Health Check",
        "href=\"/collections\">Collections",
        "href=\"/collection\">Back to Inventory",
    };
    for (const char* text : shown) EXPECT_NE(html.find(text), std::string::npos) << text;
    // Neither the in-use file, the non-image file, the empty-section text nor the truncation note
    // may appear.
    for (const char* text : {"notes.txt", "<code>present.jpg", "No bags have broken image links.",
                             "Showing first 100"})
        EXPECT_EQ(html.find(text), std::string::npos) << text;
}

TEST(MissingImages, SaysSoWhenNothingIsMissing) {
    TestHome home;
    TestServer server;
    run("INSERT INTO bags (bag_id, bag_name, image_filename) VALUES ('LF-0001', 'A', 'a.jpg')");
    write_text(photos_folder() / "a.jpg", "x");
    std::string html = server.get("/missing-images")->body;
    // With one bag whose image exists and no spare files, every section shows its empty-state
    // text.
    for (const char* text :
         {"No missing image problems found.", "No bags have broken image links.",
          "Every bag has an image filename assigned.", "No unused photo files found."})
        EXPECT_NE(html.find(text), std::string::npos) << text;

    // Many unused files: the first 100 are listed, in name order.
    for (int i = 0; i < 101; ++i) {
        char name[32];
        // Zero padding (unused_000 to unused_100, 101 files) makes name order match number order,
        // so exactly unused_100 is the one cut by the limit of 100.
        std::snprintf(name, sizeof name, "unused_%03d.png", i);
        write_text(photos_folder() / name, "x");
    }
    html = server.get("/missing-images")->body;
    // Unused files alone do not count as a problem, so the overall all-clear text still shows.
    EXPECT_NE(html.find("No missing image problems found."), std::string::npos);
    EXPECT_NE(html.find("unused_099.png"), std::string::npos);
    EXPECT_EQ(html.find("unused_100.png"), std::string::npos);
    EXPECT_NE(html.find("Showing first 100 unused files."), std::string::npos);
}
