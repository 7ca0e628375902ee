#include "inventory/bags.h"

#include <sqlite3.h>

#include "base/database.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/bag_ids.h"
#include "inventory/duplicates.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

constexpr const char* kBagColumns =
    "bag_id, bag_name, bag_brand, franchise, character, exclusive, condition, purchase_price, "
    "estimated_value, storage_location, image_filename, notes, status, quantity, date_added, "
    "date_sold, sale_price, sales_location, is_grail, catalog_id, catalog_match_status, "
    "catalog_source, catalog_last_sync";

std::string column_string(SQLite::Statement& query, int index) {
    SQLite::Column column = query.getColumn(index);
    return column.isNull() ? std::string() : column.getString();
}

// Reads a row selected with kBagColumns.
Bag read_bag(SQLite::Statement& query) {
    Bag bag;
    std::string* texts[] = {&bag.id,        &bag.name,           &bag.brand,
                            &bag.franchise, &bag.character,      &bag.exclusive,
                            &bag.condition, &bag.purchase,       &bag.value,
                            &bag.storage,   &bag.image_filename, &bag.notes,
                            &bag.status,    &bag.quantity,       &bag.date_added,
                            &bag.date_sold, &bag.sale_price,     &bag.sales_location};
    int index = 0;
    for (std::string* text : texts) *text = column_string(query, index++);
    bag.is_grail = column_truth(query.getColumn(index++));
    bag.catalog_id = column_string(query, index++);
    bag.catalog_match_status = column_string(query, index++);
    bag.catalog_source = column_string(query, index++);
    bag.catalog_last_sync = column_string(query, index++);
    return bag;
}

nlohmann::json quantity_value(const std::string& quantity) {
    if (auto whole = base::parse_whole_number(quantity)) return *whole;
    return quantity;
}

std::string brand_or_default(const std::string& brand) {
    return base::trim(brand).empty() ? kDefaultBrand : brand;
}

void bind_texts(SQLite::Statement& statement, int first,
                std::initializer_list<const std::string*> texts) {
    int index = first;
    for (const std::string* text : texts) statement.bind(index++, *text);
}

// The fields the add and edit forms store as typed (the brand falls back to the default).
void copy_typed_fields(const BagForm& form, Bag& bag) {
    bag.brand = brand_or_default(form.bag_brand);
    bag.franchise = form.franchise;
    bag.character = form.character;
    bag.exclusive = form.exclusive;
    bag.condition = form.condition;
    bag.purchase = form.purchase;
    bag.value = form.value;
    bag.storage = form.storage;
    bag.notes = form.notes;
    bag.sale_price = form.sale_price;
    bag.sales_location = form.sales_location;
}

Bag bag_from_add_form(const BagForm& form, const std::string& image_filename,
                      const std::string& default_status) {
    Bag bag;
    bag.name = base::trim(form.bag_name);
    copy_typed_fields(form, bag);
    bag.image_filename = image_filename;
    bag.status = form.status.value_or(default_status);
    bag.quantity = std::to_string(parse_quantity(form.quantity));
    std::string date_added = base::trim(form.date_added);
    bag.date_added = date_added.empty() ? today_string() : date_added;
    std::string date_sold = base::trim(form.date_sold);
    bag.date_sold = !date_sold.empty()          ? date_sold
                    : bag.status == kStatusSold ? today_string()
                                                : "";
    bag.is_grail = form.is_grail == "1";
    return bag;
}

// Allocates an ID with `allocate` and inserts the bag, all under the collection's write lock, so
// two adds at the same moment take turns instead of colliding.
AddedBag insert_new_bag(const Bag& bag, std::string (*allocate)(SQLite::Database&)) {
    init_database();
    SQLite::Database db = get_connection();
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    std::string bag_id = insert_bag_with_free_id(db, bag, allocate(db));
    transaction.commit();
    return {bag_id, bag.status};
}

}  // namespace

std::vector<Bag> load_bags(BagList list) {
    init_database();
    SQLite::Database db = get_connection();
    return load_bags(db, list);
}

std::vector<Bag> load_bags(SQLite::Database& db, BagList list) {
    const char* where = list == BagList::sold
                            ? "status = 'Sold'"
                            : "COALESCE(status, '') <> 'Sold' AND "
                              "(quantity IS NULL OR quantity = '' OR quantity > 0)";
    SQLite::Statement query(db, std::string("SELECT ") + kBagColumns + " FROM bags WHERE " + where +
                                    " ORDER BY bag_id");
    std::vector<Bag> bags;
    while (query.executeStep()) bags.push_back(read_bag(query));
    attach_personal_photos(db, bags);
    add_duplicate_metadata(bags);
    return bags;
}

long long sold_pieces(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT quantity FROM bags WHERE status = 'Sold'");
    long long pieces = 0;
    while (query.executeStep()) pieces += parse_quantity(column_string(query, 0));
    return pieces;
}

std::optional<Bag> find_bag(SQLite::Database& db, const std::string& bag_id) {
    SQLite::Statement query(db,
                            std::string("SELECT ") + kBagColumns + " FROM bags WHERE bag_id = ?");
    query.bind(1, bag_id);
    if (!query.executeStep()) return std::nullopt;
    std::vector<Bag> one{read_bag(query)};
    attach_personal_photos(db, one);
    return std::move(one.front());
}

nlohmann::json bag_view_fields(const Bag& bag, bool with_photos) {
    nlohmann::json view = {
        {"id", bag.id},
        {"name", bag.name},
        {"brand", brand_or_default(bag.brand)},
        {"franchise", bag.franchise},
        {"character", bag.character},
        {"exclusive", bag.exclusive},
        {"condition", bag.condition},
        {"purchase", bag.purchase},
        {"value", bag.value},
        {"storage", bag.storage},
        {"notes", bag.notes},
        {"status", bag.status},
        {"quantity", quantity_value(bag.quantity)},
        {"date_added", bag.date_added},
        {"date_sold", bag.date_sold},
        {"sale_price", bag.sale_price},
        {"sales_location", bag.sales_location},
        {"image_filename", bag.card_image},
        {"master_image_filename", bag.image_filename},
        {"image_link", ""},
        {"catalog_id", bag.catalog_id},
        {"catalog_match_status", bag.catalog_match_status},
        {"catalog_source", bag.catalog_source},
        {"catalog_last_sync", bag.catalog_last_sync},
        {"is_grail", bag.is_grail},
        {"duplicate_total", bag.duplicate_total},
        {"duplicate_listings", bag.duplicate_listings},
        {"is_duplicate", bag.is_duplicate},
    };
    if (with_photos) view["personal_photos"] = personal_photo_views(bag.personal_photos);
    return view;
}

nlohmann::json bag_view(const Bag& bag, bool with_photos) {
    nlohmann::json view = bag_view_fields(bag, with_photos);
    std::string own_text = view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    view["json"] = base::replace_all(std::move(own_text), "'", "&#39;");
    return view;
}

std::string display_brand(const Bag& bag) {
    return brand_or_default(bag.brand);
}

std::string insert_bag_with_free_id(SQLite::Database& db, const Bag& bag, std::string first_id) {
    SQLite::Statement insert(
        db,
        "INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, "
        "condition, purchase_price, estimated_value, storage_location, image_filename, notes, "
        "status, quantity, date_added, date_sold, sale_price, sales_location, is_grail, "
        "catalog_id, catalog_match_status, catalog_source, catalog_last_sync) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    bind_texts(
        insert, 2,
        {&bag.name, &bag.brand, &bag.franchise, &bag.character, &bag.exclusive, &bag.condition,
         &bag.purchase, &bag.value, &bag.storage, &bag.image_filename, &bag.notes, &bag.status});
    insert.bind(14, static_cast<int64_t>(parse_quantity(bag.quantity)));
    bind_texts(insert, 15, {&bag.date_added, &bag.date_sold, &bag.sale_price, &bag.sales_location});
    insert.bind(19, bag.is_grail ? 1 : 0);
    bind_texts(
        insert, 20,
        {&bag.catalog_id, &bag.catalog_match_status, &bag.catalog_source, &bag.catalog_last_sync});

    // The allocators read the highest ID; an ID that is already taken (another request won the
    // race, or the collection holds IDs the allocators cannot read) moves on to the next number.
    std::string bag_id = std::move(first_id);
    for (int attempt = 0;; ++attempt) {
        insert.bind(1, bag_id);
        try {
            insert.exec();
            return bag_id;
        } catch (const SQLite::Exception& error) {
            if (!is_bag_id_clash(error) || attempt >= 100000) throw;
        }
        insert.tryReset();  // reports the clash once more; it is handled
        bag_id = format_bag_id(bag_id_number(bag_id) + 1);
    }
}

AddedBag insert_inventory_bag_from_form(const BagForm& form, const std::string& image_filename,
                                        const std::string& default_status) {
    return insert_new_bag(bag_from_add_form(form, image_filename, default_status),
                          next_inventory_bag_id);
}

AddedBag add_bag(const BagForm& form, const std::string& image_filename) {
    return insert_new_bag(bag_from_add_form(form, image_filename, kStatusPersonal),
                          next_added_bag_id);
}

Bag apply_edit_form(const Bag& stored, const BagForm& form) {
    Bag bag = stored;
    bag.name = form.bag_name;
    copy_typed_fields(form, bag);
    bag.status = form.status.value_or(kStatusPersonal);
    bag.quantity = std::to_string(parse_quantity(form.quantity));
    std::string date_added = base::trim(form.date_added);
    if (!date_added.empty())
        bag.date_added = date_added;
    else if (stored.date_added.empty())
        bag.date_added = today_string();
    std::string date_sold = base::trim(form.date_sold);
    if (!date_sold.empty())
        bag.date_sold = date_sold;
    else if (bag.status == kStatusSold && stored.status != kStatusSold)
        bag.date_sold = today_string();
    bag.is_grail = form.is_grail == "1";
    return bag;
}

void update_bag(SQLite::Database& db, const Bag& bag) {
    SQLite::Statement update(
        db,
        "UPDATE bags SET bag_name = ?, bag_brand = ?, franchise = ?, character = ?, "
        "exclusive = ?, condition = ?, purchase_price = ?, estimated_value = ?, "
        "storage_location = ?, notes = ?, sale_price = ?, sales_location = ?, status = ?, "
        "quantity = ?, date_added = ?, date_sold = ?, is_grail = ?, updated_at = ? "
        "WHERE bag_id = ?");
    bind_texts(update, 1,
               {&bag.name, &bag.brand, &bag.franchise, &bag.character, &bag.exclusive,
                &bag.condition, &bag.purchase, &bag.value, &bag.storage, &bag.notes,
                &bag.sale_price, &bag.sales_location, &bag.status});
    update.bind(14, static_cast<int64_t>(parse_quantity(bag.quantity)));
    bind_texts(update, 15, {&bag.date_added, &bag.date_sold});
    update.bind(17, bag.is_grail ? 1 : 0);
    update.bind(18, base::local_iso_now());
    update.bind(19, bag.id);
    update.exec();
}

std::optional<std::string> delete_bag(const std::string& bag_id) {
    init_database();
    SQLite::Database db = get_connection();
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement read(db, "SELECT COALESCE(status, '') FROM bags WHERE bag_id = ?");
    read.bind(1, bag_id);
    if (!read.executeStep()) return std::nullopt;
    std::string status = read.getColumn(0).getString();
    read.reset();
    if (table_exists(db, "metadata_sync_rules")) {
        SQLite::Statement rules(db, "DELETE FROM metadata_sync_rules WHERE bag_id = ?");
        rules.bind(1, bag_id);
        rules.exec();
    }
    SQLite::Statement remove(db, "DELETE FROM bags WHERE bag_id = ?");
    remove.bind(1, bag_id);
    remove.exec();
    transaction.commit();
    return status;
}

}  // namespace quorlin
