/*
 * Runs an HTTP server on the loopback address that answers table queries under /rest/v1/, object
 * reads and writes under /storage/v1/object/ and configurable pictures under /pictures/, all
 * backed by an in-memory SQLite database. The constructor creates the tables, registers handlers
 * that funnel into State::handle or State::answer_picture, binds a port and starts listening on
 * its own thread; the destructor stops and joins it. One mutex guards the database, the request
 * log and the injected failure, pictures have a lock of their own, and stop_mutex with stop_signal
 * coordinates delays, held requests, dripping answers and shutdown. URL parameters are turned into
 * parameterized SQL by QueryBuilder, which checks every column name against the table's shape.
 */
#include "tests/fakes/catalogue_service_stand_in.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/time_stamps.h"

namespace quorlin::fakes {

using nlohmann::json;

namespace {

// Describes one table: its column list both creates the SQLite table and rejects unknown names,
// `booleans` lists columns answered as JSON true/false, `defaults` fills columns an insert leaves
// out, and `integer_id` chooses a counter-driven INTEGER PRIMARY KEY instead of random UUID text
// ids.
struct TableShape {
    bool integer_id = false;
    std::vector<std::string> columns;
    std::set<std::string> booleans;
    std::map<std::string, std::string> defaults;
    bool public_writes = false;  // the public key may insert
};

// Built once on first use and only read afterwards; std::map orders it by name, so create_tables
// and seed_from_folder visit the tables alphabetically.
const std::map<std::string, TableShape>& tables() {
    static const std::map<std::string, TableShape> shapes = {
        {"bags_master",
         {false,
          {"id",
           "brand",
           "bag_name",
           "franchise",
           "character_theme",
           "exclusive_to",
           "sku",
           "upc",
           "release_year",
           "edition_type",
           "msrp",
           "estimated_value",
           "image_url",
           "notes",
           "rarity_notes",
           "source_url",
           "catalog_status",
           "bag_type",
           "created_at",
           "updated_at"},
          {},
          {{"catalog_status", "approved"}},
          false}},
        {"bag_submissions",
         {false,
          {"id",
           "submitter_name",
           "submitter_email",
           "brand",
           "bag_name",
           "franchise",
           "character_theme",
           "exclusive_to",
           "sku",
           "upc",
           "release_year",
           "edition_type",
           "msrp",
           "estimated_value",
           "image_url",
           "notes",
           "review_status",
           "reviewed_at",
           "approved_master_id",
           "created_at"},
          {},
          {{"review_status", "pending"}},
          true}},
        {"bag_disputes",
         {false,
          {"id", "catalog_id", "catalog_id_text", "bag_name", "issue_type", "issue_details",
           "suggested_correction", "local_bag_id", "submitted_from", "status", "created_at"},
          {},
          {{"status", "open"}},
          true}},
        {"catalogue_versions", {true, {"id", "version", "notes", "created_at"}, {}, {}, false}},
        {"app_versions",
         {true,
          {"id", "app_name", "version", "is_current", "release_notes", "download_url",
           "created_at"},
          {"is_current"},
          {},
          false}},
    };
    return shapes;
}

// Callers only pass table names found in tables() or column names already checked against a shape,
// so the result is used directly as an SQL identifier.
std::string quoted_name(const std::string& column) {
    return "\"" + column + "\"";
}

// Thrown anywhere while a request is handled; handle turns it into the HTTP status and a JSON body
// with the message and, when non-empty, the code.
struct ApiError {
    int status;
    std::string code;
    std::string message;
};

// One condition of a WHERE clause, with its bound values.
struct Condition {
    // An SQL fragment with one "?" per entry of `values`, which are kept in placeholder order.
    std::string sql;
    std::vector<json> values;
};

// Maps JSON onto SQLite storage: booleans become 1/0 so the is.true and is.false filters match
// them, integers bind as 64-bit, other numbers as double, and arrays or objects are stored as
// their JSON text.
void bind_json(SQLite::Statement& statement, int index, const json& value) {
    if (value.is_null())
        statement.bind(index);
    else if (value.is_boolean())
        statement.bind(index, value.get<bool>() ? 1 : 0);
    else if (value.is_number_integer())
        statement.bind(index, static_cast<int64_t>(value.get<long long>()));
    else if (value.is_number())
        statement.bind(index, value.get<double>());
    else if (value.is_string())
        statement.bind(index, value.get<std::string>());
    else
        statement.bind(index, value.dump());
}

// The reverse of bind_json; `boolean` comes from the shape's booleans set, so an is_current stored
// as 1 comes back as true, while text and blobs both come back as strings.
json column_json(const SQLite::Column& column, bool boolean) {
    if (column.isNull()) return nullptr;
    if (column.isInteger()) {
        if (boolean) return column.getInt64() != 0;
        return column.getInt64();
    }
    if (column.isFloat()) return column.getDouble();
    return column.getString();
}

// Splits "a,b,(c,d),"e,f"" at top-level commas, keeping quotes and parentheses together.
std::vector<std::string> split_top_level(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    // Parentheses are only counted outside quotes; a stray ")" makes depth negative, which the
    // check after the loop rejects.
    int depth = 0;
    bool in_quotes = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_quotes) {
            current += c;
            // A backslash inside quotes copies the next character too, so an escaped quote does
            // not end the quoted text; both characters stay and unquote drops the backslash later.
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                in_quotes = false;
            continue;
        }
        if (c == '"')
            in_quotes = true;
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        // Commas inside quotes never get here because of the continue above, and commas at depth
        // above zero stay in the current part: "a,(b,c)" gives "a" and "(b,c)".
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (in_quotes || depth != 0)
        throw ApiError{400, "PGRST100", "unbalanced quotes or parentheses"};
    // The last part is always pushed, even when empty, so "" yields one empty part and "a," yields
    // "a" and "".
    parts.push_back(current);
    return parts;
}

// Strips one pair of surrounding double quotes and drops a backslash before an escaped character,
// so "a\"b" in quotes gives a"b; a backslash right before the closing quote is kept, and text
// without surrounding quotes is returned unchanged.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

// Turns URL filter, logic and order syntax into SQL for one table; column names reach the SQL text
// only through column(), and every user value travels as a bound parameter.
class QueryBuilder {
  public:
    explicit QueryBuilder(const TableShape& shape) : shape_(shape) {}

    // Rejects any name not in the shape with 400 and code 42703, and answers the quoted identifier
    // otherwise.
    std::string column(std::string_view name) const {
        std::string text(name);
        if (std::find(shape_.columns.begin(), shape_.columns.end(), text) == shape_.columns.end())
            throw ApiError{400, "42703", "column " + text + " does not exist"};
        return quoted_name(text);
    }

    // `op_and_value` is "eq.x", "not.in.(a,b)", ...; `nested` values may be quoted.
    Condition filter(std::string_view name, std::string_view op_and_value, bool nested) const {
        const std::string col = column(name);
        bool negate = false;
        // Only one leading "not." is taken as negation; whatever follows must be an operator.
        if (base::starts_with(op_and_value, "not.")) {
            negate = true;
            op_and_value.remove_prefix(4);
        }
        // The operator ends at the first dot and the value is everything after it, so values may
        // contain dots: "eq.1.5" compares against "1.5".
        auto dot = op_and_value.find('.');
        if (dot == std::string_view::npos)
            throw ApiError{400, "PGRST100", "failed to parse filter"};
        const std::string op(op_and_value.substr(0, dot));
        std::string_view raw = op_and_value.substr(dot + 1);
        // Values inside or/and trees may be quoted to protect commas and parentheses; top-level
        // parameter values are used as given.
        const std::string value = nested ? unquote(raw) : std::string(raw);
        Condition condition;
        if (op == "eq" || op == "neq") {
            // eq and neq compare the column's text form, so an integer id 3 matches "eq.3", while
            // a boolean stored as 1 does not match "eq.true"; is.true covers that.
            condition.sql = "CAST(" + col + " AS TEXT) " + (op == "eq" ? "=" : "<>") + " ?";
            condition.values.push_back(value);
        } else if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
            const char* sign = op == "gt" ? ">" : op == "gte" ? ">=" : op == "lt" ? "<" : "<=";
            condition.sql = col + " " + sign + " ?";
            // A value that parses entirely as a number binds as a double so numeric columns
            // compare numerically: "gte.2018" binds 2018.0, while "gte.2018x" or a timestamp binds
            // as text.
            try {
                size_t used = 0;
                double number = std::stod(value, &used);
                if (used == value.size())
                    condition.values.push_back(number);
                else
                    condition.values.push_back(value);
            } catch (const std::exception&) {
                condition.values.push_back(value);
            }
        } else if (op == "like" || op == "ilike") {
            // "*" becomes the SQL wildcard "%" ("*mini*" becomes "%mini%"), and a
            // backslash-escaped character stays escaped so the ESCAPE clause treats it literally.
            std::string pattern;
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    pattern += '\\';
                    pattern += value[++i];
                } else {
                    pattern += value[i] == '*' ? '%' : value[i];
                }
            }
            // like and ilike produce the same SQL; SQLite's LIKE ignores ASCII case by default, so
            // both match case-insensitively.
            condition.sql = col + " LIKE ? ESCAPE '\\'";
            condition.values.push_back(pattern);
        } else if (op == "in") {
            // Works on `raw` rather than `value` because each item of the list is unquoted on its
            // own: in.(a,"b,c") binds "a" and "b,c", each compared as text like eq.
            if (raw.size() < 2 || raw.front() != '(' || raw.back() != ')')
                throw ApiError{400, "PGRST100", "failed to parse in-list"};
            std::string list_sql;
            for (const auto& item : split_top_level(raw.substr(1, raw.size() - 2))) {
                if (!list_sql.empty()) list_sql += ",";
                list_sql += "?";
                condition.values.push_back(unquote(item));
            }
            condition.sql =
                list_sql.empty() ? "0" : "CAST(" + col + " AS TEXT) IN (" + list_sql + ")";
        } else if (op == "is") {
            // null, true and false are accepted in any case; true and false compare against the 1
            // and 0 that bind_json stores for booleans.
            const std::string lower = base::to_lower_ascii(value);
            if (lower == "null")
                condition.sql = col + " IS NULL";
            else if (lower == "true")
                condition.sql = col + " = 1";
            else if (lower == "false")
                condition.sql = col + " = 0";
            else
                throw ApiError{400, "PGRST100", "failed to parse is filter"};
        } else {
            throw ApiError{400, "PGRST100", "unknown operator " + op};
        }
        // Every condition is wrapped in parentheses so a NOT and the later AND/OR joins keep their
        // grouping.
        if (negate)
            condition.sql = "NOT (" + condition.sql + ")";
        else
            condition.sql = "(" + condition.sql + ")";
        return condition;
    }

    // "(a.eq.1,b.ilike."x",and(c.eq.2,d.is.null))" joined with `joiner`.
    Condition logic(std::string_view expression, const std::string& joiner) const {
        // Needs the outer parentheses, as in or=(a.eq.1,b.eq.2).
        if (expression.size() < 2 || expression.front() != '(' || expression.back() != ')')
            throw ApiError{400, "PGRST100", "failed to parse logic tree"};
        Condition out;
        std::string sql;
        for (const auto& item : split_top_level(expression.substr(1, expression.size() - 2))) {
            Condition part;
            std::string_view text = item;
            bool negate = false;
            if (base::starts_with(text, "not.")) {
                negate = true;
                text.remove_prefix(4);
            }
            // substr(3) of "and(...)" and substr(2) of "or(...)" both keep the opening
            // parenthesis, so the recursive call sees a parenthesized list; and(b.eq.2,c.is.null)
            // inside an or yields ((b = ?) AND (c IS NULL)) as one OR operand.
            if (base::starts_with(text, "and("))
                part = logic(text.substr(3), "AND");
            else if (base::starts_with(text, "or("))
                part = logic(text.substr(2), "OR");
            else {
                // The column name is the text before the first dot; the rest goes to filter with
                // nested set so quoted values are unquoted.
                auto dot = text.find('.');
                if (dot == std::string_view::npos)
                    throw ApiError{400, "PGRST100", "failed to parse logic tree"};
                part = filter(text.substr(0, dot), text.substr(dot + 1), true);
            }
            if (negate) part.sql = "NOT " + part.sql;
            if (!sql.empty()) sql += " " + joiner + " ";
            sql += part.sql;
            // Values are appended in the same order the fragments are joined, keeping them aligned
            // with the placeholders.
            for (auto& value : part.values) out.values.push_back(std::move(value));
        }
        out.sql = "(" + (sql.empty() ? std::string("1") : sql) + ")";
        return out;
    }

    // "bag_name.desc,created_at" becomes "bag_name" DESC NULLS FIRST, "created_at" ASC NULLS LAST;
    // empty items are skipped and an unknown modifier answers 400.
    std::string order(std::string_view text) const {
        std::string out;
        for (const auto& item : base::split(text, ',')) {
            auto pieces = base::split(item, '.');
            if (pieces.empty() || pieces[0].empty()) continue;
            std::string direction = "ASC";
            std::string nulls;
            for (size_t i = 1; i < pieces.size(); ++i) {
                if (pieces[i] == "desc")
                    direction = "DESC";
                else if (pieces[i] == "asc")
                    direction = "ASC";
                else if (pieces[i] == "nullsfirst")
                    nulls = " NULLS FIRST";
                else if (pieces[i] == "nullslast")
                    nulls = " NULLS LAST";
                else
                    throw ApiError{400, "PGRST100", "failed to parse order"};
            }
            // Without an explicit modifier, nulls sort as if larger than every value: last when
            // ascending, first when descending.
            if (nulls.empty()) nulls = direction == "ASC" ? " NULLS LAST" : " NULLS FIRST";
            if (!out.empty()) out += ", ";
            out += column(pieces[0]) + " " + direction + nulls;
        }
        return out;
    }

  private:
    // A reference, so the builder must not outlive its shape; the shapes handed in live in the
    // static map of tables().
    const TableShape& shape_;
};

// Parameters that are not column filters; where_of handles "or" and "and" before this check and
// skips the rest.
bool is_reserved_parameter(const std::string& name) {
    return name == "select" || name == "order" || name == "limit" || name == "offset" ||
           name == "or" || name == "and" || name == "columns" || name == "on_conflict";
}

// Chooses by extension in lower case, so "a/B.JPG" is image/jpeg; anything else is
// application/octet-stream.
std::string content_type_of(const std::string& path) {
    const std::string lower = base::to_lower_ascii(fs::path(path).extension().string());
    if (lower == ".png") return "image/png";
    if (lower == ".webp") return "image/webp";
    if (lower == ".jpg" || lower == ".jpeg") return "image/jpeg";
    return "application/octet-stream";
}

// The HTTP library answers a "Range" header that is not in bytes with 416 before any handler
// runs, but the service pages with "Range: 0-999" in items. This stream renames the header to
// "Xange" as the request head is read (line by line), and the handlers read it under that name.
class HeadRewritingStream : public httplib::Stream {
  public:
    explicit HeadRewritingStream(int sock) : sock_(sock) {}
    // Bytes already buffered count as readable without polling the socket.
    bool is_readable() const override { return pos_ < pending_.size() || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }
    // While the head is being read, one line at a time is pulled into pending_ and handed out in
    // pieces; after the blank line that ends the head, reads go straight to the socket, so the
    // body is never inspected.
    ssize_t read(char* destination, size_t size) override {
        if (pos_ == pending_.size() && in_head_) fill_line();
        if (pos_ < pending_.size()) {
            size_t taken = std::min(size, pending_.size() - pos_);
            std::memcpy(destination, pending_.data() + pos_, taken);
            pos_ += taken;
            return static_cast<ssize_t>(taken);
        }
        // A socket that stays silent for the 10-second poll timeout reads as an error (-1).
        if (!wait(POLLIN)) return -1;
        return ::recv(sock_, destination, size, 0);
    }
    ssize_t write(const char* source, size_t size) override {
        if (!wait(POLLOUT)) return -1;
        // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE, which would end the
        // process.
        return ::send(sock_, source, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    int socket() const override { return sock_; }

  private:
    bool wait(short events) const {
        pollfd fd{sock_, events, 0};
        // True only when the socket becomes ready within 10000 ms; false on timeout or a poll
        // error.
        return ::poll(&fd, 1, 10000) > 0;
    }
    // Reads one byte per recv so it never consumes bytes past the end of the head; a line cut
    // short by a timeout or a closed socket is handed out as it stands.
    void fill_line() {
        pending_.clear();
        pos_ = 0;
        char c = 0;
        while (wait(POLLIN) && ::recv(sock_, &c, 1, 0) == 1) {
            pending_ += c;
            if (c == '\n') break;
        }
        // A bare line ending marks the end of the head; later reads bypass rewriting.
        if (pending_ == "\r\n" || pending_ == "\n") in_head_ = false;
        // The header name is matched without regard to case, and the length check requires at
        // least one character after the colon; only the first letter changes, so the value keeps
        // its place.
        if (pending_.size() > 6 && base::iequals_ascii(pending_.substr(0, 6), "range:"))
            pending_[0] = 'X';
    }
    int sock_;
    std::string pending_;
    size_t pos_ = 0;
    bool in_head_ = true;
};

// Every accepted connection is read through HeadRewritingStream; the library is asked to close
// after the request, so each connection serves exactly one request before its socket is shut down
// both ways and closed.
class StandInServer : public httplib::Server {
  protected:
    bool process_and_close_socket(socket_t sock) override {
        HeadRewritingStream stream(sock);
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
};

}  // namespace

// Everything the server shares between its handler threads and the owning object; handlers capture
// a raw pointer to it, so it must outlive the listening thread.
struct CatalogueServiceStandIn::State {
    Options options;
    mutable std::mutex mutex;  // the database and everything below
    // Lives only as long as this State; nothing is written to disk.
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    StandInFailure failure;
    // Counts requests whose path matched the failure's prefix since the failure was last set,
    // including those let through by `after`.
    int failure_seen = 0;
    // Every request handled by `handle`, logged before any key or route check so rejected requests
    // appear too.
    std::vector<StandInRequest> requests;
    // Next id for tables with integer ids; raised past any explicit integer id an insert supplies.
    long long next_integer_id = 1;
    // Answers for bag-images/generated/<anything> (serve_generated_images).
    std::optional<std::pair<std::string, std::string>> generated_image;
    // Updated before the state mutex is taken, hence atomic: object_reads is the number in flight,
    // peak_object_reads its highest value, object_reads_total the count ever seen.
    std::atomic<int> object_reads{0};
    std::atomic<int> peak_object_reads{0};
    std::atomic<long long> object_reads_total{0};

    // Pictures outside the storage (serve_picture), under their own lock: a dripping answer
    // holds no other request up.
    mutable std::mutex pictures_mutex;
    std::map<std::string, StandInPicture> pictures;
    std::vector<std::string> picture_agents;
    std::atomic<int> finished_drips{0};

    // Uses up to eight worker threads, set in the constructor.
    StandInServer server;
    std::thread thread;
    int port = 0;
    mutable std::mutex stop_mutex;
    mutable std::condition_variable stop_signal;
    // Guarded by stop_mutex; once set it stays set and releases every wait on stop_signal.
    bool stopping = false;
    // Under stop_mutex: how often the failure was set, and the requests `hold` keeps waiting.
    unsigned long failure_changes = 0;
    int held = 0;

    // The id column becomes the primary key, INTEGER PRIMARY KEY (a rowid alias) for integer_id
    // tables and untyped for the UUID text tables; other columns carry no declared type, so values
    // keep the type they were bound with.
    void create_tables() {
        for (const auto& [name, shape] : tables()) {
            std::string columns;
            for (const auto& column : shape.columns) {
                if (!columns.empty()) columns += ", ";
                columns += quoted_name(column);
                if (column == "id")
                    columns += shape.integer_id ? " INTEGER PRIMARY KEY" : " PRIMARY KEY";
            }
            db.exec("CREATE TABLE " + quoted_name(name) + " (" + columns + ")");
        }
        db.exec("CREATE INDEX bags_master_name ON bags_master(bag_name)");
        db.exec("CREATE INDEX bags_master_created ON bags_master(created_at)");
        db.exec(
            "CREATE TABLE objects (bucket TEXT, path TEXT, content_type TEXT, data BLOB, "
            "PRIMARY KEY (bucket, path))");
    }

    // Inserts rows (caller holds the mutex); answers them as stored.
    json insert(const std::string& table, const json& rows) {
        auto found = tables().find(table);
        if (found == tables().end())
            throw ApiError{404, "42P01", "relation \"public." + table + "\" does not exist"};
        const TableShape& shape = found->second;
        // A single object is treated as a one-row array.
        json list = rows.is_array() ? rows : json::array({rows});
        json inserted = json::array();
        // All rows of one call are written in one transaction; an exception leaves it uncommitted
        // and its destructor rolls every row back.
        SQLite::Transaction transaction(db);
        for (const auto& row : list) {
            if (!row.is_object()) throw ApiError{400, "PGRST102", "All object keys must match"};
            json full = row;
            // A key outside the shape rejects the whole call before this row is written.
            for (const auto& [column, value] : row.items())
                if (std::find(shape.columns.begin(), shape.columns.end(), column) ==
                    shape.columns.end())
                    throw ApiError{400, "PGRST204",
                                   "Could not find the '" + column + "' column of '" + table +
                                       "' in the schema cache"};
            // A missing or null id gets the next counter value or a random UUID, depending on the
            // table.
            if (!full.contains("id") || full["id"].is_null())
                full["id"] = shape.integer_id ? json(next_integer_id) : json(base::random_uuid());
            // Inserting an explicit id 10 makes the next generated id at least 11, so later
            // generated ids never collide with it.
            if (shape.integer_id && full["id"].is_number_integer())
                next_integer_id = std::max(next_integer_id, full["id"].get<long long>() + 1);
            // created_at is stamped only when the key is absent; an explicit null is stored as
            // given, and so is a null for a defaulted column below.
            if (std::find(shape.columns.begin(), shape.columns.end(), "created_at") !=
                    shape.columns.end() &&
                !full.contains("created_at"))
                full["created_at"] = base::utc_iso_now_z();
            for (const auto& [column, value] : shape.defaults)
                if (!full.contains(column)) full[column] = value;
            std::string names, marks;
            std::vector<json> values;
            // Only keys present in `full` are inserted; every other column stays NULL.
            for (const auto& [column, value] : full.items()) {
                if (!names.empty()) {
                    names += ", ";
                    marks += ", ";
                }
                names += quoted_name(column);
                marks += "?";
                values.push_back(value);
            }
            SQLite::Statement statement(db, "INSERT INTO " + quoted_name(table) + " (" + names +
                                                ") VALUES (" + marks + ")");
            for (size_t i = 0; i < values.size(); ++i)
                bind_json(statement, static_cast<int>(i + 1), values[i]);
            // Any SQLite failure here, such as a duplicate id, is answered as 409 with code 23505.
            try {
                statement.exec();
            } catch (const SQLite::Exception& error) {
                throw ApiError{409, "23505", error.what()};
            }
            // The row is read back so the answer shows generated values and types as stored.
            inserted.push_back(select_by_id(table, full["id"]));
        }
        transaction.commit();
        return inserted;
    }

    // Answers an empty object when no row has this id; integer ids bind as integers, so they match
    // rows stored with integer ids.
    json select_by_id(const std::string& table, const json& id) {
        const TableShape& shape = tables().at(table);
        SQLite::Statement statement(db, "SELECT * FROM " + quoted_name(table) + " WHERE id = ?");
        bind_json(statement, 1, id);
        json row = json::object();
        if (statement.executeStep())
            for (int i = 0; i < statement.getColumnCount(); ++i) {
                const std::string name = statement.getColumnName(i);
                row[name] = column_json(statement.getColumn(i), shape.booleans.count(name) > 0);
            }
        return row;
    }

    struct Where {
        std::string sql;
        std::vector<json> values;
    };

    // Each non-reserved parameter becomes one filter and all are joined with AND; e.g.
    // brand=eq.A&or=(x.eq.1,y.eq.2) gives " WHERE (...) AND ((...) OR (...))" with three bound
    // values. request.params is ordered by name, and fragments and values are collected in the
    // same pass, so they stay aligned. No filters gives empty SQL.
    Where where_of(const TableShape& shape, const httplib::Request& request) {
        QueryBuilder builder(shape);
        Where where;
        std::vector<std::string> parts;
        for (const auto& [name, value] : request.params) {
            Condition condition;
            if (name == "or")
                condition = builder.logic(value, "OR");
            else if (name == "and")
                condition = builder.logic(value, "AND");
            else if (is_reserved_parameter(name))
                continue;
            else
                condition = builder.filter(name, value, false);
            parts.push_back(condition.sql);
            for (auto& v : condition.values) where.values.push_back(std::move(v));
        }
        for (const auto& part : parts)
            where.sql += (where.sql.empty() ? " WHERE " : " AND ") + part;
        return where;
    }

    // Answers a GET: picks the columns, builds the filters and order, works out offset and row
    // count from limit, offset and the renamed Range header, optionally counts matching rows,
    // applies row-shaping failures, then streams the rows and a Content-Range header.
    void answer_select(const std::string& table, const httplib::Request& request,
                       httplib::Response& response) {
        auto found = tables().find(table);
        if (found == tables().end())
            throw ApiError{404, "42P01", "relation \"public." + table + "\" does not exist"};
        const TableShape& shape = found->second;
        QueryBuilder builder(shape);
        std::vector<std::string> columns;
        const std::string select =
            request.has_param("select") ? request.get_param_value("select") : "*";
        std::string select_sql;
        // Names are trimmed and checked; "*" may appear among them, and an empty or blank select
        // falls back to all columns.
        for (const auto& item : base::split(select, ',')) {
            const std::string name = base::trim(item);
            if (name.empty()) continue;
            if (name == "*") {
                select_sql += std::string(select_sql.empty() ? "" : ", ") + "*";
                continue;
            }
            select_sql += std::string(select_sql.empty() ? "" : ", ") + builder.column(name);
        }
        if (select_sql.empty()) select_sql = "*";

        Where where = where_of(shape, request);
        std::string order_sql;
        if (request.has_param("order")) order_sql = builder.order(request.get_param_value("order"));

        // Unparsable offset or limit values fall back to 0 and the row maximum.
        long long offset = 0;
        long long count = kStandInMaxRows;
        if (request.has_param("offset"))
            offset = base::parse_whole_number(request.get_param_value("offset")).value_or(0);
        if (request.has_param("limit"))
            count = std::min(count, base::parse_whole_number(request.get_param_value("limit"))
                                        .value_or(kStandInMaxRows));
        // The header arrives as "Xange" after HeadRewritingStream. "0-999" adds 0 to the offset
        // and caps the count at 1000; a value without a dash is open-ended and only moves the
        // offset.
        const std::string range = request.get_header_value("Xange");
        bool ranged = false;
        if (!range.empty()) {
            auto dash = range.find('-');
            auto first = base::parse_whole_number(range.substr(0, dash));
            auto last = dash == std::string::npos
                            ? std::nullopt
                            : base::parse_whole_number(range.substr(dash + 1));
            // A missing or negative first index, or a last index before the first, answers 416.
            if (!first || *first < 0 || (last && *last < *first))
                throw ApiError{416, "PGRST103", "Requested range not satisfiable"};
            ranged = true;
            offset += *first;
            if (last) count = std::min(count, *last - *first + 1);
        }
        // Keeps count within 0..kStandInMaxRows, so a negative limit asks for no rows.
        count = std::max<long long>(0, std::min(count, kStandInMaxRows));

        // The exact count uses the same WHERE but ignores limit, offset and range.
        const bool want_count =
            request.get_header_value("Prefer").find("count=exact") != std::string::npos;
        long long total = -1;
        if (want_count) {
            SQLite::Statement counter(db, "SELECT count(*) FROM " + quoted_name(table) + where.sql);
            for (size_t i = 0; i < where.values.size(); ++i)
                bind_json(counter, static_cast<int>(i + 1), where.values[i]);
            counter.executeStep();
            total = counter.getColumn(0).getInt64();
        }

        // These kinds are read straight from `failure` on every select; path_prefix and after are
        // only consulted in answer_failure. endless_pages ignores the table and its filters
        // altogether.
        if (failure.kind == StandInFailure::Kind::endless_pages)
            return answer_endless(offset, count, response);
        // Failures that shape the rows.
        if (failure.kind == StandInFailure::Kind::short_page && count > 1) count = count / 2;
        // stop_paging answers every page after the first with no rows.
        if (failure.kind == StandInFailure::Kind::stop_paging && offset > 0) count = 0;

        SQLite::Statement statement(
            db, "SELECT " + select_sql + " FROM " + quoted_name(table) + where.sql +
                    (order_sql.empty() ? "" : " ORDER BY " + order_sql) + " LIMIT ? OFFSET ?");
        int index = 1;
        for (const auto& value : where.values) bind_json(statement, index++, value);
        statement.bind(index++, static_cast<int64_t>(count));
        statement.bind(index++, static_cast<int64_t>(offset));
        std::string body = "[";
        long long returned = 0;
        while (statement.executeStep()) {
            json row = json::object();
            for (int i = 0; i < statement.getColumnCount(); ++i) {
                const std::string name = statement.getColumnName(i);
                row[name] = column_json(statement.getColumn(i), shape.booleans.count(name) > 0);
            }
            if (returned) body += ",";
            // Rows are dumped one by one with the replace handler, so invalid UTF-8 in stored text
            // becomes U+FFFD instead of throwing.
            body += row.dump(-1, ' ', false, json::error_handler_t::replace);
            ++returned;
        }
        body += "]";
        const std::string total_text = total < 0 ? "*" : std::to_string(total);
        response.set_header("Content-Range", returned == 0
                                                 ? "*/" + total_text
                                                 : std::to_string(offset) + "-" +
                                                       std::to_string(offset + returned - 1) + "/" +
                                                       total_text);
        // 206 only when a range was given, the total was counted and more rows exist than were
        // returned: Range 0-999 with count=exact over 2500 rows gives 206, without count=exact it
        // gives 200.
        response.status = ranged && total >= 0 && returned < total ? 206 : 200;
        response.set_content(body, "application/json; charset=utf-8");
    }

    // A service that never runs out of rows: every page asked for comes full, whatever it counts.
    void answer_endless(long long offset, long long count, httplib::Response& response) {
        // row_bytes of padding in notes lets a caller set how large each row is.
        const std::string padding(failure.row_bytes, 'x');
        std::string body = "[";
        for (long long i = 0; i < count; ++i) {
            const long long n = offset + i;
            char id[40];
            // The row index, taken modulo 10^12 to fit twelve digits, makes every id on every page
            // distinct.
            std::snprintf(id, sizeof id, "ffffffff-0000-4000-8000-%012lld", n % 1000000000000LL);
            if (i) body += ",";
            body += json{{"id", id},
                         {"bag_name", "Endless Bag " + std::to_string(n)},
                         {"brand", "Endless Brand " + std::to_string(n % 40)},
                         {"franchise", "Endless Franchise " + std::to_string(n % 30)},
                         {"catalog_status", "approved"},
                         {"notes", padding}}
                        .dump();
        }
        body += "]";
        // The total reported is claimed_total, unrelated to how many rows are produced.
        const std::string total = std::to_string(failure.claimed_total);
        response.set_header("Content-Range", count == 0 ? "*/" + total
                                                        : std::to_string(offset) + "-" +
                                                              std::to_string(offset + count - 1) +
                                                              "/" + total);
        response.status = 206;
        response.set_content(body, "application/json; charset=utf-8");
    }

    // Applies a PATCH to the rows matched by the URL filters and, when asked, answers them as they
    // are afterwards.
    void answer_update(const std::string& table, const httplib::Request& request,
                       httplib::Response& response) {
        auto found = tables().find(table);
        if (found == tables().end())
            throw ApiError{404, "42P01", "relation \"public." + table + "\" does not exist"};
        const TableShape& shape = found->second;
        json changes = json::parse(request.body, nullptr, false);
        if (!changes.is_object()) throw ApiError{400, "PGRST102", "Empty or invalid json"};
        Where where = where_of(shape, request);
        // At least one filter is required, so a PATCH cannot change every row of a table.
        if (where.sql.empty()) throw ApiError{400, "21000", "UPDATE requires a WHERE clause"};
        QueryBuilder builder(shape);
        std::string set_sql;
        std::vector<json> values;
        // Every changed column goes through column(), so an unknown key answers 400 before
        // anything is written.
        for (const auto& [column, value] : changes.items()) {
            if (!set_sql.empty()) set_sql += ", ";
            set_sql += builder.column(column) + " = ?";
            values.push_back(value);
        }
        if (set_sql.empty()) throw ApiError{400, "PGRST102", "Empty or invalid json"};
        // Ids are collected before the update so rows whose new values no longer match the filters
        // are still answered.
        std::vector<json> ids;
        {
            SQLite::Statement matching(db, "SELECT id FROM " + quoted_name(table) + where.sql);
            for (size_t i = 0; i < where.values.size(); ++i)
                bind_json(matching, static_cast<int>(i + 1), where.values[i]);
            while (matching.executeStep()) ids.push_back(column_json(matching.getColumn(0), false));
        }
        SQLite::Statement statement(db,
                                    "UPDATE " + quoted_name(table) + " SET " + set_sql + where.sql);
        int index = 1;
        for (const auto& value : values) bind_json(statement, index++, value);
        for (const auto& value : where.values) bind_json(statement, index++, value);
        statement.exec();
        json changed = json::array();
        for (const auto& id : ids) changed.push_back(select_by_id(table, id));
        // With return=representation the changed rows come back with 200; otherwise 204 with no
        // body.
        const bool representation =
            request.get_header_value("Prefer").find("return=representation") != std::string::npos;
        response.status = representation ? 200 : 204;
        if (representation) response.set_content(changed.dump(), "application/json");
    }

    // Answers the content type and bytes of a stored object, or nothing when absent.
    std::optional<std::pair<std::string, std::string>> read_object(const std::string& bucket,
                                                                   const std::string& path) {
        SQLite::Statement statement(
            db, "SELECT content_type, data FROM objects WHERE bucket = ? AND path = ?");
        statement.bind(1, bucket);
        statement.bind(2, path);
        if (!statement.executeStep()) return std::nullopt;
        const SQLite::Column data = statement.getColumn(1);
        return std::make_pair(statement.getColumn(0).getString(),
                              std::string(static_cast<const char*>(data.getBlob()),
                                          static_cast<size_t>(data.getBytes())));
    }

    // With `overwrite`, INSERT OR REPLACE replaces an existing object; without it the (bucket,
    // path) primary key rejects a duplicate, answered as 400 "Duplicate".
    void put(const std::string& bucket, const std::string& path, const std::string& bytes,
             const std::string& content_type, bool overwrite) {
        SQLite::Statement statement(
            db, std::string(overwrite ? "INSERT OR REPLACE" : "INSERT") +
                    " INTO objects (bucket, path, content_type, data) VALUES (?, ?, ?, ?)");
        statement.bind(1, bucket);
        statement.bind(2, path);
        statement.bind(3, content_type);
        // Bound as a blob, so arbitrary binary bytes are stored unchanged.
        statement.bind(4, bytes.data(), static_cast<int>(bytes.size()));
        try {
            statement.exec();
        } catch (const SQLite::Exception&) {
            throw ApiError{400, "Duplicate", "The resource already exists"};
        }
    }

    // The caller's rights from its key: 0 none, 1 public, 2 service.
    int rights(const httplib::Request& request) const {
        const std::string key = request.get_header_value("apikey");
        const std::string bearer = request.get_header_value("Authorization");
        // Service rights need both the apikey header and a bearer token equal to the service key;
        // the service key alone as apikey gives only public rights.
        if (key == options.service_key && bearer == "Bearer " + options.service_key) return 2;
        if (key == options.anon_key || key == options.service_key) return 1;
        return 0;
    }

    // Answers a failure when one applies; true when it did.
    bool answer_failure(const httplib::Request& request, httplib::Response& response,
                        std::unique_lock<std::mutex>& lock) {
        if (failure.kind == StandInFailure::Kind::none) return false;
        // Only requests whose path starts with path_prefix are counted or affected.
        if (!base::starts_with(request.path, failure.path_prefix)) return false;
        // The first `after` matching requests pass untouched: with after 2, the third matching
        // request is the first to fail.
        if (failure_seen++ < failure.after) return false;
        switch (failure.kind) {
            case StandInFailure::Kind::delay: {
                const auto delay = failure.delay;
                // The state mutex is released while sleeping so other requests proceed; the wait
                // ends early on stop, and the request then continues normally with the mutex held
                // again.
                lock.unlock();
                std::unique_lock<std::mutex> wait(stop_mutex);
                stop_signal.wait_for(wait, delay, [this] { return stopping; });
                wait.unlock();
                lock.lock();
                return false;
            }
            case StandInFailure::Kind::hold: {
                // The generation is read before the state is let go, so a change made at once
                // still releases this request.
                std::unique_lock<std::mutex> wait(stop_mutex);
                const unsigned long generation = failure_changes;
                lock.unlock();
                // Raised under stop_mutex and announced, so wait_for_held sees this request
                // waiting.
                ++held;
                stop_signal.notify_all();
                // Stays until stop or a set_failure/POST to the failure endpoint bumps
                // failure_changes; the request then continues normally.
                stop_signal.wait(wait, [&] { return stopping || failure_changes != generation; });
                --held;
                wait.unlock();
                lock.lock();
                return false;
            }
            case StandInFailure::Kind::status:
                response.status = failure.status;
                response.set_content(json{{"message", failure.message}}.dump(), "application/json");
                return true;
            case StandInFailure::Kind::malformed_json:
                response.status = 200;
                // Truncated JSON, so any parser reading it fails.
                response.set_content("[{\"id\": \"broken\", \"bag_name\": ", "application/json");
                return true;
            case StandInFailure::Kind::object_not_list:
                response.status = 200;
                response.set_content(R"({"id": "single", "bag_name": "Not a list"})",
                                     "application/json");
                return true;
            // 26 MiB of spaces between brackets: valid JSON for an empty list, but a very large
            // body.
            case StandInFailure::Kind::oversized: {
                response.status = 200;
                std::string body = "[";
                body.append((size_t{26} << 20), ' ');
                body += "]";
                response.set_content(std::move(body), "application/json");
                return true;
            }
            default:
                // short_page, stop_paging and endless_pages are applied by answer_select.
                return false;  // shapes the rows instead
        }
    }

    // Counts a storage read from its arrival (before it waits for the state) to its answer.
    struct ObjectReadCount {
        State& state;
        bool counted;
        ObjectReadCount(State& state, const httplib::Request& request)
            : state(state),
              counted(request.method == "GET" &&
                      base::starts_with(request.path, "/storage/v1/object/")) {
            if (!counted) return;
            ++state.object_reads_total;
            const int now = ++state.object_reads;
            int peak = state.peak_object_reads.load();
            // Raises the peak to `now` unless another thread already stored a higher value; a
            // failed compare_exchange_weak reloads `peak` and retries.
            while (now > peak && !state.peak_object_reads.compare_exchange_weak(peak, now)) {
            }
        }
        // Runs when handle returns, after the response is filled in but before the library sends
        // it.
        ~ObjectReadCount() {
            if (counted) --state.object_reads;
        }
    };

    // The state mutex is held from logging to the end, so requests are served one at a time except
    // while a delay or hold has released it.
    void handle(const httplib::Request& request, httplib::Response& response) {
        ObjectReadCount reading(*this, request);
        std::unique_lock<std::mutex> lock(mutex);
        requests.push_back({request.method, request.target, request.get_header_value("apikey"),
                            request.get_header_value("Authorization"),
                            request.get_header_value("Xange"), request.get_header_value("Prefer")});
        try {
            if (answer_failure(request, response, lock)) return;
            const std::string public_prefix = "/storage/v1/object/public/";
            // Public object reads need no key and only accept GET.
            if (base::starts_with(request.path, public_prefix)) {
                if (request.method != "GET") throw ApiError{405, "", "Method not allowed"};
                return answer_object(request.path.substr(public_prefix.size()), response);
            }
            const int level = rights(request);
            if (level == 0) throw ApiError{401, "", "Invalid API key"};
            const std::string rest_prefix = "/rest/v1/";
            const std::string object_prefix = "/storage/v1/object/";
            if (base::starts_with(request.path, rest_prefix)) {
                const std::string table = request.path.substr(rest_prefix.size());
                // Reading any known table needs only public rights.
                if (request.method == "GET") return answer_select(table, request, response);
                auto shape = tables().find(table);
                if (shape == tables().end())
                    throw ApiError{404, "42P01",
                                   "relation \"public." + table + "\" does not exist"};
                if (request.method == "POST") {
                    // Public rights may insert only into tables with public_writes set.
                    if (level < 2 && !shape->second.public_writes)
                        throw ApiError{403, "42501",
                                       "new row violates row-level security policy for table \"" +
                                           table + "\""};
                    // Parsing does not throw; a discarded value means the body was not valid JSON.
                    json rows = json::parse(request.body, nullptr, false);
                    if (rows.is_discarded())
                        throw ApiError{400, "PGRST102", "Empty or invalid json"};
                    json inserted = insert(table, rows);
                    const bool representation = request.get_header_value("Prefer").find(
                                                    "return=representation") != std::string::npos;
                    response.status = 201;
                    if (representation) response.set_content(inserted.dump(), "application/json");
                    return;
                }
                if (request.method == "PATCH") {
                    // Updates need service rights.
                    if (level < 2)
                        throw ApiError{403, "42501", "permission denied for table " + table};
                    return answer_update(table, request, response);
                }
                throw ApiError{405, "", "Method not allowed"};
            }
            if (base::starts_with(request.path, object_prefix)) {
                const std::string rest = request.path.substr(object_prefix.size());
                if (request.method == "GET") return answer_object(rest, response);
                if (request.method == "POST" || request.method == "PUT") {
                    auto slash = rest.find('/');
                    if (slash == std::string::npos) throw ApiError{400, "", "Invalid path"};
                    const std::string bucket = rest.substr(0, slash);
                    const std::string path = rest.substr(slash + 1);
                    // Public rights may only write paths starting with "submissions/" inside a
                    // bucket.
                    if (level < 2 && !base::starts_with(path, "submissions/"))
                        throw ApiError{403, "", "new row violates row-level security policy"};
                    // PUT or x-upsert: true overwrites an existing object; a plain POST to an
                    // existing path answers 400.
                    put(bucket, path, request.body, request.get_header_value("Content-Type", 0),
                        request.get_header_value("x-upsert") == "true" || request.method == "PUT");
                    response.status = 200;
                    response.set_content(json{{"Key", bucket + "/" + path}}.dump(),
                                         "application/json");
                    return;
                }
                throw ApiError{405, "", "Method not allowed"};
            }
            throw ApiError{404, "", "Not found"};
        } catch (const ApiError& error) {
            response.status = error.status;
            json body = {{"message", error.message}};
            if (!error.code.empty()) body["code"] = error.code;
            response.set_content(body.dump(), "application/json");
        } catch (const std::exception& error) {
            response.status = 500;
            response.set_content(json{{"message", error.what()}}.dump(), "application/json");
        }
    }

    // Never takes the state mutex, and holds pictures_mutex only to record the agent and copy the
    // picture, so a slow answer blocks nothing else. Unknown names still have their agent recorded
    // before the 404.
    void answer_picture(const httplib::Request& request, httplib::Response& response) {
        const std::string agent = request.get_header_value("User-Agent");
        StandInPicture picture;
        {
            std::lock_guard<std::mutex> lock(pictures_mutex);
            picture_agents.push_back(agent);
            auto found = pictures.find(request.matches[1].str());
            if (found == pictures.end()) {
                response.status = 404;
                return;
            }
            picture = found->second;
        }
        // Any other agent gets the refusal status, or 200 when refusal is 0, with an empty body.
        if (!picture.only_agent.empty() && agent != picture.only_agent) {
            response.status = picture.refusal ? picture.refusal : 200;
            response.set_content("", picture.content_type);
            return;
        }
        // With no drip interval or no bytes, the whole picture is sent at once.
        if (picture.drip.count() == 0 || picture.bytes.empty()) {
            response.set_content(picture.bytes, picture.content_type);
            return;
        }
        const size_t size = picture.bytes.size();
        // The library calls the provider repeatedly with the next offset; each call waits the drip
        // interval and writes one byte, so a picture of n bytes takes about n intervals. Returning
        // false ends the answer, which happens on stop or when the write fails.
        response.set_content_provider(
            size, picture.content_type,
            [this, picture](size_t offset, size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> wait(stop_mutex);
                if (stop_signal.wait_for(wait, picture.drip, [this] { return stopping; }))
                    return false;
                wait.unlock();
                if (!sink.write(picture.bytes.data() + offset, 1)) return false;
                // Counts pictures whose last byte was written.
                if (offset + 1 == picture.bytes.size()) ++finished_drips;
                return true;
            });
    }

    // The bucket is the text before the first slash and the path the rest.
    void answer_object(const std::string& bucket_and_path, httplib::Response& response) {
        auto slash = bucket_and_path.find('/');
        if (slash == std::string::npos) throw ApiError{400, "", "Invalid path"};
        auto object =
            read_object(bucket_and_path.substr(0, slash), bucket_and_path.substr(slash + 1));
        // A path under bag-images/generated/ that is not stored is answered with the image set by
        // serve_generated_images.
        if (!object && generated_image && bucket_and_path.substr(0, slash) == "bag-images" &&
            base::starts_with(bucket_and_path.substr(slash + 1), "generated/"))
            object = generated_image;
        if (!object) throw ApiError{404, "not_found", "Object not found"};
        response.status = 200;
        response.set_content(object->second, object->first);
    }
};

// Every field is optional; claimed_total keeps StandInFailure's own default. An unknown kind, or a
// field of the wrong JSON type, throws, and the failure endpoint answers that with 400.
StandInFailure failure_from_json(const json& value) {
    static const std::map<std::string, StandInFailure::Kind> kinds = {
        {"none", StandInFailure::Kind::none},
        {"delay", StandInFailure::Kind::delay},
        {"status", StandInFailure::Kind::status},
        {"malformed_json", StandInFailure::Kind::malformed_json},
        {"object_not_list", StandInFailure::Kind::object_not_list},
        {"short_page", StandInFailure::Kind::short_page},
        {"stop_paging", StandInFailure::Kind::stop_paging},
        {"oversized", StandInFailure::Kind::oversized},
        {"endless_pages", StandInFailure::Kind::endless_pages},
        {"hold", StandInFailure::Kind::hold}};
    StandInFailure failure;
    auto kind = kinds.find(value.value("kind", std::string("none")));
    if (kind == kinds.end()) throw std::invalid_argument("unknown failure kind");
    failure.kind = kind->second;
    failure.status = value.value("status", 500);
    failure.message = value.value("message", std::string("Internal server error"));
    failure.delay = std::chrono::milliseconds(value.value("delay_ms", 0));
    failure.path_prefix = value.value("path_prefix", std::string());
    failure.after = value.value("after", 0);
    failure.claimed_total = value.value("claimed_total", failure.claimed_total);
    failure.row_bytes = value.value("row_bytes", size_t{0});
    return failure;
}

CatalogueServiceStandIn::CatalogueServiceStandIn() : CatalogueServiceStandIn(Options{}) {}

// Creates the tables, registers the routes, binds and starts listening; it returns only once the
// server runs, so base_url() is usable immediately.
CatalogueServiceStandIn::CatalogueServiceStandIn(Options options)
    : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->create_tables();
    // Handlers and the listening thread capture this raw pointer; the destructor stops and joins
    // the thread before state_ is released.
    State* state = state_.get();
    auto handler = [state](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    // Only GET, POST, PATCH and PUT are routed for these paths.
    for (const char* pattern : {R"(/rest/v1/.*)", R"(/storage/v1/.*)"}) {
        state->server.Get(pattern, handler);
        state->server.Post(pattern, handler);
        state->server.Patch(pattern, handler);
        state->server.Put(pattern, handler);
    }
    auto picture = [state](const httplib::Request& request, httplib::Response& response) {
        state->answer_picture(request, response);
    };
    state->server.Get(R"(/pictures/(.+))", picture);
    state->server.Post(R"(/pictures/(.+))", picture);
    // Lets a test or a benchmark that runs the executable choose a failure.
    state->server.Post("/__stand-in/failure", [state](const httplib::Request& request,
                                                      httplib::Response& response) {
        // A body that is not a JSON object is read as {}, which sets kind none and clears any
        // failure.
        json value = json::parse(request.body, nullptr, false);
        try {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->failure = failure_from_json(value.is_object() ? value : json::object());
                // Restarts the count that `after` is compared against.
                state->failure_seen = 0;
            }
            {
                std::lock_guard<std::mutex> lock(state->stop_mutex);
                // Bumping the generation releases every request waiting in a hold, whatever the
                // new failure is.
                ++state->failure_changes;
            }
            state->stop_signal.notify_all();
            response.set_content("{}", "application/json");
        } catch (const std::exception& error) {
            response.status = 400;
            response.set_content(error.what(), "text/plain");
        }
    });
    // Lets a benchmark that runs the executable read how the storage was used.
    state->server.Get("/__stand-in/stats", [state](const httplib::Request&,
                                                   httplib::Response& response) {
        response.set_content(json{{"object_reads", state->object_reads_total.load()},
                                  {"peak_object_reads_at_once", state->peak_object_reads.load()}}
                                 .dump(),
                             "application/json");
    });
    // Allows request bodies up to 64 MiB.
    state->server.set_payload_max_length(size_t{64} << 20);
    // At most eight requests are handled at once; each held or dripping request occupies one of
    // the eight workers.
    state->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // A positive port in the options is required; otherwise any free port is taken.
    if (state->options.port > 0) {
        if (!state->server.bind_to_port("127.0.0.1", state->options.port))
            throw std::runtime_error("the stand-in could not listen on its port");
        state->port = state->options.port;
    } else {
        state->port = state->server.bind_to_any_port("127.0.0.1");
        if (state->port <= 0) throw std::runtime_error("the stand-in could not listen");
    }
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    while (!state->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CatalogueServiceStandIn::~CatalogueServiceStandIn() {
    // stop releases every waiter, so the join below does not hang on a held or delayed request.
    stop();
    if (state_->thread.joinable()) state_->thread.join();
}

// stopping is set under stop_mutex before the notify, so every waiter's predicate sees it; this
// releases delays, holds, drips, wait() and wait_for_held, then closes the listener. Calling it
// again is harmless.
void CatalogueServiceStandIn::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->stop_mutex);
        state_->stopping = true;
    }
    state_->stop_signal.notify_all();
    state_->server.stop();
}

// Blocks until stop is called from another thread.
void CatalogueServiceStandIn::wait() const {
    std::unique_lock<std::mutex> lock(state_->stop_mutex);
    state_->stop_signal.wait(lock, [this] { return state_->stopping; });
}

int CatalogueServiceStandIn::port() const {
    return state_->port;
}

std::string CatalogueServiceStandIn::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

void CatalogueServiceStandIn::seed_from_folder(const fs::path& folder) {
    for (const auto& [table, shape] : tables()) {
        auto text = base::read_file(folder / (table + ".json"));
        if (!text) continue;
        insert_rows(table, json::parse(*text));
    }
    const fs::path storage = folder / "storage";
    std::error_code error;
    if (!fs::is_directory(storage, error)) return;
    for (auto it = fs::recursive_directory_iterator(storage, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const fs::path relative = fs::relative(it->path(), storage);
        auto parts = base::split(relative.generic_string(), '/');
        if (parts.size() < 2) continue;
        const std::string bucket = parts[0];
        const std::string path = relative.generic_string().substr(bucket.size() + 1);
        put_object(bucket, path, base::read_file(it->path()).value_or(""), content_type_of(path));
    }
}

// ApiError is local to this file, so callers get its message as std::runtime_error.
void CatalogueServiceStandIn::insert_rows(const std::string& table, const json& rows) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    try {
        state_->insert(table, rows);
    } catch (const ApiError& error) {
        throw std::runtime_error(error.message);
    }
}

// Produces the same rows for the same count; calling it twice collides on ids and throws. Row 0
// gets an id ending in 000000000001 and a name of the form "<character> <franchise> <kind> 1".
void CatalogueServiceStandIn::generate_bags(int count) {
    static const char* brands[] = {"Loungefly",    "Loungefly", "Loungefly",  "Danielle Nicole",
                                   "Her Universe", "Funko",     "Cakeworthy", "Disney Parks"};
    static const char* franchises[] = {"Star Wars",
                                       "Disney Princess",
                                       "Marvel",
                                       "Pixar",
                                       "Harry Potter",
                                       "Sanrio",
                                       "Pokemon",
                                       "Nightmare Before Christmas",
                                       "Winnie the Pooh",
                                       "Lilo & Stitch",
                                       "Studio Ghibli",
                                       "DC Comics",
                                       "Looney Tunes",
                                       "Sailor Moon",
                                       "Haunted Mansion",
                                       "The Little Mermaid",
                                       "Beauty and the Beast",
                                       "Alice in Wonderland",
                                       "Toy Story",
                                       "Monsters Inc"};
    static const char* characters[] = {
        "Ariel",       "Stitch",      "Mickey",  "Minnie",           "Grogu",
        "Darth Vader", "Hello Kitty", "Pikachu", "Jack Skellington", "Pooh",
        "Belle",       "Totoro",      "Batman",  "Bugs Bunny",       "Luna"};
    static const char* kinds[] = {"Mini Backpack", "Crossbody", "Wallet", "Tote", "Satchel"};
    json rows = json::array();
    for (int i = 0; i < count; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 1);
        // 7 and 20 share no factor, nor do 11 and 15, so every franchise appears within 20
        // consecutive rows and every character within 15.
        const std::string franchise = franchises[(i * 7) % 20];
        const std::string character = characters[(i * 11) % 15];
        // The hour is i % 24, the day advances every 24 rows over 28 days, and the month every 672
        // rows over 12 months.
        char created[32];
        std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:00Z",
                      1 + (i / 28 / 24) % 12, 1 + (i / 24) % 28, i % 24, (i * 13) % 60);
        // estimated_value is null on every tenth row; exclusive_to uses the first store for
        // multiples of 4, the second for other multiples of 9, and is empty otherwise.
        json row = {{"id", id},
                    {"brand", brands[i % 8]},
                    {"bag_name", character + " " + franchise + " " + kinds[i % 5] + " " +
                                     std::to_string(i + 1)},
                    {"franchise", franchise},
                    {"character_theme", character},
                    {"exclusive_to", i % 4 == 0 ? "BoxLunch" : (i % 9 == 0 ? "Hot Topic" : "")},
                    {"sku", "LF-SKU-" + std::to_string(100000 + i)},
                    {"upc", std::to_string(671803000000LL + i)},
                    {"release_year", 2015 + i % 11},
                    {"edition_type", i % 6 == 0 ? "Limited Edition" : "Standard"},
                    {"msrp", 60 + (i % 5) * 10},
                    {"estimated_value", i % 10 == 0 ? json(nullptr) : json(55.5 + i % 90)},
                    {"image_url", ""},
                    {"notes", "Generated record " + std::to_string(i + 1)},
                    {"rarity_notes", i % 3 == 0 ? "Sold out quickly" : ""},
                    {"source_url", ""},
                    {"catalog_status", "approved"},
                    {"bag_type", kinds[i % 5]},
                    {"created_at", created},
                    {"updated_at", created}};
        rows.push_back(std::move(row));
    }
    insert_rows("bags_master", rows);
}

// Always overwrites an existing object at the same path.
void CatalogueServiceStandIn::put_object(const std::string& bucket, const std::string& path,
                                         std::string bytes, const std::string& content_type) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->put(bucket, path, bytes, content_type, true);
}

// Sets the fallback image and points every current bags_master row at it: id X gets
// <base_url>/storage/v1/object/public/bag-images/generated/X.jpg. Rows inserted later keep their
// own image_url.
void CatalogueServiceStandIn::serve_generated_images(std::string bytes,
                                                     const std::string& content_type) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->generated_image = std::make_pair(content_type, std::move(bytes));
    SQLite::Statement update(state_->db,
                             "UPDATE bags_master SET image_url = ? || '/storage/v1/object/public/"
                             "bag-images/generated/' || id || '.jpg'");
    update.bind(1, base_url());
    update.exec();
}

// Replaces any picture already served under this name.
void CatalogueServiceStandIn::serve_picture(const std::string& name, StandInPicture picture) {
    std::lock_guard<std::mutex> lock(state_->pictures_mutex);
    state_->pictures[name] = std::move(picture);
}

std::string CatalogueServiceStandIn::picture_url(const std::string& name) const {
    return base_url() + "/pictures/" + name;
}

std::vector<std::string> CatalogueServiceStandIn::picture_agents() const {
    std::lock_guard<std::mutex> lock(state_->pictures_mutex);
    return state_->picture_agents;
}

int CatalogueServiceStandIn::finished_drips() const {
    return state_->finished_drips.load();
}

int CatalogueServiceStandIn::peak_object_reads_at_once() const {
    return state_->peak_object_reads.load();
}

// Rows come in insertion order by rowid; an unknown table throws std::out_of_range from at().
json CatalogueServiceStandIn::rows(const std::string& table) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const TableShape& shape = tables().at(table);
    SQLite::Statement statement(state_->db,
                                "SELECT * FROM " + quoted_name(table) + " ORDER BY rowid");
    json out = json::array();
    while (statement.executeStep()) {
        json row = json::object();
        for (int i = 0; i < statement.getColumnCount(); ++i) {
            const std::string name = statement.getColumnName(i);
            row[name] = column_json(statement.getColumn(i), shape.booleans.count(name) > 0);
        }
        out.push_back(std::move(row));
    }
    return out;
}

void CatalogueServiceStandIn::set_failure(StandInFailure failure) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->failure = std::move(failure);
        state_->failure_seen = 0;
    }
    {
        std::lock_guard<std::mutex> lock(state_->stop_mutex);
        ++state_->failure_changes;
    }
    state_->stop_signal.notify_all();
}

// Blocks until at least `count` requests wait in a hold, or until stop.
void CatalogueServiceStandIn::wait_for_held(int count) const {
    std::unique_lock<std::mutex> lock(state_->stop_mutex);
    state_->stop_signal.wait(lock, [&] { return state_->stopping || state_->held >= count; });
}

// Answers a copy taken under the mutex, so later requests do not change it.
std::vector<StandInRequest> CatalogueServiceStandIn::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

void CatalogueServiceStandIn::forget_requests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->requests.clear();
}

}  // namespace quorlin::fakes
