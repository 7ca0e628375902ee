#include "inventory/photo_routes.h"

#include "base/text.h"
#include "inventory/photos.h"
#include "ground/data_folder.h"
#include "store/collections.h"

namespace quorlin {

namespace {

// The unused files are often many (other collections' images, covers); the report lists the
// first ones.
constexpr size_t kUnusedFilesShown = 100;

constexpr const char* kMissingImagesPage = R"HTML({{> page_start}}
<main class="page health-page missing-images-page">
  <header class="workspace-header">
    <div class="workspace-title">
      <p class="eyebrow"><a href="/collection">← Back to Inventory</a></p>
      <h1>Missing Image Report</h1>
      <p class="collection-line">Active collection: <strong>{{active_collection}}</strong></p>
    </div>
  </header>

  {{#check_failed}}<div class="message danger" role="alert" id="image-verdict">The image check stopped at an error: {{integrity_message}} The sections below may be incomplete.</div>{{/check_failed}}
  {{^check_failed}}
  {{#has_problems}}<div class="message warning" role="status" id="image-verdict">Image issues found. Review the sections below.</div>{{/has_problems}}
  {{^has_problems}}<div class="message success" role="status" id="image-verdict">No missing image problems found.</div>{{/has_problems}}
  {{/check_failed}}

  <section class="card report-section" aria-labelledby="broken-title" id="broken-links">
    <h2 id="broken-title">Bags With Broken Image Links</h2>
    {{#has_missing_images}}
    <div class="table-scroll"><table>
      <thead><tr><th>Bag ID</th><th>Bag Name</th><th>Missing File</th></tr></thead>
      <tbody>{{#missing_images}}<tr><td><a href="{{edit_url}}">{{bag_id}}</a></td><td>{{bag_name}}</td><td><code>{{image_filename}}</code></td></tr>{{/missing_images}}</tbody>
    </table></div>
    {{/has_missing_images}}
    {{^has_missing_images}}{{^check_failed}}<p class="all-clear">No bags have broken image links.</p>{{/check_failed}}{{/has_missing_images}}
  </section>

  <section class="card report-section" aria-labelledby="no-image-title" id="no-image-bags">
    <h2 id="no-image-title">Bags Without Any Image Assigned</h2>
    {{#has_no_image_bags}}
    <div class="table-scroll"><table>
      <thead><tr><th>Bag ID</th><th>Bag Name</th></tr></thead>
      <tbody>{{#no_image_bags}}<tr><td><a href="{{edit_url}}">{{bag_id}}</a></td><td>{{bag_name}}</td></tr>{{/no_image_bags}}</tbody>
    </table></div>
    {{/has_no_image_bags}}
    {{^has_no_image_bags}}{{^check_failed}}<p class="all-clear">Every bag has an image filename assigned.</p>{{/check_failed}}{{/has_no_image_bags}}
  </section>

  <section class="card report-section" aria-labelledby="unused-title" id="unused-files">
    <h2 id="unused-title">Unused Photo Files</h2>
    <p class="hint">These image files exist in the photos folder but are not currently linked to a bag. This is not always a problem.</p>
    {{#has_unused_files}}
    <div class="table-scroll"><table>
      <thead><tr><th>Unused File</th></tr></thead>
      <tbody>{{#unused_files_shown}}<tr><td><code>{{.}}</code></td></tr>{{/unused_files_shown}}</tbody>
    </table></div>
    {{/has_unused_files}}
    {{#unused_files_more}}<p class="hint">Showing first 100 unused files.</p>{{/unused_files_more}}
    {{^has_unused_files}}{{^check_failed}}<p class="all-clear">No unused photo files found.</p>{{/check_failed}}{{/has_unused_files}}
  </section>

  <nav class="links page-links" aria-label="Next steps">
    <a class="button primary" href="/health-check">Full Health Check</a>
    <a class="button" href="/collections">Collections</a>
    <a class="button" href="/collection">Back to Inventory</a>
  </nav>
</main>
{{> page_end}}
)HTML";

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
    const std::string bag_id = web::path_part(request, 1);
    delete_personal_photo(bag_id, web::path_part(request, 2));
    web::redirect(response, edit_path(bag_id));
}

void display_photo_route(const web::Request& request, web::Response& response) {
    const std::string bag_id = web::path_part(request, 1);
    DisplayPhotoChoice choice = choose_display_photo(bag_id, web::path_part(request, 2));
    web::redirect(response, edit_path(bag_id) + (choice == DisplayPhotoChoice::catalogue_protected
                                                     ? "?catalog_image=protected"
                                                     : ""));
}

void add_edit_links(nlohmann::json& bags) {
    for (nlohmann::json& bag : bags) bag["edit_url"] = edit_path(bag["bag_id"].get<std::string>());
}

void show_missing_images(const web::Request&, web::Response& response) {
    // The check catches every failure, so a damaged collection still gets this page.
    nlohmann::json view = missing_images_page_view(run_collection_health_check());
    view["active_collection"] = get_active_collection_name();
    web::render_inline(response, kMissingImagesPage, std::move(view));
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
