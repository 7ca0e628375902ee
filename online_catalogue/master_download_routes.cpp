/*
 * Serves the download page, the image repair page and one progress page shared by both. All the
 * routes hold the same MasterDownloadJob through one shared pointer. A POST to either action
 * starts a run and redirects to the progress page, which reads the job's state. While a run is
 * going it shows live figures; afterwards it shows the result, on the repair page for a repair and
 * on its own result page for a download. An empty state (no run ever started) sends the visitor to
 * the download page. The readers below take values from the state JSON defensively, so a missing
 * or mistyped field shows as 0 or empty.
 */
#include "online_catalogue/master_download_routes.h"

#include <memory>

#include "base/text.h"
#include "ground/log.h"
#include "online_catalogue/master_download.h"
#include "online_catalogue/master_download_job.h"

namespace quorlin {

using nlohmann::json;
using namespace online;

namespace {

constexpr const char* kDownloadPath = "/download-online-master-catalogue";
constexpr const char* kProgressPath = "/download-online-master-catalogue/progress";
constexpr const char* kRepairPath = "/repair-online-master-catalogue-images";
// How often the running progress page asks to be reloaded, passed to the template as reload_ms.
constexpr int kReloadMilliseconds = 2000;

using Job = std::shared_ptr<MasterDownloadJob>;

json page_styles() {
    return json::array({"/static/online_catalogue.css", "/static/master_download.css"});
}

// Links to pages this build serves; one it does not is left out rather than shown broken.
json links(const web::Router& router,
           std::initializer_list<std::pair<const char*, const char*>> wanted) {
    // A link is kept only when the router serves a GET at its address.
    json out = json::array();
    for (const auto& [label, url] : wanted)
        if (router.serves_get(url)) out.push_back({{"label", label}, {"url", url}});
    return out;
}

// Gives 0 when the value is not an object, the key is absent, or the value is not an integer; a
// float or a text figure also reads 0.
long long number(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

// Gives "" unless the key holds a string.
std::string text(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Turns seconds_left into words, and null (no rate known yet) reads "Estimating…". Below an hour
// the minutes round up, so 61 seconds gives (61 + 59) / 60 = 2 min. From an hour on, both parts
// round down, so 7384 seconds gives 2 h 3 min. Zero reads "Less than a minute".
std::string time_left_text(const json& seconds) {
    if (!seconds.is_number_integer()) return "Estimating…";
    const long long left = seconds.get<long long>();
    if (left < 60) return "Less than a minute";
    if (left < 3600) return "About " + std::to_string((left + 59) / 60) + " min";
    return "About " + std::to_string(left / 3600) + " h " + std::to_string((left % 3600) / 60) +
           " min";
}

// Keeps only the string entries of result.errors; anything else gives an empty list.
json error_list(const json& result) {
    json out = json::array();
    if (result.is_object() && result.contains("errors") && result["errors"].is_array())
        for (const auto& error : result["errors"])
            if (error.is_string()) out.push_back(error.get<std::string>());
    return out;
}

// ---- Download page ----

void show_download_page(const web::Router& router, const Job& job, web::Response& response) {
    // The online count is optional. When the service cannot be asked, the failure is logged, the
    // count shows as "?", and value_or(0) makes the page recommend Up To Date.
    const LocalCatalogueCounts local = local_catalogue_record_count();
    std::optional<long long> online;
    try {
        online = online_master_catalogue_count();
    } catch (const std::exception& error) {
        log_failure("counting the online master catalogue", error.what());
    }
    // Download is recommended only when the local catalogue holds fewer entries than online. With
    // 1200 local entries against 1000 online, the page reads Up To Date whatever the records are.
    const bool download = local.total < online.value_or(0);
    json view = {
        {"page_title", "Download Online Master Catalogue"},
        {"page_styles", page_styles()},
        {"local_total", local.total},
        {"online_total", online ? std::to_string(*online) : "?"},
        {"recommended", download ? "Download" : "Up To Date"},
        {"recommend_download", download},
        {"running", job->running() || master_download_lock_held()},
        {"progress_url", kProgressPath},
        {"action", kDownloadPath},
        {"links", links(router, {{"Back to Startup Status", "/startup-status-update-center"},
                                 {"Open Local Catalogue", "/catalog"}})}};
    web::render_page(response, "master_download.html", view);
}

void start_run(const Job& job, MasterDownloadJob::Kind kind, bool download_images,
               web::Response& response) {
    // A refused start still lands on the progress page, with refused=1 so the page can say so.
    // That page shows whatever state is current.
    if (!job->start(kind, download_images)) {
        web::redirect(response, std::string(kProgressPath) + "?refused=1");
        return;
    }
    web::redirect(response, kProgressPath);
}

// ---- Repair page ----

json repair_view(const web::Router& router, const Job& job) {
    // Also the base of a finished repair's result page, so that page shows the current count of
    // missing pictures.
    const LocalCatalogueCounts local = local_catalogue_record_count();
    return {{"page_title", "Repair Catalogue Images"},
            {"page_styles", page_styles()},
            {"local_total", local.total},
            {"missing_images", local.missing_images},
            {"has_missing_images", local.missing_images > 0},
            {"running", job->running() || master_download_lock_held()},
            {"progress_url", kProgressPath},
            {"action", kRepairPath},
            {"links", links(router, {{"Download Master Catalogue", kDownloadPath},
                                     {"Catalogue Hub", "/catalogue-hub"},
                                     {"Open Local Catalogue", "/catalog"}})}};
}

// ---- Progress and results ----

json result_view(const json& state) {
    // The figures come from result as written for a finished run, or by state() for an interrupted
    // one. An empty or absent message becomes "Unknown error", and an absent figure reads 0.
    const json result = state.contains("result") ? state["result"] : json::object();
    const bool ok = result.is_object() && result.value("ok", false);
    std::string message = text(result, "message");
    if (message.empty()) message = "Unknown error";
    return {{"ok", ok},
            {"message", message},
            {"online_total", number(result, "online_total")},
            {"inserted", number(result, "inserted")},
            {"skipped_existing", number(result, "skipped_existing")},
            {"image_downloaded", number(result, "image_downloaded")},
            {"existing_images_repaired", number(result, "existing_images_repaired")},
            {"image_failed_or_missing", number(result, "image_failed_or_missing")},
            {"error_count", number(result, "error_count")},
            {"has_error_count", number(result, "error_count") > 0},
            {"errors", error_list(result)},
            {"has_errors", !error_list(result).empty()},
            {"finished_at", base::replace_all(text(state, "finished_at"), "T", " ")}};
}

void show_progress(const web::Router& router, const Job& job, const web::Request& request,
                   web::Response& response) {
    // An empty status means no run was ever started and no state file exists, so there is nothing
    // to show yet.
    const json state = job->state();
    const std::string status = text(state, "status");
    if (status.empty()) {
        web::redirect(response, kDownloadPath);
        return;
    }
    const bool repair = text(state, "kind") == "repair";
    const bool refused = web::field_or(request, "refused") == "1";
    if (status == "running") {
        const std::string phase = text(state, "phase");
        const long long total = number(state, "online_total");
        // While saving, the count is of records written rather than records read, because reading
        // is over by then. The done phase is grouped with saving for the same reason.
        const bool saving = phase == "saving" || phase == "done";
        const long long records =
            saving ? number(state, "records_done") : number(state, "records_read");
        // Any phase other than reading and images, done included, shows the saving text.
        const char* phase_text = phase == "reading"  ? "Reading the online master catalogue…"
                                 : phase == "images" ? "Downloading catalogue images…"
                                                     : "Saving records to the local catalogue…";
        json view = {
            {"page_title",
             repair ? "Repairing Catalogue Images" : "Downloading Online Master Catalogue"},
            {"page_styles", page_styles()},
            {"heading",
             repair ? "Repairing Local Catalogue Images" : "Downloading Online Master Catalogue"},
            {"refused", refused},
            {"phase_text", phase_text},
            {"records_done", records},
            {"records_total", total > 0 ? std::to_string(total) : "?"},
            {"images_done", number(state, "images_done")},
            {"images_total", number(state, "images_total")},
            {"with_images", state.value("download_images", true)},
            {"failures", number(state, "image_failures")},
            {"time_left", time_left_text(state.contains("seconds_left") ? state["seconds_left"]
                                                                        : json(nullptr))},
            {"started_at", base::replace_all(text(state, "started_at"), "T", " ")},
            {"reload_ms", kReloadMilliseconds}};
        web::render_page(response, "master_download_progress.html", view);
        return;
    }
    json view = result_view(state);
    view["page_styles"] = page_styles();
    view["interrupted"] = status == "interrupted";
    // The result is merged over the repair page's own view, and update lets the result's keys win.
    // has_result then switches the template from the form to the result.
    if (repair) {
        json page = repair_view(router, job);
        page.update(view);
        page["page_title"] = "Repair Catalogue Images";
        page["has_result"] = true;
        web::render_page(response, "master_image_repair.html", page);
        return;
    }
    view["page_title"] = "Online Master Catalogue Download";
    view["links"] = links(router, {{"Open Local Catalogue", "/catalog"},
                                   {"Repair Catalogue Images", kRepairPath},
                                   {"Search Online Catalogue", "/online-catalogue-search"},
                                   {"Startup Status", "/startup-status-update-center"},
                                   {"My Hoard", "/"}});
    web::render_page(response, "master_download_result.html", view);
}

}  // namespace

void register_master_download_routes(web::Router& router) {
    // Lives as long as the routes: when the server goes away, a run under way is stopped (it
    // changes nothing) and its thread joined.
    auto job = std::make_shared<MasterDownloadJob>();
    // A plain pointer to the router, captured so each handler can ask it which pages it serves
    // when building links.
    const web::Router* routes = &router;
    // The page asks the service for its count, so it is a changing route like every page that
    // calls an online service.
    router.get(kDownloadPath, web::Access::changing,
               [routes, job](const web::Request&, web::Response& response) {
                   show_download_page(*routes, job, response);
               });
    // Pictures are fetched only when download_images, trimmed, is exactly "1"; any other value, or
    // none, downloads records only.
    router.post(kDownloadPath, [job](const web::Request& request, web::Response& response) {
        start_run(job, MasterDownloadJob::Kind::download,
                  base::trim(web::field_or(request, "download_images")) == "1", response);
    });
    // Unlike the download page, the progress and repair pages read only the job's state and local
    // counts, never the online service.
    router.get(kProgressPath, web::Access::reading,
               [routes, job](const web::Request& request, web::Response& response) {
                   show_progress(*routes, job, request, response);
               });
    router.get(kRepairPath, web::Access::reading,
               [routes, job](const web::Request&, web::Response& response) {
                   json view = repair_view(*routes, job);
                   view["has_result"] = false;
                   web::render_page(response, "master_image_repair.html", view);
               });
    router.post(kRepairPath, [job](const web::Request&, web::Response& response) {
        // A repair always asks for pictures, and start forces that for a repair anyway.
        start_run(job, MasterDownloadJob::Kind::repair, true, response);
    });
}

}  // namespace quorlin
