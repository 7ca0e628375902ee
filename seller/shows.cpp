/*
 * Reads shows, their collection and bottom items, and the bags a show can still take, and it
 * creates shows and saves their sales tracking. Collection items are read from show_items and then
 * matched in memory with bag rows fetched through read_bag_rows_by_id, while bottom items are
 * joined to bottom_bags in SQL. Both item lists drop items whose bag row is gone, and
 * summarize_show_items totals whatever those two lists hold. create_show and
 * create_show_from_template both fill a ShowFields, copy a template's id and targets into it
 * through take_targets, and write it with insert_show.
 */
#include "seller/shows.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/database.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/values.h"
#include "seller/show_templates.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"

namespace quorlin {

namespace {

// Columns are read by name from SELECT *. A blank or whitespace-only status reads as
// kShowPlanning, and template_id stays unset when the column is NULL.
Show read_show(SQLite::Statement& query) {
    Show show;
    show.show_id = base::column_int(query, "show_id");
    show.show_name = base::column_text(query, "show_name");
    show.show_date = base::column_text(query, "show_date");
    show.platform = base::column_text(query, "platform");
    show.notes = base::column_text(query, "notes");
    show.created_at = base::column_text(query, "created_at");
    show.updated_at = base::column_text(query, "updated_at");
    show.show_status = base::column_text(query, "show_status");
    if (base::trim(show.show_status).empty()) show.show_status = kShowPlanning;
    show.gross_sales = base::column_text(query, "gross_sales");
    show.platform_fees = base::column_text(query, "platform_fees");
    show.shipping_cost = base::column_text(query, "shipping_cost");
    show.completed_at = base::column_text(query, "completed_at");
    if (!query.getColumn("template_id").isNull())
        show.template_id = base::column_int(query, "template_id");
    show.target_spots = base::column_int(query, "target_spots");
    show.target_bottom = base::column_int(query, "target_bottom");
    show.target_hits = base::column_int(query, "target_hits");
    show.target_grails = base::column_int(query, "target_grails");
    show.target_revenue = base::column_text(query, "target_revenue");
    show.target_floor_price = base::column_text(query, "target_floor_price");
    show.target_ceiling_price = base::column_text(query, "target_ceiling_price");
    return show;
}

// The item's show quantity as the summaries read it: any stored text through parse_quantity.
long long stored_quantity(SQLite::Statement& query, const char* name) {
    return parse_quantity(base::column_text(query, name));
}

// The values insert_show writes. An unset template_id is stored as NULL.
struct ShowFields {
    std::string show_name;
    std::string show_date;
    std::string platform;
    std::string notes;
    std::optional<long long> template_id;
    long long target_spots = 0, target_bottom = 0, target_hits = 0;
    std::string target_revenue, target_floor_price, target_ceiling_price;
};

// Positions 1 to 4 take the text fields, 5 the template id or NULL, 6 to 8 the counts and 9 to 11
// the money texts. target_grails is written as a literal 0, and the new row's id is returned.
long long insert_show(SQLite::Database& db, const ShowFields& fields) {
    SQLite::Statement insert(
        db,
        "INSERT INTO shows (show_name, show_date, platform, notes, template_id, target_spots, "
        "target_bottom, target_hits, target_grails, target_revenue, target_floor_price, "
        "target_ceiling_price) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)");
    insert.bind(1, fields.show_name);
    insert.bind(2, fields.show_date);
    insert.bind(3, fields.platform);
    insert.bind(4, fields.notes);
    if (fields.template_id)
        insert.bind(5, static_cast<int64_t>(*fields.template_id));
    else
        insert.bind(5);
    insert.bind(6, static_cast<int64_t>(fields.target_spots));
    insert.bind(7, static_cast<int64_t>(fields.target_bottom));
    insert.bind(8, static_cast<int64_t>(fields.target_hits));
    insert.bind(9, fields.target_revenue);
    insert.bind(10, fields.target_floor_price);
    insert.bind(11, fields.target_ceiling_price);
    insert.exec();
    return db.getLastInsertRowid();
}

// Copies the id and every target except grails, which insert_show always writes as 0. The notes
// are left for the caller to merge.
void take_targets(ShowFields& fields, const ShowTemplate& source) {
    fields.template_id = source.template_id;
    fields.target_spots = source.target_spots;
    fields.target_bottom = source.target_bottom;
    fields.target_hits = source.target_hits;
    fields.target_revenue = source.target_revenue;
    fields.target_floor_price = source.target_floor_price;
    fields.target_ceiling_price = source.target_ceiling_price;
}

// Guards the later std::stoll call. Empty text, signs or other characters are rejected, and at
// most 18 digits stay below the long long limit, so stoll cannot overflow. For example, "12"
// passes, while "-3" or "1e2" fail.
bool all_digits(const std::string& text) {
    return !text.empty() && text.size() < 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_completed_status(const std::string& status) {
    // Surrounding spaces and letter case are ignored, so " Completed " counts.
    return base::iequals_ascii(base::trim(status), "completed");
}

std::optional<Show> get_show(SQLite::Database& db, long long show_id) {
    SQLite::Statement query(db, "SELECT * FROM shows WHERE show_id = ?");
    query.bind(1, static_cast<int64_t>(show_id));
    if (!query.executeStep()) return std::nullopt;
    return read_show(query);
}

std::vector<Show> get_shows(SQLite::Database& db) {
    // Newest date first. A NULL date sorts as empty text and so comes last under DESC. Ties fall
    // to creation time, then to the higher id.
    SQLite::Statement query(db,
                            "SELECT * FROM shows ORDER BY COALESCE(show_date, '') DESC, "
                            "COALESCE(created_at, '') DESC, show_id DESC");
    std::vector<Show> shows;
    while (query.executeStep()) shows.push_back(read_show(query));
    return shows;
}

std::vector<ShowItem> get_show_items(SQLite::Database& db, long long show_id) {
    SQLite::Statement query(db,
                            "SELECT id AS show_item_id, show_id, bag_id, starting_bid, "
                            "buy_it_now_price, show_notes, quantity AS show_quantity, "
                            "inventory_deducted FROM show_items WHERE show_id = ? "
                            "ORDER BY sort_order, bag_id");
    query.bind(1, static_cast<int64_t>(show_id));
    std::vector<ShowItem> items;
    std::vector<std::string> bag_ids;
    // Bag ids are collected in show order so the bag rows can be fetched in one call after this
    // loop.
    while (query.executeStep()) {
        ShowItem item;
        item.show_item_id = base::column_int(query, "show_item_id");
        item.show_id = base::column_int(query, "show_id");
        item.bag_id = base::column_text(query, "bag_id");
        item.starting_bid = base::column_text(query, "starting_bid");
        item.buy_it_now_price = base::column_text(query, "buy_it_now_price");
        item.show_notes = base::column_text(query, "show_notes");
        item.show_quantity = stored_quantity(query, "show_quantity");
        item.inventory_deducted = base::column_int(query, "inventory_deducted") == 1;
        bag_ids.push_back(item.bag_id);
        items.push_back(std::move(item));
    }
    // Finishes the show_items statement before read_bag_rows_by_id runs its own query on the same
    // connection.
    query.reset();
    // Each item takes its bag row's fields; an item whose row is gone is not listed.
    std::map<std::string, ShowItem> rows;
    read_bag_rows_by_id(db, bag_ids, [&](SQLite::Statement& row) {
        // operator[] makes one entry per bag_id returned, and a repeated id overwrites the earlier
        // fields.
        ShowItem& bag = rows[base::column_text(row, "bag_id")];
        bag.inventory_quantity = base::column_text(row, "quantity");
        bag.bag_name = base::column_text(row, "bag_name");
        bag.bag_brand = base::column_text(row, "bag_brand");
        bag.franchise = base::column_text(row, "franchise");
        bag.character = base::column_text(row, "character");
        bag.condition = base::column_text(row, "condition");
        bag.estimated_value = base::column_text(row, "estimated_value");
        bag.storage_location = base::column_text(row, "storage_location");
        bag.notes = base::column_text(row, "notes");
        bag.image_filename = base::column_text(row, "image_filename");
        bag.status = base::column_text(row, "status");
        bag.is_grail = column_truth(row.getColumn("is_grail"));
    });
    std::vector<ShowItem> listed;
    // Keeps the show's sort order. An item whose bag row was not returned is dropped, so the
    // result can be shorter than the show's rows in show_items.
    for (ShowItem& item : items) {
        auto found = rows.find(item.bag_id);
        if (found == rows.end()) continue;
        ShowItem& bag = found->second;
        item.inventory_quantity = bag.inventory_quantity;
        item.bag_name = bag.bag_name;
        item.bag_brand = bag.bag_brand;
        item.franchise = bag.franchise;
        item.character = bag.character;
        item.condition = bag.condition;
        item.estimated_value = bag.estimated_value;
        item.storage_location = bag.storage_location;
        item.notes = bag.notes;
        item.image_filename = bag.image_filename;
        item.status = bag.status;
        item.is_grail = bag.is_grail;
        listed.push_back(std::move(item));
    }
    return listed;
}

std::vector<ShowBottomItem> get_show_bottom_items(SQLite::Database& db, long long show_id) {
    // The inner JOIN drops items whose bottom bag row is gone, matching how get_show_items drops
    // collection items. available_quantity is the bag's quantity as raw text.
    SQLite::Statement query(
        db,
        "SELECT i.id AS show_bottom_item_id, i.show_id, i.bottom_bag_id, "
        "i.quantity AS show_quantity, i.starting_bid, i.buy_it_now_price, i.show_notes, "
        "i.inventory_deducted, b.title, b.brand, b.condition, b.quantity AS available_quantity, "
        "b.estimated_value, b.storage_location, b.notes "
        "FROM show_bottom_items i JOIN bottom_bags b ON b.bottom_bag_id = i.bottom_bag_id "
        "WHERE i.show_id = ? ORDER BY i.sort_order, b.title");
    query.bind(1, static_cast<int64_t>(show_id));
    std::vector<ShowBottomItem> items;
    while (query.executeStep()) {
        ShowBottomItem item;
        item.show_bottom_item_id = base::column_int(query, "show_bottom_item_id");
        item.show_id = base::column_int(query, "show_id");
        item.bottom_bag_id = base::column_int(query, "bottom_bag_id");
        item.show_quantity = stored_quantity(query, "show_quantity");
        item.starting_bid = base::column_text(query, "starting_bid");
        item.buy_it_now_price = base::column_text(query, "buy_it_now_price");
        item.show_notes = base::column_text(query, "show_notes");
        item.inventory_deducted = base::column_int(query, "inventory_deducted") == 1;
        item.title = base::column_text(query, "title");
        item.brand = base::column_text(query, "brand");
        item.condition = base::column_text(query, "condition");
        item.available_quantity = base::column_text(query, "available_quantity");
        item.estimated_value = base::column_text(query, "estimated_value");
        item.storage_location = base::column_text(query, "storage_location");
        item.notes = base::column_text(query, "notes");
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Bag> read_offered_bags(SQLite::Database& db) {
    std::vector<Bag> bags;
    read_bag_columns(db,
                     {"bag_id", "bag_name", "bag_brand", "franchise", "character", "condition",
                      "status", "quantity", "estimated_value", "storage_location", "is_grail"},
                     [&](SQLite::Statement& row) {
                         const std::string status = base::column_text(row, "status");
                         // offers_units decides from the status and quantity, and a skipped row
                         // builds no Bag.
                         if (!offers_units(status, row.getColumn("quantity"))) return;
                         Bag bag;
                         bag.id = base::column_text(row, "bag_id");
                         bag.name = base::column_text(row, "bag_name");
                         bag.brand = base::column_text(row, "bag_brand");
                         bag.franchise = base::column_text(row, "franchise");
                         bag.character = base::column_text(row, "character");
                         bag.condition = base::column_text(row, "condition");
                         bag.status = status;
                         bag.quantity = base::column_text(row, "quantity");
                         bag.value = base::column_text(row, "estimated_value");
                         bag.storage = base::column_text(row, "storage_location");
                         bag.is_grail = column_truth(row.getColumn("is_grail"));
                         bags.push_back(std::move(bag));
                     });
    return bags;
}

// Bags already in this show are left out. The rest are ordered grails first, then by parsed value
// from high to low.
std::vector<Bag> get_available_bags_for_show(SQLite::Database& db, long long show_id) {
    // Only the fields a show needs: a show page offers thousands of bags, so nothing is read per
    // bag (no photos, no duplicate grouping).
    std::set<std::string> in_show;
    {
        SQLite::Statement items(db, "SELECT bag_id FROM show_items WHERE show_id = ?");
        items.bind(1, static_cast<int64_t>(show_id));
        while (items.executeStep()) in_show.insert(base::column_text(items, "bag_id"));
    }
    std::vector<Bag> bags;
    std::vector<double> values;
    for (Bag& bag : read_offered_bags(db)) {
        if (in_show.count(bag.id)) continue;
        // Values are parsed once into a vector indexed like bags, so the comparator does no
        // parsing.
        values.push_back(parse_money(bag.value));
        bags.push_back(std::move(bag));
    }
    std::vector<size_t> order(bags.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indices and then moving the bags keeps bags and values aligned during the sort.
    // stable_sort keeps read order among equal values. For example, a grail worth 10 comes before
    // a non-grail worth 500.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // When the grail flags differ, a goes first exactly when it is the grail.
        if (bags[a].is_grail != bags[b].is_grail) return bags[a].is_grail;
        return values[a] > values[b];
    });
    std::vector<Bag> sorted;
    sorted.reserve(bags.size());
    for (size_t i : order) sorted.push_back(std::move(bags[i]));
    return sorted;
}

// Values are totalled per unit: an item with quantity 3 at "4.50" adds 13.50.
ShowSummary summarize_show_items(const std::vector<ShowItem>& items,
                                 const std::vector<ShowBottomItem>& bottom_items) {
    ShowSummary summary;
    std::set<std::string> locations;
    auto add = [&](long long quantity, const std::string& value, const std::string& location) {
        summary.total_quantity += quantity;
        summary.estimated_value_raw += parse_money(value) * static_cast<double>(quantity);
        // Locations are trimmed and kept in one set across both lists, so a shelf used by several
        // items counts once.
        std::string place = base::trim(location);
        if (!place.empty()) locations.insert(place);
    };
    for (const ShowItem& item : items)
        add(item.show_quantity, item.estimated_value, item.storage_location);
    for (const ShowBottomItem& item : bottom_items)
        add(item.show_quantity, item.estimated_value, item.storage_location);
    summary.collection_item_count = static_cast<long long>(items.size());
    summary.bottom_item_count = static_cast<long long>(bottom_items.size());
    // Counts item rows, not units; units are in total_quantity.
    summary.item_count = summary.collection_item_count + summary.bottom_item_count;
    summary.estimated_value = format_money(summary.estimated_value_raw);
    summary.location_count = static_cast<long long>(locations.size());
    return summary;
}

std::optional<long long> create_show(SQLite::Database& db, const NewShow& form) {
    ShowFields fields;
    fields.show_name = base::trim(form.show_name);
    // A blank name after trimming creates no show.
    if (fields.show_name.empty()) return std::nullopt;
    fields.show_date = base::trim(form.show_date);
    fields.platform = base::trim(form.platform);
    if (fields.platform.empty()) fields.platform = kDefaultPlatform;
    fields.notes = base::trim(form.notes);
    const std::string template_text = base::trim(form.template_id);
    // A non-numeric template field is ignored. A numeric id with no matching template still
    // creates the show, without targets.
    if (all_digits(template_text)) {
        if (auto source = get_show_template(db, std::stoll(template_text))) {
            take_targets(fields, *source);
            if (!source->notes.empty())
                fields.notes =
                    base::trim(fields.notes + "\n\nTemplate strategy:\n" + source->notes);
        }
    }
    return insert_show(db, fields);
}

std::optional<long long> create_show_from_template(SQLite::Database& db, long long template_id,
                                                   const std::string& show_name) {
    auto source = get_show_template(db, template_id);
    // Unlike create_show, a missing template creates no show.
    if (!source) return std::nullopt;
    ShowFields fields;
    fields.show_name = base::trim(show_name);
    if (fields.show_name.empty()) fields.show_name = source->template_name + " Show";
    fields.show_date = today_string();
    fields.platform = kDefaultPlatform;
    // The prefix line is always written, even when the template's notes are empty.
    fields.notes = "Created from template: " + source->template_name + "\n\n" + source->notes;
    take_targets(fields, *source);
    return insert_show(db, fields);
}

bool save_show_tracking(SQLite::Database& db, long long show_id, const TrackingForm& form) {
    // The write lock covers reading completed_at and the update, so two saves cannot both stamp a
    // completion time. Returning false leaves the transaction uncommitted, and it rolls back.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    auto show = get_show(db, show_id);
    if (!show) return false;
    std::string status = base::trim(form.show_status);
    if (status.empty()) status = kShowPlanning;
    std::string completed_at = show->completed_at;
    // The completion time is stamped only the first time the status becomes completed. A later
    // change of status keeps the stamp.
    if (is_completed_status(status) && base::trim(completed_at).empty())
        completed_at = base::local_iso_now();
    SQLite::Statement update(
        db,
        "UPDATE shows SET show_status = ?, gross_sales = ?, platform_fees = ?, "
        "shipping_cost = ?, completed_at = ?, updated_at = CURRENT_TIMESTAMP WHERE show_id = ?");
    update.bind(1, status);
    // The money fields are stored as posted, without trimming or parsing.
    update.bind(2, form.gross_sales);
    update.bind(3, form.platform_fees);
    update.bind(4, form.shipping_cost);
    // An empty completion time is stored as NULL rather than empty text.
    if (completed_at.empty())
        update.bind(5);
    else
        update.bind(5, completed_at);
    update.bind(6, static_cast<int64_t>(show_id));
    update.exec();
    transaction.commit();
    return true;
}

}  // namespace quorlin
