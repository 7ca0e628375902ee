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

constexpr const char* kHealthCheckPage = R"HTML({{> page_start}}
<main class="page health-page">
  <header class="workspace-header">
    <div class="workspace-title">
      <h1>Collection Health Check</h1>
      <p class="collection-line">Active collection: <strong>{{active_collection}}</strong></p>
      <p class="eyebrow">{{app_display_name}} <span class="version-tag">{{app_version}}</span></p>
    </div>
  </header>

  {{#overall_ok}}<div class="message success" role="status" id="health-verdict">Collection verified successfully. No critical issues found.</div>{{/overall_ok}}
  {{^overall_ok}}<div class="message warning" role="status" id="health-verdict">Health check found items that may need attention.</div>{{/overall_ok}}

  {{#check_failed}}<div class="message danger" role="alert">The health check stopped at an error (see Database Integrity below), so the sections below may be incomplete.</div>{{/check_failed}}

  <dl class="figure-grid health-figures">
    <div class="figure database-{{status_class}}"><dt>Database Check</dt><dd id="database-check">{{integrity_status}}</dd></div>
    <div class="figure"><dt>Total Bags</dt><dd>{{total_bags}}</dd></div>
    <div class="figure"><dt>Images Linked</dt><dd>{{linked_images}}</dd></div>
    <div class="figure{{#has_missing_images}} attention{{/has_missing_images}}"><dt>Missing Images</dt><dd>{{missing_count}}</dd></div>
    <div class="figure{{#has_duplicate_ids}} attention{{/has_duplicate_ids}}"><dt>Duplicate IDs</dt><dd>{{duplicate_count}}</dd></div>
    <div class="figure"><dt>Unused Photos</dt><dd>{{orphan_count}}</dd></div>
  </dl>

  <section class="card report-section" aria-labelledby="integrity-title">
    <h2 id="integrity-title">Database Integrity</h2>
    <p>SQLite integrity result: <code class="integrity-message" id="integrity-message">{{integrity_message}}</code></p>
  </section>

  <section class="card report-section" aria-labelledby="missing-title">
    <h2 id="missing-title">Missing Image Report</h2>
    {{#has_missing_images}}
    <div class="table-scroll"><table>
      <thead><tr><th>Bag ID</th><th>Bag Name</th><th>Expected Image File</th></tr></thead>
      <tbody>{{#missing_images}}<tr><td><a href="{{edit_url}}">{{bag_id}}</a></td><td>{{bag_name}}</td><td><code>{{image_filename}}</code></td></tr>{{/missing_images}}</tbody>
    </table></div>
    {{/has_missing_images}}
    {{^has_missing_images}}{{^check_failed}}<p class="all-clear">No missing linked image files found.</p>{{/check_failed}}{{#check_failed}}<p class="all-clear">Not checked: the health check stopped at the error shown above.</p>{{/check_failed}}{{/has_missing_images}}
  </section>

  <section class="card report-section" aria-labelledby="no-image-title">
    <h2 id="no-image-title">Bags Without Images</h2>
    {{#has_no_image_bags}}
    <div class="table-scroll"><table>
      <thead><tr><th>Bag ID</th><th>Bag Name</th></tr></thead>
      <tbody>{{#no_image_bags}}<tr><td><a href="{{edit_url}}">{{bag_id}}</a></td><td>{{bag_name}}</td></tr>{{/no_image_bags}}</tbody>
    </table></div>
    {{/has_no_image_bags}}
    {{^has_no_image_bags}}{{^check_failed}}<p class="all-clear">Every bag has an image filename saved.</p>{{/check_failed}}{{#check_failed}}<p class="all-clear">Not checked: the health check stopped at the error shown above.</p>{{/check_failed}}{{/has_no_image_bags}}
  </section>

  <section class="card report-section" aria-labelledby="duplicate-title">
    <h2 id="duplicate-title">Duplicate Bag IDs</h2>
    {{#has_duplicate_ids}}
    <div class="table-scroll"><table>
      <thead><tr><th>Bag ID</th><th>Count</th></tr></thead>
      <tbody>{{#duplicate_ids}}<tr><td>{{bag_id}}</td><td>{{count}}</td></tr>{{/duplicate_ids}}</tbody>
    </table></div>
    {{/has_duplicate_ids}}
    {{^has_duplicate_ids}}{{^check_failed}}<p class="all-clear">No duplicate Bag IDs found.</p>{{/check_failed}}{{#check_failed}}<p class="all-clear">Not checked: the health check stopped at the error shown above.</p>{{/check_failed}}{{/has_duplicate_ids}}
  </section>

  <section class="card report-section" aria-labelledby="unused-title">
    <h2 id="unused-title">Unused Photo Files</h2>
    <p class="hint">These files are in the Quorlin photos folder but are not currently linked to a bag in this collection. This is not always a problem; they may belong to another collection.</p>
    {{#has_unused_photos}}
    <div class="table-scroll"><table>
      <thead><tr><th>Photo Filename</th></tr></thead>
      <tbody>{{#unused_photos_shown}}<tr><td><code>{{.}}</code></td></tr>{{/unused_photos_shown}}</tbody>
    </table></div>
    {{/has_unused_photos}}
    {{#unused_photos_more}}<p class="hint">Showing first 50 unused photo files.</p>{{/unused_photos_more}}
    {{^has_unused_photos}}{{^check_failed}}<p class="all-clear">No unused photo files found for this collection.</p>{{/check_failed}}{{#check_failed}}<p class="all-clear">Not checked: the health check stopped at the error shown above.</p>{{/check_failed}}{{/has_unused_photos}}
  </section>

  <nav class="links page-links" aria-label="Next steps">
    <a class="button" href="/collection">Back to Inventory</a>
    <a class="button" href="/collections">Collections</a>
    <a class="button primary" href="/backup-database">Backup Current Collection</a>
  </nav>
</main>
{{> page_end}}
)HTML";

void show_analytics(const web::Request&, web::Response& response) {
    init_database();
    SQLite::Database db = get_connection();
    std::vector<Bag> active = load_bags(db, BagList::active);
    std::vector<Bag> sold = load_bags(db, BagList::sold);
    nlohmann::json view = analytics_page_view(active, sold);
    view["active_collection"] = get_active_collection_name();
    web::render_page(response, "collection_analytics.html", std::move(view));
}

void show_health_check(const web::Request&, web::Response& response) {
    // The check catches every failure, the ensure step's included, so a damaged collection
    // still gets this page with the reason on it.
    nlohmann::json view = health_check_page_view(run_collection_health_check());
    view["active_collection"] = get_active_collection_name();
    web::render_inline(response, kHealthCheckPage, std::move(view));
}

void add_edit_links(nlohmann::json& bags) {
    for (nlohmann::json& bag : bags)
        bag["edit_url"] = "/edit/" + base::url_encode(bag["bag_id"].get<std::string>());
}

}  // namespace

nlohmann::json health_check_page_view(const CollectionHealthReport& report) {
    nlohmann::json view = health_report_view(report);
    view["page_title"] = "Collection Health Check";
    view["status_class"] = base::to_lower_ascii(
        report.integrity_status == "?" ? std::string("unknown") : report.integrity_status);
    view["missing_count"] = report.missing_images.size();
    view["no_image_count"] = report.no_image_bags.size();
    view["duplicate_count"] = report.duplicate_ids.size();
    view["orphan_count"] = report.orphan_images.size();
    add_edit_links(view["missing_images"]);
    add_edit_links(view["no_image_bags"]);
    nlohmann::json shown = nlohmann::json::array();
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
