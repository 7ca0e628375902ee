/*
 * Builds the JSON views for the inventory, edit and wishlist pages, and converts between stored
 * Bag records and the BagForm that the add and edit forms use. The field table from bag_fields()
 * drives form_from_bag, read_bag_form and the compact script data; each BagField's kind and member
 * pointers decide which member is read or written. bag_views_for_script writes rows by position,
 * so the keys and the values must line up: stored fields first in bag_fields() order, then
 * kPageOnlyKeys in the exact order append_page_only_values writes them. The select lists come from
 * fixed choice tables, plus any current value outside those tables.
 */
#include "inventory/inventory_pages.h"

#include <set>

#include "base/text.h"
#include "ground/web.h"
#include "inventory/bag_ids.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "store/bag_rows.h"
#include "store/collections.h"

namespace quorlin {

namespace {

// The four choice tables feed select_options. They guide the user rather than restrict: a stored
// value outside a table is still offered and selected.
const std::vector<std::string> kBrandChoices = {
    "Loungefly", "Dooney & Bourke", "Magically Horrific", "Kate Spade", "Danielle Nicole", "Coach",
    "Other"};
const std::vector<std::string> kExclusiveChoices = {"No",         "Disney Parks",    "BoxLunch",
                                                    "Hot Topic",  "Books-A-Million", "Amazon",
                                                    "Funko Shop", "ShopDisney",      "Other"};
const std::vector<std::string> kConditionChoices = {
    "New with Tags", "New without Tags", "Used - Excellent", "Used - Good",
    "Used - Fair",   "Needs Cleaning",   "Damaged"};
const std::vector<std::string> kStorageChoices = {
    "Display Shelf", "Bin A", "Bin B", "Bin C", "Closet", "Listed for Sale", "Sold", "Other"};

struct SortOption {
    const char* value;
    const char* label;
};
// Each value is sent to the page as the option's value, and the label is shown. Options appear in
// this order.
constexpr SortOption kSortOptions[] = {{"id-asc", "Sort: Bag ID"},
                                       {"name-asc", "Name A-Z"},
                                       {"name-desc", "Name Z-A"},
                                       {"value-desc", "Value High-Low"},
                                       {"value-asc", "Value Low-High"},
                                       {"date-desc", "Date Added Newest"},
                                       {"date-asc", "Date Added Oldest"},
                                       {"brand-asc", "Brand A-Z"},
                                       {"franchise-asc", "Franchise A-Z"},
                                       {"grail-first", "Grails First"},
                                       {"duplicates-first", "Duplicates First"}};

// The options of a select: a leading empty choice when `placeholder` is given, the choices, and
// the current value first when it is none of them (any text is accepted; the choices guide).
nlohmann::json select_options(const std::vector<std::string>& choices, const std::string& current,
                              const char* placeholder) {
    // With choices {"A","B"}, current "Z" and placeholder "P", this gives "" (P, not selected),
    // then Z (selected), then A and B. With no placeholder and an empty current value, an
    // unlabelled empty option is added and selected.
    nlohmann::json options = nlohmann::json::array();
    // An empty current value counts as one of the choices only when a placeholder stands for it.
    bool known = current.empty() && placeholder;
    for (const std::string& choice : choices) known = known || choice == current;
    if (placeholder)
        options.push_back({{"value", ""}, {"label", placeholder}, {"selected", current.empty()}});
    if (!known) options.push_back({{"value", current}, {"label", current}, {"selected", true}});
    for (const std::string& choice : choices)
        options.push_back({{"value", choice}, {"label", choice}, {"selected", choice == current}});
    return options;
}

// A date field is a date picker when it holds a date the picker can show; anything else that
// old files hold stays visible and editable as text.
bool is_iso_date(const std::string& text) {
    // Only the shape is checked: four digits, a dash, two digits, a dash, two digits. The month
    // and day are not range-checked, so a month of 13 passes.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

nlohmann::json bag_form_view(const BagForm& form, const std::string& default_status,
                             const char* form_id) {
    // select_options takes a vector, so the status table is copied into one.
    std::vector<std::string> statuses(kBagStatuses.begin(), kBagStatuses.end());
    // A form with no status takes default_status; both the add and the edit pages pass
    // kStatusPersonal.
    std::string status = form.status.value_or(default_status);
    // The grail box is ticked only for the exact text "1", which is what form_from_bag writes. A
    // form without a quantity shows 1.
    return {
        {"form_id", form_id},
        {"bag_name", form.bag_name},
        {"brand_options", select_options(kBrandChoices, brand_or_default(form.bag_brand), nullptr)},
        {"franchise", form.franchise},
        {"character", form.character},
        {"status_options", select_options(statuses, status, nullptr)},
        {"is_grail", form.is_grail == "1"},
        {"quantity", form.quantity.value_or("1")},
        {"date_added", form.date_added},
        {"date_added_type",
         form.date_added.empty() || is_iso_date(form.date_added) ? "date" : "text"},
        {"date_sold", form.date_sold},
        {"date_sold_type", form.date_sold.empty() || is_iso_date(form.date_sold) ? "date" : "text"},
        {"sale_price", form.sale_price},
        {"sales_location", form.sales_location},
        {"exclusive_options",
         select_options(kExclusiveChoices, form.exclusive, "Not exclusive / unknown")},
        {"condition_options",
         select_options(kConditionChoices, form.condition, "Choose a condition")},
        {"purchase", form.purchase},
        {"value", form.value},
        {"storage_options", select_options(kStorageChoices, form.storage, "Choose a place")},
        {"notes", form.notes}};
}

// The distinct non-empty texts of one field among the listed bags, sorted.
nlohmann::json filter_values(const std::vector<Bag>& bags, std::string_view (*field)(const Bag&)) {
    // The set holds views into `bags`, which outlive this call; it removes repeats and sorts by
    // byte order. The list copies each text out.
    std::set<std::string_view> values;
    for (const Bag& bag : bags) {
        std::string_view value = field(bag);
        if (!value.empty()) values.insert(value);
    }
    nlohmann::json list = nlohmann::json::array();
    for (std::string_view value : values) list.push_back(std::string(value));
    return list;
}

// Appends the value of one stored field as the bag view holds it.
void append_field_value(std::string& out, const Bag& bag, const BagField& field) {
    // Each value is written as a script JSON literal: truth fields as bare true or false, and text
    // as quoted strings.
    switch (field.kind) {
        case BagFieldKind::truth:
            out += bag.*field.truth ? "true" : "false";
            break;
        case BagFieldKind::quantity:
            // A quantity that parses as a whole number is written as a number. Any other stored
            // text stays a string, so an odd value such as "a few" still reaches the page.
            if (auto whole = base::parse_whole_number(bag.*field.text))
                out += std::to_string(*whole);
            else
                base::append_script_json_string(out, bag.*field.text);
            break;
        case BagFieldKind::text:
            // Fields with blank_means are written through shown_text instead of from the raw
            // member.
            if (field.blank_means)
                base::append_script_json_string(out, shown_text(bag, field));
            else
                base::append_script_json_string(out, bag.*field.text);
            break;
    }
}

// The keys of the bag view that are no stored field, after the stored fields in each row.
constexpr const char* kPageOnlyKeys[] = {"image_filename",     "image_link",   "duplicate_total",
                                         "duplicate_listings", "is_duplicate", "personal_photos"};

// Writes exactly six values in kPageOnlyKeys order. The "image_filename" key receives the card
// image, and image_link is always an empty string.
void append_page_only_values(std::string& out, const Bag& bag) {
    base::append_script_json_string(out, bag.card_image);
    out += ",\"\",";  // image_link
    out += std::to_string(bag.duplicate_total) + "," + std::to_string(bag.duplicate_listings);
    out += bag.is_duplicate ? ",true," : ",false,";
    // No photos are written as "[]" without building any photo views.
    if (bag.personal_photos.empty())
        out += "[]";
    else
        out += web::script_json(personal_photo_views(bag.personal_photos));
}

}  // namespace

// The bag views of a list as {"fields": [...], "rows": [[...], ...]}: the keys once, then one
// row of values per bag, written straight from the records. The cards are drawn in the browser
// from these, so a collection of many thousands of bags travels as compact data, not as markup.
std::string bag_views_for_script(const std::vector<Bag>& bags) {
    std::string out;
    append_bag_views_for_script(out, bags);
    return out;
}

void append_bag_views_for_script(std::string& out, const std::vector<Bag>& bags) {
    // The reserve is only a size hint, assuming about 300 bytes per bag; longer rows simply grow
    // the string.
    out.reserve(out.size() + 64 + bags.size() * 300);
    out += "{\"fields\":[";
    bool first = true;
    for (const BagField& field : bag_fields()) {
        if (!first) out += ',';
        first = false;
        base::append_script_json_string(out, field.view_key);
    }
    for (const char* key : kPageOnlyKeys) {
        out += ',';
        base::append_script_json_string(out, key);
    }
    out += "],\"rows\":[";
    for (size_t i = 0; i < bags.size(); ++i) {
        const Bag& bag = bags[i];
        if (i > 0) out += ',';
        out += '[';
        // Every stored value is followed by a comma, because the page-only values always follow
        // it; this leaves no trailing comma.
        for (const BagField& field : bag_fields()) {
            append_field_value(out, bag, field);
            out += ',';
        }
        append_page_only_values(out, bag);
        out += ']';
    }
    // An empty list still yields the full "fields" array with an empty "rows" array.
    out += "]}";
}

// The date added starts as today. exclusive is set to "", so the select shows its "Not exclusive /
// unknown" choice as selected.
AddFormState empty_add_form() {
    AddFormState state;
    state.values.date_added = today_string();
    state.values.exclusive = "";
    return state;
}

nlohmann::json collection_page_view(const Collection& collection, BagList list,
                                    const std::vector<Bag>& bags, const CollectionStats& stats,
                                    const AddFormState& add_form) {
    // Any list other than BagList::sold is shown as the active inventory.
    const bool sold = list == BagList::sold;
    const std::string view_title = sold ? "Sold Bags" : "Active Inventory";

    // Filter values come only from the bags in this list, so a filter never offers a value that
    // matches none of them. Bags with an empty brand are listed under kDefaultBrand.
    nlohmann::json filters = nlohmann::json::array({
        {{"key", "brand"},
         {"label", "All Brands"},
         {"values", filter_values(bags,
                                  [](const Bag& b) {
                                      return b.brand.empty() ? std::string_view(kDefaultBrand)
                                                             : std::string_view(b.brand);
                                  })}},
        {{"key", "franchise"},
         {"label", "All Themes / Franchises"},
         {"values",
          filter_values(bags, [](const Bag& b) { return std::string_view(b.franchise); })}},
        {{"key", "character"},
         {"label", "All Characters"},
         {"values",
          filter_values(bags, [](const Bag& b) { return std::string_view(b.character); })}},
        {{"key", "condition"},
         {"label", "All Conditions"},
         {"values",
          filter_values(bags, [](const Bag& b) { return std::string_view(b.condition); })}},
        {{"key", "storage"},
         {"label", "All Storage Locations"},
         {"values", filter_values(bags, [](const Bag& b) { return std::string_view(b.storage); })}},
        {{"key", "status"},
         {"label", "All Statuses"},
         {"values", filter_values(bags, [](const Bag& b) { return std::string_view(b.status); })}},
    });
    nlohmann::json sort_options = nlohmann::json::array();
    for (const SortOption& option : kSortOptions)
        sort_options.push_back({{"value", option.value}, {"label", option.label}});

    // page_title and view_title are the same text.
    nlohmann::json view = {
        {"page_title", view_title},
        {"view_title", view_title},
        {"is_sold_view", sold},
        {"is_active_view", !sold},
        {"active_collection", collection.name},
        {"wishlist_count", get_wishlist_count(collection.file)},
        {"stats", stats_view(stats)},
        {"bag_count", bags.size()},
        {"has_bags", !bags.empty()},
        {"filters", filters},
        {"sort_options", sort_options},
        {"add_form", bag_form_view(add_form.values, kStatusPersonal, "add")},
        {"add_error", add_form.error},
    };
    return view;
}

// Truth fields become "1" or "". Optional form fields are always set from a stored bag, so
// bag_form_view's defaults for status and quantity apply only to forms read from a request. Fields
// with neither form pointer are skipped.
BagForm form_from_bag(const Bag& bag) {
    BagForm form;
    for (const BagField& field : bag_fields()) {
        if (field.kind == BagFieldKind::truth) {
            form.*field.form_text = bag.*field.truth ? "1" : "";
        } else if (field.form_optional) {
            form.*field.form_optional = bag.*field.text;
        } else if (field.form_text) {
            form.*field.form_text = bag.*field.text;
        }
    }
    // An empty stored quantity is shown as 1, replacing the empty value the loop wrote.
    if (bag.quantity.empty()) form.quantity = "1";
    return form;
}

// `field` returns nullopt for a form field that was not sent. Optional form fields keep that
// nullopt, so bag_form_view later falls back to the default status and a quantity of "1". Plain
// text fields become "".
BagForm read_bag_form(const std::function<std::optional<std::string>(const char*)>& field) {
    BagForm form;
    for (const BagField& bag_field : bag_fields()) {
        if (bag_field.form_optional)
            form.*bag_field.form_optional = field(bag_field.form);
        else if (bag_field.form_text)
            form.*bag_field.form_text = field(bag_field.form).value_or("");
    }
    return form;
}

nlohmann::json edit_page_view(const Collection& collection, const Bag& bag, const BagForm& values,
                              bool saved, const std::string& error, bool catalog_image_protected) {
    // The edit page shows the main image itself; the card image is for the lists.
    Bag shown = bag;
    // The copy lets bag_view show the main image without changing the caller's bag.
    shown.card_image = bag.image_filename;
    nlohmann::json view = bag_view(shown, true);
    // A main image whose file is gone is named instead of shown as a broken picture.
    const bool image_present = is_in_photos_folder(bag.image_filename);
    view["image_url"] = image_present ? photo_url(bag.image_filename) : "";
    view["image_missing"] = image_present ? "" : bag.image_filename;
    nlohmann::json photos = personal_photo_views(bag.personal_photos);
    // IDs are URL-encoded, so a photo's actions become paths such as /edit/<bag
    // id>/personal-photo/<photo id>/display.
    const std::string photo_path = "/edit/" + base::url_encode(bag.id) + "/personal-photo/";
    size_t position = 0;
    for (auto& photo : photos) {
        const std::string actions =
            photo_path + base::url_encode(photo["photo_id"].get<std::string>());
        photo["url"] = photo_url(photo["filename"].get<std::string>());
        photo["display_path"] = actions + "/display";
        photo["delete_path"] = actions + "/delete";
        // Positions count from 1 in the order personal_photo_views returns.
        photo["position"] = ++position;
    }
    // The title falls back to the bag ID when the name is empty. The photo size limit is given
    // both in bytes and in whole megabytes, with the megabytes rounded down by integer division.
    return {{"page_title", "Edit " + (bag.name.empty() ? bag.id : bag.name)},
            {"bag", view},
            {"edit_path", "/edit/" + base::url_encode(bag.id)},
            {"delete_path", "/delete/" + base::url_encode(bag.id)},
            {"personal_photos", photos},
            {"has_personal_photos", !photos.empty()},
            {"catalog_linked", !base::trim(bag.catalog_id).empty()},
            {"form", bag_form_view(values, kStatusPersonal, "edit")},
            {"saved", saved},
            {"error", error},
            {"active_collection", collection.name},
            {"wishlist_count", get_wishlist_count(collection.file)},
            {"max_photo_megabytes", kMaxPhotoBytes / (1024 * 1024)},
            {"max_photo_bytes", kMaxPhotoBytes},
            {"catalog_image_protected", catalog_image_protected}};
}

nlohmann::json wishlist_page_view(const Collection& collection,
                                  const std::vector<WishlistItem>& items) {
    nlohmann::json views = nlohmann::json::array();
    for (const WishlistItem& item : items) {
        nlohmann::json view = wishlist_item_view(item);
        view["remove_path"] = "/wishlist/" + base::url_encode(item.wishlist_id) + "/remove";
        view["move_path"] =
            "/wishlist/" + base::url_encode(item.wishlist_id) + "/move-to-inventory";
        // The priority, lower-cased, doubles as a style class name.
        view["priority_class"] = base::to_lower_ascii(item.priority);
        views.push_back(std::move(view));
    }
    // Here wishlist_count is the number of items passed in, not a separate database count as on
    // the other pages.
    return {{"page_title", "Wishlist"},    {"items", views},
            {"has_items", !views.empty()}, {"wishlist_count", views.size()},
            {"is_wishlist_view", true},    {"active_collection", collection.name}};
}

}  // namespace quorlin
