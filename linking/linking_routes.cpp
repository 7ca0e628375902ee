/*
 * Serves the link page: a GET shows a preview of proposed links between local bags and online
 * catalogue records, and a POST applies the rows the user selected and then shows the same page
 * with the outcome. Both handlers go through show_link_page, which rebuilds the preview from the
 * collection's database on every render, so the page after an apply is built from the database as
 * it stands after that apply. The selection arrives either as one JSON field, which is read whole
 * and refused whole if any row is malformed, or as per-row form fields keyed by each value of
 * "selected". register_linking_routes attaches both handlers to the router.
 */
#include "linking/linking_routes.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "ground/log.h"
#include "linking/linking.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

using nlohmann::json;

namespace {

// Zero counts and empty lists under the keys a built preview has, so that show_link_page's later
// reads of local_unlinked_count and of the two lists still find values when the preview could not
// be built.
json empty_preview() {
    return {{"active_collection_count", 0},
            {"linked_count", 0},
            {"link_score", 0},
            {"local_unlinked_count", 0},
            {"online_count", 0},
            {"candidate_count", 0},
            {"high_confidence_count", 0},
            {"possible_count", 0},
            {"no_match_count", 0},
            {"local_group_duplicate_count", 0},
            {"repeated_online_conflict_count", 0},
            {"candidates", json::array()},
            {"no_match", json::array()}};
}

// Renders catalog_link_sync.html for the collection. A failed preview is logged and shown as an
// error over an empty preview instead of failing the request. result is present only after an
// apply; apply_error carries the reason a selection was refused and switches the status to 400.
void show_link_page(web::Response& response, Collection& collection,
                    const std::optional<json>& result, const std::string& apply_error = "") {
    json preview;
    std::string error;
    try {
        // Opening the database sits inside the try, so a failure to open is reported the same way
        // as a failure to build the preview.
        SQLite::Database db = open_collection(collection);
        preview = linking::build_catalog_link_sync_preview(db);
    } catch (const std::exception& failure) {
        error = std::string("Could not build the link preview: ") + failure.what();
        log_failure("link preview", failure.what());
        preview = empty_preview();
    }
    // link_page_data is computed before the preview is moved into view, because the move leaves
    // preview unusable.
    const json data = linking::link_page_data(preview);
    json view = std::move(preview);
    // The two lists reach the page only inside link_data, so they are dropped from the template
    // values.
    view.erase("candidates");
    view.erase("no_match");
    view["page_title"] = "Orvane Web Sync - Local Collection to Online Catalog";
    view["page_styles"] = json::array({"/static/linking.css"});
    view["collection_name"] = collection.name;
    view["error"] = error;
    view["apply_error"] = apply_error;
    // Taken from the preview's own count, which is 0 when the preview failed.
    view["need_review"] = view["local_unlinked_count"];
    view["has_candidates"] = !data["candidates"].empty();
    view["has_no_match"] = !data["no_match"].empty();
    // The lists go into the page as one embedded JSON value through web::script_json.
    view["link_data"] = web::script_json(data);
    if (result) {
        view["result"] = *result;
        // Flags the template tests before showing the skipped and error lists.
        view["result"]["has_skipped"] = !(*result)["skipped"].empty();
        view["result"]["has_errors"] = !(*result)["errors"].empty();
        // The message reads linked_count, skipped_count and error_count as integers; the failure
        // result built in apply supplies all three so this line also works after a failed apply.
        view["apply_message"] =
            "Linked " + std::to_string((*result)["linked_count"].get<long long>()) +
            " local bag(s). Skipped " +
            std::to_string((*result)["skipped_count"].get<long long>()) + ". Errors " +
            std::to_string((*result)["error_count"].get<long long>()) + ".";
    }
    // A selection that could not be read is a bad request; the page still shows in full.
    web::render_page(response, "catalog_link_sync.html", std::move(view),
                     apply_error.empty() ? 200 : 400);
}

// GET handler; nothing is read from the request.
void show_page(const web::Request&, web::Response& response) {
    Collection collection = ready_collection();
    show_link_page(response, collection, std::nullopt);
}

// The page posts its whole selection as one JSON field, since the HTTP library reads at most
// 1,024 parts of a multipart post and six fields a row would stop a long list at 170 rows. The
// per-row fields still work for a form that posts them.
constexpr size_t kMaxSelectionBytes = 8 * web::kMegabyte;
// Upper bound on rows in one JSON selection, checked after parsing and before any row is read.
constexpr size_t kMaxSelectionRows = 20000;

// A distinct type so apply can tell an unreadable selection from other failures and answer with
// the page and a 400.
struct UnreadableSelection : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads one text field of a selection row; number is the 1-based row number used in messages. A
// missing required field, or a present field of any non-string type, throws UnreadableSelection; a
// missing optional field gives an empty string.
std::string row_text(const json& row, const char* name, size_t number, bool required) {
    const auto found = row.find(name);
    if (found == row.end()) {
        if (required)
            throw UnreadableSelection("link " + std::to_string(number) + " has no " + name);
        return "";
    }
    if (!found->is_string())
        throw UnreadableSelection("the " + std::string(name) + " of link " +
                                  std::to_string(number) + " is not text");
    return found->get<std::string>();
}

// The same rows the per-row fields give; anything that is not a list of such rows is refused
// whole, so a damaged post links nothing rather than part of a selection.
std::vector<linking::LinkItem> read_selection_json(const std::string& text) {
    // The size is checked before parsing, so an oversized post is refused without building its
    // tree.
    if (text.size() > kMaxSelectionBytes)
        throw UnreadableSelection("it is larger than " +
                                  std::to_string(kMaxSelectionBytes / web::kMegabyte) + " MB");
    // Parsing with exceptions turned off yields a discarded value on bad input; a thrown parse
    // error would not be caught by apply, which catches only UnreadableSelection.
    const json rows = json::parse(text, nullptr, false);
    if (rows.is_discarded()) throw UnreadableSelection("it is not valid JSON");
    if (!rows.is_array()) throw UnreadableSelection("it is not a list of links");
    if (rows.size() > kMaxSelectionRows)
        throw UnreadableSelection("it has " + std::to_string(rows.size()) +
                                  " links and one apply takes at most " +
                                  std::to_string(kMaxSelectionRows));
    std::vector<linking::LinkItem> items;
    items.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        const size_t number = i + 1;
        if (!row.is_object())
            throw UnreadableSelection("link " + std::to_string(number) + " is not an object");
        linking::LinkItem item;
        item.local_bag_id = row_text(row, "local_bag_id", number, true);
        item.catalog_id = row_text(row, "catalog_id", number, true);
        // The score may come as text or as a JSON number; a number is stored as its JSON text, so
        // 0.85 becomes "0.85" and 12 becomes "12", the same text the form fields give.
        const auto score = row.find("score");
        if (score == row.end())
            throw UnreadableSelection("link " + std::to_string(number) + " has no score");
        if (score->is_string())
            item.match_score = score->get<std::string>();
        else if (score->is_number())
            item.match_score = score->dump();
        else
            throw UnreadableSelection("the score of link " + std::to_string(number) +
                                      " is not a number");
        // A row without match_status defaults to synced, as in the form path; a present value that
        // is not text is refused.
        item.match_status =
            row.contains("match_status") ? row_text(row, "match_status", number, false) : "synced";
        // The JSON key is local_identity_key, stored as identity_key.
        item.identity_key = row_text(row, "local_identity_key", number, false);
        items.push_back(std::move(item));
    }
    return items;
}

// Per-row form path: each value of the repeated "selected" field is a row key, and the row's
// values are the fields carrying that key as a suffix, so key 7 reads local_bag_id_7, catalog_id_7
// and score_7. Missing fields take field_or's default (synced for match_status) and nothing is
// refused here.
std::vector<linking::LinkItem> read_selection_fields(const web::Request& request) {
    std::vector<linking::LinkItem> items;
    for (const std::string& key : web::field_values(request, "selected")) {
        linking::LinkItem item;
        item.local_bag_id = web::field_or(request, "local_bag_id_" + key);
        item.catalog_id = web::field_or(request, "catalog_id_" + key);
        item.match_score = web::field_or(request, "score_" + key);
        item.match_status = web::field_or(request, "match_status_" + key, "synced");
        item.identity_key = web::field_or(request, "local_identity_key_" + key);
        items.push_back(std::move(item));
    }
    return items;
}

// POST handler. When links_json is present it takes precedence and the per-row fields are not read
// at all.
void apply(const web::Request& request, web::Response& response) {
    Collection collection = ready_collection();
    std::vector<linking::LinkItem> items;
    if (const auto selection = web::field(request, "links_json")) {
        try {
            items = read_selection_json(*selection);
        } catch (const UnreadableSelection& unreadable) {
            // A refused selection links nothing and shows the page again with the reason and
            // status 400.
            show_link_page(response, collection, std::nullopt,
                           std::string("Nothing was linked: the selected links could not be "
                                       "read (") +
                               unreadable.what() + ").");
            return;
        }
    } else {
        items = read_selection_fields(request);
    }
    json result;
    try {
        result = linking::apply_catalog_link_sync_selection(collection, items).to_json();
    } catch (const std::exception& failure) {
        // When the apply step throws, every selected row is listed as an error with the same
        // message and the counts show nothing linked or skipped, so the page still renders with a
        // result.
        log_failure("applying links", failure.what());
        json errors = json::array();
        for (const auto& item : items)
            errors.push_back(
                {{"local_bag_id", item.local_bag_id},
                 {"catalog_id", item.catalog_id},
                 {"error", std::string("The links could not be saved: ") + failure.what()}});
        result = {{"linked", json::array()}, {"skipped", json::array()},
                  {"errors", errors},        {"linked_count", 0},
                  {"skipped_count", 0},      {"error_count", errors.size()}};
    }
    // The preview is rebuilt after the apply, inside show_link_page.
    show_link_page(response, collection, result);
}

}  // namespace

// Registers the page under changing access and the apply route with a 16 MB body limit, twice the
// 8 MB limit on the JSON selection itself.
void register_linking_routes(web::Router& router) {
    router.get("/catalog-link-sync", web::Access::changing, show_page);
    // The page's JSON selection stays well under this; a form posting six fields for each of
    // two thousand rows is over a megabyte.
    router.post("/catalog-link-sync/apply", apply, {.max_body_bytes = 16 * web::kMegabyte});
}

}  // namespace quorlin
