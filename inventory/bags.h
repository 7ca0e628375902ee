#pragma once
// The bag record: one row of a collection's `bags` table per bag, or per group of identical bags,
// that the user owns, lists or has sold; the table of its fields; how rows are read, added,
// changed and deleted; and the bag view, the plain record pages receive.
//
// Every function works on the collection it is given (resolved once by the route, its ensure
// step already run) or on an open connection to it; none looks up the active collection.

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/bag_rows.h"
#include "store/collection_figures.h"
#include "store/collections.h"

namespace quorlin {

// The status vocabulary, the default brand and the quantity readings belong to the bag row's
// owner (store/bag_rows.h).

struct PersonalPhoto {
    std::string photo_id;
    std::string bag_id;
    std::string filename;  // relative to photos/, "/" separators
    std::string caption;
    long long sort_order = 0;
    bool is_display_image = false;
    std::string created_at;
    std::string updated_at;
};

struct Bag {
    std::string id;
    std::string name;
    std::string brand;  // as stored; the view shows "Loungefly" for an empty one
    std::string franchise;
    std::string character;
    std::string exclusive;
    std::string condition;
    std::string purchase;  // money as typed
    std::string value;     // money as typed, per piece
    std::string storage;
    std::string image_filename;  // the main image in photos/
    std::string notes;
    std::string status;
    std::string quantity;  // as stored: a whole number normally, any text in old files
    std::string date_added;
    std::string date_sold;
    std::string sale_price;
    std::string sales_location;
    bool is_grail = false;
    std::string catalog_id;
    std::string catalog_match_status;
    std::string catalog_source;
    std::string catalog_last_sync;

    // Filled by the readers below: the image the bag's card shows.
    std::string card_image;
    // Filled for the inventory pages only.
    std::vector<PersonalPhoto> personal_photos;
    // Filled by add_duplicate_metadata.
    std::string duplicate_key;
    long long duplicate_total = 0;
    long long duplicate_listings = 0;
    bool is_duplicate = false;
};

// Which rows a list holds: the active view (not sold, quantity above 0, an empty quantity
// counting as 1) or the sold view (status exactly "Sold"). A row with quantity 0, whose whole
// quantity is reserved elsewhere, is in neither.
enum class BagList { active, sold };

// The bags of one view of the collection, in bag-ID text order, with their card images, personal
// photos and duplicate fields.
std::vector<Bag> load_bags(const Collection& collection, BagList list);
std::vector<Bag> load_bags(SQLite::Database& db, BagList list);

// The summed quantity (parse_quantity of each) of the sold rows of an open collection.
long long sold_pieces(SQLite::Database& db);

// One bag of the open collection by its ID (card image and personal photos filled), or nothing.
std::optional<Bag> find_bag(SQLite::Database& db, const std::string& bag_id);

// The bag view: every field under its view key, the card image as `image_filename`, the main
// image as `master_image_filename`, the duplicate fields and `json`, the view's own JSON text
// with each apostrophe written "&#39;". `personal_photos` only when `with_photos`.
nlohmann::json bag_view(const Bag& bag, bool with_photos = false);
// The same view without `json`, for pages that embed the views as data of their own.
nlohmann::json bag_view_fields(const Bag& bag, bool with_photos = false);
// The brand as the bag view shows it: the stored brand, or "Loungefly" when it is blank.
std::string display_brand(const Bag& bag);

// The posted fields of the add and edit forms, as sent (absent fields are empty, except those
// whose absence has a meaning of its own).
struct BagForm {
    std::string bag_name;
    std::string bag_brand;
    std::string franchise;
    std::string character;
    std::string exclusive;
    std::string condition;
    std::string purchase;
    std::string value;
    std::string storage;
    std::string notes;
    std::optional<std::string> status;
    std::optional<std::string> quantity;
    std::string date_added;
    std::string date_sold;
    std::string sale_price;
    std::string sales_location;
    std::string is_grail;
};

// One field of the bag record: its column in `bags`, its key in the bag view and the form field
// through which the user edits it. The column lists of every statement, the bag view, the page's
// bag rows and the add and edit forms are all drawn from bag_fields(), so a field is added here
// once. Rows are read by column name.
enum class BagFieldKind {
    text,      // stored and shown as text
    quantity,  // stored as parse_quantity of the text; shown as a number when it is one
    truth,     // stored as 1 or 0; shown as true or false; the form sends "1"
};
struct BagField {
    const char* column;
    const char* view_key;
    const char* form = nullptr;  // nullptr: no form edits it
    BagFieldKind kind = BagFieldKind::text;
    std::string Bag::*text = nullptr;  // text and quantity fields
    bool Bag::*truth = nullptr;        // truth fields
    // Where the form's value goes: a text (an absent field is "") or, for fields whose absence
    // has a meaning of its own, an optional text.
    std::string BagForm::*form_text = nullptr;
    std::optional<std::string> BagForm::*form_optional = nullptr;
    // The add and edit forms store the posted text as it is.
    bool stored_as_typed = false;
    // What the view and the forms show, and what is stored, for a blank text (the brand).
    const char* blank_means = nullptr;
};
std::span<const BagField> bag_fields();

// The text of a field as the bag view shows it (a blank brand as "Loungefly").
std::string shown_text(const Bag& bag, const BagField& field);

struct AddedBag {
    std::string bag_id;
    std::string status;
};

// Inserts a new bag from the add form's fields, with the given main image file name and the
// status used when the form names none. The ID comes from next_inventory_bag_id; when another
// request takes that ID first, the next free one is used, so no add is ever lost. Commits.
// The bag the add form describes (the default status when the form names none); no ID, no
// catalogue link.
Bag bag_from_add_form(const BagForm& form, const std::string& image_filename,
                      const std::string& default_status);
AddedBag insert_inventory_bag_from_form(const Collection& collection, const BagForm& form,
                                        const std::string& image_filename,
                                        const std::string& default_status);

// The same insert with the add form's own ID allocation (next_added_bag_id). Commits.
AddedBag add_bag(const Collection& collection, const BagForm& form,
                 const std::string& image_filename);

// Inserts `bag` into the open collection under the first free ID from `first_id` upward (the
// bag_id uniqueness constraint decides), inside the caller's transaction. Returns the ID used.
std::string insert_bag_with_free_id(SQLite::Database& db, const Bag& bag, std::string first_id);

// Applies the edit form to a stored bag (never its main image or catalogue fields): what the
// row becomes. `updated_at` is set by update_bag.
Bag apply_edit_form(const Bag& stored, const BagForm& form);
// Writes the editable fields of `bag` and sets updated_at, in the caller's transaction.
void update_bag(SQLite::Database& db, const Bag& bag);

// Deletes the bag row and its catalogue sync rules in one transaction. The bag's personal photo
// rows and every image file stay. Nothing when there is no such bag; else its stored status.
std::optional<std::string> delete_bag(const Collection& collection, const std::string& bag_id);

}  // namespace quorlin
