// The web boundary on a bare server with routes of the test's own: what is refused from the
// request head alone, the body caps, streamed uploads and files, slow connections and the log.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "ground/log.h"
#include "ground/web.h"
#include "ground/web_server.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_home.h"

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

namespace {

// The gate's clock, moved by hand. Every reading is counted, so a test waits for the gate to have
// looked at the clock again after a move instead of sleeping past a deadline.
class GateClock {
  public:
    using Clock = std::chrono::steady_clock;

    // The server calls this for the time. Each reading counts and wakes any gate_has_swept waiter.
    // It captures this, so the clock must outlive the server; the tests declare it first, so it is
    // destroyed last.
    std::function<Clock::time_point()> reader() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++reads_;
            read_.notify_all();
            return now_;
        };
    }

    // Resetting the count means gate_has_swept waits only for readings taken at the new time.
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        reads_ = 0;
    }

    // Once the gate has read the clock four times since the last move it has swept its overdue
    // connections at the new time (a pass reads it at most three times, the sweep last). The
    // bound only ends a hang.
    bool gate_has_swept() {
        std::unique_lock lock(mutex_);
        // Returns false if four readings never come within 60 s; the tests assert on it so a hang
        // becomes a failure.
        return read_.wait_for(lock, 60s, [this] { return reads_ >= 4; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable read_;
    Clock::time_point now_{};
    int reads_ = 0;
};

// A server with the program's boundary and whatever routes the test registers before start().
class BoundaryServer {
  public:
    // server_ is declared before router_, so it is built first and the router can attach to it.
    explicit BoundaryServer(web::ConnectionLimits limits = {})
        : server_(limits), router_(server_) {}
    // serve() blocks its thread until stop(), so the join would never end without the stop first.
    ~BoundaryServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    web::Router& router() { return router_; }

    void start() {
        // Port 0 asks for any free port; bind_port answers the one it got, and the router is given
        // that port before serving starts.
        port_ = server_.bind_port("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
        router_.set_port(port_);
        // Serving runs on its own thread. The wait below keeps the first request from arriving
        // before the server is running.
        thread_ = std::thread([this] { server_.serve(); });
        while (!server_.is_running()) std::this_thread::sleep_for(2ms);
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // A fresh client for each call, with a 20 s read timeout so a server that never answers fails
    // the test instead of hanging it.
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(20);
        return client;
    }
    // The head of a request as a browser on this machine would send it, ending the head.
    std::string head(const std::string& request_line, const std::string& more_headers = "") const {
        // Request line, a Host naming this server, the extra headers (each ending in CRLF), then
        // the blank line that ends the head. No body follows.
        return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
               more_headers + "\r\n";
    }

  private:
    web::Server server_;
    web::Router router_;
    std::thread thread_;
    int port_ = 0;
};

// One small field, enough to make a POST a multipart form.
const httplib::MultipartFormDataItems kSmallForm = {{"field", "value", "", ""}};

std::string multipart_body(const std::string& boundary, const std::string& name,
                           const std::string& filename, const std::string& content) {
    // For ("b", "package", "big.quorlin", c) this gives "--b", CRLF, the disposition with name and
    // filename, a blank line, c, CRLF and "--b--" CRLF. The filename part appears only when one is
    // given.
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
           (filename.empty() ? "" : "; filename=\"" + filename + "\"") + "\r\n\r\n" + content +
           "\r\n--" + boundary + "--\r\n";
}

}  // namespace

TEST(WebBoundary, ChangingRoutesRefuseOtherSitesAndReadingRoutesServeThem) {
    BoundaryServer server;
    std::atomic<int> reads = 0, changes = 0;
    server.router().get("/read", web::Access::reading, [&](const web::Request&, web::Response& r) {
        ++reads;
        web::send_text(r, 200, "read");
    });
    server.router().get("/change", web::Access::changing,
                        [&](const web::Request&, web::Response& r) {
                            ++changes;
                            web::send_text(r, 200, "changed");
                        });
    server.router().post("/change", [&](const web::Request&, web::Response& r) {
        ++changes;
        web::send_text(r, 200, "changed");
    });
    server.start();

    struct Case {
        httplib::Headers headers;
        bool changing_served;
    };
    // Three cases are served: no browser headers, a matching Origin with same-origin, and "none".
    // Seven are refused, including an Origin on another port, a host written with a trailing dot,
    // and "Same-Site" in other letter case. The last case is refused even though its Origin
    // matches.
    const Case cases[] = {
        {{}, true},  // a command-line client
        {{{"Origin", server.origin()}, {"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Sec-Fetch-Site", "none"}}, true},  // typed into the address bar
        {{{"Origin", "https://evil.example"}}, false},
        {{{"Origin", "null"}}, false},
        {{{"Origin", "http://127.0.0.1:1"}}, false},
        {{{"Origin", "http://localhost.:" + std::to_string(server.port())}}, false},
        {{{"Sec-Fetch-Site", "cross-site"}}, false},
        // A page on another port of this machine is the same site to the browser.
        {{{"Sec-Fetch-Site", "same-site"}}, false},
        {{{"Sec-Fetch-Site", "Same-Site"}, {"Origin", server.origin()}}, false},
    };
    int expected_changes = 0;
    // The reading route must answer 200 in every case; only the changing GET and POST follow
    // changing_served.
    for (const Case& item : cases) {
        const std::string label = item.headers.empty() ? "no headers"
                                                       : item.headers.begin()->first + ": " +
                                                             item.headers.begin()->second;
        auto read = server.client().Get("/read", item.headers);
        ASSERT_TRUE(read) << label;
        EXPECT_EQ(read->status, 200) << label;
        const int status = item.changing_served ? 200 : 403;
        auto get = server.client().Get("/change", item.headers);
        auto post = server.client().Post("/change", item.headers, kSmallForm);
        ASSERT_TRUE(get && post) << label;
        EXPECT_EQ(get->status, status) << label;
        EXPECT_EQ(post->status, status) << label;
        // A served case runs both changing handlers, so the three served cases add 6.
        if (item.changing_served) expected_changes += 2;
    }
    EXPECT_EQ(changes, expected_changes) << "a refused request never reaches its handler";
    // The reading handler ran once per case, 10 in all.
    EXPECT_EQ(reads, static_cast<int>(std::size(cases)));
}

TEST(WebBoundary, ARefusedRequestsBodyIsNeverRead) {
    BoundaryServer server;
    std::atomic<int> handled = 0;
    server.router().post("/form", [&](const web::Request&, web::Response& r) {
        ++handled;
        web::send_text(r, 200, "ok");
    });
    server.start();
    // The head declares 200 MB, but no byte of the body is ever sent.
    constexpr size_t kDeclared = 200 * web::kMegabyte;
    const std::string length = "Content-Length: " + std::to_string(kDeclared) + "\r\n";
    const std::string body_type = "Content-Type: multipart/form-data; boundary=b\r\n";

    struct Case {
        const char* label;
        std::string head;
        int status;
    };
    // The first three would also exceed the route's cap, yet must answer 403. The fourth has a
    // matching Host and no browser headers, so only its size is refused, with 413.
    const Case cases[] = {
        {"from another site",
         server.head("POST /form HTTP/1.1",
                     "Origin: https://evil.example\r\n" + body_type + length),
         403},
        {"from another port of this machine",
         server.head("POST /form HTTP/1.1", "Sec-Fetch-Site: same-site\r\n" + body_type + length),
         403},
        {"to a foreign host",
         "POST /form HTTP/1.1\r\nHost: rebound.example:" + std::to_string(server.port()) + "\r\n" +
             body_type + length + "\r\n",
         403},
        {"larger than the route takes", server.head("POST /form HTTP/1.1", body_type + length),
         413},
    };
    for (const Case& item : cases) {
        // The head alone, then nothing: the answer must come without a byte of the body.
        reset_peak_memory();
        const long before = peak_memory_kib();
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_all(fd, item.head));
        auto answer = read_answer(fd);
        const auto answered = std::chrono::steady_clock::now();
        ::close(fd);
        EXPECT_EQ(answer.status, item.status) << item.label;
        // The body announced in the head is never read, so the connection must be closed after the
        // answer.
        EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << item.label;
        // Growth must stay under 20 MB (20 × 1024 KiB), far below the 200 MB declared.
        EXPECT_LT(peak_memory_kib() - before, 20 * 1024) << item.label;
        std::cout << "[ figures  ] 200 MB POST " << item.label << ": answered " << item.status
                  << " in "
                  << std::chrono::duration_cast<std::chrono::microseconds>(answered - sent).count()
                  << " us, peak memory +" << (peak_memory_kib() - before) << " KiB\n";
    }

    // A client already sending its body still reads the refusal rather than a reset connection.
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    // The head and 4 MB of body are sent before anything is read; the refusal must still come
    // through.
    send_all(fd, cases[0].head);
    send_all(fd, std::string(4 * web::kMegabyte, 'x'));
    EXPECT_EQ(read_answer(fd).status, 403);
    ::close(fd);
    // No refused request, raw or through the client, reached the handler.
    EXPECT_EQ(handled, 0);
}

TEST(WebBoundary, HeadNeverRunsAChangingHandler) {
    BoundaryServer server;
    std::atomic<int> reads = 0, changes = 0;
    server.router().get("/read", web::Access::reading, [&](const web::Request&, web::Response& r) {
        ++reads;
        web::send_text(r, 200, "read");
    });
    server.router().get(R"(/restore/(\w+))", web::Access::changing,
                        [&](const web::Request&, web::Response& r) {
                            ++changes;
                            web::redirect(r, "/read");
                        });
    server.start();
    // HEAD on a changing GET route must answer 405 with Allow: GET and never run the handler. On a
    // reading route it answers 200 with no body, and the handler runs once.
    auto changing = server.client().Head("/restore/now");
    ASSERT_TRUE(changing);
    EXPECT_EQ(changing->status, 405);
    EXPECT_EQ(changing->get_header_value("Allow"), "GET");
    auto reading = server.client().Head("/read");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->status, 200);
    EXPECT_TRUE(reading->body.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(reads, 1);
}

TEST(WebBoundary, EachRouteTakesTheBodyItStates) {
    TestHome home;  // the error page's template
    BoundaryServer server;
    std::atomic<int> handled = 0;
    auto answer = [&](const web::Request& request, web::Response& r) {
        ++handled;
        web::send_text(r, 200, std::to_string(request.body.size()));
    };
    server.router().post("/plain", answer);
    // /plain keeps the default cap, and /photos takes the larger photo cap.
    server.router().post("/photos", answer, {.max_body_bytes = web::kPhotoFormBytes});
    server.start();

    const httplib::MultipartFormDataItems near_cap = {
        {"notes", std::string(web::kDefaultBodyBytes - 1024, 'n'), "", ""}};
    const httplib::MultipartFormDataItems photos = {
        {"photo", std::string(768 * 1024, 'p'), "a.jpg", "image/jpeg"},
        {"photo", std::string(768 * 1024, 'q'), "b.jpg", "image/jpeg"}};
    struct Case {
        const char* label;
        const char* path;
        const httplib::MultipartFormDataItems& form;
        int status;
    };
    const Case cases[] = {
        {"a form within 1 MB", "/plain", near_cap, 200},
        {"photos on a form without photos", "/plain", photos, 413},
        {"photos on a photo form", "/photos", photos, 200},
    };
    for (const Case& item : cases) {
        auto result = server.client().Post(item.path, item.form);
        ASSERT_TRUE(result) << item.label;
        EXPECT_EQ(result->status, item.status) << item.label;
        if (item.status == 413) {
            // The refusal page names the limit in megabytes.
            EXPECT_NE(result->body.find("Upload too large"), std::string::npos);
            EXPECT_NE(result->body.find("at most 1 MB"), std::string::npos);
        }
    }
    // Only the near-cap form and the photo form reached a handler.
    EXPECT_EQ(handled, 2);

    // What the caps cannot be checked against is refused from the head as well.
    const std::string form_type = "Content-Type: multipart/form-data; boundary=b\r\n";
    struct RawCase {
        const char* label;
        std::string head;
        int status;
    };
    // chunked with no length answers 411, and a length that is not a number 400. An unknown path
    // is held to a cap that 2,000,000 bytes is over. With Expect: 100-continue the client must get
    // the 413, never a go-ahead.
    const RawCase raw_cases[] = {
        {"a body without a length",
         server.head("POST /plain HTTP/1.1", form_type + "Transfer-Encoding: chunked\r\n"), 411},
        {"a length that is not a number",
         server.head("POST /plain HTTP/1.1", form_type + "Content-Length: 12abc\r\n"), 400},
        {"a path no route knows",
         server.head("POST /nowhere HTTP/1.1", "Content-Length: 2000000\r\n"), 413},
        // A client that waits for the go-ahead before sending hears the refusal instead.
        {"asking first",
         server.head("POST /plain HTTP/1.1",
                     form_type + "Content-Length: 5000000\r\nExpect: 100-continue\r\n"),
         413},
    };
    for (const RawCase& item : raw_cases) {
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        send_all(fd, item.head);
        auto result = read_answer(fd);
        ::close(fd);
        EXPECT_EQ(result.status, item.status) << item.label;
        // No case may send 100 Continue before its refusal.
        EXPECT_EQ(result.head.find("100 Continue"), std::string::npos) << item.label;
    }
    // None of the raw heads reached a handler.
    EXPECT_EQ(handled, 2);
}

TEST(WebBoundary, RepeatedFieldsArriveOnceForEachTimeTheyWereSent) {
    TestHome home;
    BoundaryServer server;
    // Answers every value of bag_ids in order, and the first value of note.
    server.router().post("/reserve", [](const web::Request& request, web::Response& r) {
        std::string answer;
        // field_values answers every value of a name in the order received. field_or gives one
        // value, or the fallback when the field is missing.
        for (const std::string& value : web::field_values(request, "bag_ids"))
            answer += value + "|";
        web::send_text(r, 200, answer + "note=" + web::field_or(request, "note", "(none)"));
    });
    server.start();

    struct Case {
        const char* label;
        std::string query;
        std::string body;
        std::string expected;
    };
    // Percent-decoding applies to names as well as values, and "+" becomes a space. "100%" with
    // nothing after the sign stays as sent. A bare "bag_ids" with no "=" gives an empty value,
    // hence "||". Body values come before query values.
    const Case cases[] = {
        {"the same bag twice", "", "bag_ids=LF-0018&bag_ids=LF-0018",
         "LF-0018|LF-0018|note=(none)"},
        {"order kept, other fields skipped", "", "bag_ids=B&note=hi+there&bag_ids=A&bag_ids=B",
         "B|A|B|note=hi there"},
        {"encoded names and values", "", "bag%5Fids=LF%2D1&bag_ids=a%26b&bag_ids=100%&bag_ids",
         "LF-1|a&b|100%||note=(none)"},
        {"body first, then the query", "?bag_ids=Q&bag_ids=Q", "bag_ids=F", "F|Q|Q|note=(none)"},
    };
    for (const Case& item : cases) {
        auto result = server.client().Post("/reserve" + item.query, item.body,
                                           "application/x-www-form-urlencoded");
        ASSERT_TRUE(result) << item.label;
        EXPECT_EQ(result->body, item.expected) << item.label;
    }

    // A multipart form says the same thing the same way.
    const httplib::MultipartFormDataItems form = {
        {"bag_ids", "LF-0018", "", ""}, {"note", "n", "", ""}, {"bag_ids", "LF-0018", "", ""}};
    auto result = server.client().Post("/reserve", form);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "LF-0018|LF-0018|note=n");
}

TEST(WebBoundary, UploadsStreamToTemporaryFilesThatGoAfterTheHandler) {
    TestHome home;  // a private temporary folder, so leftovers are ours to see
    const fs::path temporary = home.path() / "tmp";
    // TMPDIR points at a private folder so the files uploads create can be seen and counted.
    fs::create_directories(temporary);
    ::setenv("TMPDIR", temporary.c_str(), 1);

    BoundaryServer server;
    constexpr size_t kCap = 256 * 1024;
    fs::path seen_path;
    std::string seen_note, seen_content, seen_name;
    int calls = 0;
    server.router().post_upload(
        "/import",
        [&](const web::Request&, const web::UploadForm& form, web::Response& r) {
            ++calls;
            seen_note = form.field("note").value_or("<none>");
            const web::UploadedFile* file = form.file("package");
            if (file) {
                seen_path = file->path;
                seen_name = file->filename;
                seen_content = base::read_file(file->path).value_or("");
                EXPECT_EQ(file->size, seen_content.size());
            }
            web::send_text(r, 200, "imported");
        },
        {.max_body_bytes = kCap});
    server.start();

    std::string content(200 * 1024, '\0');
    // 200 KiB whose bytes cycle through many values, NULs included, so an exact compare proves the
    // bytes were stored unchanged. That is below the 256 KiB cap.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    auto result = server.client().Post(
        "/import", httplib::MultipartFormDataItems{
                       {"note", "hello", "", ""},
                       {"package", content, "../../my pack.quorlin", "application/zip"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(seen_note, "hello");
    // The filename is passed through as sent, "../" included.
    EXPECT_EQ(seen_name, "../../my pack.quorlin") << "the browser's name is a text, not a path";
    EXPECT_EQ(seen_content, content);
    // The upload sits in a folder of its own directly inside the temporary folder.
    EXPECT_EQ(seen_path.parent_path().parent_path(), temporary);
    EXPECT_FALSE(fs::exists(seen_path)) << "the upload goes once the handler is done";

    // Larger than the cap, sent without a length so only counting while reading can tell.
    const std::string big =
        multipart_body("b", "package", "big.quorlin", std::string(kCap + 1, 'x'));
    // Sent in 16 KiB pieces with no stated length, the body is one byte over the cap plus framing,
    // so the server must count as it reads.
    size_t offset = 0;
    auto refused = server.client().Post(
        "/import",
        [&](size_t, httplib::DataSink& sink) {
            size_t piece = std::min<size_t>(16 * 1024, big.size() - offset);
            if (piece == 0) {
                sink.done();
                return true;
            }
            sink.write(big.data() + offset, piece);
            offset += piece;
            return true;
        },
        "multipart/form-data; boundary=b");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    // The cap is 256 KiB, yet the page states the limit as 1 MB.
    EXPECT_NE(refused->body.find("at most 1 MB"), std::string::npos)
        << "a cap under a megabyte reads as 1 MB";

    // A form whose file field was left empty reaches the handler without a file; a body that
    // is no form at all does not reach it.
    auto no_file = server.client().Post(
        "/import", httplib::MultipartFormDataItems{{"package", "", "", "application/zip"}});
    ASSERT_TRUE(no_file);
    EXPECT_EQ(no_file->status, 200);
    EXPECT_EQ(seen_note, "<none>");
    for (const auto& [body, type] :
         {std::pair<std::string, std::string>{"raw bytes", "application/octet-stream"},
          {"", "multipart/form-data; boundary=b"}}) {
        auto refused_form = server.client().Post("/import", body, type);
        ASSERT_TRUE(refused_form) << type;
        // Raw bytes and an empty multipart body are both refused with 400 before the handler.
        EXPECT_EQ(refused_form->status, 400) << type;
    }

    // Handled were the first import and the form with the empty file field. The folder is empty
    // afterwards, so the refused oversized upload left nothing either.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(fs::is_empty(temporary)) << "nothing is left behind";
    ::unsetenv("TMPDIR");
}

TEST(WebBoundary, LargeFilesAreSentAsStreams) {
    TestHome home;
    const fs::path root = home.path() / "files";
    fs::create_directories(root);
    // 200 MiB with "marker" at 150 MiB. resize_file lengthens the file without writing, so it
    // takes almost no disk space.
    constexpr off_t kSize = off_t{200} * 1024 * 1024;
    constexpr off_t kMarkerAt = off_t{150} * 1024 * 1024;
    {
        // Sparse: 200 MB that take no room on disk, with a marker deep inside.
        std::ofstream file(root / "big.jpg", std::ios::binary);
        file.seekp(kMarkerAt);
        file << "marker";
    }
    fs::resize_file(root / "big.jpg", static_cast<uintmax_t>(kSize));

    BoundaryServer server;
    server.router().get(R"(/files/(.+))", web::Access::reading,
                        [&](const web::Request& request, web::Response& r) {
                            web::send_file_under(r, root, web::path_part(request));
                        });
    server.start();

    reset_peak_memory();
    const long before = peak_memory_kib();
    uint64_t received = 0;
    // The receiver only counts bytes, so the client keeps none of the body, and the memory growth
    // measured is the sending side's.
    auto result = server.client().Get("/files/big.jpg", [&](const char*, size_t length) {
        received += length;
        return true;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(received, static_cast<uint64_t>(kSize));
    const long grown = peak_memory_kib() - before;
    EXPECT_LT(grown, 32 * 1024) << "a 200 MB file took " << grown << " KiB to send";
    std::cout << "[ figures  ] 200 MB file sent; peak memory +" << grown << " KiB\n";

    auto piece = server.client().Get(
        "/files/big.jpg",
        {{"Range", "bytes=" + std::to_string(kMarkerAt) + "-" + std::to_string(kMarkerAt + 5)}});
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->status, 206);
    EXPECT_EQ(piece->body, "marker");
    // A path climbing out of the root answers 404, the same as a missing file.
    EXPECT_EQ(server.client().Get("/files/../files/big.jpg")->status, 404);
    EXPECT_EQ(server.client().Get("/files/missing.jpg")->status, 404);
}

TEST(WebBoundary, SlowAndSilentConnectionsAreClosedWithoutHoldingARequestThread) {
    GateClock clock;
    web::ConnectionLimits limits;
    // Only two request threads, and a head deadline of 400 ms measured on the hand-moved clock.
    limits.request_threads = 2;
    limits.head_deadline = 400ms;
    limits.clock = clock.reader();
    BoundaryServer server(limits);
    server.router().get("/page", web::Access::reading, [](const web::Request&, web::Response& r) {
        web::send_text(r, 200, "page");
    });
    server.start();

    // More waiting connections than request threads, each holding back the end of its head.
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        // Request line and Host but no blank line, so each of the eight heads stays open.
        send_all(fd,
                 "GET /page HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n");
        slow.push_back(fd);
    }
    int silent = connect_loopback(server.port());
    // The ninth connection sends nothing. Even with eight heads open and two request threads, a
    // normal request must still be answered.
    auto page = server.client().Get("/page");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    // The page was served while every one of them was still waiting.
    for (int fd : slow) EXPECT_FALSE(closed_by_server(fd, 0ms));

    // One millisecond past the deadline. After the sweep, every open head and the silent
    // connection must be closed; the 60 s only ends a hang.
    clock.advance(401ms);
    ASSERT_TRUE(clock.gate_has_swept());
    for (int fd : slow) {
        EXPECT_TRUE(closed_by_server(fd, 60s)) << "a head that never ends is not waited for";
        ::close(fd);
    }
    EXPECT_TRUE(closed_by_server(silent, 60s));
    ::close(silent);

    // A head split over several pieces within the deadline is served whole.
    int fd = connect_loopback(server.port());
    // The clock is not moved, so the real 50 ms pauses are not counted against the deadline; the
    // three pieces must be joined and served.
    send_all(fd, "GET /page HTTP/1.1\r\n");
    std::this_thread::sleep_for(50ms);
    send_all(fd, "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n");
    std::this_thread::sleep_for(50ms);
    send_all(fd, "\r\n");
    auto answer = read_answer(fd);
    ::close(fd);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "page");
}

// The gate remembers the connections it has handed on until their own deadline; when that
// passes, a connection that arrived later and is still within its time must be left alone.
TEST(WebBoundary, EachWaitingConnectionKeepsItsOwnDeadline) {
    GateClock clock;
    web::ConnectionLimits limits;
    limits.head_deadline = 4s;
    limits.clock = clock.reader();
    BoundaryServer server(limits);
    server.router().get("/page", web::Access::reading, [](const web::Request&, web::Response& r) {
        web::send_text(r, 200, "page");
    });
    server.start();

    ASSERT_TRUE(server.client().Get("/page"));
    // The first connection was seen at time 0 and is due at 4 s. The new one arrives at 2 s and is
    // due at 6 s.
    clock.advance(2s);
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /page HTTP/1.1\r\n");
    ASSERT_TRUE(clock.gate_has_swept());  // the new connection is waiting, due in 4 s
    // Past the first connection's deadline, well within this one's.
    clock.advance(3s);
    ASSERT_TRUE(clock.gate_has_swept());
    // At 5 s, past the first deadline but before 6 s, the later connection must still be open, and
    // finishing its head gets the page.
    EXPECT_FALSE(closed_by_server(fd, 0ms));
    send_all(fd, "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
    auto answer = read_answer(fd);
    ::close(fd);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "page");
}

TEST(WebBoundary, FailuresReachTheLogWithTheirCause) {
    TestHome home;
    const fs::path logs = home.path() / "logs";
    // Logs go to a folder inside the test home, and the file is read back at the end.
    open_log_file(logs);
    BoundaryServer server;
    server.router().post("/boom", [](const web::Request&, web::Response&) {
        // The braces are kept literally in the log line below, so the message is logged as text.
        throw std::runtime_error("the disk {is} full");
    });
    server.router().get("/missing", web::Access::reading, [](const web::Request&, web::Response&) {
        throw base::UserError(404, "Bag not found", "Bag not found");
    });
    server.start();

    // A form value is posted so the log can be searched for it afterwards.
    auto failed = server.client().Post("/boom", {{"secret_field", "s3cret-value", "", ""}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_NE(failed->body.find("Something went wrong"), std::string::npos);
    // The page gives only a general message; the exception text appears in the log, not in the
    // answer.
    EXPECT_EQ(failed->body.find("disk"), std::string::npos) << "the cause is for the log";
    EXPECT_EQ(server.client().Get("/missing")->status, 404);

    const std::string log = base::read_file(logs / "quorlin.log").value_or("");
    // The log line holds the method, the path and the exception text.
    EXPECT_NE(log.find("[error] POST /boom: the disk {is} full"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret-value"), std::string::npos) << "form contents stay out";
    // A UserError with 404 answers its status and writes nothing to the log.
    EXPECT_EQ(log.find("/missing"), std::string::npos)
        << "a page the user can act on is no failure";
}
