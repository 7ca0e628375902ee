/*
 * Checks the online catalogue client against the local service that OnlineHome provides; each test
 * makes a fresh home and inspects the service's recorded requests, stored rows and injected
 * failures. Queries are built as Query values from the filter helpers eq, ilike, in and
 * like_literal, rendered by query_string, and sent through select, select_all or read_pages.
 * Writes go through insert, update_by_id and the storage calls. get_supabase_client builds the
 * public client from the home's configuration, while admin clients are built directly from a
 * SupabaseConfig carrying the service key. Every failure, whether from configuration, the service
 * or local checks, is expected to surface as a ServiceError whose message names the problem.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/http_client.h"
#include "online_catalogue/supabase_client.h"
#include "tests/online_catalogue/online_fixture.h"
#include "tests/support/image_fixtures.h"

using namespace quorlin;
using namespace quorlin::online;
using nlohmann::json;
using quorlin::testing::OnlineHome;

namespace {

// Builds one bags_master row; brand and franchise have defaults, so most cases vary only the id
// and the name.
json bag(const std::string& id, const std::string& name, const std::string& brand = "Loungefly",
         const std::string& franchise = "Disney") {
    return {{"id", id}, {"bag_name", name}, {"brand", brand}, {"franchise", franchise}};
}

// Collects bag_name from each row in order, using "" for a row without one, so results compare as
// ordered lists.
std::vector<std::string> names(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.value("bag_name", ""));
    return out;
}

TEST(SupabaseClientTest, UserTextNeverChangesTheShapeOfAFilter) {
    OnlineHome home;
    // Row a packs quotes, parentheses, a backslash, a percent sign and a period into one name, and
    // row d puts a comma in its brand, so each case below meets a character that has meaning
    // inside a filter expression.
    home.service.insert_rows(
        "bags_master",
        json::array({bag("a", R"(Ariel, "Under (the) Sea" \ 100%.)"), bag("b", "Ariel Mini"),
                     bag("c", "Belle"), bag("d", "x.y:z", "Other, Brand")}));
    SupabaseClient client = get_supabase_client();
    struct Case {
        Query query;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    // Each call makes one OR group: the text as a case-insensitive substring of bag_name, escaped
    // by like_literal so its wildcards are literal, or an exact sku match. Results sort by name,
    // so the expected lists have a fixed order.
    auto any_name = [](const std::string& text) {
        Query q;
        q.table = "bags_master";
        q.any_of.push_back({ilike("bag_name", "%" + like_literal(text) + "%"), eq("sku", text)});
        q.order = {"bag_name.asc"};
        return q;
    };
    cases.push_back({any_name(R"("Under (the) Sea")"), {R"(Ariel, "Under (the) Sea" \ 100%.)"}});
    cases.push_back({any_name(R"(\ 100%.)"), {R"(Ariel, "Under (the) Sea" \ 100%.)"}});
    // Text shaped like the end of one expression and the start of another must be matched as plain
    // text; no name contains it, so nothing comes back rather than every row.
    cases.push_back({any_name("),bag_name.ilike.*"), {}});
    // An escaped underscore matches only a literal underscore, which no name has; unescaped, it
    // would match any single character.
    cases.push_back({any_name("_"), {}});
    // Two expressions that must both hold, one holding text that tries to close the first.
    Query both = any_name("Ariel");
    // Here the pattern itself carries a quote and a parenthesis. Both groups must hold, and no
    // name contains that text, so the result is empty.
    both.any_of.push_back({ilike("bag_name", "%\"),or(id.eq.c%"), eq("sku", "x")});
    cases.push_back({both, {}});
    // Replacing the second group with a case-insensitive %mini% narrows the Ariel matches to Ariel
    // Mini alone.
    both.any_of.back() = {ilike("bag_name", "%mini%"), eq("sku", "x")};
    cases.push_back({both, {"Ariel Mini"}});
    Query listed;
    listed.table = "bags_master";
    // A comma inside an in-list value must stay part of that value, so only row d's brand matches.
    listed.filters = {in("brand", {"Other, Brand", "x)"})};
    cases.push_back({listed, {"x.y:z"}});
    Query exact;
    exact.table = "bags_master";
    exact.filters = {eq("bag_name", "x.y:z"), eq("brand", "Other, Brand")};
    cases.push_back({exact, {"x.y:z"}});
    for (const auto& c : cases) {
        // Attaches the rendered query string to any failure reported for this case.
        SCOPED_TRACE(query_string(c.query));
        EXPECT_EQ(names(client.select(c.query).rows), c.expected);
    }
    // Every request carried both keys; nothing else named them.
    for (const auto& request : home.service.requests()) {
        EXPECT_EQ(request.apikey, fakes::kStandInAnonKey);
        EXPECT_EQ(request.authorization, std::string("Bearer ") + fakes::kStandInAnonKey);
        // The key travels only in headers, so it must never appear in the requested path or query.
        EXPECT_EQ(request.target.find(fakes::kStandInAnonKey), std::string::npos);
    }
}

TEST(SupabaseClientTest, QuotingFollowsTheExpressionRules) {
    // quote_value trims the outer spaces, puts a backslash before the quote and the backslash,
    // turns the newline into a space, and wraps the result in double quotes.
    EXPECT_EQ(quote_value(" a\"b\\c\nd "), "\"a\\\"b\\\\c d\"");
    // like_literal puts a backslash before each %, _, * and before the backslash itself.
    EXPECT_EQ(like_literal("50%_off*\\"), "50\\%\\_off\\*\\\\");
    Query q;
    q.table = "bags_master";
    q.select = "brand,franchise";
    q.filters = {eq("brand", "A&B=C")};
    q.order = {"bag_name.asc", "id.desc"};
    q.limit = 5;
    // The commas in select and order, and the & and = inside the brand value, are percent-encoded,
    // so the value cannot split into another parameter. Parameters come out in the order select,
    // filters, order, limit.
    EXPECT_EQ(query_string(q),
              "select=brand%2Cfranchise&brand=eq.A%26B%3DC&order=bag_name.asc%2Cid.desc&limit=5");
    // Several OR expressions go in one and=(...), each value quoted.
    Query words;
    words.table = "bags_master";
    words.any_of = {{ilike("bag_name", "%a,b%"), ilike("sku", "%a,b%")},
                    {ilike("bag_name", "%c)%")}};
    // The string is decoded for readability. With no select set it starts with select=*, and the
    // commas and parenthesis inside the quoted values stay within their quotes.
    EXPECT_EQ(base::percent_decode(query_string(words)).value_or(""),
              "select=*&and=(or(bag_name.ilike.\"%a,b%\",sku.ilike.\"%a,b%\"),"
              "or(bag_name.ilike.\"%c)%\"))");
}

TEST(SupabaseClientTest, PagingReadsEveryRowAndSaysWhenItCouldNot) {
    OnlineHome home;
    // At 1,000 rows a page, 2,350 rows take three pages: 1,000, then 1,000, then 350.
    home.service.generate_bags(2350);
    SupabaseClient client = get_supabase_client();
    Query q;
    q.table = "bags_master";
    q.select = "id,brand";
    // Each read starts over with the same query, so the three runs below differ only in the
    // failure set on the service.
    auto read_all = [&] { return client.select_all(q); };

    PagedRows plain = read_all();
    EXPECT_TRUE(plain.complete);
    EXPECT_EQ(plain.total, 2350);
    ASSERT_EQ(plain.rows.size(), 2350u);
    std::set<std::string> ids;
    for (const auto& row : plain.rows) ids.insert(row["id"].get<std::string>());
    // Collecting the ids into a set shows that no row was read twice when pages were joined.
    EXPECT_EQ(ids.size(), 2350u);  // no page overlapped another
    // Pages of at most 1,000, in id order.
    for (const auto& request : home.service.requests())
        EXPECT_NE(request.target.find("order=id.asc"), std::string::npos);

    // A service that answers fewer rows than asked is followed from where it stopped.
    fakes::StandInFailure shorter;
    shorter.kind = fakes::StandInFailure::Kind::short_page;
    home.service.set_failure(shorter);
    // Short pages are followed from the last row received, so all 2,350 rows still arrive and the
    // read counts as complete.
    PagedRows short_pages = read_all();
    EXPECT_TRUE(short_pages.complete);
    EXPECT_EQ(short_pages.rows.size(), 2350u);

    // One that stops answering rows before the count is an incomplete read, not a done one.
    fakes::StandInFailure stopped;
    stopped.kind = fakes::StandInFailure::Kind::stop_paging;
    home.service.set_failure(stopped);
    PagedRows partial = read_all();
    EXPECT_FALSE(partial.complete);
    // Only the first page of 1,000 arrived before the service stopped, yet total still reports the
    // 2,350 the count promised.
    EXPECT_EQ(partial.rows.size(), 1000u);
    EXPECT_EQ(partial.total, 2350);
}

TEST(SupabaseClientTest, APagedReadEndsAtItsCapsWhateverTheServiceSends) {
    OnlineHome home;
    SupabaseClient client = get_supabase_client();
    Query q;
    q.table = "bags_master";
    struct Case {
        std::string name;
        size_t row_bytes;
        std::optional<std::chrono::milliseconds> deadline;
        PagedEnd end;
        long long rows_at_most;
        std::string says;
    };
    // Each case expects a different cap to end an endless read. One is kMaxPagedRows. One is the
    // byte budget, which at 10,240 bytes a row allows at most kMaxPagedReadBytes / 10,240 rows.
    // The last is the deadline.
    const std::vector<Case> cases = {
        {"a count of a billion", 0, std::nullopt, PagedEnd::row_cap, kMaxPagedRows,
         "at most 50,000 records"},
        {"pages of 10 KB rows", 10 * 1024, std::nullopt, PagedEnd::byte_budget,
         static_cast<long long>(kMaxPagedReadBytes / (10 * 1024)), "64 MB"},
        // A deadline already spent: the first page is read, then nothing more.
        {"past the deadline", 0, std::chrono::milliseconds(0), PagedEnd::deadline, kServicePageRows,
         "took too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::StandInFailure endless;
        // With endless_pages set, the service keeps sending pages and reports a total of a
        // billion, as the check on read.total shows.
        endless.kind = fakes::StandInFailure::Kind::endless_pages;
        endless.row_bytes = c.row_bytes;
        home.service.set_failure(endless);
        PagedLimits limits;
        limits.deadline = c.deadline;
        long long delivered = 0;
        // The callback receives each page's rows as they arrive; delivered must equal rows_read,
        // so no counted row went undelivered.
        const PagedRead read = client.read_pages(
            q, [&](json& rows) { delivered += rows.size(); }, limits);
        EXPECT_EQ(read.end, c.end);
        EXPECT_FALSE(read.complete());
        EXPECT_EQ(read.total, 1000000000);
        EXPECT_EQ(delivered, read.rows_read);
        EXPECT_GT(read.rows_read, 0);
        EXPECT_LE(read.rows_read, c.rows_at_most);
        EXPECT_LE(read.bytes_read, kMaxPagedReadBytes);
        // shortfall() must name both the cap that ended the read and the claimed total, written
        // with thousands separators.
        EXPECT_NE(read.shortfall().find(c.says), std::string::npos) << read.shortfall();
        EXPECT_NE(read.shortfall().find("1,000,000,000 records"), std::string::npos);
    }
}

TEST(SupabaseClientTest, InsertUpdateAndStorageRoundTrip) {
    OnlineHome home;
    // The URL is written with a trailing slash, which load_supabase_config strips, so the public
    // URL checked below has no doubled slash.
    home.write_config(json{{"supabase_url", home.service.base_url() + "/"},
                           {"supabase_key", fakes::kStandInAnonKey}}
                          .dump());
    SupabaseClient client = get_supabase_client();
    json inserted =
        client.insert("bag_submissions", json{{"bag_name", "New Bag"}, {"brand", "Loungefly"}});
    ASSERT_EQ(inserted.size(), 1u);
    // review_status was not sent, so "pending" shows that insert returns the row as the service
    // stored it.
    EXPECT_EQ(inserted[0]["review_status"], "pending");
    const std::string id = inserted[0]["id"];
    EXPECT_FALSE(id.empty());

    // Updates need the service key: the public key is refused with the service's words.
    try {
        client.update_by_id("bag_submissions", id, json{{"review_status", "approved"}});
        FAIL() << "update with the public key went through";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.status, 403);
        // rfind at position 0 checks that the message starts with the fixed prefix, followed by
        // the service's own text.
        EXPECT_EQ(std::string(error.what()).rfind("Online catalogue service error 403: ", 0), 0u);
    }
    // The admin client takes its config directly rather than from the file, and it carries the
    // service key.
    SupabaseClient admin(
        SupabaseConfig{home.service.base_url(), fakes::kStandInServiceKey, ConfigKind::admin});
    json changed = admin.update_by_id("bag_submissions", id, json{{"review_status", "approved"}});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["review_status"], "approved");
    // The stored row, and not only the returned copy, must show the change.
    EXPECT_EQ(home.service.rows("bag_submissions")[0]["review_status"], "approved");

    const std::string png = quorlin::testing::image_bytes("PNG");
    client.upload("submissions/new bag #1.png", png, "image/png");
    // The space and the # in the object path are percent-encoded in the public URL, and objects
    // sit under the bag-images bucket.
    EXPECT_EQ(client.public_url("submissions/new bag #1.png"),
              home.service.base_url() +
                  "/storage/v1/object/public/bag-images/submissions/new%20bag%20%231.png");
    EXPECT_EQ(client.download("submissions/new bag #1.png"), png);
    // A second upload to an existing path is refused rather than overwriting the object.
    EXPECT_THROW(client.upload("submissions/new bag #1.png", png, "image/png"), ServiceError);
    // Paths that climb out, repeat a separator, use a backslash, are empty or start with ./ are
    // all rejected.
    for (const char* path : {"../x.png", "a//b.png", "a\\b.png", "", "./a.png"})
        EXPECT_THROW(client.download(path), ServiceError) << path;
}

TEST(SupabaseClientTest, ConfigurationProblemsAreNamedWithoutTheirContent) {
    OnlineHome home;
    struct Case {
        std::string text;  // "" removes the file
        std::string expected;
    };
    // Each file content trips one check in load_supabase_config. The message must name the problem
    // without echoing the key value secret-123.
    const Case cases[] = {
        {"", "config_supabase.json was not found"},
        {"not json {", "is not a JSON object"},
        {"[1,2]", "is not a JSON object"},
        {R"({"supabase_url": "http://127.0.0.1:9"})", "has no supabase_key"},
        {R"({"supabase_key": "secret-123"})", "has no supabase_url"},
        {R"({"supabase_url": "http://catalogue.example.com", "supabase_key": "secret-123"})",
         "only https"},
        {R"({"supabase_url": "ftp://x", "supabase_key": "secret-123"})", "not a plain https"},
        {R"({"supabase_url": "https://x.example/?a=b", "supabase_key": "secret-123"})",
         "not a plain https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.text.empty())
            home.remove_config();
        else
            home.write_config(c.text);
        try {
            load_supabase_config();
            FAIL() << "accepted";
        } catch (const ServiceError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_EQ(message.find("secret-123"), std::string::npos);
        }
    }
    // A valid config is accepted, and the trailing slash is removed from its url.
    home.write_config(R"({"supabase_url": "https://abc.supabase.co/", "supabase_key": "k"})");
    EXPECT_EQ(load_supabase_config().url, "https://abc.supabase.co");
}

TEST(SupabaseClientTest, ServiceFailuresBecomeClearErrors) {
    OnlineHome home;
    home.service.generate_bags(3);
    using Kind = fakes::StandInFailure::Kind;
    struct Case {
        fakes::StandInFailure failure;
        std::string expected;
    };
    // status builds a failure that answers with the given HTTP code and message; of builds a
    // failure of one kind with default fields.
    auto status = [](int code, std::string message) {
        fakes::StandInFailure f;
        f.kind = Kind::status;
        f.status = code;
        f.message = std::move(message);
        return f;
    };
    auto of = [](Kind kind) {
        fakes::StandInFailure f;
        f.kind = kind;
        return f;
    };
    fakes::StandInFailure held = of(Kind::hold);
    const Case cases[] = {
        {status(401, "Invalid API key"), "Online catalogue service error 401: Invalid API key"},
        {status(500, "boom"), "Online catalogue service error 500: boom"},
        {of(Kind::malformed_json), "could not be read"},
        {of(Kind::object_not_list), "not a list of records"},
        {of(Kind::oversized), "larger than 16 MB"},
        {held, "did not answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each case first restores normal answering, clearing the previous case's failure. hold is
        // set through never_answer instead of set_failure.
        home.answer_normally();
        if (c.failure.kind == Kind::hold)
            home.never_answer();
        else
            home.service.set_failure(c.failure);
        Query q;
        q.table = "bags_master";
        try {
            get_supabase_client().select(q);
            FAIL() << "no error";
        } catch (const ServiceError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace

TEST(SupabaseClientTest, AnUpdateByIdChangesExactlyOneRowOrFails) {
    OnlineHome home;
    SupabaseClient admin(
        SupabaseConfig{home.service.base_url(), fakes::kStandInServiceKey, ConfigKind::admin});
    const json inserted = admin.insert("bag_submissions", json{{"bag_name", "One"}});
    const std::string id = inserted[0]["id"];

    // Ids that are not record ids never reach the service.
    home.service.forget_requests();
    // The list covers empty and blank text, short or free text, a record id one character short,
    // and a valid id followed by a comma and more text.
    for (const char* bad : {"", " ", "12", "not-an-id", "00000000-0000-4000-8000-00000000000",
                            "00000000-0000-4000-8000-000000000001,x"})
        EXPECT_THROW(admin.update_by_id("bag_submissions", bad, json{{"review_status", "x"}}),
                     ServiceError)
            << bad;
    EXPECT_TRUE(home.service.requests().empty());

    // A well-formed id that matches nothing changed nothing: not a success.
    EXPECT_THROW(admin.update_by_id("bag_submissions", "00000000-0000-4000-8000-000000000999",
                                    json{{"review_status", "approved"}}),
                 ServiceError);
    EXPECT_EQ(admin.update_by_id("bag_submissions", id, json{{"review_status", "approved"}}).size(),
              1u);
}
