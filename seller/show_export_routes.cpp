// The show exports: each download writes its file into output/seller_exports (where it stays)
// and sends it as an attachment; the pull checklist page lists the same units to tick off.

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/text.h"
#include "base/time_stamps.h"
#include "base/user_error.h"
#include "ground/log.h"
#include "seller/seller_pages.h"
#include "seller/seller_routes.h"
#include "seller/show_exports.h"
#include "seller/shows.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"

namespace quorlin {

namespace {

constexpr const char* kNothingToList =
    "This show has no collection or bottom-bag outcomes to export.";

// What every export reads: the show and its items, from one connection to this request's
// collection.
struct ShowContents {
    Collection collection;
    Show show;
    std::vector<ShowItem> items;
    std::vector<ShowBottomItem> bottom_items;
};

std::optional<ShowContents> read_show(const web::Request& request, bool with_items = true) {
    auto show_id = base::parse_whole_number(web::path_part(request));
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    auto show = show_id ? get_show(db, *show_id) : std::nullopt;
    if (!show) return std::nullopt;
    ShowContents contents{collection, *show, {}, {}};
    if (with_items) {
        contents.items = get_show_items(db, show->show_id);
        contents.bottom_items = get_show_bottom_items(db, show->show_id);
    }
    return contents;
}

void show_not_found(web::Response& response) {
    web::send_text(response, 404, "Show not found.");
}

// One unit is one line of these exports; a show whose quantities add up past the cap gets a page
// that says so instead of a file of millions of lines.
void check_unit_cap(const Show& show, const std::vector<ExportItem>& items) {
    if (total_units(items) <= kMaxExportUnits) return;
    throw base::UserError(
        422, "Too many units to export",
        "This show's quantities add up to more than 100,000 units, and one export lists at most "
        "100,000 units, one line each. Lower the quantities on the show page, then export again.",
        {{"Back to the show", show_path(show.show_id)}});
}

// Writes the file, or answers a page saying why nothing was written; then sends it.
bool write_and_send(web::Response& response, const Show& show, const std::string& infix,
                    const std::string& extension, const std::function<void(std::ostream&)>& write) {
    const std::string name =
        export_file_name(show.show_name, infix, base::local_file_stamp(), extension);
    ExportFile file = write_export_file(name, write);
    if (!file.ok()) {
        log_failure("show export", file.error);
        throw base::UserError(500, "Export not written", "Nothing was exported. " + file.error,
                              {{"Back to the show", show_path(show.show_id)}});
    }
    web::send_download(response, file.path, file.path.filename().string());
    return true;
}

void export_show_report(const web::Request& request, web::Response& response) {
    auto contents = read_show(request);
    if (!contents) return show_not_found(response);
    const auto items = export_items(contents->items, contents->bottom_items);
    write_and_send(response, contents->show, "show_export", "csv",
                   [&](std::ostream& out) { write_show_report(out, contents->show, items); });
}

void export_whatnot(const web::Request& request, web::Response& response) {
    auto contents = read_show(request);
    if (!contents) return show_not_found(response);
    const auto items = export_items(contents->items, contents->bottom_items);
    if (items.empty()) return web::send_text(response, 400, kNothingToList);
    const auto rows = build_whatnot_show_rows(items);
    write_and_send(response, contents->show, "whatnot_auction_listings", "csv",
                   [&](std::ostream& out) { write_whatnot_listings(out, rows); });
    log_activity(contents->collection, "Whatnot Auction Listings Export",
                 "Exported " + std::to_string(rows.size()) +
                     " Whatnot auction listing row(s) for " + contents->show.show_name,
                 contents->show.show_id);
}

void export_surprise_set(const web::Request& request, web::Response& response) {
    auto contents = read_show(request);
    if (!contents) return show_not_found(response);
    const auto items = export_items(contents->items, contents->bottom_items);
    if (items.empty()) return web::send_text(response, 400, kNothingToList);
    check_unit_cap(contents->show, items);
    long long lines = 0;
    write_and_send(response, contents->show, "whatnot_surprise_set", "txt",
                   [&](std::ostream& out) { lines = write_surprise_set(out, items); });
    log_activity(contents->collection, "Whatnot Surprise Set Export",
                 "Exported " + std::to_string(lines) +
                     " individual Surprise Set outcome line(s) for " + contents->show.show_name,
                 contents->show.show_id);
}

// The spot list and both pull checklist files: one line per unit.
void export_spots(const web::Request& request, web::Response& response, const char* infix,
                  const char* extension, void (*write)(std::ostream&, const SpotList&)) {
    auto contents = read_show(request);
    if (!contents) return show_not_found(response);
    auto items = export_items(contents->items, contents->bottom_items);
    check_unit_cap(contents->show, items);
    const SpotList spots = build_show_spot_rows(contents->show, std::move(items));
    write_and_send(response, contents->show, infix, extension,
                   [&](std::ostream& out) { write(out, spots); });
}

void pull_checklist_page(const web::Request& request, web::Response& response) {
    auto contents = read_show(request, false);
    if (!contents) return show_not_found(response);
    const Show& show = contents->show;
    nlohmann::json view;
    try {
        SQLite::Database db = open_collection(contents->collection);
        const auto items = get_show_items(db, show.show_id);
        const auto bottom_items = get_show_bottom_items(db, show.show_id);
        check_unit_cap(show, export_items(items, bottom_items));
        view = pull_checklist_view(show, items, bottom_items);
    } catch (const base::UserError&) {
        throw;
    } catch (const std::exception& error) {
        // Older show rows can hold values the checklist cannot read; the page still opens.
        log_failure("Unable to build pull checklist for show_id=" + std::to_string(show.show_id),
                    error.what());
        view = empty_pull_checklist_view(
            show,
            "Quorlin could not read one or more legacy show items. The error has been written to "
            "the application console.");
    }
    view["page_title"] = show.show_name + " Pull Checklist";
    view["page_styles"] = nlohmann::json::array({"/static/seller.css"});
    view["active_collection"] = contents->collection.name;
    // The template draws the few location groups; their units (one per entry, thousands in a big
    // show) go to the page as JSON that static/pull_checklist.js draws.
    nlohmann::json units = nlohmann::json::array();
    for (nlohmann::json& group : view["grouped_locations"]) {
        nlohmann::json rows = nlohmann::json::array();
        for (const nlohmann::json& entry : group["items"])
            rows.push_back({entry["bag_id"], entry["unit_number"], entry["total_units"],
                            entry["title"], entry["item_type"], entry["grail"],
                            entry["estimated_value"], entry["brand"], entry["condition"],
                            entry["show_notes"]});
        units.push_back(std::move(rows));
        group.erase("items");
    }
    web::render_page_with_data(response, "pull_checklist.html", view, "pull-units",
                               web::script_json(units));
}

}  // namespace

void register_show_export_routes(web::Router& router) {
    // Every download writes a file into the data folder, so each is a changing route.
    const std::string show = R"(/seller-tools/shows/(\d+))";
    router.get(show + "/export-csv", web::Access::changing, export_show_report);
    router.get(show + "/export-whatnot", web::Access::changing, export_whatnot);
    for (const char* path : {"/export-surprise-set-txt", "/export-spot-list-txt"})
        router.get(show + path, web::Access::changing, export_surprise_set);
    router.get(show + "/export-spot-list", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   export_spots(request, response, "spot_list", "csv", write_spot_list);
               });
    router.get(show + "/export-pull-checklist", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   export_spots(request, response, "pull_checklist", "csv",
                                write_pull_checklist_csv);
               });
    router.get(show + "/export-pull-checklist-txt", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   export_spots(request, response, "pull_checklist", "txt",
                                write_pull_checklist_text);
               });
    router.get(show + "/pull-checklist", web::Access::reading, pull_checklist_page);
    // The checklist belongs to a show; without one the show list is where to pick it.
    router.get("/seller-tools/pull-checklist", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   web::redirect(response, "/seller-tools/show-tracking");
               });
}

}  // namespace quorlin
