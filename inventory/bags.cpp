/*
 * Reads, builds and writes bag rows through kBagFields, one descriptor per column, whose order is
 * checked at compile time against the row owner's kBagColumns. BagReader looks up each field's
 * column index once per statement and fills a Bag through member pointers, while bind_field writes
 * a field back according to its kind. load_bags and find_bag read through the owner's row readers
 * and then attach photos; load_bags also adds the duplicate fields. The add paths build a Bag from
 * the form and insert it under an IMMEDIATE transaction, stepping past IDs that are already taken.
 * Edits go through apply_edit_form and then update_bag.
 */
#include "inventory/bags.h"

#include <sqlite3.h>

#include "base/database.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "inventory/bag_ids.h"
#include "inventory/duplicates.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "store/schema.h"

namespace quorlin {

namespace {

using enum BagFieldKind;

// Every column named here is one of the bag row's owner (store/bag_rows.h); a name it does not
// know fails to compile.
constexpr BagField text_field(const char* column, const char* view_key, std::string Bag::*member) {
    // No form name, so update_bag never writes this column and no form edits it.
    return {bag_column(column), view_key, nullptr, BagFieldKind::text, member};
}

// A field the add and edit forms store exactly as posted.
constexpr BagField typed_field(const char* column, const char* view_key, const char* form,
                               std::string Bag::*member, std::string BagForm::*form_text) {
    // copy_typed_fields copies these from the form verbatim, without trimming.
    BagField field{bag_column(column), view_key, form, BagFieldKind::text, member};
    field.form_text = form_text;
    field.stored_as_typed = true;
    return field;
}

constexpr BagField form_field(const char* column, const char* view_key, const char* form,
                              std::string Bag::*member, std::string BagForm::*form_text) {
    // The form edits these, but copy_typed_fields skips them; the add and edit builders set each
    // one with rules of their own.
    BagField field{bag_column(column), view_key, form, BagFieldKind::text, member};
    field.form_text = form_text;
    return field;
}

constexpr BagField optional_field(const char* column, const char* view_key, const char* form,
                                  BagFieldKind kind, std::string Bag::*member,
                                  std::optional<std::string> BagForm::*form_optional) {
    // Used for status and quantity, whose absence from the form picks a default rather than
    // meaning an empty text.
    BagField field{bag_column(column), view_key, form, kind, member};
    field.form_optional = form_optional;
    return field;
}

constexpr BagField brand_field() {
    BagField field =
        form_field("bag_brand", "brand", "bag_brand", &Bag::brand, &BagForm::bag_brand);
    // shown_text shows this default for a blank stored brand.
    field.blank_means = kDefaultBrand;
    return field;
}

constexpr BagField grail_field() {
    // A truth field has no text member; the reader, binder and view all go through `truth`
    // instead.
    BagField field{bag_column("is_grail"), "is_grail", "is_grail", BagFieldKind::truth};
    field.truth = &Bag::is_grail;
    field.form_text = &BagForm::is_grail;
    return field;
}

// In the order of the page's bag rows.
constexpr BagField kBagFields[] = {
    text_field("bag_id", "id", &Bag::id),
    form_field("bag_name", "name", "bag_name", &Bag::name, &BagForm::bag_name),
    brand_field(),
    typed_field("franchise", "franchise", "franchise", &Bag::franchise, &BagForm::franchise),
    typed_field("character", "character", "character", &Bag::character, &BagForm::character),
    typed_field("exclusive", "exclusive", "exclusive", &Bag::exclusive, &BagForm::exclusive),
    typed_field("condition", "condition", "condition", &Bag::condition, &BagForm::condition),
    typed_field("purchase_price", "purchase", "purchase", &Bag::purchase, &BagForm::purchase),
    typed_field("estimated_value", "value", "value", &Bag::value, &BagForm::value),
    typed_field("storage_location", "storage", "storage", &Bag::storage, &BagForm::storage),
    typed_field("notes", "notes", "notes", &Bag::notes, &BagForm::notes),
    optional_field("status", "status", "status", text, &Bag::status, &BagForm::status),
    optional_field("quantity", "quantity", "quantity", quantity, &Bag::quantity,
                   &BagForm::quantity),
    form_field("date_added", "date_added", "date_added", &Bag::date_added, &BagForm::date_added),
    form_field("date_sold", "date_sold", "date_sold", &Bag::date_sold, &BagForm::date_sold),
    typed_field("sale_price", "sale_price", "sale_price", &Bag::sale_price, &BagForm::sale_price),
    typed_field("sales_location", "sales_location", "sales_location", &Bag::sales_location,
                &BagForm::sales_location),
    // The view's `image_filename` is the card image; the stored main image is shown under this.
    text_field("image_filename", "master_image_filename", &Bag::image_filename),
    text_field("catalog_id", "catalog_id", &Bag::catalog_id),
    text_field("catalog_match_status", "catalog_match_status", &Bag::catalog_match_status),
    text_field("catalog_source", "catalog_source", &Bag::catalog_source),
    text_field("catalog_last_sync", "catalog_last_sync", &Bag::catalog_last_sync),
    grail_field(),
};

// The fields follow the owner's columns one for one, in its order: rows are read and inserted
// through the owner, and each field is bound at its column's place.
constexpr bool follows_bag_columns() {
    // Inserts bind field i at placeholder i + 1 and the reader relies on the same layout, so
    // reordering either array fails the static_assert below.
    if (std::size(kBagFields) != std::size(kBagColumns)) return false;
    for (size_t i = 0; i < std::size(kBagFields); ++i)
        if (std::string_view(kBagFields[i].column) != kBagColumns[i].name) return false;
    return true;
}
static_assert(follows_bag_columns(), "the bag's fields follow store/bag_rows.h kBagColumns");

// Reads rows read by the owner, each field by its column's name.
class BagReader {
  public:
    explicit BagReader(SQLite::Statement& query) : query_(query) {
        // getColumnIndex throws SQLite::Exception for a column the statement lacks; at_[i] holds
        // the index of kBagFields[i].
        for (const BagField& field : kBagFields) at_.push_back(query.getColumnIndex(field.column));
    }
    Bag read() const {
        Bag bag;
        for (size_t i = 0; i < std::size(kBagFields); ++i) {
            const BagField& field = kBagFields[i];
            SQLite::Column column = query_.getColumn(at_[i]);
            if (field.kind == truth)
                bag.*field.truth = column_truth(column);
            else
                bag.*field.text = column.isNull() ? std::string() : column.getString();
        }
        return bag;
    }

  private:
    SQLite::Statement& query_;
    std::vector<int> at_;
};

// Binds the value of one field of `bag` as it is stored.
void bind_field(SQLite::Statement& statement, int index, const Bag& bag, const BagField& field) {
    switch (field.kind) {
        case truth:
            statement.bind(index, bag.*field.truth ? 1 : 0);
            break;
        case quantity:
            // The quantity is stored as a number, so "3" is bound as the integer 3.
            statement.bind(index, static_cast<int64_t>(parse_quantity(bag.*field.text)));
            break;
        case text:
            statement.bind(index, bag.*field.text);
            break;
    }
}

nlohmann::json quantity_value(const std::string& quantity) {
    // "2" becomes the JSON number 2; text that is not a whole number stays a string.
    if (auto whole = base::parse_whole_number(quantity)) return *whole;
    return quantity;
}

// The fields the add and edit forms store as typed, and the brand (blank: the default brand).
void copy_typed_fields(const BagForm& form, Bag& bag) {
    for (const BagField& field : kBagFields)
        if (field.stored_as_typed) bag.*field.text = form.*field.form_text;
    // This runs after the typed copy, so a blank posted brand is stored as the default brand.
    bag.brand = brand_or_default(form.bag_brand);
}

// Allocates an ID with `allocate` and inserts the bag, all under the collection's write lock, so
// two adds at the same moment take turns instead of colliding.
AddedBag insert_new_bag(const Collection& collection, const Bag& bag,
                        std::string (*allocate)(SQLite::Database&)) {
    SQLite::Database db = open_collection(collection);
    // IMMEDIATE takes the write lock at begin, so reading the highest ID and inserting happen
    // under the lock. If anything throws before commit, the transaction's destructor rolls it
    // back.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    std::string bag_id = insert_bag_with_free_id(db, bag, allocate(db));
    transaction.commit();
    return {bag_id, bag.status};
}

}  // namespace

Bag bag_from_add_form(const BagForm& form, const std::string& image_filename,
                      const std::string& default_status) {
    Bag bag;
    // The add form's name is trimmed; the edit form stores the name exactly as posted.
    bag.name = base::trim(form.bag_name);
    copy_typed_fields(form, bag);
    bag.image_filename = image_filename;
    // An absent status takes the default; a status posted empty stays empty.
    bag.status = form.status.value_or(default_status);
    // The stored quantity is normalised to the decimal text of parse_quantity's reading.
    bag.quantity = std::to_string(parse_quantity(form.quantity));
    std::string date_added = base::trim(form.date_added);
    bag.date_added = date_added.empty() ? today_string() : date_added;
    std::string date_sold = base::trim(form.date_sold);
    // A typed sale date wins. Otherwise a bag whose status is exactly kStatusSold gets today's
    // date, and any other bag gets "".
    bag.date_sold = !date_sold.empty()          ? date_sold
                    : bag.status == kStatusSold ? today_string()
                                                : "";
    bag.is_grail = form.is_grail == "1";
    return bag;
}

std::span<const BagField> bag_fields() {
    return kBagFields;
}

std::string shown_text(const Bag& bag, const BagField& field) {
    const std::string& stored = bag.*field.text;
    // A whitespace-only brand counts as blank; only fields with blank_means are replaced.
    return field.blank_means && base::trim(stored).empty() ? field.blank_means : stored;
}

std::vector<Bag> load_bags(const Collection& collection, BagList list) {
    SQLite::Database db = open_collection(collection);
    return load_bags(db, list);
}

std::vector<Bag> load_bags(SQLite::Database& db, BagList list) {
    // The reader needs a statement, so it is built from the first row. With no rows, no reader is
    // made and the list comes back empty.
    std::optional<BagReader> reader;
    std::vector<Bag> bags;
    read_bag_rows(db, list == BagList::sold ? BagRowSet::sold : BagRowSet::active,
                  [&](SQLite::Statement& row) {
                      if (!reader) reader.emplace(row);
                      bags.push_back(reader->read());
                  });
    // Photos are attached before the duplicate fields are computed over the whole list.
    attach_personal_photos(db, bags);
    add_duplicate_metadata(bags);
    return bags;
}

long long sold_pieces(SQLite::Database& db) {
    long long pieces = 0;
    read_bag_columns(db, {"status", "quantity"}, [&](SQLite::Statement& row) {
        if (is_sold_status(base::column_text(row, "status")))
            pieces += parse_quantity(base::column_text(row, "quantity"));
    });
    return pieces;
}

std::optional<Bag> find_bag(SQLite::Database& db, const std::string& bag_id) {
    std::vector<Bag> one;
    // find_bag does not run add_duplicate_metadata, so the found bag's duplicate fields keep their
    // defaults.
    read_bag_row(db, bag_id, [&](SQLite::Statement& row) { one.push_back(BagReader(row).read()); });
    if (one.empty()) return std::nullopt;
    attach_personal_photos(db, one);
    return std::move(one.front());
}

nlohmann::json bag_view_fields(const Bag& bag, bool with_photos) {
    nlohmann::json view = nlohmann::json::object();
    for (const BagField& field : kBagFields) {
        switch (field.kind) {
            case truth:
                view[field.view_key] = bag.*field.truth;
                break;
            case quantity:
                view[field.view_key] = quantity_value(bag.*field.text);
                break;
            case text:
                view[field.view_key] = shown_text(bag, field);
                break;
        }
    }
    // This runs after the loop, so the card image replaces any image_filename key; image_link is
    // always "".
    view["image_filename"] = bag.card_image;
    view["image_link"] = "";
    view["duplicate_total"] = bag.duplicate_total;
    view["duplicate_listings"] = bag.duplicate_listings;
    view["is_duplicate"] = bag.is_duplicate;
    if (with_photos) view["personal_photos"] = personal_photo_views(bag.personal_photos);
    return view;
}

nlohmann::json bag_view(const Bag& bag, bool with_photos) {
    nlohmann::json view = bag_view_fields(bag, with_photos);
    // With the replace handler, invalid UTF-8 is substituted instead of making dump throw; the
    // next step leaves the text without any apostrophe.
    std::string own_text = view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    view["json"] = base::replace_all(std::move(own_text), "'", "&#39;");
    return view;
}

std::string display_brand(const Bag& bag) {
    return brand_or_default(bag.brand);
}

std::string insert_bag_with_free_id(SQLite::Database& db, const Bag& bag, std::string first_id) {
    SQLite::Statement insert = prepare_bag_insert(db);
    int id_at = 0;
    for (int i = 0; i < static_cast<int>(std::size(kBagFields)); ++i) {
        // Every field except the ID is bound once here; the ID's placeholder is remembered so that
        // only it changes between attempts.
        if (kBagFields[i].text == &Bag::id)
            id_at = i + 1;
        else
            bind_field(insert, i + 1, bag, kBagFields[i]);
    }

    // The allocators read the highest ID; an ID that is already taken (another request won the
    // race, or the collection holds IDs the allocators cannot read) moves on to the next number.
    std::string bag_id = std::move(first_id);
    // On a clash the ID advances by one number: if LF-0041 is taken, LF-0042 is tried next. After
    // 100000 retries the clash is rethrown.
    for (int attempt = 0;; ++attempt) {
        insert.bind(id_at, bag_id);
        try {
            insert.exec();
            return bag_id;
        } catch (const SQLite::Exception& error) {
            if (!is_bag_id_clash(error) || attempt >= 100000) throw;
        }
        insert.tryReset();  // reports the clash once more; it is handled
        // The next ID comes from the number of the one just tried. A derived ID such as
        // "LF-0007-SHOW3" moves on to LF-0008, and an ID without "LF-" moves on to LF-0001.
        bag_id = format_bag_id(bag_id_number(bag_id) + 1);
    }
}

AddedBag insert_inventory_bag_from_form(const Collection& collection, const BagForm& form,
                                        const std::string& image_filename,
                                        const std::string& default_status) {
    return insert_new_bag(collection, bag_from_add_form(form, image_filename, default_status),
                          next_inventory_bag_id);
}

AddedBag add_bag(const Collection& collection, const BagForm& form,
                 const std::string& image_filename) {
    // It differs from insert_inventory_bag_from_form in its allocator and in its default status,
    // kStatusPersonal.
    return insert_new_bag(collection, bag_from_add_form(form, image_filename, kStatusPersonal),
                          next_added_bag_id);
}

Bag apply_edit_form(const Bag& stored, const BagForm& form) {
    Bag bag = stored;
    bag.name = form.bag_name;
    copy_typed_fields(form, bag);
    // An absent status becomes kStatusPersonal; the stored status is not kept.
    bag.status = form.status.value_or(kStatusPersonal);
    bag.quantity = std::to_string(parse_quantity(form.quantity));
    std::string date_added = base::trim(form.date_added);
    // A blank date keeps the stored one, and only a bag with no stored date gets today's date.
    if (!date_added.empty())
        bag.date_added = date_added;
    else if (stored.date_added.empty())
        bag.date_added = today_string();
    std::string date_sold = base::trim(form.date_sold);
    // A blank sale date keeps the stored one, except that a bag moving into kStatusSold from
    // another status gets today's date.
    if (!date_sold.empty())
        bag.date_sold = date_sold;
    else if (bag.status == kStatusSold && stored.status != kStatusSold)
        bag.date_sold = today_string();
    bag.is_grail = form.is_grail == "1";
    return bag;
}

void update_bag(SQLite::Database& db, const Bag& bag) {
    // The fields a form edits; the main image and the catalogue fields are never changed here.
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> names;
        for (const BagField& field : kBagFields)
            if (field.form) names.push_back(field.column);
        return names;
    }();
    SQLite::Statement update = prepare_bag_update(db, columns);
    int index = 1;
    for (const BagField& field : kBagFields)
        if (field.form) bind_field(update, index++, bag, field);
    // index - 1 is the number of columns bound above.
    bind_bag_update_key(update, index - 1, bag.id);
    update.exec();
}

std::optional<std::string> delete_bag(const Collection& collection, const std::string& bag_id) {
    SQLite::Database db = open_collection(collection);
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Reading the status first lets a missing bag return nothing; the uncommitted transaction is
    // then rolled back.
    std::optional<std::string> status = read_bag_status(db, bag_id);
    if (!status) return std::nullopt;
    // Some collections have no metadata_sync_rules table, so the rules are deleted only when the
    // table exists.
    if (table_exists(db, "metadata_sync_rules")) {
        SQLite::Statement rules(db, "DELETE FROM metadata_sync_rules WHERE bag_id = ?");
        rules.bind(1, bag_id);
        rules.exec();
    }
    delete_bag_row(db, bag_id);
    transaction.commit();
    return status;
}

}  // namespace quorlin
