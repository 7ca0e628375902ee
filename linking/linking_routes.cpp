#include "linking/linking_routes.h"

#include "base/text.h"
#include "ground/log.h"
#include "linking/linking.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

using nlohmann::json;

namespace {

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

void show_link_page(web::Response& response, Collection& collection,
                    const std::optional<json>& result) {
    json preview;
    std::string error;
    try {
        SQLite::Database db = open_collection(collection);
        preview = linking::build_catalog_link_sync_preview(db);
    } catch (const std::exception& failure) {
        error = std::string("Could not build the link preview: ") + failure.what();
        log_failure("link preview", failure.what());
        preview = empty_preview();
    }
    const json data = linking::link_page_data(preview);
    json view = std::move(preview);
    view.erase("candidates");
    view.erase("no_match");
    view["page_title"] = "Orvane Web Sync - Local Collection to Online Catalog";
    view["page_styles"] = json::array({"/static/linking.css"});
    view["collection_name"] = collection.name;
    view["error"] = error;
    view["need_review"] = view["local_unlinked_count"];
    view["has_candidates"] = !data["candidates"].empty();
    view["has_no_match"] = !data["no_match"].empty();
    view["link_data"] = base::json_for_script(data.dump());
    if (result) {
        view["result"] = *result;
        view["result"]["has_skipped"] = !(*result)["skipped"].empty();
        view["result"]["has_errors"] = !(*result)["errors"].empty();
        view["apply_message"] =
            "Linked " + std::to_string((*result)["linked_count"].get<long long>()) +
            " local bag(s). Skipped " +
            std::to_string((*result)["skipped_count"].get<long long>()) + ". Errors " +
            std::to_string((*result)["error_count"].get<long long>()) + ".";
    }
    web::render_page(response, "catalog_link_sync.html", std::move(view));
}

void show_page(const web::Request&, web::Response& response) {
    Collection collection = active_collection();
    init_database(collection);
    show_link_page(response, collection, std::nullopt);
}

void apply(const web::Request& request, web::Response& response) {
    Collection collection = active_collection();
    init_database(collection);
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
    json result;
    try {
        result = linking::apply_catalog_link_sync_selection(collection, items).to_json();
    } catch (const std::exception& failure) {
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
    show_link_page(response, collection, result);
}

}  // namespace

void register_linking_routes(web::Router& router) {
    router.get("/catalog-link-sync", web::Access::changing, show_page);
    // Every checked row posts six fields: a list of two thousand candidates is over a megabyte.
    router.post("/catalog-link-sync/apply", apply, {.max_body_bytes = 16 * web::kMegabyte});
}

}  // namespace quorlin
