// The web boundary of the real program: its changing routes, upload routes, photos and the
// connections other programs may hold open.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "base/database.h"
#include "ground/data_folder.h"
#include "store/collections.h"
#include "tests/support/active_collection.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace std::chrono_literals;
using quorlin::testing::closed_by_server;
using quorlin::testing::connect_loopback;
using quorlin::testing::peak_memory_kib;
using quorlin::testing::read_answer;
using quorlin::testing::reset_peak_memory;
using quorlin::testing::send_all;
using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

namespace {

// Read-only connection to the active collection, so counting leaves the file as it is.
long long bag_count() {
    SQLite::Database db = base::open_database_read_only(get_active_db_file());
    return db.execAndGet("SELECT COUNT(*) FROM bags").getInt64();
}

// Uses the steady clock, so a change of wall time during a request does not skew the figure.
long long elapsed_us(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

}  // namespace

TEST(Boundary, APageOnAnotherPortCannotRestoreABackup) {
    TestHome home;
    ::setenv("QUORLIN_OPENER", "true", 1);
    TestServer server;
    // A backup is made first, so there is one that a restore could put back.
    ASSERT_EQ(server.get("/backup-database")->status, 302);
    {
        // Added after the backup: had any request below restored it, this row would be lost and
        // bag_count would no longer be 1.
        SQLite::Database db = base::open_database(get_active_db_file());
        db.exec(
            "INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES "
            "('LF-0001', 'Kept', 'Personal Collection', 1)");
    }
    // Each header set marks the request as coming from another site or port: same-site fetch
    // metadata, with or without an Origin on port 8080, or only a localhost:8080 Origin; each must
    // get 403.
    const httplib::Headers other_port[] = {
        {{"Sec-Fetch-Site", "same-site"}},
        {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1:8080"}},
        {{"Origin", "http://localhost:8080"}},
    };
    for (const auto& headers : other_port) {
        auto answer = server.client().Get("/restore-database", headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403);
    }
    // HEAD on the restore route must not act either; it gets 405.
    auto head = server.client().Head("/restore-database");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 405);
    EXPECT_EQ(bag_count(), 1) << "the backup was never restored over the collection";
    ::unsetenv("QUORLIN_OPENER");
}

TEST(Boundary, ACrossSiteUploadIsRefusedBeforeItsBody) {
    TestHome home;
    TestServer server;
    // Declares a 200 MB body that is never sent, so any answer read back was decided from the head
    // alone.
    const std::string declared = "Content-Length: " + std::to_string(200 * web::kMegabyte) + "\r\n";
    struct Case {
        const char* path;
        std::string origin_headers;
        int status;
    };
    const Case cases[] = {
        {"/add", "Origin: https://evil.example\r\n", 403},
        {"/collections/import-shareable", "Origin: https://evil.example\r\n", 403},
        {"/collections/import-shareable", "Sec-Fetch-Site: same-site\r\n", 403},
        // Our own page, but more than a photo form takes.
        {"/add", "Origin: http://" + server.host() + "\r\n", 413},
    };
    for (const Case& item : cases) {
        // Resetting the peak first means the growth measured covers only this request.
        reset_peak_memory();
        const long before = peak_memory_kib();
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        const auto sent = std::chrono::steady_clock::now();
        // Only the request head is sent; read_answer returning a status shows the server answered
        // without waiting for the body.
        send_all(fd, std::string("POST ") + item.path + " HTTP/1.1\r\nHost: " + server.host() +
                         "\r\nContent-Type: multipart/form-data; boundary=b\r\n" + declared +
                         item.origin_headers + "\r\n");
        auto answer = read_answer(fd);
        const long long took = elapsed_us(sent);
        ::close(fd);
        EXPECT_EQ(answer.status, item.status) << item.path;
        const long grown = peak_memory_kib() - before;
        // Growth stays under 20 MiB against a declared 200 MB, so the body was not buffered.
        EXPECT_LT(grown, 20 * 1024) << item.path;
        std::cout << "[ figures  ] 200 MB POST " << item.path << " (" << answer.status
                  << "): answered in " << took << " us, peak memory +" << grown << " KiB\n";
    }
    // After the refused uploads, an ordinary page still answers.
    auto still_serving = server.client().Get("/collections");
    ASSERT_TRUE(still_serving);
    EXPECT_EQ(still_serving->status, 200);
}

TEST(Boundary, SlowAndIdleConnectionsDoNotHoldUpAPage) {
    TestHome home;
    TestServer server;
    std::vector<int> idle, slow;
    // A thousand connections opened and left silent.
    for (int i = 0; i < 1000; ++i) {
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    const std::string host_line = "Host: " + server.host() + "\r\n";
    // Sixteen connections that send a request line and Host but never the blank line that ends the
    // head.
    for (int i = 0; i < 16; ++i) {
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /collection HTTP/1.1\r\n" + host_line);
        slow.push_back(fd);
    }
    // The slow ones go on with another header line, and still no end of their head.
    for (int fd : slow) send_all(fd, "X-Slow: 1\r\n");

    const auto asked = std::chrono::steady_clock::now();
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(60);  // ends only a hang
    auto page = client.Get("/orvane-web-environment");
    const long long took = elapsed_us(asked);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Answered while every slow connection was still waiting for its head: none of them had to
    // be closed at its deadline to free a request thread first.
    for (int fd : slow) EXPECT_FALSE(closed_by_server(fd, 0ms));
    std::cout << "[ figures  ] page with 1,000 idle and 16 slow connections open: " << took
              << " us\n";
    for (int fd : idle) ::close(fd);
    for (int fd : slow) ::close(fd);
}

TEST(Boundary, PhotosAreSentFromTheFileAsAStream) {
    TestHome home;
    TestServer server;
    const fs::path big = photos_folder() / "big.png";
    {
        std::ofstream file(big, std::ios::binary);
        // The file begins with the PNG signature bytes; resize_file then extends it to 200 MB.
        file << "\x89PNG";
    }
    fs::resize_file(big, 200 * web::kMegabyte);  // sparse: no room taken on disk
    reset_peak_memory();
    const long before = peak_memory_kib();
    uint64_t received = 0;
    // The receiver only adds up lengths and keeps no bytes, so memory growth reflects the server
    // side.
    auto answer = server.client().Get("/photos/big.png", [&](const char*, size_t length) {
        received += length;
        return true;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(received, 200 * web::kMegabyte);
    const long grown = peak_memory_kib() - before;
    // Under 32 MiB of growth for a 200 MB file: the server did not load the whole file into
    // memory.
    EXPECT_LT(grown, 32 * 1024);
    std::cout << "[ figures  ] 200 MB photo sent; peak memory +" << grown << " KiB\n";
}
