/*
 * Turns a show's collection items and bottom-bag items into export items, expands them into
 * numbered units, and writes them out as the show report, the Whatnot listings, the surprise set
 * text, the spot list and both pull checklist files; it also builds the pull checklist page view.
 * export_items flattens both kinds into ExportItem with a quantity of at least 1, and total_units
 * checks that sum against the cap. build_show_spot_rows then numbers every unit in item order, and
 * the checklist writers re-sort those rows by location, type and title. Each file goes through
 * write_export_file, which writes a temporary sibling, syncs it and only then gives it its name in
 * the seller exports folder. pull_checklist_view builds its own per-unit entries straight from the
 * show items, not from a SpotList.
 */
#include "seller/show_exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "base/csv.h"
#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/values.h"
#include "seller/seller_pages.h"
#include "seller/whatnot_titles.h"
#include "store/collections.h"

namespace quorlin {

namespace {

// A bottom bag's Bag ID is "BOTTOM-" plus its row id, so 7 gives "BOTTOM-7"; export_items and
// pull_checklist_view both use it, so the files and the page show the same id.
std::string bottom_identity(long long bottom_bag_id) {
    return "BOTTOM-" + std::to_string(bottom_bag_id);
}

// `number` zero-padded to the larger of 3 and the digits of `of`.
std::string padded(long long number, long long of) {
    // For of = 12 the width is 3, and 5 becomes "005"; for of = 1500 the width is 4, and 5 becomes
    // "0005". A number with more digits than the width is left as it is.
    const size_t width = std::max<size_t>(3, std::to_string(of).size());
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The storage location a checklist groups by: "Unspecified" when there is none.
std::string location_or_unspecified(const std::string& location) {
    // Trimming only decides whether the location is blank; a non-blank location comes back exactly
    // as given, spaces included.
    return base::trim(location).empty() ? std::string("Unspecified") : location;
}

// Listings and surprise set lines share this title, so one item reads the same in both files.
std::string whatnot_title(const ExportItem& item) {
    return build_whatnot_export_title(item.brand, item.base_title, item.condition, item.bottom_bag);
}

// Unit titles of an item: the title alone for one unit, numbered for several.
std::string unit_title(const std::string& title, long long unit, long long units) {
    // A single unit keeps the plain title; unit 2 of 12 of "Bag" becomes "Bag #002".
    if (units <= 1) return title;
    return title + " #" + padded(unit, units);
}

}  // namespace

// Collection items come first, then bottom bags, each group in the order given; spot numbers
// follow this order.
std::vector<ExportItem> export_items(const std::vector<ShowItem>& items,
                                     const std::vector<ShowBottomItem>& bottom_items) {
    std::vector<ExportItem> out;
    out.reserve(items.size() + bottom_items.size());
    for (const ShowItem& item : items) {
        ExportItem e;
        e.grail = item.is_grail;
        e.bag_id = item.bag_id;
        e.base_title = item.bag_name;
        e.brand = item.bag_brand;
        e.franchise = item.franchise;
        e.character = item.character;
        e.condition = item.condition;
        e.estimated_value = item.estimated_value;
        e.storage_location = item.storage_location;
        e.starting_bid = item.starting_bid;
        e.buy_it_now_price = item.buy_it_now_price;
        e.bag_notes = item.notes;
        e.show_notes = item.show_notes;
        e.image_filename = item.image_filename;
        // A quantity of 0 or below counts as 1, so every item yields at least one unit and one
        // line.
        e.quantity = std::max<long long>(1, item.show_quantity);
        out.push_back(std::move(e));
    }
    for (const ShowBottomItem& item : bottom_items) {
        ExportItem e;
        // A bottom bag is never marked grail, and its franchise, character and image filename stay
        // empty.
        e.bottom_bag = true;
        e.bag_id = bottom_identity(item.bottom_bag_id);
        e.base_title = item.title;
        e.brand = item.brand;
        e.condition = item.condition;
        e.estimated_value = item.estimated_value;
        e.storage_location = item.storage_location;
        e.starting_bid = item.starting_bid;
        e.buy_it_now_price = item.buy_it_now_price;
        e.bag_notes = item.notes;
        e.show_notes = item.show_notes;
        e.quantity = std::max<long long>(1, item.show_quantity);
        out.push_back(std::move(e));
    }
    return out;
}

// Callers compare the result with kMaxExportUnits; any sum past the cap comes back as exactly
// kMaxExportUnits + 1.
long long total_units(const std::vector<ExportItem>& items) {
    long long total = 0;
    for (const ExportItem& item : items) {
        // Quantities may be as large as a file's integer column holds; the sum only needs to
        // tell whether it passes the cap, so it stops there instead of overflowing.
        if (item.quantity > kMaxExportUnits || total + item.quantity > kMaxExportUnits)
            return kMaxExportUnits + 1;
        total += item.quantity;
    }
    return total;
}

// One listing row per item, not per unit: the row carries the quantity, and the bag id becomes the
// SKU.
std::vector<WhatnotRow> build_whatnot_show_rows(const std::vector<ExportItem>& items) {
    std::vector<WhatnotRow> rows;
    rows.reserve(items.size());
    for (const ExportItem& item : items)
        rows.push_back({whatnot_title(item), item.quantity, item.bag_id});
    return rows;
}

// Calls `line` once per unit, item by item, and returns how many lines it made. An item with
// quantity 3 gives "T #001", "T #002" and "T #003". The count rises in the loop header, so it
// always equals the number of calls.
long long each_whatnot_surprise_set_title(const std::vector<ExportItem>& items,
                                          const std::function<void(const std::string&)>& line) {
    long long count = 0;
    for (const ExportItem& item : items) {
        const std::string title = whatnot_title(item);
        for (long long unit = 1; unit <= item.quantity; ++unit, ++count)
            line(unit_title(title, unit, item.quantity));
    }
    return count;
}

// Holds every line in memory; write_surprise_set streams the same lines straight to the file
// instead.
std::vector<std::string> build_whatnot_surprise_set_titles(const std::vector<ExportItem>& items) {
    std::vector<std::string> lines;
    each_whatnot_surprise_set_title(items, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

// ---- Spots ----

std::string SpotList::item_type(const SpotRow& row) const {
    // The bottom-bag test comes first, so the grail flag only picks between the two collection
    // labels.
    const ExportItem& item = item_of(row);
    if (item.bottom_bag) return "Bottom Bag";
    return item.grail ? "Collection Grail" : "Collection Bag";
}

std::string SpotList::item_title(const SpotRow& row) const {
    const ExportItem& item = item_of(row);
    // Numbers the unit against its own item's quantity, so a single-unit item keeps its plain
    // title.
    return unit_title(item.base_title, row.unit, item.quantity);
}

std::string SpotList::spot_label(const SpotRow& row) const {
    // Padded to the digits of the whole show's unit count, so with 1200 spots the first label is
    // "Spot 0001".
    return "Spot " + padded(row.spot_number, static_cast<long long>(rows.size()));
}

// Rows point at items by index, so `items` must not be reordered once the rows exist. Spot numbers
// start at 1 and run on across items: items with quantities 2 and 3 give spots 1–2 and 3–5.
SpotList build_show_spot_rows(const Show& show, std::vector<ExportItem> items) {
    SpotList spots;
    spots.show = show;
    spots.items = std::move(items);
    long long number = 0;
    for (size_t index = 0; index < spots.items.size(); ++index)
        for (long long unit = 1; unit <= spots.items[index].quantity; ++unit)
            spots.rows.push_back({index, unit, ++number});
    return spots;
}

// Rows sort by lowercased location (blank becomes "Unspecified"), then type label, then base
// title, then unit number.
std::vector<SpotRow> sort_spot_rows_for_pull_checklist(const SpotList& spots) {
    // The keys belong to items, not units: worked out once per item.
    struct Keys {
        std::string location, type, title;
    };
    std::vector<Keys> keys;
    keys.reserve(spots.items.size());
    for (size_t index = 0; index < spots.items.size(); ++index) {
        const ExportItem& item = spots.items[index];
        // item_type depends only on the item, so a row for unit 1 is enough to ask it.
        SpotRow first{index, 1, 0};
        keys.push_back({base::to_lower_ascii(location_or_unspecified(item.storage_location)),
                        base::to_lower_ascii(spots.item_type(first)),
                        base::to_lower_ascii(item.base_title)});
    }
    // Sorts a copy, so spots.rows stays in spot order for the other files.
    std::vector<SpotRow> order = spots.rows;
    // Units of different items with equal keys interleave by unit number. For two items A and B
    // with the same keys, the order is A#1, B#1, A#2, B#2; the stable sort keeps A ahead of B on
    // each number.
    std::stable_sort(order.begin(), order.end(), [&](const SpotRow& a, const SpotRow& b) {
        const Keys& x = keys[a.item];
        const Keys& y = keys[b.item];
        if (x.location != y.location) return x.location < y.location;
        if (x.type != y.type) return x.type < y.type;
        // An empty base title sorts by the unit's own title.
        if (x.title.empty() || y.title.empty()) {
            std::string tx = x.title.empty() ? base::to_lower_ascii(spots.item_title(a)) : x.title;
            std::string ty = y.title.empty() ? base::to_lower_ascii(spots.item_title(b)) : y.title;
            if (tx != ty) return tx < ty;
        } else if (x.title != y.title) {
            return x.title < y.title;
        }
        return a.unit < b.unit;
    });
    return order;
}

// ---- Files ----

void write_show_report(std::ostream& out, const Show& show, const std::vector<ExportItem>& items) {
    // One row per item, not per unit, with the show's columns repeated on every row. A grail item
    // is typed "Collection Hit" here, while the spot files say "Collection Grail".
    base::CsvWriter csv(
        out,
        {"Show Name",       "Show Date",        "Platform",     "Show Status",      "Gross Sales",
         "Platform Fees",   "Shipping Cost",    "Item Type",    "Bag ID",           "Bag Name",
         "Brand",           "Franchise",        "Character",    "Condition",        "Quantity",
         "Estimated Value", "Storage Location", "Starting Bid", "Buy It Now Price", "Bag Notes",
         "Show Notes",      "Image Filename"});
    for (const ExportItem& item : items) {
        const char* type =
            item.bottom_bag ? "Bottom Bag" : (item.grail ? "Collection Hit" : "Collection Bag");
        csv.write_row({show.show_name,
                       show.show_date,
                       show.platform,
                       show.show_status,
                       show.gross_sales,
                       show.platform_fees,
                       show.shipping_cost,
                       type,
                       item.bag_id,
                       item.base_title,
                       item.brand,
                       item.franchise,
                       item.character,
                       item.condition,
                       std::to_string(item.quantity),
                       item.estimated_value,
                       item.storage_location,
                       item.starting_bid,
                       item.buy_it_now_price,
                       item.bag_notes,
                       item.show_notes,
                       item.image_filename});
    }
}

// Every row uses the same fixed category, sub category, auction type, price "1", shipping profile
// and hazmat values. The title fills both Title and Description, and the bag id fills SKU.
void write_whatnot_listings(std::ostream& out, const std::vector<WhatnotRow>& rows) {
    base::CsvWriter csv(out, {"Category",    "Sub Category", "Title",       "Description",
                              "Quantity",    "Type",         "Price",       "Shipping Profile",
                              "Offerable",   "Hazmat",       "Condition",   "Cost Per Item",
                              "SKU",         "Image URL 1",  "Image URL 2", "Image URL 3",
                              "Image URL 4", "Image URL 5",  "Image URL 6", "Image URL 7",
                              "Image URL 8"});
    for (const WhatnotRow& row : rows)
        csv.write_row({"Disneyana", "Loungefly", row.title, row.title, std::to_string(row.quantity),
                       "Auction",   "1",         "1-2 lbs", "No",      "Not Hazmat",
                       "",          "",          row.sku,   "",        "",
                       "",          "",          "",        "",        "",
                       ""});
}

// Each title ends with '\n'. The returned line count goes into the activity log entry written
// after the export.
long long write_surprise_set(std::ostream& out, const std::vector<ExportItem>& items) {
    return each_whatnot_surprise_set_title(items, [&](const std::string& line) {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.put('\n');
    });
}

// One row per unit, in spot order. The numbered unit title fills both Copy/Paste Title and Item
// Title.
void write_spot_list(std::ostream& out, const SpotList& spots) {
    base::CsvWriter csv(out, {"Spot Number",
                              "Spot Label",
                              "Copy/Paste Title",
                              "Item Title",
                              "Base Title",
                              "Item Type",
                              "Grail",
                              "Bag ID",
                              "Unit Number",
                              "Total Units From Item",
                              "Estimated Value",
                              "Brand",
                              "Franchise",
                              "Character",
                              "Condition",
                              "Storage Location",
                              "Starting Bid",
                              "Buy It Now Price",
                              "Show Name",
                              "Show Date",
                              "Platform",
                              "Show Status",
                              "Bag Notes",
                              "Show Notes",
                              "Image Filename"});
    const Show& show = spots.show;
    for (const SpotRow& row : spots.rows) {
        const ExportItem& item = spots.item_of(row);
        const std::string title = spots.item_title(row);
        csv.write_row({std::to_string(row.spot_number),
                       spots.spot_label(row),
                       title,
                       title,
                       item.base_title,
                       spots.item_type(row),
                       item.grail ? "Yes" : "No",
                       item.bag_id,
                       std::to_string(row.unit),
                       std::to_string(item.quantity),
                       item.estimated_value,
                       item.brand,
                       item.franchise,
                       item.character,
                       item.condition,
                       item.storage_location,
                       item.starting_bid,
                       item.buy_it_now_price,
                       show.show_name,
                       show.show_date,
                       show.platform,
                       show.show_status,
                       item.bag_notes,
                       item.show_notes,
                       item.image_filename});
    }
}

// Rows follow the pull checklist order, and the Pulled column is left blank to tick on paper.
void write_pull_checklist_csv(std::ostream& out, const SpotList& spots) {
    base::CsvWriter csv(out, {"Pulled", "Storage Location", "Copy/Paste Title", "Item Type",
                              "Grail", "Estimated Value", "Bag ID", "Brand", "Franchise",
                              "Character", "Condition", "Show Name", "Spot Label", "Unit Number",
                              "Total Units From Item", "Bag Notes", "Show Notes"});
    for (const SpotRow& row : sort_spot_rows_for_pull_checklist(spots)) {
        const ExportItem& item = spots.item_of(row);
        csv.write_row({"", item.storage_location, spots.item_title(row), spots.item_type(row),
                       item.grail ? "Yes" : "No", item.estimated_value, item.bag_id, item.brand,
                       item.franchise, item.character, item.condition, spots.show.show_name,
                       spots.spot_label(row), std::to_string(row.unit),
                       std::to_string(item.quantity), item.bag_notes, item.show_notes});
    }
}

// The date line appears only when the show has a date. A location heading is written for the first
// row and again whenever the exact location text differs from the previous row's. Since the sort
// ignores case, spellings of one location that differ only in case sort together and can each get
// their own heading.
void write_pull_checklist_text(std::ostream& out, const SpotList& spots) {
    out << spots.show.show_name << " Pull Checklist\n";
    if (!spots.show.show_date.empty()) out << "Date: " << spots.show.show_date << '\n';
    out << '\n';
    bool first = true;
    std::string current;
    for (const SpotRow& row : sort_spot_rows_for_pull_checklist(spots)) {
        const ExportItem& item = spots.item_of(row);
        const std::string location = location_or_unspecified(item.storage_location);
        if (first || location != current) {
            out << "\n=== " << location << " ===\n";
            current = location;
            first = false;
        }
        out << "[ ] " << spots.item_title(row) << (item.grail ? " GRAIL" : "")
            << " | Value: " << item.estimated_value << " | " << spots.item_type(row) << '\n';
    }
}

// Every export is written into this folder under the application's output folder.
std::filesystem::path seller_exports_folder() {
    return output_folder() / "seller_exports";
}

// The show name is first cleaned by safe_collection_name, so "<cleaned
// name>_spot_list_<stamp>.csv" is the shape for a spot list.
std::string export_file_name(const std::string& show_name, const std::string& infix,
                             const std::string& stamp, const std::string& extension) {
    std::string show = safe_collection_name(show_name);
    // A file name holds at most 255 bytes; a long show name is cut so the stamp, infix and any
    // "_<n>" still fit. The cleaned name is ASCII, so any cut is between characters.
    if (show.size() > kMaxCollectionNameLength) show.resize(kMaxCollectionNameLength);
    return show + "_" + infix + "_" + stamp + "." + extension;
}

// On success it returns the final path with empty error text. On failure it returns an empty path
// and a failure cause, and it removes the temporary file.
ExportFile write_export_file(const std::string& file_name,
                             const std::function<void(std::ostream&)>& write) {
    namespace fs = std::filesystem;
    const fs::path folder = seller_exports_folder();
    std::error_code error;
    // The error_code forms do not throw. The is_directory check catches a file sitting where the
    // folder should be; with no error code set, that case reports ENOTDIR.
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error))
        return {{},
                failure_cause(base::failure_kind_of_errno(error ? error.value() : ENOTDIR),
                              "The export folder",
                              "The export folder " + folder.string() + " could not be created.")};
    const fs::path wanted = folder / file_name;
    const fs::path temporary = base::temporary_sibling(wanted);
    // Removing the temporary file reuses `error`, and a failed removal does not change what is
    // returned.
    auto failed = [&](int error_number) {
        fs::remove(temporary, error);
        return ExportFile{
            {},
            failure_cause(base::failure_kind_of_errno(error_number), "The export folder",
                          "The export file could not be written: " +
                              std::string(std::strerror(error_number)) + ".")};
    };
    {
        // The inner block closes the stream before the file is reopened for fsync.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // A failed ofstream need not set errno, so EIO is reported when errno is 0.
        if (!out) return failed(errno ? errno : EIO);
        write(out);
        out.flush();
        // Flushing before the check makes buffered write errors show up here rather than go unseen
        // when the stream closes.
        if (!out) return failed(errno ? errno : EIO);
    }
    // The bytes must be on the disk before the file takes its name: a full disk shows here.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // errno is saved before close can overwrite it.
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        return failed(saved);
    }
    ::close(fd);
    // The path returned here is the one the download sends, and it may differ from `wanted`.
    auto placed = base::place_at_free_name(temporary, wanted);
    if (!placed) return failed(errno ? errno : EIO);
    return {*placed, ""};
}

// ---- The pull checklist page ----

namespace {

// One entry per show item, built once and copied into the page data for each of its units.
struct ChecklistEntry {
    std::string location;
    std::string title;
    std::string bag_id;
    std::string item_type;
    bool grail = false;
    double estimated_value_raw = 0;
    std::string brand, franchise, character, condition;
    long long total_units = 1;
    std::string bag_notes, show_notes, image_filename;
};

// Returns the trimmed text, so the page's locations and titles lose their outer spaces, unlike
// location_or_unspecified.
std::string trimmed_or(const std::string& text, const char* fallback) {
    std::string trimmed = base::trim(text);
    return trimmed.empty() ? std::string(fallback) : trimmed;
}

}  // namespace

// Carries the same keys as pull_checklist_view, with empty groups and zero counts, so the page
// renders either way; checklist_error holds the message shown.
nlohmann::json empty_pull_checklist_view(const Show& show, const std::string& error) {
    return {{"show", show_fields(show)},
            {"show_path", show_path(show.show_id)},
            {"grouped_locations", nlohmann::json::array()},
            {"total_quantity", 0},
            {"total_value", format_money(0)},
            {"storage_location_count", 0},
            {"collection_units", 0},
            {"bottom_units", 0},
            {"grail_units", 0},
            {"checklist_error", error}};
}

// Blank locations become "Unspecified" and blank titles get a fallback by kind. Bottom bags have
// no franchise, character or image and are never grail.
nlohmann::json pull_checklist_view(const Show& show, const std::vector<ShowItem>& items,
                                   const std::vector<ShowBottomItem>& bottom_items) {
    // Per item: its unit template and its keys. Units then only copy.
    struct ItemKeys {
        std::string location, type, title;
    };
    std::vector<ChecklistEntry> templates;
    templates.reserve(items.size() + bottom_items.size());
    for (const ShowItem& item : items) {
        ChecklistEntry e;
        e.location = trimmed_or(item.storage_location, "Unspecified");
        e.title = trimmed_or(item.bag_name, "Untitled Collection Bag");
        e.bag_id = item.bag_id;
        e.item_type = item.is_grail ? "Collection Grail" : "Collection Bag";
        e.grail = item.is_grail;
        e.estimated_value_raw = parse_money(item.estimated_value);
        e.brand = item.bag_brand;
        e.franchise = item.franchise;
        e.character = item.character;
        e.condition = item.condition;
        // The same floor of 1 as export_items, so the page lists exactly the units the route
        // checked against the cap.
        e.total_units = std::max<long long>(1, item.show_quantity);
        e.bag_notes = item.notes;
        e.show_notes = item.show_notes;
        e.image_filename = item.image_filename;
        templates.push_back(std::move(e));
    }
    for (const ShowBottomItem& item : bottom_items) {
        ChecklistEntry e;
        e.location = trimmed_or(item.storage_location, "Unspecified");
        e.title = trimmed_or(item.title, "Untitled Bottom Bag");
        e.bag_id = bottom_identity(item.bottom_bag_id);
        e.item_type = "Bottom Bag";
        e.estimated_value_raw = parse_money(item.estimated_value);
        e.brand = item.brand;
        e.condition = item.condition;
        e.total_units = std::max<long long>(1, item.show_quantity);
        e.bag_notes = item.notes;
        e.show_notes = item.show_notes;
        templates.push_back(std::move(e));
    }
    std::vector<ItemKeys> keys;
    keys.reserve(templates.size());
    // Keys are lowercased once per item, so "Tote A" and "tote a" compare equal in the sort.
    for (const ChecklistEntry& e : templates)
        keys.push_back({base::to_lower_ascii(e.location), base::to_lower_ascii(e.item_type),
                        base::to_lower_ascii(e.title)});

    struct Unit {
        size_t item;
        long long unit;
    };
    std::vector<Unit> units;
    // A grail unit counts in both collection_units and grail_units. A grail collection item with
    // quantity 2 and a bottom bag with quantity 3 give 2 collection, 3 bottom, 2 grail and 5 units
    // in all.
    long long collection_units = 0, bottom_units = 0, grail_units = 0;
    for (size_t index = 0; index < templates.size(); ++index) {
        const ChecklistEntry& e = templates[index];
        for (long long unit = 1; unit <= e.total_units; ++unit) units.push_back({index, unit});
        if (e.item_type == "Bottom Bag")
            bottom_units += e.total_units;
        else
            collection_units += e.total_units;
        if (e.grail) grail_units += e.total_units;
    }
    // Same order as sort_spot_rows_for_pull_checklist, but titles already carry a fallback, so the
    // empty-title case never arises.
    std::stable_sort(units.begin(), units.end(), [&](const Unit& a, const Unit& b) {
        const ItemKeys& x = keys[a.item];
        const ItemKeys& y = keys[b.item];
        if (x.location != y.location) return x.location < y.location;
        if (x.type != y.type) return x.type < y.type;
        if (x.title != y.title) return x.title < y.title;
        return a.unit < b.unit;
    });

    // Groups by the exact location text, in order of first appearance: "Tote A" and "tote a"
    // sort side by side but are shelved apart.
    nlohmann::json groups = nlohmann::json::array();
    // Maps the exact location text to its index in `groups`.
    std::map<std::string, size_t> group_of;
    std::vector<double> group_values;
    double total_value = 0;
    for (const Unit& unit : units) {
        const ChecklistEntry& e = templates[unit.item];
        // `added` is true only on a location's first unit; later units reuse the stored index.
        auto [found, added] = group_of.try_emplace(e.location, groups.size());
        if (added) {
            groups.push_back({{"location", e.location},
                              {"location_index", groups.size()},
                              {"items", nlohmann::json::array()}});
            group_values.push_back(0);
        }
        nlohmann::json& group = groups[found->second];
        nlohmann::json& entries = group["items"];
        // item_index is the entry's 0-based position within its group.
        entries.push_back({{"item_index", entries.size()},
                           {"location", e.location},
                           {"title", e.title},
                           {"bag_id", e.bag_id},
                           {"item_type", e.item_type},
                           {"grail", e.grail},
                           {"estimated_value_raw", e.estimated_value_raw},
                           {"estimated_value", format_money(e.estimated_value_raw)},
                           {"brand", e.brand},
                           {"franchise", e.franchise},
                           {"character", e.character},
                           {"condition", e.condition},
                           {"unit_number", unit.unit},
                           {"total_units", e.total_units},
                           {"several_units", e.total_units > 1},
                           {"bag_notes", e.bag_notes},
                           {"show_notes", e.show_notes},
                           {"image_filename", e.image_filename}});
        // Values add up per unit: an item worth 10 with 3 units adds 30 to its group and to the
        // total.
        group_values[found->second] += e.estimated_value_raw;
        total_value += e.estimated_value_raw;
    }
    for (size_t index = 0; index < groups.size(); ++index) {
        // A group's quantity is its number of unit entries.
        groups[index]["quantity"] = groups[index]["items"].size();
        groups[index]["estimated_value_raw"] = group_values[index];
        groups[index]["estimated_value"] = format_money(group_values[index]);
    }
    // The count is taken here because `groups` is moved into the result on the next line.
    const size_t group_count = groups.size();
    return {{"show", show_fields(show)},
            {"show_path", show_path(show.show_id)},
            {"grouped_locations", std::move(groups)},
            {"total_quantity", units.size()},
            {"total_value", format_money(total_value)},
            {"storage_location_count", group_count},
            {"collection_units", collection_units},
            {"bottom_units", bottom_units},
            {"grail_units", grail_units},
            {"checklist_error", ""}};
}

}  // namespace quorlin
