/*
 * Builds the JSON views of the seller pages and registers their routes. Each GET handler opens the
 * active collection for the request, calls one builder and renders its template. Most builders
 * load the show rows once and derive every list, count and total from pointers into those rows.
 * The dashboard also merges the registered panels, bottom bag totals, inventory units and
 * templates. Two POST routes create a restore point or restore from one, then redirect to the
 * activity page with a flash flag whose sentence is registered together with the routes.
 */
#include "seller/seller_dashboard.h"

#include <algorithm>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "ground/log.h"
#include "inventory/bags.h"
#include "inventory/values.h"
#include "seller/bottom_bags.h"
#include "seller/dashboard_panels.h"
#include "seller/show_analytics.h"
#include "seller/show_templates.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"
#include "store/restore_points.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// This path serves as the activity GET route and as the redirect target of both POST routes.
constexpr const char* kActivityPage = "/seller-tools/activity";
// The charts draw the newest shows only: a bar per show stays readable up to about this many.
constexpr size_t kChartShows = 24;

// The analytics flag is handed to show_row_view for every row.
nlohmann::json row_views(const std::vector<const ShowRow*>& rows, bool analytics = false) {
    nlohmann::json views = nlohmann::json::array();
    for (const ShowRow* row : rows) views.push_back(show_row_view(*row, analytics));
    return views;
}

// The pointers point into rows, so they are valid only while that vector lives unchanged. Each
// builder keeps it as a const local for the whole call.
std::vector<const ShowRow*> select(const std::vector<ShowRow>& rows, bool (*keep)(const ShowRow&)) {
    std::vector<const ShowRow*> out;
    for (const ShowRow& row : rows)
        if (keep(row)) out.push_back(&row);
    return out;
}

bool active_row(const ShowRow& row) {
    return is_active_show_status(row.show.show_status);
}
bool completed_row(const ShowRow& row) {
    return is_completed_status(row.show.show_status);
}
bool cancelled_row(const ShowRow& row) {
    return is_cancelled_status(row.show.show_status);
}
bool any_row(const ShowRow&) {
    return true;
}

// Pieces of the active inventory rows whose status is one of `statuses`, counted as the
// collection's figures count them.
long long inventory_units(SQLite::Database& db, std::initializer_list<const char*> statuses) {
    // A row outside the active view is skipped before its status is compared. A kept row adds its
    // parsed quantity once for each listed status equal to its own.
    long long units = 0;
    read_bag_columns(db, {"status", "quantity"}, [&](SQLite::Statement& row) {
        const std::string status = base::column_text(row, "status");
        if (!in_active_view(status, row.getColumn("quantity"))) return;
        for (const char* wanted : statuses)
            if (status == wanted) units += parse_quantity(base::column_text(row, "quantity"));
    });
    return units;
}

// The panels other subsystems registered: their figures join the figure grid, their links the
// seller pages' links, their lists a card each.
void add_dashboard_panels(nlohmann::json& view, SQLite::Database& db) {
    // Figures and links from all panels go into single arrays in panel order. A failed panel still
    // adds its link and a card with failed set, but no figures or rows.
    nlohmann::json figures = nlohmann::json::array();
    nlohmann::json links = nlohmann::json::array();
    nlohmann::json panels = nlohmann::json::array();
    for (const DashboardPanelResult& result : read_dashboard_panels(db)) {
        const DashboardPanel& panel = result.panel;
        for (const DashboardFigure& figure : result.content.figures)
            figures.push_back({{"label", figure.label}, {"value", figure.value}});
        if (!panel.link_path.empty())
            links.push_back({{"label", panel.link_label}, {"path", panel.link_path}});
        nlohmann::json rows = nlohmann::json::array();
        for (const DashboardPanelRow& row : result.content.rows)
            rows.push_back({{"title", row.title},
                            {"path", row.path},
                            {"status", row.status},
                            {"detail", row.detail}});
        // Elements of a braced list are evaluated in order, so has_rows is taken before rows is
        // moved into the same entry.
        panels.push_back({{"name", panel.name},
                          {"title", panel.title},
                          {"empty_text", panel.empty_text},
                          {"failed", result.failed},
                          {"has_rows", !rows.empty()},
                          {"rows", std::move(rows)}});
    }
    view["panel_figures"] = std::move(figures);
    view["panel_links"] = std::move(links);
    view["panels"] = std::move(panels);
}

// The tab name becomes a key set to true, which is how the page's template can tell which seller
// page it is rendering.
nlohmann::json common_view(const char* title, const char* tab, const std::string& collection_name) {
    return {{"page_title", title},
            {tab, true},
            {"page_styles", nlohmann::json::array({"/static/seller.css"})},
            {"active_collection", collection_name}};
}

}  // namespace

nlohmann::json seller_dashboard_view(SQLite::Database& db, const std::string& collection_name) {
    // One read of the show rows feeds every list and count below. The selections hold pointers
    // into it.
    const std::vector<ShowRow> rows = get_show_rows(db);
    nlohmann::json view = common_view("Seller Dashboard", "is_dashboard_view", collection_name);
    const auto active = select(rows, active_row);
    const auto completed = select(rows, completed_row);
    view["shows"] = row_views(select(rows, any_row));
    view["active_shows"] = row_views(active);
    view["completed_shows"] = row_views(completed);
    view["has_shows"] = !rows.empty();
    view["has_active_shows"] = !active.empty();
    view["show_count"] = rows.size();
    view["active_count"] = active.size();
    view["completed_count"] = completed.size();
    add_dashboard_panels(view, db);
    view["analytics"] = show_analytics_summary_view(get_show_analytics_summary(rows));
    BottomBagSummary bottom = bottom_bag_summary(get_bottom_bags(db));
    view["bottom_summary"] = {
        {"count", bottom.count}, {"quantity", bottom.quantity}, {"value", bottom.value}};
    // Both kStatusListed and the literal "Listed" are counted as listed.
    view["listed_quantity"] = inventory_units(db, {kStatusListed, "Listed"});
    // Rows with kStatusShow are counted as reserved.
    view["reserved_quantity"] = inventory_units(db, {kStatusShow});
    nlohmann::json templates = nlohmann::json::array();
    for (const ShowTemplate& t : get_show_templates(db))
        templates.push_back({{"template_id", t.template_id},
                             {"template_name", t.template_name},
                             {"is_default", t.is_default}});
    view["has_templates"] = !templates.empty();
    view["show_templates"] = std::move(templates);
    view["today"] = today_string();
    return view;
}

nlohmann::json show_tracking_view(SQLite::Database& db, const std::string& collection_name) {
    const std::vector<ShowRow> rows = get_show_rows(db);
    nlohmann::json view = common_view("Show Tracking", "is_tracking_view", collection_name);
    const auto active = select(rows, active_row);
    const auto completed = select(rows, completed_row);
    const auto cancelled = select(rows, cancelled_row);
    // The active value sums raw estimates. Gross and profit count completed shows only.
    double active_value = 0, gross = 0, profit = 0;
    for (const ShowRow* row : active) active_value += row->estimated_value_raw;
    for (const ShowRow* row : completed) {
        gross += parse_money(row->show.gross_sales);
        // Each completed show's profit is added only when it has sales, and it is added as read
        // back from its formatted money text.
        profit += parse_money(row->has_sales ? format_money(row->profit_raw) : "");
    }
    view["shows"] = row_views(select(rows, any_row));
    view["has_shows"] = !rows.empty();
    view["active_shows"] = row_views(active);
    view["completed_shows"] = row_views(completed);
    view["cancelled_shows"] = row_views(cancelled);
    view["show_count"] = rows.size();
    view["active_count"] = active.size();
    view["completed_count"] = completed.size();
    view["cancelled_count"] = cancelled.size();
    view["active_inventory_value"] = format_money(active_value);
    view["completed_gross"] = format_money(gross);
    view["completed_profit"] = format_money(profit);
    return view;
}

nlohmann::json show_analytics_view(SQLite::Database& db, const std::string& collection_name) {
    const std::vector<ShowRow> rows = get_show_rows(db);
    nlohmann::json view = common_view("Show Analytics", "is_analytics_view", collection_name);
    const auto completed = select(rows, completed_row);
    // The lambda takes a pointer to a ShowRow member and sorts a copy of the completed list by it,
    // highest first. It keeps at most five rows. stable_sort leaves ties in the order of rows.
    auto top = [&](double ShowRow::*value) {
        std::vector<const ShowRow*> sorted = completed;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const ShowRow* a, const ShowRow* b) { return a->*value > b->*value; });
        if (sorted.size() > 5) sorted.resize(5);
        return row_views(sorted, true);
    };
    view["show_rows"] = row_views(select(rows, any_row), true);
    view["has_shows"] = !rows.empty();
    view["completed_rows"] = row_views(completed, true);
    view["active_rows"] = row_views(select(rows, active_row), true);
    view["profitable_rows"] = top(&ShowRow::profit_raw);
    view["gross_rows"] = top(&ShowRow::gross_raw);
    view["has_completed"] = !completed.empty();
    view["analytics"] = show_analytics_summary_view(get_show_analytics_summary(rows));

    // The charts: the newest shows with sales, and the newest shows with spots, oldest first.
    nlohmann::json sales = {{"labels", nlohmann::json::array()},
                            {"gross", nlohmann::json::array()},
                            {"net", nlohmann::json::array()},
                            {"profit", nlohmann::json::array()}};
    nlohmann::json rates = {{"labels", nlohmann::json::array()},
                            {"hit", nlohmann::json::array()},
                            {"grail", nlohmann::json::array()}};
    std::vector<const ShowRow*> with_sales, with_spots;
    for (const ShowRow& row : rows) {
        // Qualifying rows are taken from the start of rows until kChartShows are collected. The
        // reverse loops below then draw them in the opposite order to rows.
        if (row.has_sales && with_sales.size() < kChartShows) with_sales.push_back(&row);
        if (row.collection_spots + row.bottom_spots > 0 && with_spots.size() < kChartShows)
            with_spots.push_back(&row);
    }
    auto label = [](const ShowRow& row) {
        return row.show.show_date.empty() ? row.show.show_name
                                          : row.show.show_name + " · " + row.show.show_date;
    };
    // The lambda rounds to cents: 7.126 becomes round(712.6) / 100 = 7.13.
    auto cents = [](double value) { return std::round(value * 100) / 100; };
    for (auto it = with_sales.rbegin(); it != with_sales.rend(); ++it) {
        sales["labels"].push_back(label(**it));
        sales["gross"].push_back(cents((*it)->gross_raw));
        sales["net"].push_back(cents((*it)->net_raw));
        sales["profit"].push_back(cents((*it)->profit_raw));
    }
    for (auto it = with_spots.rbegin(); it != with_spots.rend(); ++it) {
        // The filter above guarantees total is above 0, so neither division is by zero.
        const double total = static_cast<double>((*it)->collection_spots + (*it)->bottom_spots);
        rates["labels"].push_back(label(**it));
        // Each rate is a percentage to one decimal. With 3 collection spots and 1 bottom spot, hit
        // is round(3 / 4 × 1000) / 10 = 75, and 1 grail spot gives 25.
        rates["hit"].push_back(std::round((*it)->collection_spots / total * 1000) / 10);
        rates["grail"].push_back(std::round((*it)->grail_spots / total * 1000) / 10);
    }
    view["has_sales_chart"] = !with_sales.empty();
    view["has_rates_chart"] = !with_spots.empty();
    // Both chart series go to the page as one JSON text under chart_json.
    view["chart_json"] = web::script_json({{"sales", sales}, {"rates", rates}});
    return view;
}

nlohmann::json show_archive_view(SQLite::Database& db, const std::string& collection_name) {
    const std::vector<ShowRow> rows = get_show_rows(db);
    nlohmann::json view = common_view("Show Archive", "is_archive_view", collection_name);
    const auto completed = select(rows, completed_row);
    const auto cancelled = select(rows, cancelled_row);
    // Completed and cancelled shows make up the archive together.
    std::vector<const ShowRow*> archived;
    for (const ShowRow& row : rows)
        if (completed_row(row) || cancelled_row(row)) archived.push_back(&row);
    std::stable_sort(archived.begin(), archived.end(), [](const ShowRow* a, const ShowRow* b) {
        // Dates are compared as text, higher first. Shows with equal dates put the higher show_id
        // first.
        if (a->show.show_date != b->show.show_date) return a->show.show_date > b->show.show_date;
        return a->show.show_id > b->show.show_id;
    });
    std::vector<ShowRow> archived_rows;
    // The rows are copied because archived_show_totals takes ShowRow values, not pointers.
    for (const ShowRow* row : archived) archived_rows.push_back(*row);
    ArchiveTotals totals = archived_show_totals(archived_rows);
    view["archived"] = row_views(archived);
    view["has_archived"] = !archived.empty();
    view["archived_count"] = archived.size();
    view["completed"] = row_views(completed);
    view["cancelled"] = row_views(cancelled);
    view["completed_count"] = completed.size();
    view["cancelled_count"] = cancelled.size();
    view["totals"] = {{"total_spots", totals.total_spots},
                      {"gross", format_money(totals.gross)},
                      {"profit", format_money(totals.profit)}};
    return view;
}

nlohmann::json seller_activity_view(const Collection& collection) {
    nlohmann::json view =
        common_view("Activity & Restore Points", "is_activity_view", collection.name);
    // At most 150 activity entries and 100 restore points are read.
    const std::vector<ActivityEntry> entries = get_activity_log(collection, 150);
    const std::vector<RestorePoint> points = get_restore_points(collection, 100);
    long long linked = 0, with_show = 0;
    nlohmann::json activities = nlohmann::json::array();
    for (const ActivityEntry& entry : entries) {
        if (entry.restore_id) ++linked;
        if (entry.related_show_id) ++with_show;
        // Missing ids become JSON null rather than 0, so the page can tell an entry with no link
        // from one that has a link.
        nlohmann::json item = {
            {"activity_id", entry.activity_id},
            {"action_type", entry.action_type},
            {"details", entry.details},
            {"related_bag_id", entry.related_bag_id},
            {"created_at", entry.created_at},
            {"restore_label", entry.restore_label},
            {"backup_filename", entry.backup_filename},
            {"show_name", entry.show_name},
            {"restore_id",
             entry.restore_id ? nlohmann::json(*entry.restore_id) : nlohmann::json(nullptr)},
            {"related_show_id", entry.related_show_id ? nlohmann::json(*entry.related_show_id)
                                                      : nlohmann::json(nullptr)}};
        // A show link is added only when the entry names a show and that show's name was found.
        if (entry.related_show_id && !entry.show_name.empty())
            item["show_path"] = "/seller-tools/shows/" + std::to_string(*entry.related_show_id);
        activities.push_back(std::move(item));
    }
    nlohmann::json restore_points = nlohmann::json::array();
    const fs::path folder = restore_points_folder();
    for (const RestorePoint& point : points) {
        std::error_code error;
        // Only a file name with no "/" is looked up under the restore point folder. Any other
        // name, or one resolve_under_root rejects, shows as absent.
        const bool plain = point.backup_filename.find('/') == std::string::npos;
        auto file = plain ? base::resolve_under_root(folder, point.backup_filename) : std::nullopt;
        // The error_code overload turns a failing filesystem check into false instead of an
        // exception.
        const bool present = file && fs::is_regular_file(*file, error);
        restore_points.push_back({{"restore_id", point.restore_id},
                                  {"label", point.label},
                                  {"backup_filename", point.backup_filename},
                                  {"action_type", point.action_type},
                                  {"details", point.details},
                                  {"related_bag_id", point.related_bag_id},
                                  {"created_at", point.created_at},
                                  {"file_present", present},
                                  {"restore_path", "/seller-tools/activity/restore/" +
                                                       std::to_string(point.restore_id)}});
    }
    view["activity_count"] = activities.size();
    view["restore_count"] = restore_points.size();
    view["linked_activity_count"] = linked;
    view["show_activity_count"] = with_show;
    // The latest entries are the first items of each list, in the order get_activity_log and
    // get_restore_points return them, and null when a list is empty.
    view["latest_activity"] = activities.empty() ? nlohmann::json(nullptr) : activities.front();
    view["latest_restore"] =
        restore_points.empty() ? nlohmann::json(nullptr) : restore_points.front();
    view["has_activities"] = !activities.empty();
    view["has_restore_points"] = !restore_points.empty();
    view["activities"] = std::move(activities);
    view["restore_points"] = std::move(restore_points);
    return view;
}

namespace {

// Flash flags of the activity page (ground/flash.h), and the values each one reads.
constexpr const char* kPointCreated = "restore-point-created";  // id, label, file
// The value names after each flag must match the keys that create_restore_point_route and
// restore_route pass to flash::location.
constexpr const char* kPointRestored = "restore-point-used";    // id, label, undo

// Each sentence is built from the values carried in the redirect, so the page can say what
// happened without holding any state between requests.
void register_activity_sentences() {
    flash::register_sentence(kPointCreated, [](const flash::ValueReader& value) {
        return flash::Sentence{"Created restore point #" + value("id") + ": " + value("label") +
                               " (" + value("file") + ")."};
    });
    flash::register_sentence(kPointRestored, [](const flash::ValueReader& value) {
        return flash::Sentence{"Restored the collection to restore point #" + value("id") + ": " +
                               value("label") + ". Restore point #" + value("undo") +
                               " saved the state just before: restore it below to undo this."};
    });
}

// Back to the activity page, saying why nothing was done.
void redirect_with_failure(web::Response& response, std::string sentence) {
    // The sentence travels as an error note on the activity page's address.
    web::redirect(response,
                  flash::location_with_note(kActivityPage, {std::move(sentence), "error"}));
}

// Every failure of a restore leaves the collection as it was; the page says so whatever the
// cause, without reading the cause's words.
void refuse_restore(web::Response& response, const std::string& cause) {
    // The fixed opening is shown whatever the cause, and the cause text is appended after it.
    redirect_with_failure(response,
                          "Nothing was restored and your collection was left as it was: " + cause);
}

// The builder is a template argument, so one handler shape serves four pages. Each request opens
// its own connection, which closes when the handler returns.
template <nlohmann::json (*Build)(SQLite::Database&, const std::string&)>
web::Handler page(const char* template_name) {
    return [template_name](const web::Request&, web::Response& response) {
        Collection collection = ready_collection();
        SQLite::Database db = open_collection(collection);
        nlohmann::json view = Build(db, collection.name);
        web::render_page(response, template_name, std::move(view));
    };
}

void create_restore_point_route(const web::Request& request, web::Response& response) {
    Collection collection = ready_collection();
    // A blank label falls back to kManualRestorePoint, which is also passed as the action type.
    std::string label = base::trim(web::field_or(request, "label"));
    if (label.empty()) label = kManualRestorePoint;
    const std::string details = base::trim(web::field_or(request, "details"));
    RestorePointResult point =
        create_restore_point(collection, label, kManualRestorePoint, details);
    // The failure is logged, and its error text is shown on the activity page.
    if (!point.ok) {
        log_failure("create restore point", point.error);
        return redirect_with_failure(response, point.error);
    }
    web::redirect(response, flash::location(kActivityPage, kPointCreated,
                                            {{"id", std::to_string(point.restore_id)},
                                             {"label", label},
                                             {"file", point.backup_filename}}));
}

// The page says what happened either way: a restore that did nothing must never look like one
// that worked.
void restore_route(const web::Request& request, web::Response& response) {
    Collection collection = ready_collection();
    // A path part that does not parse as a whole number is refused before the collection is
    // opened.
    auto restore_id = base::parse_whole_number(web::path_part(request));
    if (!restore_id) return refuse_restore(response, "Restore point not found.");
    std::string label;
    {
        SQLite::Database db = open_collection(collection);
        SQLite::Statement query(db, "SELECT label FROM restore_points WHERE restore_id = ?");
        query.bind(1, static_cast<int64_t>(*restore_id));
        if (query.executeStep()) label = base::column_text(query, "label");
    }
    RestoreOutcome outcome = restore_from_restore_point(collection, *restore_id);
    // On failure the outcome's message becomes the cause. On success the flag carries the safety
    // restore point's id, so the page can offer an undo.
    if (!outcome.ok) return refuse_restore(response, outcome.message);
    web::redirect(response, flash::location(kActivityPage, kPointRestored,
                                            {{"id", std::to_string(*restore_id)},
                                             {"label", label},
                                             {"undo", std::to_string(outcome.safety_restore_id)}}));
}

}  // namespace

void register_seller_dashboard_routes(web::Router& router) {
    // The flash sentences are registered before any route that can redirect with their flags.
    register_activity_sentences();
    router.get("/seller-tools", web::Access::reading,
               page<seller_dashboard_view>("seller_dashboard.html"));
    router.get("/seller-tools/show-tracking", web::Access::reading,
               page<show_tracking_view>("show_tracking.html"));
    router.get("/seller-tools/show-analytics", web::Access::reading,
               page<show_analytics_view>("show_analytics.html"));
    router.get("/seller-tools/show-archive", web::Access::reading,
               page<show_archive_view>("show_archive.html"));
    router.get(kActivityPage, web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   Collection collection = ready_collection();
                   nlohmann::json view = seller_activity_view(collection);
                   web::render_page(response, "seller_activity.html", std::move(view));
               });
    // Both POST routes redirect to the activity page whether they succeed or fail.
    router.post("/seller-tools/activity/create-restore-point", create_restore_point_route);
    router.post(R"(/seller-tools/activity/restore/(\d+))", restore_route);
}

}  // namespace quorlin
