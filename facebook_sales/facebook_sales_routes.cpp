/*
 * Serves the Facebook sales list pages and the form posts that change a list or its items. Each
 * handler opens the ready collection's database and looks up the list by the number in the path,
 * answering 404 when there is none. Actions finish with a redirect whose location carries a flash
 * flag and the few values its sentence needs. Item actions go through item_route, which checks the
 * list before running the route's action and redirects to the location that action returns.
 * register_facebook_sales_routes registers the flash sentences and the dashboard panel before
 * binding each path.
 */
#include "facebook_sales/facebook_sales_routes.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/text.h"
#include "facebook_sales/facebook_banners.h"
#include "facebook_sales/facebook_dashboard_panel.h"
#include "facebook_sales/facebook_moves.h"
#include "facebook_sales/facebook_sales.h"
#include "facebook_sales/facebook_sales_messages.h"
#include "ground/flash.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "seller/dashboard_panels.h"
#include "seller/seller_pages.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"
#include "store/collections.h"
#include "store/restore_points.h"
#include "store/schema.h"

namespace quorlin {

namespace {

namespace ff = facebook_flash;

// Base of every list URL; list_path appends the list id. The route patterns in
// register_facebook_sales_routes spell this prefix out literally, so they must change with it.
constexpr const char* kListsPath = "/seller-tools/facebook-sales";
// The whole banner form: the picture (25 MB at most) and a few short fields.
constexpr size_t kBannerFormBytes = kMaxBannerBytes + web::kMegabyte;

// For example, id 42 gives "/seller-tools/facebook-sales/42".
std::string list_path(long long fb_list_id) {
    return std::string(kListsPath) + "/" + std::to_string(fb_list_id);
}

// Part 1 is the list number in every route here, and part 2 is the bag id in the item routes. A
// part that does not parse as a whole number gives nullopt, which callers treat as a missing list.
std::optional<long long> path_number(const web::Request& request, size_t index = 1) {
    return base::parse_whole_number(web::path_part(request, index));
}

void list_not_found(web::Response& response) {
    web::send_text(response, 404, kFacebookListNotFound);
}

void headline_too_long(web::Response& response) {
    web::send_text(response, 422, kSaleHeadlineTooLong);
}

// Sends the stored price_includes_shipping value as it is, plus a boolean that is true only when
// that value equals 1, so templates can use either form.
nlohmann::json list_fields(const FacebookSalesList& list) {
    return {{"fb_list_id", list.fb_list_id},
            {"list_name", list.list_name},
            {"seller_name", list.seller_name},
            {"group_name", list.group_name},
            {"list_date", list.list_date},
            {"shipping_text", list.shipping_text},
            {"price_includes_shipping", list.price_includes_shipping},
            {"prices_include_shipping", list.price_includes_shipping == 1},
            {"notes", list.notes},
            {"list_status", list.list_status},
            {"banner_image", list.banner_image},
            {"layout_mode", list.layout_mode},
            {"sale_headline", list.sale_headline},
            {"created_at", list.created_at},
            {"updated_at", list.updated_at},
            {"path", list_path(list.fb_list_id)}};
}

// ---- Pages ----

void lists_page(const web::Request&, web::Response& response) {
    // One pass over the rows counts open lists, sums item counts and sums the raw totals. Only the
    // raw sum is formatted, once, into total_value, while each row keeps its own preformatted
    // total_price.
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    nlohmann::json lists = nlohmann::json::array();
    long long open = 0, items = 0;
    double value = 0;
    for (const FacebookSalesRow& row : get_facebook_sales_rows(db)) {
        const bool is_open = is_open_facebook_list(row.list.list_status);
        if (is_open) ++open;
        items += row.item_count;
        value += row.total_price_raw;
        nlohmann::json view = list_fields(row.list);
        view["item_count"] = row.item_count;
        view["total_price_raw"] = row.total_price_raw;
        view["total_price"] = row.total_price;
        view["is_open"] = is_open;
        lists.push_back(std::move(view));
    }
    nlohmann::json view = {{"page_title", "Facebook Sales"},
                           {"is_facebook_view", true},
                           {"page_styles", nlohmann::json::array({"/static/seller.css"})},
                           {"lists", lists},
                           {"has_lists", !lists.empty()},
                           {"list_count", lists.size()},
                           {"today", today_string()},
                           {"active_collection", collection.name},
                           {"open_count", open},
                           {"total_items", items},
                           {"total_value", format_money(value)}};
    web::render_page(response, "facebook_sales.html", std::move(view));
}

// Offers three fixed layouts and marks as selected the one equal to current. If the stored mode
// matches none of them, no option is marked.
nlohmann::json layout_options(const std::string& current) {
    nlohmann::json options = nlohmann::json::array();
    for (auto [value, label] :
         {std::pair{"feed", "Feed (tall pages for phones)"}, std::pair{"compact", "Compact sheet"},
          std::pair{"detailed", "Detailed sheet"}})
        options.push_back({{"value", value}, {"label", label}, {"selected", current == value}});
    return options;
}

// Needs the router so it can ask which picture routes exist before linking to them.
void list_page(const web::Router& router, const web::Request& request, web::Response& response) {
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    // An unparseable id and an unknown id both end in the same 404.
    auto list = id ? get_facebook_sales_list(db, *id) : std::nullopt;
    if (!list) return list_not_found(response);
    const std::string path = list_path(list->fb_list_id);
    std::vector<FacebookSalesItem> items = get_facebook_sales_items(db, list->fb_list_id);
    nlohmann::json item_views = nlohmann::json::array();
    for (const FacebookSalesItem& item : items) {
        // The bag id is URL-encoded so any character in it stays inside one path segment, which
        // the item routes match with ([^/]+).
        const std::string encoded = base::url_encode(item.bag_id);
        const bool sold = is_sold_status_any_case(item.item_status);
        // A photo URL is given only when the file resolves inside the photos folder; otherwise
        // photo_url is an empty string.
        const bool has_photo = is_in_photos_folder(item.feed_image_filename);
        item_views.push_back({{"id", item.id},
                              {"bag_id", item.bag_id},
                              {"source_bag_id", item.source_bag_id},
                              {"bag_name", item.bag_name},
                              {"bag_brand", brand_or_default(item.bag_brand)},
                              {"franchise", item.franchise},
                              {"condition", item.condition},
                              {"estimated_value", item.estimated_value},
                              {"storage_location", item.storage_location},
                              {"status", item.status},
                              {"is_grail", item.is_grail},
                              {"quantity", item.quantity},
                              {"sale_price", item.sale_price},
                              {"shipping_price", item.shipping_price},
                              {"item_notes", item.item_notes},
                              {"item_status", item.item_status},
                              {"is_sold", sold},
                              {"photo_url", has_photo ? photo_url(item.feed_image_filename) : ""},
                              {"update_path", path + "/update-item/" + encoded},
                              {"sold_path", path + "/mark-sold/" + encoded},
                              {"available_path", path + "/mark-available/" + encoded},
                              {"remove_path", path + "/remove-item/" + encoded}});
    }
    // The summary and the feed page count are both worked out from the same items that fill the
    // table.
    FacebookListSummary summary = facebook_list_summary(items);
    const long long pages = facebook_feed_page_count(items.size());
    // The sales pictures are drawn by their own routes; the page points at them only once this
    // build serves them.
    nlohmann::json previews = nlohmann::json::array();
    // Previews are listed only when both picture routes are served. One preview is made per feed
    // page, so three pages give URLs ending ?page=1, ?page=2 and ?page=3. With no items the page
    // count is 0, so there are no previews and has_images is false.
    const bool images =
        router.serves_get(path + "/preview-image") && router.serves_get(path + "/export-image");
    if (images)
        for (long long page = 1; page <= pages; ++page)
            previews.push_back(
                {{"page", page}, {"url", path + "/preview-image?page=" + std::to_string(page)}});
    std::vector<Bag> offered = get_available_bags_for_facebook_list(db, list->fb_list_id);
    // A banner counts only when its file resolves. banner_missing marks a list that names a banner
    // whose file cannot be found.
    const bool has_banner = facebook_banner_file(list->banner_image).has_value();
    nlohmann::json view = {
        {"page_title", list->list_name.empty() ? "Facebook Sales List" : list->list_name},
        {"page_styles", nlohmann::json::array({"/static/seller.css"})},
        {"is_facebook_view", true},
        {"fb", list_fields(*list)},
        {"list_path", path},
        {"items", item_views},
        {"has_items", !item_views.empty()},
        {"summary",
         {{"item_count", summary.item_count},
          {"total_quantity", summary.total_quantity},
          {"sold_quantity", summary.sold_quantity},
          {"available_quantity", summary.available_quantity},
          {"total_price", summary.total_price},
          {"sold_value", summary.sold_value}}},
        {"feed_page_count", pages},
        {"has_images", images && pages > 0},
        {"previews", previews},
        {"export_url", path + "/export-image"},
        {"layout_options", layout_options(list->layout_mode)},
        {"has_banner", has_banner},
        {"banner_missing", !list->banner_image.empty() && !has_banner},
        {"banner_url", path + "/branding-image?v=" + base::url_encode(list->banner_image)},
        {"branding_updated", web::field(request, "branding_updated").has_value()},
        {"available_bag_count", offered.size()},
        {"active_collection", collection.name}};
    // The offered bags are handed to the page's script as a separate data block named
    // "available-bags", alongside the template view.
    web::render_page_with_data(response, "facebook_sales_detail.html", view, "available-bags",
                               available_bags_for_script(offered));
}

// Uses two different 404 texts: one when the list names no banner, another when the named file
// cannot be resolved.
void branding_image(const web::Request& request, web::Response& response) {
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    auto list = id ? get_facebook_sales_list(db, *id) : std::nullopt;
    if (!list || list->banner_image.empty())
        return web::send_text(response, 404, "No custom seller branding.");
    auto file = facebook_banner_file(list->banner_image);
    if (!file) return web::send_text(response, 404, "Seller branding image unavailable.");
    web::send_file(response, *file);
    // no-store makes every request read the current file, so a replaced or removed banner never
    // shows from a cache.
    response.set_header("Cache-Control", "no-store");
    // A banner named by a collection file from someone else runs with no rights at all.
    response.set_header("Content-Security-Policy", "sandbox");
}

// ---- Lists ----

// The headline as posted, checked by the headline rule: nothing posted, a normalised headline,
// or too long.
struct PostedHeadline {
    // Set only when a headline was posted and the normalizer rejected it.
    bool too_long = false;
    // Empty when no headline was posted; otherwise the normalised text.
    std::optional<std::string> value;
};
// No field gives {too_long false, value empty}. A field the normalizer turns into nullopt gives
// too_long true. Any other field gives its normalised text.
PostedHeadline posted_headline(const web::UploadForm& form) {
    PostedHeadline posted;
    auto raw = form.field("sale_headline");
    if (!raw) return posted;
    posted.value = normalize_sale_headline(*raw);
    posted.too_long = !posted.value;
    return posted;
}

// A missing field reads as an empty string.
std::string field_of(const web::UploadForm& form, const char* name) {
    return form.field(name).value_or("");
}

// The headline is checked first, so a headline that is too long answers 422 before any banner file
// is saved or any list is created.
void new_list(const web::Request&, const web::UploadForm& form, web::Response& response) {
    PostedHeadline headline = posted_headline(form);
    if (headline.too_long) return headline_too_long(response);
    Collection collection = ready_collection();
    bool banner_ignored = false;
    std::string banner;
    // An upload is optional. The no_file problem is not reported, but any other problem sets
    // banner_ignored, while the list still takes whatever filename the save returned.
    if (const web::UploadedFile* upload = form.file("banner_image")) {
        SavedBanner saved = save_facebook_banner(upload);
        banner = saved.filename;
        banner_ignored =
            saved.problem != BannerProblem::none && saved.problem != BannerProblem::no_file;
    }
    NewFacebookList fields{field_of(form, "list_name"),
                           field_of(form, "seller_name"),
                           field_of(form, "group_name"),
                           field_of(form, "list_date"),
                           field_of(form, "shipping_text"),
                           field_of(form, "price_includes_shipping"),
                           field_of(form, "notes"),
                           headline.value.value_or(kDefaultSaleHeadline),
                           banner};
    SQLite::Database db = open_collection(collection);
    // The list is read back after creation so the flash shows the name as stored. If the read
    // fails, kDefaultListName is used.
    const long long id = create_facebook_sales_list(db, fields);
    auto list = get_facebook_sales_list(db, id);
    const std::string name = list ? list->list_name : kDefaultListName;
    log_activity(collection, "Facebook Sales List Created", "Created Facebook sales list: " + name);
    // Only one flag is sent, so a rejected banner replaces the "created" sentence with the "banner
    // ignored" one.
    web::redirect(response, banner_ignored
                                ? flash::location(list_path(id), ff::kBannerIgnored)
                                : flash::location(list_path(id), ff::kCreated, {{"name", name}}));
}

// Checks the headline before the list lookup, so a headline that is too long answers 422 even for
// an unknown list.
void update_settings(const web::Request& request, const web::UploadForm& form,
                     web::Response& response) {
    PostedHeadline headline = posted_headline(form);
    if (headline.too_long) return headline_too_long(response);
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!id || !get_facebook_sales_list(db, *id)) return list_not_found(response);
    // Each setting is the posted field or nullopt when absent. The banner starts as nullopt and is
    // set only when an upload is saved under a name.
    FacebookListSettings settings{form.field("seller_name"),
                                  form.field("group_name"),
                                  form.field("list_date"),
                                  form.field("shipping_text"),
                                  form.field("notes"),
                                  form.field("layout_mode"),
                                  headline.value,
                                  std::nullopt};
    bool banner_ignored = false;
    if (const web::UploadedFile* upload = form.file("banner_image")) {
        SavedBanner saved = save_facebook_banner(upload);
        if (!saved.filename.empty()) settings.banner_image = saved.filename;
        banner_ignored =
            saved.problem != BannerProblem::none && saved.problem != BannerProblem::no_file;
    }
    // A false result from the update is answered as a missing list.
    if (!update_facebook_list_settings(db, *id, settings)) return list_not_found(response);
    web::redirect(response, flash::location(list_path(*id), banner_ignored ? ff::kBannerIgnored
                                                                           : ff::kSettingsSaved));
}

// The posted action chooses the change. "remove" clears the banner name, "replace" saves a new
// upload, and any other value answers 400.
void change_branding(const web::Request& request, const web::UploadForm& form,
                     web::Response& response) {
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!id || !get_facebook_sales_list(db, *id)) return list_not_found(response);
    const std::string action = base::trim(field_of(form, "action"));
    // The branding_updated=1 query makes list_page report branding_updated as true on the page it
    // redirects to.
    const std::string back = list_path(*id) + "?branding_updated=1";
    if (action == "remove") {
        set_facebook_list_banner(db, *id, "");
        return web::redirect(response, flash::location(back, ff::kBrandingRemoved));
    }
    // The upload is saved only after the action is known to be "replace", so a removal or an
    // unknown action never writes an image file.
    if (action != "replace") return web::send_text(response, 400, "Unknown branding action.");
    SavedBanner saved = save_facebook_banner(form.file("banner_image"));
    // Every problem answers 422 before the banner is set, so the stored banner name stays as it
    // was.
    switch (saved.problem) {
        case BannerProblem::no_file:
            return web::send_text(response, 422, "Choose a seller logo or banner image first.");
        case BannerProblem::too_large:
            return web::send_text(response, 422,
                                  "The selected image is larger than 25 MB. Your saved branding "
                                  "was not changed.");
        case BannerProblem::not_an_image:
            return web::send_text(response, 422,
                                  "The selected file is not a readable image. Your saved branding "
                                  "was not changed.");
        case BannerProblem::not_stored:
            return web::send_text(response, 422,
                                  "Could not save the image. Your saved branding was not changed.");
        case BannerProblem::none:
            break;
    }
    set_facebook_list_banner(db, *id, saved.filename);
    web::redirect(response, flash::location(back, ff::kBrandingReplaced));
}

// ---- Items ----

void add_items(const web::Request& request, web::Response& response) {
    // A missing id answers 404 here. Whether the list exists is learned later, from the listing
    // outcome.
    auto id = path_number(request);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!id) return list_not_found(response);
    std::vector<FacebookListing> listings;
    // Each posted bag id pulls its own fields by suffix. For example, "A12" reads qty_A12,
    // price_A12, shipping_A12 and notes_A12. Blank ids are dropped after trimming.
    for (const std::string& raw : web::field_values(request, "bag_ids")) {
        std::string bag_id = base::trim(raw);
        if (bag_id.empty()) continue;
        listings.push_back({bag_id, web::field(request, "qty_" + bag_id),
                            web::field_or(request, "price_" + bag_id),
                            web::field_or(request, "shipping_" + bag_id),
                            web::field_or(request, "notes_" + bag_id)});
    }
    // The list lookup, the listing and the counting of bags, units and skipped entries are all
    // done by list_bags_on_facebook_list.
    ListingOutcome outcome = list_bags_on_facebook_list(db, *id, listings);
    if (!outcome.list_found) return list_not_found(response);
    // Activity is logged only when at least one bag was listed. The redirect carries all three
    // counts even when they are 0.
    if (outcome.bags > 0) {
        auto list = get_facebook_sales_list(db, *id);
        log_activity(collection, "Facebook Inventory Listed",
                     "Added " + std::to_string(outcome.bags) + " bag listing(s) to Facebook list " +
                         (list ? list->list_name : "") + ".");
    }
    web::redirect(response, flash::location(list_path(*id), ff::kListed,
                                            {{"bags", std::to_string(outcome.bags)},
                                             {"units", std::to_string(outcome.units)},
                                             {"skipped", std::to_string(outcome.skipped)}}));
}

// The item routes work on a list that exists; a list that is gone answers 404 and nothing moves.
template <typename Action>
void item_route(const web::Request& request, web::Response& response, Action action) {
    // Path part 2 is the bag id as the router passes it; no further decoding is done here.
    auto id = path_number(request);
    const std::string bag_id = web::path_part(request, 2);
    Collection collection = ready_collection();
    SQLite::Database db = open_collection(collection);
    if (!id || !get_facebook_sales_list(db, *id)) return list_not_found(response);
    web::redirect(response, action(collection, db, *id, bag_id));
}

// A false result from the save sends the item-missing flag instead of item-saved, with the same
// id.
std::string update_item(const web::Request& request, const Collection&, SQLite::Database& db,
                        long long id, const std::string& bag_id) {
    const bool saved = update_facebook_item(db, id, bag_id, web::field_or(request, "sale_price"),
                                            web::field_or(request, "shipping_price"),
                                            web::field_or(request, "item_notes"));
    return flash::location(list_path(id), saved ? ff::kItemSaved : ff::kItemMissing,
                           {{"id", bag_id}});
}

std::string mark_item(const Collection& collection, SQLite::Database& db, long long id,
                      const std::string& bag_id, bool sold) {
    // The stored status is kItemSold or kItemAvailable, chosen by the route.
    const bool found = set_facebook_item_status(db, id, bag_id, sold ? kItemSold : kItemAvailable);
    if (sold)
        log_activity(collection, "Facebook Item Marked Sold",
                     "Marked Facebook list item sold: " + bag_id);
    else
        log_activity(collection, "Facebook Item Marked Available",
                     "Marked Facebook list item available again: " + bag_id);
    // A missing item takes priority; otherwise the flag follows the direction of the change.
    const char* flag = !found ? ff::kItemMissing : sold ? ff::kMarkedSold : ff::kMarkedAvailable;
    return flash::location(list_path(id), flag, {{"id", bag_id}});
}

std::string remove_item(const Collection& collection, SQLite::Database& db, long long id,
                        const std::string& bag_id) {
    // The return's result chooses the flash, and its units count is passed as text for the
    // returned and kept-apart sentences.
    ItemReturn outcome = return_facebook_item(db, id, bag_id);
    log_activity(collection, "Facebook Inventory Returned",
                 "Removed item from Facebook sales list and returned inventory: " + bag_id);
    const std::string units = std::to_string(outcome.units);
    switch (outcome.result) {
        case ReturnResult::not_on_list:
            return flash::location(list_path(id), ff::kItemMissing, {{"id", bag_id}});
        case ReturnResult::returned:
            return flash::location(list_path(id), ff::kReturned,
                                   {{"id", bag_id}, {"units", units}});
        case ReturnResult::kept_apart:
            return flash::location(list_path(id), ff::kKeptApart,
                                   {{"id", bag_id}, {"units", units}});
        case ReturnResult::item_only:
            break;
    }
    // Reached only for item_only. The row status is reported, or "deleted" when it is empty.
    return flash::location(
        list_path(id), ff::kRemovedOnly,
        {{"id", bag_id}, {"status", outcome.row_status.empty() ? "deleted" : outcome.row_status}});
}

}  // namespace

// The flash sentences and the dashboard panel are registered before any route, and each upload
// route caps its body at kBannerFormBytes.
void register_facebook_sales_routes(web::Router& router) {
    ff::register_sentences();
    register_dashboard_panel(open_facebook_lists_panel());
    router.get(kListsPath, web::Access::reading, lists_page);
    router.post_upload("/seller-tools/facebook-sales/new", new_list,
                       {.max_body_bytes = kBannerFormBytes});
    // The list page captures the router by reference, so the router must outlive every request
    // this route serves.
    router.get(R"(/seller-tools/facebook-sales/(\d+))", web::Access::reading,
               [&router](const web::Request& request, web::Response& response) {
                   list_page(router, request, response);
               });
    router.post_upload(R"(/seller-tools/facebook-sales/(\d+)/update-settings)", update_settings,
                       {.max_body_bytes = kBannerFormBytes});
    router.get(R"(/seller-tools/facebook-sales/(\d+)/branding-image)", web::Access::reading,
               branding_image);
    router.post_upload(R"(/seller-tools/facebook-sales/(\d+)/branding)", change_branding,
                       {.max_body_bytes = kBannerFormBytes});
    router.post(R"(/seller-tools/facebook-sales/(\d+)/add-items)", add_items);
    router.post(R"(/seller-tools/facebook-sales/(\d+)/update-item/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    item_route(request, response,
                               [&](const Collection& collection, SQLite::Database& db, long long id,
                                   const std::string& bag_id) {
                                   return update_item(request, collection, db, id, bag_id);
                               });
                });
    // Mark-sold and mark-available share one handler body; each lambda keeps its own copy of sold.
    for (bool sold : {true, false})
        router.post(sold ? R"(/seller-tools/facebook-sales/(\d+)/mark-sold/([^/]+))"
                         : R"(/seller-tools/facebook-sales/(\d+)/mark-available/([^/]+))",
                    [sold](const web::Request& request, web::Response& response) {
                        item_route(request, response,
                                   [sold](const Collection& collection, SQLite::Database& db,
                                          long long id, const std::string& bag_id) {
                                       return mark_item(collection, db, id, bag_id, sold);
                                   });
                    });
    // remove_item already has the action's signature, so it is passed to item_route directly.
    router.post(R"(/seller-tools/facebook-sales/(\d+)/remove-item/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    item_route(request, response, remove_item);
                });
}

}  // namespace quorlin
