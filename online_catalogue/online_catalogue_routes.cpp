/*
 * Serves the online catalogue's web pages: a paged search with brand and franchise filters, a
 * preview of the newest records, and two ways of adding one record to the open collection as a new
 * bag, one answering with a page and one with JSON. Each record read from the service is flattened
 * by row_view into the strings the templates show. The search and preview pages catch any failure
 * and render it as the page's error rather than failing the request. The add routes turn a failure
 * into an AddResult whose ok is false. Registering these routes also registers the submission,
 * bulk upload and master download routes.
 */
#include "online_catalogue/online_catalogue_routes.h"

#include "base/http_client.h"
#include "base/text.h"
#include "ground/log.h"
#include "inventory/values.h"
#include "online_catalogue/bulk_upload_routes.h"
#include "online_catalogue/master_download_routes.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/submission_routes.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

using nlohmann::json;
using namespace online;

namespace {

// The preview asks for 100 of the newest records, not the 50 that get_online_bags_preview takes by
// default.
constexpr long long kPreviewRows = 100;

// Only web addresses become an <img> source; anything else shows "No Image".
std::string shown_image_url(const json& record) {
    const std::string url = get_online_master_image_url(record);
    const base::UrlParts parts = base::parse_url(url);
    return parts.ok ? url : "";
}

std::string shown_value(const json& record) {
    // Blank or all-space text stays blank and is never parsed. Other text is parsed and formatted
    // again by format_money, while row_view also keeps the raw text as stored_value.
    const std::string text = base::trim(record_text(record, "estimated_value"));
    if (text.empty()) return "";
    return format_money(parse_money(text));
}

json row_view(const json& record) {
    // When notes is blank after trimming, rarity_notes is shown in its place.
    std::string notes = base::trim(record_text(record, "notes"));
    if (notes.empty()) notes = base::trim(record_text(record, "rarity_notes"));
    std::string brand = base::trim(record_text(record, "brand"));
    // Only brand and notes are trimmed; every other value is passed on as record_text gives it.
    return {{"id", record_text(record, "id")},
            {"image_url", shown_image_url(record)},
            {"brand", brand},
            {"bag_name", record_text(record, "bag_name")},
            {"franchise", record_text(record, "franchise")},
            {"character_theme", record_text(record, "character_theme")},
            {"exclusive_to", record_text(record, "exclusive_to")},
            {"sku", record_text(record, "sku")},
            {"upc", record_text(record, "upc")},
            {"release_year", record_text(record, "release_year")},
            {"edition_type", record_text(record, "edition_type")},
            {"msrp", record_text(record, "msrp")},
            {"value", shown_value(record)},
            {"stored_value", record_text(record, "estimated_value")},
            {"notes", notes}};
}

// Only a value exactly equal to the chosen one is marked selected, so a chosen value differing
// only in case or spacing selects nothing.
json option_views(const std::vector<std::string>& values, const std::string& chosen) {
    json out = json::array();
    for (const auto& value : values)
        out.push_back({{"value", value}, {"selected", value == chosen}});
    return out;
}

// The search page's own address for another page of the same search.
std::string search_page_url(const std::string& q, const std::string& brand,
                            const std::string& franchise, long long page) {
    // Each field is url_encoded, so text such as "a&b" cannot break the query. Page 1 leaves out
    // the page parameter, giving the same address as the first search.
    std::string url = "/online-catalogue-search?q=" + base::url_encode(q) +
                      "&brand=" + base::url_encode(brand) +
                      "&franchise=" + base::url_encode(franchise);
    if (page > 1) url += "&page=" + std::to_string(page);
    return url;
}

void show_search(const web::Request& request, web::Response& response) {
    const std::string q = base::trim(web::field_or(request, "q", ""));
    const std::string brand = base::trim(web::field_or(request, "brand", ""));
    const std::string franchise = base::trim(web::field_or(request, "franchise", ""));
    // A page that is not a whole number, or is below 1, becomes 1, so "abc" and "0" both ask for
    // page 1. A page past the last is then shown as the last, so found.page can differ from
    // asked_page.
    const long long asked_page = std::max<long long>(
        1, base::parse_whole_number(web::field_or(request, "page", "1")).value_or(1));

    // The lists are read before the search and never throw; their own failure is kept in
    // options.error.
    FilterOptions options = get_online_catalogue_filter_options();
    json rows = json::array();
    std::string error;
    SearchPage found;
    try {
        found = search_online_bags_page(q, brand, franchise, asked_page);
        for (const auto& record : found.rows) rows.push_back(row_view(record));
    } catch (const std::exception& failure) {
        error = failure.what();
        // After a failed search the lists are emptied, and options_error is left blank, so the
        // page shows the search error alone.
        options = {};
        log_failure("online catalogue search", error);
    }
    // A chosen value the lists do not hold stays chosen, so the form shows what was searched.
    if (!brand.empty() &&
        std::find(options.brands.begin(), options.brands.end(), brand) == options.brands.end())
        options.brands.insert(options.brands.begin(), brand);
    // A missing chosen value is put at the front of its list, where option_views marks it
    // selected.
    if (!franchise.empty() && std::find(options.franchises.begin(), options.franchises.end(),
                                        franchise) == options.franchises.end())
        options.franchises.insert(options.franchises.begin(), franchise);

    // With 450 matches and 200 rows a page, page 2 has first 201 and last 400. It is paged because
    // 450 > 200, and next_url leads to page 3 because 400 < 450.
    json view = {{"page_title", "Quorlin Online Catalogue Search"},
                 {"page_styles", json::array({"/static/online_catalogue.css"})},
                 {"q", q},
                 {"brand", brand},
                 {"franchise", franchise},
                 {"error", error},
                 {"has_error", !error.empty()},
                 {"rows", rows},
                 {"has_rows", !rows.empty()},
                 {"count", found.total},
                 {"paged", found.total > static_cast<long long>(rows.size())},
                 {"first", found.first},
                 {"last", found.first + static_cast<long long>(rows.size()) - 1},
                 {"previous_url",
                  found.page > 1 ? search_page_url(q, brand, franchise, found.page - 1) : ""},
                 {"next_url", found.first + static_cast<long long>(rows.size()) - 1 < found.total
                                  ? search_page_url(q, brand, franchise, found.page + 1)
                                  : ""},
                 {"filtered", !q.empty() || !brand.empty() || !franchise.empty()},
                 {"brand_options", option_views(options.brands, brand)},
                 {"franchise_options", option_views(options.franchises, franchise)},
                 {"options_error", error.empty() ? options.error : ""}};
    web::render_page(response, "online_catalogue_search.html", view);
}

// Counts the rows actually shown; any failure leaves an empty list with the error.
void show_preview(const web::Request&, web::Response& response) {
    json rows = json::array();
    std::string error;
    try {
        for (const auto& record : get_online_bags_preview(kPreviewRows))
            rows.push_back(row_view(record));
    } catch (const std::exception& failure) {
        error = failure.what();
        log_failure("online catalogue preview", error);
    }
    json view = {{"page_title", "Quorlin Online Catalogue Preview"},
                 {"page_styles", json::array({"/static/online_catalogue.css"})},
                 {"error", error},
                 {"has_error", !error.empty()},
                 {"rows", rows},
                 {"has_rows", !rows.empty()},
                 {"count", rows.size()}};
    web::render_page(response, "online_catalogue_preview.html", view);
}

AddResult add_from_request(const Collection& collection, const web::Request& request) {
    // The record id is the path's captured part, trimmed. A blank id finds no record, and that
    // empty optional is still handed to the add step.
    const std::string online_id = base::trim(web::path_part(request));
    try {
        return add_online_catalogue_bag_to_local_collection(collection,
                                                            get_online_bag_by_id(online_id));
    } catch (const std::exception& failure) {
        log_failure("adding an online catalogue bag", failure.what());
        AddResult result;
        result.message = failure.what();
        return result;
    }
}

void add_as_page(const web::Request& request, web::Response& response) {
    // A collection that cannot be opened gets its own page, with the way to the manager.
    AddResult result = add_from_request(ready_collection(), request);
    json view = {{"page_title", "Add Online Catalogue Bag"},
                 {"page_styles", json::array({"/static/online_catalogue.css"})},
                 {"ok", result.ok},
                 {"bag_id", result.bag_id},
                 {"edit_url", "/edit/" + base::url_encode(result.bag_id)},
                 {"bag_name", result.bag_name},
                 {"with_image", !result.image_filename.empty()},
                 {"message", result.message}};
    web::render_page(response, "online_catalogue_add.html", view);
}

void add_as_json(const web::Request& request, web::Response& response) {
    // The page's script reads every outcome from the JSON, this one included.
    AddResult result;
    try {
        // Only CollectionUnavailable is caught here, because add_from_request already catches
        // every other std::exception itself.
        result = add_from_request(ready_collection(), request);
    } catch (const CollectionUnavailable& unavailable) {
        result.message = unavailable.what();
    }
    web::send_json(response, result.to_json());
}

}  // namespace

// Adding is done only by POST. The JSON route serves the same add as the page route under an API
// address.
void register_online_catalogue_routes(web::Router& router) {
    // Both pages call the online service, so they are changing routes: another site cannot
    // make this computer send requests on its behalf.
    router.get("/online-catalogue-search", web::Access::changing, show_search);
    router.get("/online-catalogue-preview", web::Access::changing, show_preview);
    router.post(R"(/online-catalogue/add/([^/]+))", add_as_page);
    router.post(R"(/api/orvane-link/add-online-bag/([^/]+))", add_as_json);
    register_submission_routes(router);
    register_bulk_upload_routes(router);
    register_master_download_routes(router);
}

}  // namespace quorlin
