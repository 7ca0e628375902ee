/*
 * Serves the analytics page and the collection health check as GET routes that need only reading
 * access. Each handler resolves the collection, builds the page's view record (from the active and
 * sold bag lists, or from a health report), adds the collection's name and renders its template.
 * health_check_page_view turns a CollectionHealthReport into counts, section flags, edit links for
 * the listed bags and a capped list of unused photos.
 */
#include "inventory/analytics_routes.h"

#include "base/text.h"
#include "inventory/analytics.h"
#include "inventory/bags.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// Unused photos are often many (other collections' images, covers); the page lists the first.
constexpr size_t kUnusedPhotosShown = 50;

void show_analytics(const web::Request&, web::Response& response) {
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    // Both lists are read through the one connection opened above.
    std::vector<Bag> active = load_bags(db, BagList::active);
    std::vector<Bag> sold = load_bags(db, BagList::sold);
    // The page view carries no collection name, so it is set on the record before rendering.
    nlohmann::json view = analytics_page_view(active, sold);
    view["active_collection"] = collection.name;
    web::render_page(response, "collection_analytics.html", std::move(view));
}

void show_health_check(const web::Request&, web::Response& response) {
    // The check catches every failure, the ensure step's included, so a damaged collection
    // still gets this page with the reason on it.
    Collection collection = active_collection();
    nlohmann::json view = health_check_page_view(run_collection_health_check(collection));
    view["active_collection"] = collection.name;
    web::render_page(response, "health_check.html", std::move(view));
}

// Each element must be an object with a string `bag_id`, or get<std::string> throws. The ID is
// URL-encoded so it stays one path segment; "LF-0007-SHOW3" gives "/edit/LF-0007-SHOW3".
void add_edit_links(nlohmann::json& bags) {
    for (nlohmann::json& bag : bags)
        bag["edit_url"] = "/edit/" + base::url_encode(bag["bag_id"].get<std::string>());
}

}  // namespace

nlohmann::json health_check_page_view(const CollectionHealthReport& report) {
    nlohmann::json view = health_report_view(report);
    view["page_title"] = "Collection Health Check";
    // A "?" status gets the class "unknown"; any other status is only lowercased, so "OK" becomes
    // "ok".
    view["status_class"] = base::to_lower_ascii(
        report.integrity_status == "?" ? std::string("unknown") : report.integrity_status);
    view["missing_count"] = report.missing_images.size();
    view["no_image_count"] = report.no_image_bags.size();
    view["duplicate_count"] = report.duplicate_ids.size();
    view["orphan_count"] = report.orphan_images.size();
    add_edit_links(view["missing_images"]);
    add_edit_links(view["no_image_bags"]);
    nlohmann::json shown = nlohmann::json::array();
    // Keeps at most kUnusedPhotosShown photos. With 120 unused photos, 50 are shown and
    // unused_photos_more is true; with exactly 50, all are shown and it is false.
    for (size_t i = 0; i < report.orphan_images.size() && i < kUnusedPhotosShown; ++i)
        shown.push_back(report.orphan_images[i]);
    view["unused_photos_shown"] = std::move(shown);
    view["unused_photos_more"] = report.orphan_images.size() > kUnusedPhotosShown;
    // After an error an empty section means "not looked at", never "all clear".
    view["check_failed"] = report.integrity_status == "ERROR";
    view["has_missing_images"] = !report.missing_images.empty();
    view["has_no_image_bags"] = !report.no_image_bags.empty();
    view["has_duplicate_ids"] = !report.duplicate_ids.empty();
    view["has_unused_photos"] = !report.orphan_images.empty();
    return view;
}

void register_analytics_routes(web::Router& router) {
    router.get("/analytics", web::Access::reading, show_analytics);
    router.get("/health-check", web::Access::reading, show_health_check);
}

}  // namespace quorlin
