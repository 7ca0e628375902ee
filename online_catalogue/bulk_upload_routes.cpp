/*
 * Serves the moderators' online-catalogue pages: two POST handlers that run the bulk uploads and
 * show their results, a dashboard of online statistics, and a sync wizard that screens the local
 * catalogue against the online master. Each handler builds a JSON view and passes it to
 * web::render_page with a template name. A failure to read the online service is logged and placed
 * in the view's "error" field, so the page still renders. register_bulk_upload_routes ties the
 * paths to these handlers; the dashboard and wizard lambdas capture the router by reference, so
 * the router must outlive its routes.
 */
#include "online_catalogue/bulk_upload_routes.h"

#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "catalogue/catalogue_images.h"
#include "ground/log.h"
#include "online_catalogue/admin_tools.h"
#include "online_catalogue/bulk_upload.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/online_dashboard.h"

namespace quorlin {

using nlohmann::json;
using namespace online;

namespace {

// The wizard's review step lists at most this many new entries, and at most kWizardDuplicateRows
// of each duplicate kind; the rest appear only in the counts.
constexpr size_t kWizardNewRows = 500;
constexpr size_t kWizardDuplicateRows = 150;

// The stylesheets that every page here passes to its template.
json page_styles() {
    return json::array({"/static/online_catalogue.css", "/static/bulk_upload.css"});
}

// ---- Upload results ----

struct ResultPage {
    const char* title;
    const char* heading;
    bool all;
};

// Starts from the result's own JSON and adds the page labels plus counts and flags for the
// template: for example, 3 uploaded and none failed gives uploaded_count 3, has_uploaded true and
// has_failed false.
void show_upload_result(web::Response& response, const BulkUploadResult& result,
                        const ResultPage& page) {
    json view = result.to_json();
    view["page_title"] = page.title;
    view["heading"] = page.heading;
    view["page_styles"] = page_styles();
    view["all"] = page.all;
    view["uploaded_count"] = result.uploaded.size();
    view["skipped_count"] = result.skipped.size();
    view["failed_count"] = result.failed.size();
    view["has_uploaded"] = !result.uploaded.empty();
    view["has_skipped"] = !result.skipped.empty();
    view["has_failed"] = !result.failed.empty();
    web::render_page(response, "bulk_upload_result.html", view);
}

void upload_all_new(const web::Request&, web::Response& response) {
    // With admin tools off, only the disabled page is rendered and no upload is attempted.
    if (!online_admin_tools_enabled()) return admin_tools_disabled_page(response);
    show_upload_result(
        response, upload_all_new_bulk_catalogue_candidates(),
        {"Bulk Catalogue Upload All Results", "Upload Local Catalogue Online", true});
}

void upload_selected(const web::Request& request, web::Response& response) {
    if (!online_admin_tools_enabled()) return admin_tools_disabled_page(response);
    // Every value the form posts under "selected_ids" is passed on as a local id.
    show_upload_result(
        response,
        upload_selected_bulk_catalogue_candidates(web::field_values(request, "selected_ids")),
        {"Bulk Catalogue Upload Results", "Bulk Catalogue Upload Results", false});
}

// ---- Dashboard ----

std::string percent_width(long long count, long long total) {
    // Gives a bar width as a CSS percentage with one decimal, capped at 100. For example, 37 of
    // 120 gives "30.8%". A total of zero or less gives "0%" and avoids dividing by zero.
    if (total <= 0) return "0%";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  std::min(100.0, 100.0 * static_cast<double>(count) / static_cast<double>(total)));
    return text;
}

// Copies each label object and adds a width measured against `total`. Each item is expected to
// hold a numeric "count".
json with_bars(const json& labels, long long total) {
    json out = json::array();
    for (const auto& item : labels) {
        json row = item;
        row["width"] = percent_width(item["count"].get<long long>(), total);
        out.push_back(std::move(row));
    }
    return out;
}

// Pages of other parts of the program that this build may not serve yet: a link to one is
// left out rather than shown broken.
json served_pages(const web::Router& router) {
    // Whether each page is served is checked on every call, so a route registered after this
    // module still counts.
    return {{"catalogue_hub", router.serves_get("/catalogue-hub")},
            {"review_queue", router.serves_get("/online-submissions-admin")}};
}

void show_dashboard(const web::Router& router, web::Response& response) {
    json view = {{"page_title", "Quorlin Online Catalogue Dashboard"},
                 {"page_styles", page_styles()},
                 {"served", served_pages(router)}};
    // Everything that reads or reshapes the statistics sits inside the try block, so a missing or
    // malformed field lands in the error path too, not only a failed read.
    try {
        json stats = online_catalogue_dashboard_stats();
        const long long total = stats["total_bags"].get<long long>();
        // Brand and franchise bars are measured against total_bags; with 200 bags, a brand
        // counting 50 shows "25.0%".
        stats["brands"] = with_bars(stats["brands"], total);
        stats["franchises"] = with_bars(stats["franchises"], total);
        json recent = json::array();
        // Recent rows are reduced to display fields. has_image is true only when image_url is
        // non-blank after trimming.
        for (const auto& row : stats["recent_rows"])
            recent.push_back({{"brand", record_text(row, "brand")},
                              {"bag_name", record_text(row, "bag_name")},
                              {"franchise", record_text(row, "franchise")},
                              {"character", record_text(row, "character_theme")},
                              {"has_image", !base::trim(record_text(row, "image_url")).empty()},
                              {"created_at", record_text(row, "created_at")}});
        stats["recent_rows"] = recent;
        // A status missing from submission_counts shows as 0.
        stats["pending"] = stats["submission_counts"].value("pending", 0LL);
        stats["approved"] = stats["submission_counts"].value("approved", 0LL);
        view["stats"] = stats;
    } catch (const std::exception& error) {
        log_failure("online catalogue dashboard", error.what());
        // On failure the view has no "stats", only the error message.
        view["error"] = error.what();
    }
    web::render_page(response, "online_catalogue_dashboard.html", view);
}

// ---- Sync wizard ----

json candidate_view(const BulkCandidate& c) {
    // has_image reflects whether catalog_image_file finds the entry's image, not merely whether a
    // filename is set.
    return {{"local_id", c.local_catalog_id},
            {"bag_name", c.bag_name},
            {"brand", c.brand},
            {"franchise", c.franchise},
            {"character", c.character_theme},
            {"sku", c.sku},
            {"has_image", catalog_image_file(c.image_filename).has_value()}};
}

json duplicate_view(const BulkDuplicate& d) {
    json view = candidate_view(d.local);
    view["reason"] = d.reason;
    json matches = json::array();
    for (const auto& match : d.matches) {
        json m = {{"bag_name", record_text(match.row, "bag_name")},
                  {"brand", record_text(match.row, "brand")},
                  {"franchise", record_text(match.row, "franchise")},
                  {"character", record_text(match.row, "character_theme")}};
        if (match.score) {
            char text[16];
            std::snprintf(text, sizeof text, "%.3f", *match.score);
            m["score"] = text;
        }
        matches.push_back(std::move(m));
    }
    view["matches"] = matches;
    return view;
}

template <typename T, typename F>
json first_views(const std::vector<T>& items, size_t limit, F&& view_of) {
    // Gives at most `limit` views in the items' order; fewer items yield all of them.
    json out = json::array();
    for (size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(view_of(items[i]));
    return out;
}

void show_wizard(const web::Router& router, const web::Request& request, web::Response& response) {
    // The step is trimmed and lowercased, so " Review " selects review; any other value, or no
    // value, falls back to start.
    std::string step = base::to_lower_ascii(base::trim(web::field_or(request, "step", "start")));
    if (step != "scan" && step != "review") step = "start";
    json view = {{"page_title", "Quorlin Catalogue Sync Wizard"},
                 {"page_styles", page_styles()},
                 {"served", served_pages(router)},
                 {"step_start", step == "start"},
                 {"step_scan", step == "scan"},
                 {"step_review", step == "review"},
                 {"scanned", step != "start"},
                 {"admin_enabled", online_admin_tools_enabled()}};
    // Scan and review each run a full screening on every visit; start reads nothing.
    if (step != "start") {
        BulkAnalysis analysis;
        try {
            analysis = analyze_local_catalogue_against_online_master();
        } catch (const std::exception& error) {
            // After a failure the analysis is reset to empty, so every count shows as zero beside
            // the error.
            log_failure("catalogue sync wizard", error.what());
            view["error"] = error.what();
            analysis = {};
        }
        view["local_total"] = analysis.local_total;
        view["online_total"] = analysis.online_total;
        view["new_count"] = analysis.new_rows.size();
        view["exact_count"] = analysis.exact_duplicates.size();
        view["possible_count"] = analysis.possible_duplicates.size();
        view["missing_images_count"] = analysis.missing_images.size();
        view["has_new"] = !analysis.new_rows.empty();
        // Only review lists entries; scan shows counts alone. shown_new passes the cap so the
        // template can say how many of the new entries are listed when more_new is true.
        if (step == "review") {
            view["new_rows"] = first_views(analysis.new_rows, kWizardNewRows, candidate_view);
            view["more_new"] = analysis.new_rows.size() > kWizardNewRows;
            view["shown_new"] = kWizardNewRows;
            view["exact_rows"] =
                first_views(analysis.exact_duplicates, kWizardDuplicateRows, duplicate_view);
            view["has_exact"] = !analysis.exact_duplicates.empty();
            view["possible_rows"] =
                first_views(analysis.possible_duplicates, kWizardDuplicateRows, duplicate_view);
            view["has_possible"] = !analysis.possible_duplicates.empty();
        }
    }
    web::render_page(response, "catalogue_sync_wizard.html", view);
}

}  // namespace

void register_bulk_upload_routes(web::Router& router) {
    // The old preview path now only redirects to the filtered contribute page.
    router.get("/online-bulk-catalogue-upload-preview", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   web::redirect(response, "/online-catalogue/contribute-filtered");
               });
    router.post("/online-bulk-catalogue-upload-all-new", upload_all_new);
    router.post("/online-bulk-catalogue-upload-selected", upload_selected);
    // Both read the online service on every visit.
    router.get("/online-catalogue-dashboard", web::Access::changing,
               [&router](const web::Request&, web::Response& response) {
                   // The router is passed on so the dashboard can check, at request time, which
                   // linked pages exist.
                   show_dashboard(router, response);
               });
    router.get("/catalogue-sync-wizard", web::Access::changing,
               [&router](const web::Request& request, web::Response& response) {
                   show_wizard(router, request, response);
               });
}

}  // namespace quorlin
