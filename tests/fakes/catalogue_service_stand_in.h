#pragma once
// A loopback stand-in of the online catalogue service for tests and benchmarks: the subset of
// PostgREST the program speaks (select with eq/neq/in/ilike/is filters, or=(...) expressions,
// order, limit, Range paging, count=exact, inserts and updates with return=representation) and
// the public file storage, over an in-memory SQLite database. Like the real service it answers at
// most 1,000 rows to one request. It can be told to fail the ways a real service does.
//
// Unit tests run it in-process on a thread of its own; browser tests and benchmarks start the
// `catalogue_service_stand_in` executable. The program itself never starts it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorlin::fakes {

namespace fs = std::filesystem;

inline constexpr const char* kStandInAnonKey = "stand-in-public-key";
inline constexpr const char* kStandInServiceKey = "stand-in-service-key";
inline constexpr long long kStandInMaxRows = 1000;

struct StandInFailure {
    enum class Kind {
        none,
        delay,            // wait `delay` before answering normally
        status,           // answer `status` with {"message": message}
        malformed_json,   // 200 with a body that is no JSON
        object_not_list,  // 200 with one object where a list belongs
        short_page,       // answer half the rows asked, keeping the exact count
        stop_paging,      // answer no rows to any page after the first, keeping the count
        oversized,        // 200 with a body larger than any answer the program takes
        endless_pages,    // every select: full pages of made-up rows, counted as claimed_total
        hold,             // keep the request waiting until the failure is changed or cleared
    };
    Kind kind = Kind::none;
    int status = 500;
    std::string message = "Internal server error";
    std::chrono::milliseconds delay{0};
    // Only requests whose path starts with this are touched ("" for all).
    std::string path_prefix;
    // This many matching requests pass untouched before the failure starts.
    int after = 0;
    // endless_pages: the count the service claims, and the size of each made-up row's notes.
    long long claimed_total = 1000000000;
    size_t row_bytes = 0;
};

// Reads a failure from JSON: {"kind": "status", "status": 401, "message": "...",
// "delay_ms": 0, "path_prefix": "", "after": 0, "claimed_total": 1000000000, "row_bytes": 0}.
StandInFailure failure_from_json(const nlohmann::json& value);

struct StandInRequest {
    std::string method;
    std::string target;  // path and raw query as sent
    std::string apikey;
    std::string authorization;
    std::string range;
    std::string prefer;
};

// A picture served at <base_url>/pictures/<name>, outside the service's storage, the way other
// picture hosts serve them, with their habits.
struct StandInPicture {
    std::string bytes;
    std::string content_type = "image/png";
    // When set, only a request with this user agent gets the picture; any other gets `refusal`
    // as its status, or an empty 200 answer when that is 0.
    std::string only_agent;
    int refusal = 0;
    // When set, the picture is sent one byte at a time with this pause before each byte.
    std::chrono::milliseconds drip{0};
};

class CatalogueServiceStandIn {
  public:
    struct Options {
        std::string anon_key = kStandInAnonKey;
        std::string service_key = kStandInServiceKey;
        int port = 0;  // 0: a free port
    };
    CatalogueServiceStandIn();
    explicit CatalogueServiceStandIn(Options options);
    ~CatalogueServiceStandIn();
    CatalogueServiceStandIn(const CatalogueServiceStandIn&) = delete;
    CatalogueServiceStandIn& operator=(const CatalogueServiceStandIn&) = delete;

    int port() const;
    std::string base_url() const;

    // <folder>/<table>.json (a list of rows) and <folder>/storage/<bucket>/<path> files.
    void seed_from_folder(const fs::path& folder);
    // Adds rows as given (an id is made for a table with text ids when a row has none).
    void insert_rows(const std::string& table, const nlohmann::json& rows);
    // `count` made-up bags_master records, the same for the same count.
    void generate_bags(int count);
    void put_object(const std::string& bucket, const std::string& path, std::string bytes,
                    const std::string& content_type);
    // Gives every bags_master record the public picture "generated/<id>.jpg" of the bag-images
    // bucket, all answered with these bytes: thousands of pictures without holding each one.
    void serve_generated_images(std::string bytes, const std::string& content_type);
    // The most storage object reads that were under way at the same time since the start.
    int peak_object_reads_at_once() const;
    nlohmann::json rows(const std::string& table) const;

    void serve_picture(const std::string& name, StandInPicture picture);
    std::string picture_url(const std::string& name) const;
    // The user agents of the picture requests so far, in order.
    std::vector<std::string> picture_agents() const;
    // How many dripped pictures were sent to their last byte.
    int finished_drips() const;

    // Changing the failure also lets every held request go on (answered as usual).
    void set_failure(StandInFailure failure);
    void clear_failure() { set_failure({}); }
    // Blocks until `count` requests are held at once (by the `hold` failure).
    void wait_for_held(int count) const;
    std::vector<StandInRequest> requests() const;
    void forget_requests();

    // Blocks until stop() (used by the executable).
    void wait() const;
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorlin::fakes
