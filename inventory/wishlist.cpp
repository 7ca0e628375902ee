/*
 * Reads, lists, removes and converts the wishlist items of a collection file. One table pairs
 * column names with member pointers and drives both the SELECT column list and the reading of each
 * row, so the two always agree in order. read_item also derives image_url from the stored image
 * file name. Moving an item to the inventory runs in one immediate transaction: it finds the item,
 * and answers the already-owned unsold bag of the same catalogue id if there is one. Otherwise it
 * inserts a new personal bag built from the item and deletes the item before committing.
 */
#include "inventory/wishlist.h"

#include "base/database.h"
#include "base/ids.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/bag_ids.h"
#include "inventory/bags.h"
#include "inventory/values.h"
#include "store/collection_figures.h"

namespace quorlin {

namespace {

// The stored fields of an item, each read by its column's name.
struct ItemColumn {
    const char* column;
    // Pointer to the WishlistItem string member that receives this column's text.
    std::string WishlistItem::*field;
};
constexpr ItemColumn kItemColumns[] = {
    {"wishlist_id", &WishlistItem::wishlist_id},
    {"record_sync_id", &WishlistItem::record_sync_id},
    {"catalog_id", &WishlistItem::catalog_id},
    {"bag_name", &WishlistItem::bag_name},
    {"bag_brand", &WishlistItem::bag_brand},
    {"franchise", &WishlistItem::franchise},
    {"character", &WishlistItem::character},
    {"exclusive", &WishlistItem::exclusive},
    {"estimated_value", &WishlistItem::estimated_value},
    {"image_filename", &WishlistItem::image_filename},
    {"personal_notes", &WishlistItem::personal_notes},
    {"priority", &WishlistItem::priority},
    {"date_added", &WishlistItem::date_added},
    {"created_at", &WishlistItem::created_at},
    {"updated_at", &WishlistItem::updated_at},
};

std::string select_items() {
    std::string columns;
    for (const ItemColumn& column : kItemColumns)
        columns += (columns.empty() ? "" : ", ") + std::string(column.column);
    return "SELECT " + columns + " FROM wishlist_items";
}

WishlistItem read_item(SQLite::Statement& query) {
    WishlistItem item;
    for (const ItemColumn& column : kItemColumns)
        item.*column.field = base::column_text(query, column.column);
    std::string name = item.image_filename;
    // Only the part after the last "/" is kept and URL-encoded, so a stored "a/b.jpg" gives
    // "/photos/b.jpg". An empty name, or one ending in "/", gives an empty url.
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    item.image_url = name.empty() ? "" : "/photos/" + base::url_encode(name);
    return item;
}

std::optional<WishlistItem> find_item(SQLite::Database& db, const std::string& wishlist_id) {
    SQLite::Statement query(db, select_items() + " WHERE wishlist_id = ?");
    query.bind(1, wishlist_id);
    if (!query.executeStep()) return std::nullopt;
    return read_item(query);
}

std::optional<std::string> owned_bag_of_catalogue_entry(SQLite::Database& db,
                                                        const std::string& catalog_id) {
    // Only bags that are not sold count as owned.
    auto owned = first_bag_linked_to(db, catalog_id, /*unsold_only=*/true, /*stored_order=*/false);
    if (!owned) return std::nullopt;
    return owned->bag_id;
}

}  // namespace

std::string new_wishlist_id() {
    // Removes the dashes from a random UUID, keeps its first 12 characters and upper-cases them.
    return "WL-" +
           base::to_upper_ascii(base::replace_all(base::random_uuid(), "-", "").substr(0, 12));
}

std::vector<WishlistItem> load_wishlist_items(const Collection& collection) {
    SQLite::Database db = open_collection(collection);
    SQLite::Statement query(db, select_items() +
                                    " ORDER BY CASE priority "
                                    "WHEN 'High' THEN 0 WHEN 'Normal' THEN 1 WHEN 'Low' THEN 2 "
                                    "ELSE 3 END, created_at DESC, LOWER(bag_name)");
    std::vector<WishlistItem> items;
    while (query.executeStep()) items.push_back(read_item(query));
    return items;
}

nlohmann::json wishlist_item_view(const WishlistItem& item) {
    return {{"wishlist_id", item.wishlist_id},
            {"record_sync_id", item.record_sync_id},
            {"catalog_id", item.catalog_id},
            {"bag_name", item.bag_name},
            {"bag_brand", brand_or_default(item.bag_brand)},
            {"franchise", item.franchise},
            {"character", item.character},
            {"exclusive", item.exclusive},
            {"estimated_value", item.estimated_value},
            {"image_filename", item.image_filename},
            {"image_url", item.image_url},
            {"personal_notes", item.personal_notes},
            {"priority", item.priority},
            {"date_added", item.date_added},
            {"created_at", item.created_at}};
}

void remove_wishlist_item(const Collection& collection, const std::string& wishlist_id) {
    SQLite::Database db = open_collection(collection);
    SQLite::Statement remove(db, "DELETE FROM wishlist_items WHERE wishlist_id = ?");
    remove.bind(1, wishlist_id);
    remove.exec();
}

WishlistMove move_wishlist_item_to_inventory(const Collection& collection,
                                             const std::string& wishlist_id) {
    SQLite::Database db = open_collection(collection);
    // IMMEDIATE takes the write lock at the start, so the lookup, the owned check, the insert and
    // the delete all see one state. The early returns leave the transaction uncommitted, so the
    // Transaction destructor rolls it back.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    auto item = find_item(db, wishlist_id);
    if (!item) return {};
    // The trimmed id only decides whether the item is linked. The untrimmed catalog_id is what is
    // looked up and what is copied to the bag.
    const std::string catalog_id = base::trim(item->catalog_id);
    if (!catalog_id.empty()) {
        if (auto owned = owned_bag_of_catalogue_entry(db, item->catalog_id))
            return {true, *owned, true};
    }
    Bag bag;
    bag.name = item->bag_name;
    bag.brand = brand_or_default(item->bag_brand);
    bag.franchise = item->franchise;
    bag.character = item->character;
    bag.exclusive = item->exclusive;
    bag.value = item->estimated_value;
    bag.image_filename = item->image_filename;
    bag.notes = item->personal_notes;
    bag.status = kStatusPersonal;
    bag.quantity = "1";
    bag.date_added = today_string();
    bag.catalog_id = item->catalog_id;
    // Catalogue fields are set only for a linked item, marking the bag as converted from the
    // wishlist.
    if (!catalog_id.empty()) {
        bag.catalog_match_status = "wishlist_conversion";
        bag.catalog_last_sync = base::local_iso_now();
        bag.catalog_source = "wishlist";
    }
    // The answered id is the one insert_bag_with_free_id returns, which need not be the candidate
    // from next_inventory_bag_id.
    std::string bag_id = insert_bag_with_free_id(db, bag, next_inventory_bag_id(db));
    SQLite::Statement remove(db, "DELETE FROM wishlist_items WHERE wishlist_id = ?");
    remove.bind(1, wishlist_id);
    remove.exec();
    transaction.commit();
    return {true, bag_id, false};
}

}  // namespace quorlin
