#pragma once
// The files a seller works from around a live show: the internal show report, Whatnot's auction
// listing layout, the Surprise Set title lines, the numbered spot list and the pull checklist
// (a file in pull order, a text for printing, and a page to tick off).
//
// Everything here reads the show's items as get_show_items and get_show_bottom_items list them,
// in their order, and writes to a stream row by row: one unit of a show is one line of several
// exports, and a show may hold many thousands of units.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "seller/shows.h"

namespace quorlin {

// The most units one export lists. Each unit is a line, and a typed quantity can be any number.
inline constexpr long long kMaxExportUnits = 100000;

// One outcome of a show as the exports read it: a collection item or a bottom item.
struct ExportItem {
    bool bottom_bag = false;
    bool grail = false;
    std::string bag_id;      // the outcome's identity: the stored bag ID, or "BOTTOM-<n>"
    std::string base_title;  // the bag's name or the bottom bag's title, as stored
    std::string brand;
    std::string franchise;
    std::string character;
    std::string condition;
    std::string estimated_value;
    std::string storage_location;
    std::string starting_bid;
    std::string buy_it_now_price;
    std::string bag_notes;
    std::string show_notes;
    std::string image_filename;
    long long quantity = 1;  // the show quantity, read as a whole number of at least 1
};

// Collection items first, then bottom items, each in listing order.
std::vector<ExportItem> export_items(const std::vector<ShowItem>& items,
                                     const std::vector<ShowBottomItem>& bottom_items);
// The units of all items together; stops counting past what any export may hold.
long long total_units(const std::vector<ExportItem>& items);

// ---- Whatnot ----

struct WhatnotRow {
    std::string title;
    long long quantity = 1;
    std::string sku;
};
// One row per item, collection items first; quantities are not expanded.
std::vector<WhatnotRow> build_whatnot_show_rows(const std::vector<ExportItem>& items);
// Calls `line` with each Surprise Set title, one per unit ("<title> #001" ... when an item has
// more than one). Returns the number of lines.
long long each_whatnot_surprise_set_title(const std::vector<ExportItem>& items,
                                          const std::function<void(const std::string&)>& line);
std::vector<std::string> build_whatnot_surprise_set_titles(const std::vector<ExportItem>& items);

// ---- Spots ----

// One unit of an item, numbered in show order. Its texts are derived when a file is written.
struct SpotRow {
    size_t item = 0;  // index into SpotList::items
    long long unit = 1;
    long long spot_number = 1;
};

struct SpotList {
    Show show;
    std::vector<ExportItem> items;
    std::vector<SpotRow> rows;  // show order, never shuffled

    const ExportItem& item_of(const SpotRow& row) const { return items[row.item]; }
    // "Collection Grail", "Collection Bag" or "Bottom Bag".
    std::string item_type(const SpotRow& row) const;
    // The base title alone for a single unit, else "<base title> #<unit>" zero-padded.
    std::string item_title(const SpotRow& row) const;
    // "Spot <number>" zero-padded to the larger of 3 and the digits of the row count.
    std::string spot_label(const SpotRow& row) const;
};

SpotList build_show_spot_rows(const Show& show, std::vector<ExportItem> items);
// The rows by storage location, item type, base title (all ignoring case) and unit number;
// spot numbers keep their show-order values.
std::vector<SpotRow> sort_spot_rows_for_pull_checklist(const SpotList& spots);

// ---- Files ----

void write_show_report(std::ostream& out, const Show& show, const std::vector<ExportItem>& items);
void write_whatnot_listings(std::ostream& out, const std::vector<WhatnotRow>& rows);
long long write_surprise_set(std::ostream& out, const std::vector<ExportItem>& items);
void write_spot_list(std::ostream& out, const SpotList& spots);
void write_pull_checklist_csv(std::ostream& out, const SpotList& spots);
void write_pull_checklist_text(std::ostream& out, const SpotList& spots);

// output/seller_exports in the data folder.
std::filesystem::path seller_exports_folder();
// "<show>_<infix>_<stamp>.<extension>" with the show name cleaned as collection names are.
std::string export_file_name(const std::string& show_name, const std::string& infix,
                             const std::string& stamp, const std::string& extension);

struct ExportFile {
    std::filesystem::path path;  // empty when the file could not be written
    std::string error;           // why, in the user's words
    bool ok() const { return error.empty(); }
};
// Writes a new file in the export folder under `file_name` (or its first free numbered name, so
// no earlier export is ever replaced). `write` fills the stream; when it or the disk fails, no
// file is left behind.
ExportFile write_export_file(const std::string& file_name,
                             const std::function<void(std::ostream&)>& write);

// ---- The pull checklist page ----

// The page's figures and groups (location, then its units), built from the show's items.
nlohmann::json pull_checklist_view(const Show& show, const std::vector<ShowItem>& items,
                                   const std::vector<ShowBottomItem>& bottom_items);
// The same view with no groups and zero counts, and the reason.
nlohmann::json empty_pull_checklist_view(const Show& show, const std::string& error);

}  // namespace quorlin
