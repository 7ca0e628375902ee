/*
 * Builds the JSON page models for the seller tools: the show builder page for one show, the bottom
 * bags list and the show templates list, plus a compact JSON string of available bags for a page
 * script. Each view reads its rows from the database through the store functions and turns each
 * row into a JSON object with its own action paths. It then adds totals and has_* flags and
 * returns one page object carrying active_collection. show_fields, status_options and the progress
 * bars feed the builder view. No state is kept between calls, so every view reflects the database
 * at the moment it is built.
 */
#include "seller/seller_pages.h"

#include <map>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/values.h"
#include "seller/bottom_bags.h"
#include "seller/show_templates.h"
#include "store/bag_rows.h"

namespace quorlin {

namespace {

const std::string kDefaultBrandText = kDefaultBrand;

// Fixed order of the status choices in the status picker; status_options walks it once to test
// membership and once to emit the entries.
const char* const kShowStatuses[] = {"Planning",  "Ready",     "Live",
                                     "Completed", "Cancelled", "Archived"};

}  // namespace

// Flattens a Show into the field names the page templates read. An empty template_id optional
// becomes JSON null, and is_completed is derived from the status text, not stored.
nlohmann::json show_fields(const Show& show) {
    return {{"show_id", show.show_id},
            {"show_name", show.show_name},
            {"show_date", show.show_date},
            {"platform", show.platform},
            {"notes", show.notes},
            {"created_at", show.created_at},
            {"updated_at", show.updated_at},
            {"show_status", show.show_status},
            {"gross_sales", show.gross_sales},
            {"platform_fees", show.platform_fees},
            {"shipping_cost", show.shipping_cost},
            {"completed_at", show.completed_at},
            {"template_id", show.template_id ? nlohmann::json(*show.template_id) : nullptr},
            {"target_spots", show.target_spots},
            {"target_bottom", show.target_bottom},
            {"target_hits", show.target_hits},
            {"target_grails", show.target_grails},
            {"target_revenue", show.target_revenue},
            {"target_floor_price", show.target_floor_price},
            {"target_ceiling_price", show.target_ceiling_price},
            {"is_completed", is_completed_status(show.show_status)}};
}

namespace {

// Builds the status dropdown entries with the current status marked selected. The match is exact
// and case-sensitive, so a stored status such as "live" or "Paused" is not recognised. It is then
// added first as its own selected entry, so the current value still appears and stays selected.
nlohmann::json status_options(const std::string& current) {
    nlohmann::json options = nlohmann::json::array();
    bool known = false;
    // Only reports whether any listed status equals the current one; the entries are pushed
    // afterwards.
    for (const char* status : kShowStatuses) known = known || current == status;
    if (!known) options.push_back({{"value", current}, {"selected", true}});
    for (const char* status : kShowStatuses)
        options.push_back({{"value", status}, {"selected", current == status}});
    return options;
}

// A target against what the show holds, for the progress bars.
nlohmann::json progress(const char* label, long long target, long long current) {
    // Integer percentage capped at 100. For example, target 8 and current 3 gives 300 / 8 = 37,
    // while current 12 gives 150, which is capped to 100. A target of 0 or below yields percent 0
    // and has_target false, so the bar reads as having no target rather than as met.
    const long long percent =
        target > 0 ? std::min<long long>(100, current * 100 / std::max<long long>(target, 1)) : 0;
    return {{"label", label},     {"target", target},
            {"current", current}, {"has_target", target > 0},
            {"percent", percent}, {"met", target > 0 && current >= target}};
}

// Row model for the templates page; every action path hangs off /seller-tools/templates/<id>. The
// usage label uses the singular only for exactly 1, so 0 reads "Used by 0 shows".
nlohmann::json template_view(const ShowTemplate& t) {
    const std::string base_path = "/seller-tools/templates/" + std::to_string(t.template_id);
    return {
        {"template_id", t.template_id},
        {"template_name", t.template_name},
        {"description", t.description},
        {"target_spots", t.target_spots},
        {"target_bottom", t.target_bottom},
        {"target_hits", t.target_hits},
        {"target_grails", t.target_grails},
        {"target_revenue", t.target_revenue},
        {"target_floor_price", t.target_floor_price},
        {"target_ceiling_price", t.target_ceiling_price},
        {"notes", t.notes},
        {"created_at", t.created_at},
        {"updated_at", t.updated_at},
        {"is_default", t.is_default},
        {"usage_count", t.usage_count},
        {"usage_label", t.usage_count == 1 ? std::string("Used by 1 show")
                                           : "Used by " + std::to_string(t.usage_count) + " shows"},
        {"update_path", base_path + "/update"},
        {"duplicate_path", base_path + "/duplicate"},
        {"set_default_path", base_path + "/set-default"},
        {"create_show_path", base_path + "/create-show"},
        {"delete_path", base_path + "/delete"}};
}

}  // namespace

// Base path for one show; the builder view appends the item and bottom-item action suffixes to it.
std::string show_path(long long show_id) {
    return "/seller-tools/shows/" + std::to_string(show_id);
}

// Assembles the show builder page. It loads the show's collection items and bottom items,
// summarises them, and builds one view per item with update and remove paths. It lists the bottom
// bags that can still be added, works out the sales figures, and compares the current counts
// against the show's targets.
nlohmann::json show_builder_view(SQLite::Database& db, const Show& show,
                                 const std::string& collection_name) {
    const std::string path = show_path(show.show_id);
    std::vector<ShowItem> items = get_show_items(db, show.show_id);
    std::vector<ShowBottomItem> bottom_items = get_show_bottom_items(db, show.show_id);
    ShowSummary summary = summarize_show_items(items, bottom_items);

    // Progress counters come from these loops rather than from the summary. hits adds every unit
    // of every collection item, grails adds only units of items flagged is_grail, and bottom adds
    // bottom item units.
    long long hits = 0, grails = 0, bottom = 0;
    nlohmann::json item_views = nlohmann::json::array();
    for (const ShowItem& item : items) {
        hits += item.show_quantity;
        if (item.is_grail) grails += item.show_quantity;
        // Bag ids go into a path segment, so they are URL-encoded; bottom bag ids are integers and
        // are used as is.
        const std::string encoded = base::url_encode(item.bag_id);
        item_views.push_back({{"show_item_id", item.show_item_id},
                              {"bag_id", item.bag_id},
                              {"bag_name", item.bag_name},
                              {"bag_brand", brand_or_default(item.bag_brand)},
                              {"franchise", item.franchise},
                              {"character", item.character},
                              {"condition", item.condition},
                              {"estimated_value", item.estimated_value},
                              {"storage_location", item.storage_location},
                              {"status", item.status},
                              {"is_sold", is_sold_status_any_case(item.status)},
                              {"is_grail", item.is_grail},
                              {"show_quantity", item.show_quantity},
                              {"inventory_quantity", item.inventory_quantity},
                              {"starting_bid", item.starting_bid},
                              {"buy_it_now_price", item.buy_it_now_price},
                              {"show_notes", item.show_notes},
                              {"update_path", path + "/update-item/" + encoded},
                              {"remove_path", path + "/remove-item/" + encoded}});
    }
    nlohmann::json bottom_views = nlohmann::json::array();
    for (const ShowBottomItem& item : bottom_items) {
        bottom += item.show_quantity;
        const std::string id = std::to_string(item.bottom_bag_id);
        bottom_views.push_back({{"bottom_bag_id", item.bottom_bag_id},
                                {"title", item.title},
                                {"brand", item.brand},
                                {"condition", item.condition},
                                {"estimated_value", item.estimated_value},
                                {"storage_location", item.storage_location},
                                {"available_quantity", item.available_quantity},
                                {"show_quantity", item.show_quantity},
                                {"starting_bid", item.starting_bid},
                                {"buy_it_now_price", item.buy_it_now_price},
                                {"show_notes", item.show_notes},
                                {"update_path", path + "/update-bottom-item/" + id},
                                {"remove_path", path + "/remove-bottom-item/" + id}});
    }
    nlohmann::json offered_bottom = nlohmann::json::array();
    // Offer list for adding bottom bags; has_units lets the page tell bags with stock from those
    // at zero or below.
    for (const BottomBag& bag : get_available_bottom_bags_for_show(db, show.show_id)) {
        offered_bottom.push_back({{"bottom_bag_id", bag.bottom_bag_id},
                                  {"title", bag.title},
                                  {"brand", bag.brand},
                                  {"condition", bag.condition},
                                  {"units", bag.units},
                                  {"has_units", bag.units > 0},
                                  {"estimated_value", bag.estimated_value},
                                  {"storage_location", bag.storage_location}});
    }

    // Net is gross minus fees minus shipping. For example, gross 200, fees 20 and shipping 15 give
    // net 165; with an estimated value of 100 the estimated profit is 65. When gross parses to 0,
    // all three money fields are left blank instead of showing zeros.
    const double gross = parse_money(show.gross_sales);
    const double net = gross - parse_money(show.platform_fees) - parse_money(show.shipping_cost);
    const bool has_sales = gross != 0;
    nlohmann::json summary_view = {
        {"collection_item_count", summary.collection_item_count},
        {"bottom_item_count", summary.bottom_item_count},
        {"item_count", summary.item_count},
        {"total_quantity", summary.total_quantity},
        {"estimated_value_raw", summary.estimated_value_raw},
        {"estimated_value", summary.estimated_value},
        {"location_count", summary.location_count},
        {"gross_sales", has_sales ? format_money(gross) : ""},
        {"net_sales", has_sales ? format_money(net) : ""},
        {"estimated_profit", has_sales ? format_money(net - summary.estimated_value_raw) : ""}};
    // Spots are measured against summary.total_quantity, while hits, bottom bags and grails use
    // the loop counters. has_targets is true when any count target is positive or any price target
    // text is non-empty.
    nlohmann::json template_progress = {
        {"target_spots", show.target_spots},
        {"target_bottom", show.target_bottom},
        {"target_hits", show.target_hits},
        {"target_grails", show.target_grails},
        {"current_spots", summary.total_quantity},
        {"current_bottom", bottom},
        {"current_hits", hits},
        {"current_grails", grails},
        {"target_revenue", show.target_revenue},
        {"target_floor_price", show.target_floor_price},
        {"target_ceiling_price", show.target_ceiling_price},
        {"bars",
         nlohmann::json::array({progress("Spots", show.target_spots, summary.total_quantity),
                                progress("Hits", show.target_hits, hits),
                                progress("Bottom bags", show.target_bottom, bottom),
                                progress("Grails", show.target_grails, grails)})},
        {"has_targets", show.target_spots > 0 || show.target_bottom > 0 || show.target_hits > 0 ||
                            show.target_grails > 0 || !show.target_revenue.empty() ||
                            !show.target_floor_price.empty() ||
                            !show.target_ceiling_price.empty()}};

    // An unnamed show falls back to the title "Show".
    return {{"page_title", show.show_name.empty() ? "Show" : show.show_name},
            {"is_seller_view", true},
            {"is_tracking_view", true},
            {"show", show_fields(show)},
            {"show_path", path},
            {"status_options", status_options(show.show_status)},
            {"show_items", item_views},
            {"has_show_items", !item_views.empty()},
            {"show_bottom_items", bottom_views},
            {"has_show_bottom_items", !bottom_views.empty()},
            {"available_bottom_bags", offered_bottom},
            {"has_available_bottom_bags", !offered_bottom.empty()},
            {"summary", summary_view},
            {"template_progress", template_progress},
            {"active_collection", collection_name}};
}

// Hand-builds a compact JSON text: a field-name header followed by rows as positional arrays,
// which keeps the payload smaller than one object per bag. Each row's value order must match the
// header order, so adding a column means changing both. Strings go through
// append_script_json_string, units is a bare number from units_on_hand, and is_grail is a bare
// literal. An empty input yields the header with "rows":[].
std::string available_bags_for_script(const std::vector<Bag>& bags) {
    std::string out;
    // Rough size guess of 160 bytes per bag; a wrong guess only costs extra reallocations.
    out.reserve(64 + bags.size() * 160);
    out +=
        "{\"fields\":[\"id\",\"name\",\"brand\",\"franchise\",\"character\",\"condition\","
        "\"status\",\"units\",\"value\",\"storage\",\"is_grail\"],\"rows\":[";
    for (size_t i = 0; i < bags.size(); ++i) {
        const Bag& bag = bags[i];
        // A comma separates rows, so the first row gets none.
        out += i ? ",[" : "[";
        const std::string brand = brand_or_default(bag.brand);
        // The first seven columns are all strings, written in header order; brand is substituted
        // with the default when blank before it is written.
        for (const std::string* text : {&bag.id, &bag.name, &brand, &bag.franchise, &bag.character,
                                        &bag.condition, &bag.status}) {
            base::append_script_json_string(out, *text);
            out += ',';
        }
        out += std::to_string(units_on_hand(bag.quantity));
        out += ',';
        base::append_script_json_string(out, bag.value);
        out += ',';
        base::append_script_json_string(out, bag.storage);
        out += bag.is_grail ? ",true]" : ",false]";
    }
    out += "]}";
    return out;
}

// Bottom bags list page. Storage locations are trimmed, blanks dropped and collected in a
// std::set, so the location filter comes out sorted with duplicates merged. search_text is a
// lowercase join of the visible text fields for client-side filtering. A blank quantity is shown
// as "1".
nlohmann::json bottom_bags_view(SQLite::Database& db, const std::string& collection_name) {
    std::vector<BottomBag> bags = get_bottom_bags(db);
    BottomBagSummary summary = bottom_bag_summary(bags);
    BottomBagUse use = bottom_bag_use(db);
    std::set<std::string> locations;
    nlohmann::json views = nlohmann::json::array();
    for (const BottomBag& bag : bags) {
        std::string place = base::trim(bag.storage_location);
        if (!place.empty()) locations.insert(place);
        const std::string base_path =
            "/seller-tools/bottom-bags/" + std::to_string(bag.bottom_bag_id);
        const std::string search =
            base::to_lower_ascii(bag.title + " " + bag.brand + " " + bag.condition + " " +
                                 bag.storage_location + " " + bag.notes);
        views.push_back({{"bottom_bag_id", bag.bottom_bag_id},
                         {"title", bag.title},
                         {"brand", bag.brand},
                         {"condition", bag.condition},
                         {"quantity", bag.quantity.empty() ? "1" : bag.quantity},
                         {"units", bag.units},
                         {"is_empty", bag.units == 0},
                         {"estimated_value", bag.estimated_value},
                         {"storage_location", bag.storage_location},
                         {"notes", bag.notes},
                         {"search_text", search},
                         {"update_path", base_path + "/update"},
                         {"delete_path", base_path + "/delete"}});
    }
    nlohmann::json location_list = nlohmann::json::array();
    for (const std::string& place : locations) location_list.push_back(place);
    // assigned_types and reserved_units come from bottom_bag_use and describe how the bags are
    // committed to shows, separate from the per-bag rows.
    return {{"page_title", "Bottom Bags"},
            {"is_bottom_view", true},
            {"bottom_bags", views},
            {"has_bottom_bags", !views.empty()},
            {"summary",
             {{"count", summary.count}, {"quantity", summary.quantity}, {"value", summary.value}}},
            {"storage_locations", location_list},
            {"assigned_types", use.assigned_types},
            {"reserved_units", use.reserved_units},
            {"active_collection", collection_name}};
}

// Templates page. The first template flagged is_default, in the order get_show_templates returns
// them, becomes default_template. Any later flagged ones are still listed but not chosen, and
// default_template is null when none is flagged.
nlohmann::json show_templates_view(SQLite::Database& db, const std::string& collection_name) {
    nlohmann::json views = nlohmann::json::array();
    nlohmann::json default_template = nullptr;
    for (const ShowTemplate& t : get_show_templates(db)) {
        nlohmann::json view = template_view(t);
        if (t.is_default && default_template.is_null()) default_template = view;
        views.push_back(std::move(view));
    }
    return {{"page_title", "Show Templates"},
            {"is_templates_view", true},
            {"templates", views},
            {"has_templates", !views.empty()},
            {"default_template", default_template},
            {"active_collection", collection_name}};
}

}  // namespace quorlin
