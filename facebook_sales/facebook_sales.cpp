/*
 * Reads and writes Facebook sales lists and their items in SQLite, and holds the rules for which
 * bag rows and list statuses count as open or offered. Every list reader selects kListColumns and
 * builds the record with read_list, so the column text and the reader must change together.
 * get_facebook_sales_items first reads the items, then fetches both listed and source bag rows in
 * one batch to fill display fields and the feed picture. Writers trim posted form fields and fill
 * defaults. The settings update reads the stored list and writes it back inside one IMMEDIATE
 * transaction. Money totals are prices parsed from text times quantity, formatted back to text.
 */
#include "facebook_sales/facebook_sales.h"

#include <map>
#include <set>

#include "base/database.h"
#include "base/text.h"
#include "base/utf8.h"
#include "inventory/bag_ids.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "seller/shows.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"

namespace quorlin {

namespace {

std::string text_of(SQLite::Statement& query, const char* name) {
    return base::column_text(query, name);
}

// Builds a list record from the current row of a statement that selected kListColumns. A NULL
// price_includes_shipping reads as 1, the same default create_facebook_sales_list uses for an
// empty or unparsable form field.
FacebookSalesList read_list(SQLite::Statement& query) {
    FacebookSalesList list;
    list.fb_list_id = base::column_int(query, "fb_list_id");
    list.list_name = text_of(query, "list_name");
    list.seller_name = text_of(query, "seller_name");
    list.group_name = text_of(query, "group_name");
    list.list_date = text_of(query, "list_date");
    list.shipping_text = text_of(query, "shipping_text");
    SQLite::Column includes = query.getColumn("price_includes_shipping");
    list.price_includes_shipping = includes.isNull() ? 1 : includes.getInt64();
    list.notes = text_of(query, "notes");
    list.list_status = text_of(query, "list_status");
    list.banner_image = text_of(query, "banner_image");
    list.layout_mode = text_of(query, "layout_mode");
    list.sale_headline = text_of(query, "sale_headline");
    list.created_at = text_of(query, "created_at");
    list.updated_at = text_of(query, "updated_at");
    return list;
}

// The columns read_list reads by name. A new FacebookSalesList field needs to be added both here
// and in read_list.
constexpr const char* kListColumns =
    "fb_list_id, list_name, seller_name, group_name, list_date, shipping_text, "
    "price_includes_shipping, notes, list_status, banner_image, layout_mode, sale_headline, "
    "created_at, updated_at";

}  // namespace

// A row is kept off every list when any one of the three checks matches: sold in any case,
// reserved for a show, or already Facebook listed.
bool offered_to_facebook_lists(std::string_view status) {
    return !is_sold_status_any_case(status) && !has_status(status, kStatusShow) &&
           !has_status(status, kStatusFacebook);
}

// Trims and lowers before comparing, so " Closed " is closed. An empty or blank status, or any
// word other than the three, counts as open.
bool is_open_facebook_list(std::string_view list_status) {
    const std::string lower = base::to_lower_ascii(base::trim(list_status));
    return lower != "completed" && lower != "closed" && lower != "archived";
}

std::vector<FacebookSalesRow> get_facebook_sales_rows(SQLite::Database& db) {
    // One pass over every item: the lists page stays one query per table however many lists.
    struct Totals {
        long long items = 0;
        double price = 0;
    };
    // Asking totals keyed by list number, filled by a single pass over every item of every list.
    std::map<long long, Totals> totals;
    {
        SQLite::Statement query(db,
                                "SELECT fb_list_id, sale_price, quantity FROM "
                                "facebook_sales_items");
        while (query.executeStep()) {
            // operator[] creates a zeroed total the first time a list number is seen.
            Totals& t = totals[query.getColumn(0).getInt64()];
            ++t.items;
            // The total counts each unit: an item priced 5 with quantity 3 adds 15 to its list.
            t.price += parse_money(base::column_text(query, "sale_price")) *
                       static_cast<double>(parse_quantity(base::column_text(query, "quantity")));
        }
    }
    SQLite::Statement query(db, std::string("SELECT ") + kListColumns +
                                    " FROM facebook_sales_lists ORDER BY created_at DESC, "
                                    "fb_list_id DESC");
    std::vector<FacebookSalesRow> rows;
    while (query.executeStep()) {
        FacebookSalesRow row;
        row.list = read_list(query);
        // A list with no items has no entry yet. operator[] inserts a zeroed one, so its count and
        // total read 0.
        const Totals& t = totals[row.list.fb_list_id];
        row.item_count = t.items;
        row.total_price_raw = t.price;
        row.total_price = format_money(t.price);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<FacebookSalesList> get_facebook_sales_list(SQLite::Database& db,
                                                         long long fb_list_id) {
    SQLite::Statement query(db, std::string("SELECT ") + kListColumns +
                                    " FROM facebook_sales_lists WHERE fb_list_id = ?");
    query.bind(1, static_cast<int64_t>(fb_list_id));
    // No row means no such list, and the caller gets nothing.
    if (!query.executeStep()) return std::nullopt;
    return read_list(query);
}

std::vector<FacebookSalesItem> get_facebook_sales_items(SQLite::Database& db,
                                                        long long fb_list_id) {
    SQLite::Statement query(
        db,
        "SELECT id, fb_list_id, bag_id, source_bag_id, original_status, "
        "original_sales_location, quantity, sale_price, shipping_price, "
        "item_notes, item_status, sort_order, added_at "
        "FROM facebook_sales_items WHERE fb_list_id = ? ORDER BY sort_order, id");
    query.bind(1, static_cast<int64_t>(fb_list_id));
    std::vector<FacebookSalesItem> items;
    // Kept at the same index as items, so the second loop can pair each item with its source ID by
    // position.
    std::vector<std::string> sources;  // the source row of each item, for the feed picture
    // Collects listed and source IDs alike, so one read_bag_rows_by_id call fetches every row the
    // items need.
    std::vector<std::string> wanted;
    while (query.executeStep()) {
        FacebookSalesItem item;
        item.id = base::column_int(query, "id");
        item.fb_list_id = base::column_int(query, "fb_list_id");
        item.bag_id = text_of(query, "bag_id");
        item.source_bag_id = text_of(query, "source_bag_id");
        item.original_status = text_of(query, "original_status");
        item.original_sales_location = text_of(query, "original_sales_location");
        item.quantity = parse_quantity(text_of(query, "quantity"));
        item.sale_price = text_of(query, "sale_price");
        item.shipping_price = text_of(query, "shipping_price");
        item.item_notes = text_of(query, "item_notes");
        item.item_status = text_of(query, "item_status");
        item.sort_order = base::column_int(query, "sort_order");
        item.added_at = text_of(query, "added_at");
        // An item without a recorded source names it by the text before "-FB" of its listed ID.
        const std::string source = base::trim(item.source_bag_id).empty()
                                       ? source_bag_id_from_facebook_bag_id(item.bag_id)
                                       : item.source_bag_id;
        wanted.push_back(item.bag_id);
        wanted.push_back(source);
        sources.push_back(source);
        items.push_back(std::move(item));
    }
    // The item statement is finished and reset before the bag rows are read on the same
    // connection.
    query.reset();
    std::map<std::string, Bag> rows;
    // An item listed whole names the same row as listed and source. emplace keeps the first bag
    // for an ID, so the duplicate is harmless.
    read_bag_rows_by_id(db, wanted, [&](SQLite::Statement& row) {
        Bag bag;
        bag.id = text_of(row, "bag_id");
        bag.name = text_of(row, "bag_name");
        bag.brand = text_of(row, "bag_brand");
        bag.franchise = text_of(row, "franchise");
        bag.character = text_of(row, "character");
        bag.condition = text_of(row, "condition");
        bag.value = text_of(row, "estimated_value");
        bag.storage = text_of(row, "storage_location");
        bag.image_filename = text_of(row, "image_filename");
        bag.catalog_id = text_of(row, "catalog_id");
        bag.status = text_of(row, "status");
        bag.is_grail = column_truth(row.getColumn("is_grail"));
        rows.emplace(bag.id, std::move(bag));
    });
    // Items whose listed row no longer exists are not returned.
    std::vector<FacebookSalesItem> listed;
    // Index i still matches sources even after skipped items, because items itself never shrinks.
    for (size_t i = 0; i < items.size(); ++i) {
        FacebookSalesItem& item = items[i];
        auto found = rows.find(item.bag_id);
        if (found == rows.end()) continue;
        const Bag& bag = found->second;
        item.bag_name = bag.name;
        item.bag_brand = bag.brand;
        item.franchise = bag.franchise;
        item.character = bag.character;
        item.condition = bag.condition;
        item.estimated_value = bag.value;
        item.storage_location = bag.storage;
        item.image_filename = bag.image_filename;
        item.status = bag.status;
        item.is_grail = bag.is_grail;
        auto source = rows.find(sources[i]);
        // Falls back to the listed row's own image when the source row is gone. Otherwise it
        // resolves the source row's card image, which takes the connection.
        item.feed_image_filename = source == rows.end()
                                       ? item.image_filename
                                       : resolve_collection_card_image(db, source->second);
        listed.push_back(std::move(item));
    }
    return listed;
}

std::vector<Bag> get_available_bags_for_facebook_list(SQLite::Database& db, long long fb_list_id) {
    // Bags that are already the source of an item of this list are not offered again.
    std::set<std::string> on_list;
    {
        SQLite::Statement query(db,
                                "SELECT bag_id, source_bag_id FROM facebook_sales_items WHERE "
                                "fb_list_id = ?");
        query.bind(1, static_cast<int64_t>(fb_list_id));
        while (query.executeStep()) {
            const std::string source = base::trim(text_of(query, "source_bag_id"));
            // Applies the same "-FB" fallback as get_facebook_sales_items, so an item with no
            // recorded source still keeps its bag off this list.
            on_list.insert(source.empty()
                               ? source_bag_id_from_facebook_bag_id(text_of(query, "bag_id"))
                               : source);
        }
    }
    std::vector<Bag> bags;
    // Both filters must pass: the status must be offered, and the bag must not already source an
    // item of this list.
    for (Bag& bag : read_offered_bags(db))
        if (offered_to_facebook_lists(bag.status) && !on_list.count(bag.id))
            bags.push_back(std::move(bag));
    return bags;
}

FacebookListSummary facebook_list_summary(const std::vector<FacebookSalesItem>& items) {
    FacebookListSummary summary;
    double total = 0, sold = 0;
    for (const FacebookSalesItem& item : items) {
        const long long quantity = item.quantity;
        const double value = parse_money(item.sale_price) * static_cast<double>(quantity);
        ++summary.item_count;
        summary.total_quantity += quantity;
        total += value;
        // Sold is judged by the item's own status on the list, not by its listed row's status.
        if (is_sold_status_any_case(item.item_status)) {
            summary.sold_quantity += quantity;
            sold += value;
        }
    }
    // Kept from going below zero.
    summary.available_quantity =
        std::max<long long>(0, summary.total_quantity - summary.sold_quantity);
    summary.total_price = format_money(total);
    summary.sold_value = format_money(sold);
    return summary;
}

long long facebook_feed_page_count(size_t item_count) {
    // Rounds up: 0 items make 0 pages, 6 make 1, and 7 make 2.
    return static_cast<long long>((item_count + kFeedItemsPerPage - 1) / kFeedItemsPerPage);
}

std::optional<std::string> normalize_sale_headline(std::string_view headline) {
    std::string trimmed = base::trim(headline);
    size_t characters = 0;
    // Counts decoded characters by stepping over each UTF-8 sequence's byte length. A 60-character
    // headline with accented letters passes even though it is longer than 60 bytes.
    for (size_t at = 0; at < trimmed.size(); ++characters)
        at += base::decode_utf8(trimmed, at).length;
    // Length is checked before emptiness. A too-long headline is refused, while a blank one
    // becomes the default.
    if (characters > kMaxSaleHeadlineCharacters) return std::nullopt;
    if (trimmed.empty()) return std::string(kDefaultSaleHeadline);
    return trimmed;
}

std::string normalize_layout_mode(std::string_view layout_mode) {
    const std::string mode = base::to_lower_ascii(base::trim(layout_mode));
    // Any other value, empty included, becomes "compact".
    if (mode == "compact" || mode == "detailed" || mode == "feed") return mode;
    return "compact";
}

long long create_facebook_sales_list(SQLite::Database& db, const NewFacebookList& form) {
    // A blank name falls back to the default list name, and a blank date to today.
    std::string name = base::trim(form.list_name);
    if (name.empty()) name = kDefaultListName;
    std::string date = base::trim(form.list_date);
    if (date.empty()) date = today_string();
    const std::string includes = base::trim(form.price_includes_shipping);
    // An empty field, or one that is not a whole number, reads as 1. So "0" stores 0 and "yes"
    // stores 1.
    const long long price_includes_shipping =
        includes.empty() ? 1 : base::parse_whole_number(includes).value_or(1);
    // New lists start as 'Draft' with the 'feed' layout. The headline and banner are bound
    // untrimmed, as posted.
    SQLite::Statement insert(
        db,
        "INSERT INTO facebook_sales_lists (list_name, seller_name, group_name, list_date, "
        "shipping_text, price_includes_shipping, notes, list_status, banner_image, layout_mode, "
        "sale_headline) VALUES (?, ?, ?, ?, ?, ?, ?, 'Draft', ?, 'feed', ?)");
    insert.bind(1, name);
    insert.bind(2, base::trim(form.seller_name));
    insert.bind(3, base::trim(form.group_name));
    insert.bind(4, date);
    insert.bind(5, base::trim(form.shipping_text));
    insert.bind(6, static_cast<int64_t>(price_includes_shipping));
    insert.bind(7, base::trim(form.notes));
    insert.bind(8, form.banner_image);
    insert.bind(9, form.sale_headline);
    insert.exec();
    // The inserted row's rowid is returned as the new list number.
    return db.getLastInsertRowid();
}

bool update_facebook_list_settings(SQLite::Database& db, long long fb_list_id,
                                   const FacebookListSettings& settings) {
    // If the list is missing or a step throws, the uncommitted transaction rolls back when it
    // leaves scope. The stored values read below and the update share it.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    auto list = get_facebook_sales_list(db, fb_list_id);
    if (!list) return false;
    // A posted field is trimmed. An absent field keeps the stored value, so a partial form never
    // blanks other settings.
    auto take = [](const std::optional<std::string>& posted, const std::string& stored) {
        return posted ? base::trim(*posted) : stored;
    };
    SQLite::Statement update(
        db,
        "UPDATE facebook_sales_lists SET seller_name = ?, group_name = ?, list_date = ?, "
        "shipping_text = ?, notes = ?, layout_mode = ?, sale_headline = ?, banner_image = ?, "
        "updated_at = CURRENT_TIMESTAMP WHERE fb_list_id = ?");
    update.bind(1, take(settings.seller_name, list->seller_name));
    update.bind(2, take(settings.group_name, list->group_name));
    update.bind(3, take(settings.list_date, list->list_date));
    update.bind(4, take(settings.shipping_text, list->shipping_text));
    update.bind(5, take(settings.notes, list->notes));
    // Normalised after the merge, so a stored value outside the three modes also becomes "compact"
    // on any save.
    update.bind(6, normalize_layout_mode(take(settings.layout_mode, list->layout_mode)));
    // The headline and banner are taken as given, without trimming, unlike the text fields above.
    update.bind(7, settings.sale_headline.value_or(list->sale_headline));
    update.bind(8, settings.banner_image.value_or(list->banner_image));
    update.bind(9, static_cast<int64_t>(fb_list_id));
    update.exec();
    transaction.commit();
    return true;
}

bool set_facebook_list_banner(SQLite::Database& db, long long fb_list_id,
                              const std::string& banner_image) {
    SQLite::Statement update(db,
                             "UPDATE facebook_sales_lists SET banner_image = ?, updated_at = "
                             "CURRENT_TIMESTAMP WHERE fb_list_id = ?");
    update.bind(1, banner_image);
    update.bind(2, static_cast<int64_t>(fb_list_id));
    // exec returns the number of changed rows, so 0 means no such list. Binding "" clears the
    // banner.
    return update.exec() > 0;
}

}  // namespace quorlin
