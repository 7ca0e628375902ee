/*
 * Serves two routes for one sales list: a PNG preview of a single feed page, and a download of the
 * full export. Both read the list and its items from the active collection once, copying the
 * database rows into the header and card records the renderers take. An unknown list gives 404,
 * and a layout refusal gives 422 with the refusal's text.
 */
#include "sales_images/sales_image_routes.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/text.h"
#include "facebook_sales/facebook_sales.h"
#include "ground/log.h"
#include "sales_images/sales_export.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// An export request for a list with no items is redirected here, with the list's id from the path
// appended.
constexpr const char* kListsPath = "/seller-tools/facebook-sales/";

struct SalesListForImages {
    SalesListHeader header;
    SalesItemCards items;
};

SalesListHeader header_from(const FacebookSalesList& list) {
    SalesListHeader header;
    header.list_name = list.list_name;
    header.seller_name = list.seller_name;
    header.group_name = list.group_name;
    header.list_date = list.list_date;
    header.shipping_text = list.shipping_text;
    // Stored as an integer; any nonzero value counts as true.
    header.price_includes_shipping = list.price_includes_shipping != 0;
    header.notes = list.notes;
    header.layout_mode = list.layout_mode;
    header.sale_headline = list.sale_headline;
    header.banner_image = list.banner_image;
    return header;
}

SalesItemCard card_from(const FacebookSalesItem& item) {
    SalesItemCard card;
    card.bag_id = item.bag_id;
    card.bag_name = item.bag_name;
    card.condition = item.condition;
    card.sale_price = item.sale_price;
    card.estimated_value = item.estimated_value;
    card.shipping_price = item.shipping_price;
    card.item_notes = item.item_notes;
    // The quantity becomes text for the card; for example, 3 becomes "3".
    card.quantity = std::to_string(item.quantity);
    card.item_status = item.item_status;
    card.image_filename = item.image_filename;
    card.feed_image_filename = item.feed_image_filename;
    return card;
}

// The list named in the path, read from the active collection once for the whole request.
std::optional<SalesListForImages> load_list(const web::Request& request) {
    // A path part that is not a whole number gives nothing, which the routes answer with 404.
    auto id = base::parse_whole_number(web::path_part(request));
    if (!id) return std::nullopt;
    Collection collection = ready_collection();
    // The database is opened here and closed when load_list returns, so no connection stays open
    // during rendering.
    SQLite::Database db = open_collection(collection);
    auto list = get_facebook_sales_list(db, *id);
    if (!list) return std::nullopt;
    SalesListForImages loaded{header_from(*list), {}};
    for (const auto& item : get_facebook_sales_items(db, *id))
        loaded.items.push_back(card_from(item));
    return loaded;
}

void preview_image(const web::Request& request, web::Response& response) {
    auto list = load_list(request);
    if (!list) return web::send_text(response, 404, kFacebookListNotFound);
    // Defaults to page 1 when no "page" field is sent; an unparsable value empties `page` and
    // leads to 404.
    std::optional<long long> page = 1;
    if (auto asked = web::field(request, "page"))
        page = base::parse_whole_number(base::trim(*asked));
    // Checked against feed_page_count before rendering, so a page out of range is refused without
    // taking a render slot.
    if (!page || *page < 1 || *page > static_cast<long long>(feed_page_count(list->items.size())))
        return web::send_text(response, 404, "Preview page not found.");
    try {
        auto rendered = preview_feed_page(list->header, list->items, static_cast<int>(*page),
                                          sales_image_sources());
        if (!rendered) return web::send_text(response, 404, "Preview page not found.");
        response.status = 200;
        // Keeps clients from storing the image, so each request renders the page afresh.
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::move(rendered->png), "image/png");
    } catch (const LayoutError& refusal) {
        web::send_text(response, 422, refusal.what());
    }
}

void export_image(const web::Request& request, web::Response& response) {
    auto list = load_list(request);
    if (!list) return web::send_text(response, 404, kFacebookListNotFound);
    // An empty list is turned away here, because export_sales_images would otherwise throw
    // std::invalid_argument, which neither catch below handles.
    if (list->items.empty()) return web::redirect(response, kListsPath + web::path_part(request));
    try {
        const SalesExport done = export_sales_images(
            list->header, list->items, sales_image_sources(), facebook_exports_folder());
        web::send_download(response, done.path, done.path.filename().string());
    } catch (const LayoutError& refusal) {
        web::send_text(response, 422, refusal.what());
    } catch (const std::runtime_error& failure) {
        // File failures are logged and their message is returned with status 500.
        log_failure("sales image export", failure.what());
        web::send_text(response, 500, failure.what());
    }
}

}  // namespace

void register_sales_images_routes(web::Router& router) {
    router.get(R"(/seller-tools/facebook-sales/(\d+)/preview-image)", web::Access::reading,
               preview_image);
    // Writes files into the export folder.
    router.get(R"(/seller-tools/facebook-sales/(\d+)/export-image)", web::Access::changing,
               export_image);
}

}  // namespace quorlin
