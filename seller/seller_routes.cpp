/*
 * Registers the seller tools' HTTP handlers and turns each request into one call on the show,
 * bottom bag or template functions. Every handler opens the ready collection's database itself,
 * reads trimmed form fields, and answers with a rendered page, a 404 text, or a redirect that
 * carries a flash flag or note. register_seller_routes registers the flash sentences before any
 * route, so every flag a redirect sets has text to show. Before a show is completed, reconciled,
 * or deleted while not completed, a restore point is made, and a failed point stops the move. The
 * show item routes share item_route, and most template routes share template_route.
 */
#include "seller/seller_routes.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "ground/log.h"
#include "seller/bottom_bags.h"
#include "seller/seller_dashboard.h"
#include "seller/seller_pages.h"
#include "seller/show_moves.h"
#include "seller/show_templates.h"
#include "seller/shows.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// This is where new_show sends the seller back when no show is made. The two paths below are the
// redirect targets of the bottom bag and template routes, and kTemplatesPage is also the GET route
// of the templates page.
constexpr const char* kSellerTools = "/seller-tools";
constexpr const char* kBottomBagsPage = "/seller-tools/bottom-bags";
constexpr const char* kTemplatesPage = "/seller-tools/templates";

// A number from the path; the patterns only let digits through, but a very long run of them
// names nothing.
std::optional<long long> path_number(const web::Request& request, size_t index = 1) {
    // The index picks a capture group of the route pattern: 1 is the first (\d+), and 2 is the
    // second, as the bottom item routes use it.
    return base::parse_whole_number(web::path_part(request, index));
}

// A plain text answer, not a page; every handler uses it when the show id does not parse or the
// show cannot be found.
void show_not_found(web::Response& response) {
    web::send_text(response, 404, "Show not found.");
}

void template_not_found(web::Response& response) {
    web::send_text(response, 404, "Template not found.");
}

// A missing field comes out the same as a sent one, so this loses whether the field was sent at
// all; trimmed_optional keeps that.
std::string trimmed(const web::Request& request, const std::string& name) {
    return base::trim(web::field_or(request, name));
}

// Gives nullopt when the field was not sent and trimmed text otherwise, so an omitted quantity can
// be told from a blank one.
std::optional<std::string> trimmed_optional(const web::Request& request, const std::string& name) {
    auto value = web::field(request, name);
    if (value) *value = base::trim(*value);
    return value;
}

// The seller tools' flash flags (ground/flash.h), and the values each one reads.
constexpr const char* kShowNameMissing = "show-name-missing";
constexpr const char* kTrackingSaved = "show-tracking-saved";  // status
constexpr const char* kBottomTitleMissing = "bottom-title-missing";
constexpr const char* kBottomAdded = "bottom-added";  // title
constexpr const char* kBottomSaved = "bottom-saved";  // title
constexpr const char* kBottomGone = "bottom-gone";
constexpr const char* kBottomDeleted = "bottom-deleted";
constexpr const char* kTemplateSaved = "template-saved";
constexpr const char* kTemplateCopied = "template-copied";
constexpr const char* kTemplateDefaultSet = "template-default";
constexpr const char* kTemplateDefaultCleared = "template-no-default";
constexpr const char* kTemplateDeleted = "template-deleted";

// Maps each flag to the sentence and tone a page shows when a redirect carries that flag. It must
// run before any handler redirects with one of these flags.
void register_seller_sentences() {
    // fixed is for sentences that read no values; its tone defaults to "success". The lambda keeps
    // the text and tone pointers, which stay valid because they point at string literals.
    auto fixed = [](const char* flag, const char* text, const char* tone = "success") {
        flash::register_sentence(flag, [text, tone](const flash::ValueReader&) {
            return flash::Sentence{text, tone};
        });
    };
    fixed(kShowNameMissing, "Please give the show a name. No show was created.", "error");
    // Reads the "status" value that update_tracking puts into its redirect.
    flash::register_sentence(kTrackingSaved, [](const flash::ValueReader& value) {
        return flash::Sentence{"Saved the show's tracking: " + value("status") + "."};
    });
    fixed(kBottomTitleMissing, "Please give the bottom bag a title. Nothing was added.", "error");
    flash::register_sentence(kBottomAdded, [](const flash::ValueReader& value) {
        return flash::Sentence{"Added the bottom bag " + value("title") + "."};
    });
    flash::register_sentence(kBottomSaved, [](const flash::ValueReader& value) {
        return flash::Sentence{"Saved the bottom bag " + value("title") + "."};
    });
    fixed(kBottomGone, "That bottom bag no longer exists; nothing was saved.", "error");
    fixed(kBottomDeleted, "Deleted the bottom bag.");
    fixed(kTemplateSaved, "Template saved.");
    fixed(kTemplateCopied, "Template copied.");
    fixed(kTemplateDefaultSet, "Default template set.");
    fixed(kTemplateDefaultCleared, "No template is the default now.");
    fixed(kTemplateDeleted, "Template deleted.");
}

// Back to a page with the sentence a show move composed, at `fragment` of the page when given.
void redirect_with_outcome(web::Response& response, const std::string& path,
                           const MoveOutcome& outcome, const std::string& fragment = "") {
    // The fragment goes after whatever location_with_note adds, because a URL fragment must come
    // last.
    const std::string at = fragment.empty() ? "" : "#" + fragment;
    // An empty message means the move had nothing to report, so the redirect carries no note.
    if (outcome.message.empty()) return web::redirect(response, path + at);
    web::redirect(response, flash::location_with_note(path, {outcome.message}) + at);
}

// The seller style sheet, which every seller page loads.
void add_page_styles(nlohmann::json& view) {
    // Replaces any page_styles the view builder set rather than appending to them.
    view["page_styles"] = nlohmann::json::array({"/static/seller.css"});
}

// A restore point before units move. When it cannot be made the move does not happen; the
// answer says why.
bool restore_point_first(const Collection& collection, web::Response& response, long long show_id,
                         const std::string& label, const std::string& action,
                         const std::string& details) {
    // The point is tied to show_id. When it fails, this has already logged the error and written a
    // redirect with an error note, so a caller that gets false must return without answering
    // again.
    RestorePointResult point = create_restore_point(collection, label, action, details, show_id);
    if (point.ok) return true;
    log_failure(action, point.error);
    web::redirect(
        response,
        flash::location_with_note(
            show_path(show_id),
            {"Nothing was moved: the restore point could not be made. " + point.error, "error"}));
    return false;
}

// Falls back to a made-up name when the show cannot be read, e.g. id 7 gives "Show 7".
std::string show_name_of(SQLite::Database& db, long long show_id) {
    auto show = get_show(db, show_id);
    return show ? show->show_name : "Show " + std::to_string(show_id);
}

// ---- Pages ----

void show_builder_page(const web::Request& request, web::Response& response) {
    // An id that does not parse and a show that is not stored both give 404. The collection is
    // opened before that check.
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    auto show = show_id ? get_show(db, *show_id) : std::nullopt;
    if (!show) return show_not_found(response);
    nlohmann::json view = show_builder_view(db, *show, collection.name);
    // The offered bags go to the page as a separate JSON data block named "available-bags"; the
    // view itself holds only their count.
    std::vector<Bag> offered = get_available_bags_for_show(db, show->show_id);
    view["available_bag_count"] = offered.size();
    add_page_styles(view);
    web::render_page_with_data(response, "show_builder.html", view, "available-bags",
                               available_bags_for_script(offered));
}

// Two GET paths lead here (see register_seller_routes).
void bottom_bags_page(const web::Request&, web::Response& response) {
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    nlohmann::json view = bottom_bags_view(db, collection.name);
    add_page_styles(view);
    web::render_page(response, "bottom_bags.html", std::move(view));
}

void templates_page(const web::Request&, web::Response& response) {
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    nlohmann::json view = show_templates_view(db, collection.name);
    add_page_styles(view);
    web::render_page(response, "show_templates.html", std::move(view));
}

// ---- Shows ----

void new_show(const web::Request& request, web::Response& response) {
    // The template id is passed as text, just as the form sent it.
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    NewShow form{trimmed(request, "show_name"), trimmed(request, "show_date"),
                 trimmed(request, "platform"), trimmed(request, "notes"),
                 trimmed(request, "template_id")};
    auto show_id = create_show(db, form);
    // Whenever create_show returns no id, the seller gets the name-missing sentence on the seller
    // tools page.
    if (!show_id) return web::redirect(response, flash::location(kSellerTools, kShowNameMissing));
    web::redirect(response, show_path(*show_id));
}

// The tracking is saved first. Only when the saved status counts as completed are a restore point
// and a reconcile run. A failed restore point stops the reconcile, but the tracking already saved
// stays saved.
void update_tracking(const web::Request& request, web::Response& response) {
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    TrackingForm form{trimmed(request, "show_status"), trimmed(request, "gross_sales"),
                      trimmed(request, "platform_fees"), trimmed(request, "shipping_cost")};
    // A bad id and a failed save both answer "Show not found".
    if (!show_id || !save_show_tracking(db, *show_id, form)) return show_not_found(response);
    auto show = get_show(db, *show_id);
    // The name is left empty when the show cannot be read back after the save.
    const std::string name = show ? show->show_name : "";
    if (show && is_completed_status(show->show_status)) {
        if (!restore_point_first(
                collection, response, *show_id, "Before completing show " + name,
                "Before Show Completion",
                "Automatic restore point created before completing and reconciling show "
                "inventory."))
            return;
        MoveOutcome outcome = reconcile_show_inventory(db, *show_id);
        if (!outcome.show_found) return show_not_found(response);
        log_activity(collection, "Show Completed", "Show marked completed: " + name, *show_id);
        return redirect_with_outcome(response, show_path(*show_id), outcome);
    }
    // Falls back to kShowPlanning when the show cannot be read back, so the log line and the flash
    // sentence still name a status.
    const std::string status = show ? show->show_status : kShowPlanning;
    log_activity(collection, "Show Tracking Updated",
                 "Show status updated to " + status + ": " + name, *show_id);
    web::redirect(response,
                  flash::location(show_path(*show_id), kTrackingSaved, {{"status", status}}));
}

// The show is checked before the restore point, so no point is made for a missing show.
// reconcile_show_inventory can still report the show as gone.
void reconcile(const web::Request& request, web::Response& response) {
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!show_id || !get_show(db, *show_id)) return show_not_found(response);
    const std::string name = show_name_of(db, *show_id);
    if (!restore_point_first(collection, response, *show_id, "Before reconciling show " + name,
                             "Before Show Reconcile",
                             "Automatic restore point created before moving show inventory out "
                             "of active stock."))
        return;
    MoveOutcome outcome = reconcile_show_inventory(db, *show_id);
    if (!outcome.show_found) return show_not_found(response);
    log_activity(collection, "Show Reconciled", "Inventory reconciled for show: " + name, *show_id);
    redirect_with_outcome(response, show_path(*show_id), outcome);
}

// The requests of a reservation form: each ticked ID with its own quantity field.
std::vector<ReserveRequest> reserve_requests(const web::Request& request, const char* ids_field,
                                             const std::string& quantity_prefix) {
    // The ids field may repeat. For each id, its quantity field is the prefix plus the id, e.g. id
    // "A12" with prefix "qty_" reads "qty_A12". Blank ids are skipped, a quantity field that was
    // not sent passes nullopt, and a repeated id gives a repeated request.
    std::vector<ReserveRequest> requests;
    for (const std::string& raw : web::field_values(request, ids_field)) {
        std::string id = base::trim(raw);
        if (id.empty()) continue;
        requests.push_back({id, web::field(request, quantity_prefix + id)});
    }
    return requests;
}

// The activity is logged whenever the show exists, whatever the outcome's message reports.
void add_items(const web::Request& request, web::Response& response) {
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!show_id) return show_not_found(response);
    MoveOutcome outcome =
        reserve_collection_bags(db, *show_id, reserve_requests(request, "bag_ids", "qty_"));
    if (!outcome.show_found) return show_not_found(response);
    log_activity(collection, "Show Items Marked",
                 "Marked collection inventory for show #" + std::to_string(*show_id) + ".",
                 *show_id);
    redirect_with_outcome(response, show_path(*show_id), outcome);
}

void add_bottom_items(const web::Request& request, web::Response& response) {
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!show_id) return show_not_found(response);
    MoveOutcome outcome = reserve_bottom_bags(
        db, *show_id, reserve_requests(request, "bottom_bag_ids", "bottom_qty_"));
    if (!outcome.show_found) return show_not_found(response);
    log_activity(collection, "Bottom Bags Added To Show",
                 "Added bottom bag inventory to show #" + std::to_string(*show_id) + ".", *show_id);
    redirect_with_outcome(response, show_path(*show_id), outcome);
}

// Only the quantity keeps whether it was sent. The prices and notes are plain trimmed text.
ItemChange item_change(const web::Request& request) {
    return {trimmed_optional(request, "quantity"), trimmed(request, "starting_bid"),
            trimmed(request, "buy_it_now_price"), trimmed(request, "show_notes")};
}

// The item routes answer with the show page (at `fragment`, the item saved: the page is long),
// or 404 when the show is gone.
template <typename Move>
void item_route(const web::Request& request, web::Response& response, Move move,
                const std::string& fragment = "") {
    // move gets the open database and the parsed show id. The fragment brings the browser back to
    // the item it just edited.
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!show_id) return show_not_found(response);
    MoveOutcome outcome = move(db, *show_id);
    if (!outcome.show_found) return show_not_found(response);
    redirect_with_outcome(response, show_path(*show_id), outcome, fragment);
}

// A completed show is deleted without a restore point. Any other show gets one first, and only
// then does the answer add the undo sentence at 321. The redirect goes to the show tracking page
// because the show's own page no longer exists.
void delete_show_route(const web::Request& request, web::Response& response) {
    auto show_id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    auto show = show_id ? get_show(db, *show_id) : std::nullopt;
    if (!show) return show_not_found(response);
    if (!is_completed_status(show->show_status) &&
        !restore_point_first(collection, response, *show_id,
                             "Before deleting unused show " + show->show_name, "Before Show Delete",
                             "Automatic restore point created before deleting an unused/cancelled "
                             "show and returning reserved inventory."))
        return;
    MoveOutcome outcome = delete_show(db, *show_id);
    if (!outcome.show_found) return show_not_found(response);
    log_activity(collection, "Show Deleted", "Deleted unused show: " + show->show_name, *show_id);
    if (!is_completed_status(show->show_status))
        outcome.message +=
            " Restore point saved: you can undo this from Restore Points on the Activity page.";
    redirect_with_outcome(response, "/seller-tools/show-tracking", outcome);
}

// ---- Bottom bags ----

BottomBagForm bottom_bag_form(const web::Request& request) {
    // An aggregate initialiser, so the field order must follow BottomBagForm's members. Only the
    // quantity is optional.
    return {trimmed(request, "title"),
            trimmed(request, "brand"),
            trimmed(request, "condition"),
            trimmed_optional(request, "quantity"),
            trimmed(request, "estimated_value"),
            trimmed(request, "storage_location"),
            trimmed(request, "notes")};
}

void add_bottom_bag_route(const web::Request& request, web::Response& response) {
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    BottomBagForm form = bottom_bag_form(request);
    // A failed add is always reported as a missing title.
    if (!add_bottom_bag(db, form))
        return web::redirect(response, flash::location(kBottomBagsPage, kBottomTitleMissing));
    web::redirect(response,
                  flash::location(kBottomBagsPage, kBottomAdded, {{"title", form.title}}));
}

void update_bottom_bag_route(const web::Request& request, web::Response& response) {
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    BottomBagForm form = bottom_bag_form(request);
    // saved is false when the id does not parse or update_bottom_bag fails, and both cases get the
    // "no longer exists" sentence.
    const bool saved = id && update_bottom_bag(db, *id, form);
    web::redirect(response,
                  saved ? flash::location(kBottomBagsPage, kBottomSaved, {{"title", form.title}})
                        : flash::location(kBottomBagsPage, kBottomGone));
}

void delete_bottom_bag_route(const web::Request& request, web::Response& response) {
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    // The deleted sentence is shown even when the id does not parse.
    if (id) delete_bottom_bag(db, *id);
    web::redirect(response, flash::location(kBottomBagsPage, kBottomDeleted));
}

// ---- Templates ----

TemplateForm template_form(const web::Request& request) {
    // An aggregate initialiser, so the order of these fields must follow TemplateForm's members.
    return {trimmed(request, "template_name"),
            trimmed(request, "description"),
            trimmed(request, "target_spots"),
            trimmed(request, "target_bottom"),
            trimmed(request, "target_hits"),
            trimmed(request, "target_revenue"),
            trimmed(request, "target_floor_price"),
            trimmed(request, "target_ceiling_price"),
            trimmed(request, "notes")};
}

// Template routes that need the template answer 404 when it is missing.
template <typename Change>
void template_route(const web::Request& request, web::Response& response, Change change) {
    // change sets flag through the reference and returns whether it found the template. flag is
    // only read after change returned true, so it has been set by then.
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    const char* flag = nullptr;
    if (!id || !change(db, *id, flag)) return template_not_found(response);
    web::redirect(response, flash::location(kTemplatesPage, flag));
}

void register_template_routes(web::Router& router) {
    // Creating a template needs no id, so this route does not go through template_route.
    router.post("/seller-tools/templates/new",
                [](const web::Request& request, web::Response& response) {
                    Collection collection = ready_collection();
                    SQLite::Database db = open_collection(collection);
                    TemplateForm form = template_form(request);
                    create_show_template(db, form);
                    web::redirect(response, flash::location(kTemplatesPage, kTemplateSaved));
                });
    router.post(
        "/seller-tools/templates/clear-default", [](const web::Request&, web::Response& response) {
            Collection collection = ready_collection();
            SQLite::Database db = open_collection(collection);
            clear_default_show_template(db);
            web::redirect(response, flash::location(kTemplatesPage, kTemplateDefaultCleared));
        });
    router.post(R"(/seller-tools/templates/(\d+)/update)",
                [](const web::Request& request, web::Response& response) {
                    template_route(request, response,
                                   [&](SQLite::Database& db, long long id, const char*& flag) {
                                       flag = kTemplateSaved;
                                       return update_show_template(db, id, template_form(request));
                                   });
                });
    router.post(R"(/seller-tools/templates/(\d+)/duplicate)",
                [](const web::Request& request, web::Response& response) {
                    template_route(request, response,
                                   [](SQLite::Database& db, long long id, const char*& flag) {
                                       flag = kTemplateCopied;
                                       // Only whether an id came back is checked; the copy's id is
                                       // not used.
                                       return duplicate_show_template(db, id).has_value();
                                   });
                });
    router.post(R"(/seller-tools/templates/(\d+)/set-default)",
                [](const web::Request& request, web::Response& response) {
                    template_route(request, response,
                                   [](SQLite::Database& db, long long id, const char*& flag) {
                                       flag = kTemplateDefaultSet;
                                       return set_default_show_template(db, id);
                                   });
                });
    router.post(R"(/seller-tools/templates/(\d+)/delete)",
                [](const web::Request& request, web::Response& response) {
                    auto id = path_number(request);
                    Collection collection = ready_collection();
                    SQLite::Database db = open_collection(collection);
                    // Like the bottom bag delete, this redirects with the deleted sentence even
                    // when the id does not parse.
                    if (id) delete_show_template(db, *id);
                    web::redirect(response, flash::location(kTemplatesPage, kTemplateDeleted));
                });
    router.post(R"(/seller-tools/templates/(\d+)/create-show)", [](const web::Request& request,
                                                                   web::Response& response) {
        auto id = path_number(request);
        Collection collection = ready_collection();
        SQLite::Database db = open_collection(collection);
        // The trimmed show name is passed as sent, even when empty. A missing template and a
        // failed creation both answer "Template not found".
        auto show_id =
            id ? create_show_from_template(db, *id, trimmed(request, "show_name")) : std::nullopt;
        if (!show_id) return template_not_found(response);
        web::redirect(response, show_path(*show_id));
    });
}

}  // namespace

// The sentences are registered first, before any route can redirect with a flag. The GET pages are
// given Access::reading; the POST routes use the router's default access.
void register_seller_routes(web::Router& router) {
    register_seller_sentences();
    register_seller_dashboard_routes(router);
    router.post("/seller-tools/shows/new", new_show);
    router.get(R"(/seller-tools/shows/(\d+))", web::Access::reading, show_builder_page);
    router.post(R"(/seller-tools/shows/(\d+)/update-tracking)", update_tracking);
    router.post(R"(/seller-tools/shows/(\d+)/reconcile-inventory)", reconcile);
    router.post(R"(/seller-tools/shows/(\d+)/add-items)", add_items);
    router.post(R"(/seller-tools/shows/(\d+)/add-bottom-items)", add_bottom_items);
    // Bag ids here are any text without a slash, which is why the fragment url-encodes them.
    // Bottom items use numeric ids instead.
    router.post(R"(/seller-tools/shows/(\d+)/update-item/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    // Capture group 2 is the bag id, read whole as text rather than parsed.
                    const std::string bag_id = web::path_part(request, 2);
                    const ItemChange change = item_change(request);
                    item_route(
                        request, response,
                        [&](SQLite::Database& db, long long show_id) {
                            return update_show_item(db, show_id, bag_id, change);
                        },
                        "item-" + base::url_encode(bag_id));
                });
    router.post(R"(/seller-tools/shows/(\d+)/remove-item/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    const std::string bag_id = web::path_part(request, 2);
                    item_route(request, response, [&](SQLite::Database& db, long long show_id) {
                        return remove_show_item(db, show_id, bag_id);
                    });
                });
    router.post(R"(/seller-tools/shows/(\d+)/update-bottom-item/(\d+))",
                [](const web::Request& request, web::Response& response) {
                    // The pattern lets only digits through, but a run too long to parse gives
                    // nullopt. value_or(0) then passes 0 on, and the fragment becomes
                    // "bottom-item-0".
                    auto bottom_id = path_number(request, 2);
                    const ItemChange change = item_change(request);
                    item_route(
                        request, response,
                        [&](SQLite::Database& db, long long show_id) {
                            return update_show_bottom_item(db, show_id, bottom_id.value_or(0),
                                                           change);
                        },
                        "bottom-item-" + std::to_string(bottom_id.value_or(0)));
                });
    router.post(R"(/seller-tools/shows/(\d+)/remove-bottom-item/(\d+))",
                [](const web::Request& request, web::Response& response) {
                    auto bottom_id = path_number(request, 2);
                    item_route(request, response, [&](SQLite::Database& db, long long show_id) {
                        return remove_show_bottom_item(db, show_id, bottom_id.value_or(0));
                    });
                });
    router.post(R"(/seller-tools/shows/(\d+)/delete)", delete_show_route);
    register_show_export_routes(router);

    // The same page answers on both paths.
    for (const char* path : {"/seller-tools/bottom-bags", "/bottom-bags"})
        router.get(path, web::Access::reading, bottom_bags_page);
    router.post("/seller-tools/bottom-bags/add", add_bottom_bag_route);
    router.post(R"(/seller-tools/bottom-bags/(\d+)/update)", update_bottom_bag_route);
    router.post(R"(/seller-tools/bottom-bags/(\d+)/delete)", delete_bottom_bag_route);

    router.get(kTemplatesPage, web::Access::reading, templates_page);
    register_template_routes(router);
}

}  // namespace quorlin
