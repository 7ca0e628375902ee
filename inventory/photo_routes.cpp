#include "inventory/photo_routes.h"

#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/photos.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// The unused files are often many (other collections' images, covers); the report lists the
// first ones.
constexpr size_t kUnusedFilesShown = 100;

std::string edit_path(const std::string& bag_id) {
    return "/edit/" + base::url_encode(bag_id);
}

void serve_photo(const web::Request& request, web::Response& response) {
    web::send_file_under(response, photos_folder(), web::path_part(request));
    // The photos folder also receives files from shared packages and older folders. Whatever
    // one holds (a page, a drawing with a script), opened from here it runs with no rights at
    // all; pictures are shown as before.
    response.set_header("Content-Security-Policy", "sandbox");
}

void delete_photo_route(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request, 1);
    delete_personal_photo(collection, bag_id, web::path_part(request, 2));
    web::redirect(response, edit_path(bag_id));
}

void display_photo_route(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request, 1);
    DisplayPhotoChoice choice =
        choose_display_photo(collection, bag_id, web::path_part(request, 2));
    web::redirect(response, edit_path(bag_id) + (choice == DisplayPhotoChoice::catalogue_protected
                                                     ? "?catalog_image=protected"
                                                     : ""));
}

void add_edit_links(nlohmann::json& bags) {
    for (nlohmann::json& bag : bags) bag["edit_url"] = edit_path(bag["bag_id"].get<std::string>());
}

void show_missing_images(const web::Request&, web::Response& response) {
    // The check catches every failure, so a damaged collection still gets this page.
    Collection collection = active_collection();
    nlohmann::json view = missing_images_page_view(run_collection_health_check(collection));
    view["active_collection"] = collection.name;
    web::render_page(response, "missing_images.html", std::move(view));
}

}  // namespace

nlohmann::json missing_images_page_view(const CollectionHealthReport& report) {
    nlohmann::json view = health_report_view(report);
    view["page_title"] = "Missing Images";
    add_edit_links(view["missing_images"]);
    add_edit_links(view["no_image_bags"]);
    nlohmann::json shown = nlohmann::json::array();
    for (size_t i = 0; i < report.orphan_images.size() && i < kUnusedFilesShown; ++i)
        shown.push_back(report.orphan_images[i]);
    view["unused_files_shown"] = std::move(shown);
    view["unused_files_more"] = report.orphan_images.size() > kUnusedFilesShown;
    // After an error an empty section means "not looked at", never "all clear".
    view["check_failed"] = report.integrity_status == "ERROR";
    view["has_problems"] = !report.missing_images.empty() || !report.no_image_bags.empty();
    view["has_missing_images"] = !report.missing_images.empty();
    view["has_no_image_bags"] = !report.no_image_bags.empty();
    view["has_unused_files"] = !report.orphan_images.empty();
    return view;
}

void register_photo_routes(web::Router& router) {
    router.get(R"(/photos/(.+))", web::Access::reading, serve_photo);
    router.post(R"(/edit/([^/]+)/personal-photo/([^/]+)/delete)", delete_photo_route);
    router.post(R"(/edit/([^/]+)/personal-photo/([^/]+)/display)", display_photo_route);
    router.get("/missing-images", web::Access::reading, show_missing_images);
}

}  // namespace quorlin
