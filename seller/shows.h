#pragma once
// Shows and what they hold: the show records, their collection items and bottom items, the bags
// a show can still take, the show summary, and creating a show or saving its tracking fields.
//
// Every function takes an open connection to a collection whose ensure step has run; the route
// resolves the collection once and passes it down.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

#include "inventory/bags.h"

namespace quorlin {

inline constexpr const char* kShowPlanning = "Planning";
inline constexpr const char* kShowCompleted = "Completed";
inline constexpr const char* kDefaultPlatform = "Whatnot";

struct Show {
    long long show_id = 0;
    std::string show_name;
    std::string show_date;
    std::string platform;
    std::string notes;
    std::string created_at;
    std::string updated_at;
    std::string show_status;  // "Planning" when stored blank
    std::string gross_sales;
    std::string platform_fees;
    std::string shipping_cost;
    std::string completed_at;
    std::optional<long long> template_id;
    long long target_spots = 0;
    long long target_bottom = 0;
    long long target_hits = 0;
    long long target_grails = 0;
    std::string target_revenue;
    std::string target_floor_price;
    std::string target_ceiling_price;
};

// A show counts as completed when its status is "completed" in any case.
bool is_completed_status(const std::string& status);

struct ShowItem {
    long long show_item_id = 0;
    long long show_id = 0;
    std::string bag_id;
    std::string starting_bid;
    std::string buy_it_now_price;
    std::string show_notes;
    long long show_quantity = 1;
    std::string inventory_quantity;  // the bag row's quantity as stored
    bool inventory_deducted = false;
    std::string bag_name;
    std::string bag_brand;
    std::string franchise;
    std::string character;
    std::string condition;
    std::string estimated_value;
    std::string storage_location;
    std::string notes;
    std::string image_filename;
    std::string status;  // the bag row's status
    bool is_grail = false;
};

struct ShowBottomItem {
    long long show_bottom_item_id = 0;
    long long show_id = 0;
    long long bottom_bag_id = 0;
    long long show_quantity = 1;
    std::string starting_bid;
    std::string buy_it_now_price;
    std::string show_notes;
    bool inventory_deducted = false;
    std::string title;
    std::string brand;
    std::string condition;
    std::string available_quantity;  // the bottom bag's remaining quantity as stored
    std::string estimated_value;
    std::string storage_location;
    std::string notes;
};

std::optional<Show> get_show(SQLite::Database& db, long long show_id);
// Every show, newest show date first (an empty date as empty text), then newest created.
std::vector<Show> get_shows(SQLite::Database& db);
// Listed items only: an item whose bag row is gone is not listed. Ordered by sort order, then
// bag ID (collection items) or title (bottom items).
std::vector<ShowItem> get_show_items(SQLite::Database& db, long long show_id);
std::vector<ShowBottomItem> get_show_bottom_items(SQLite::Database& db, long long show_id);
// The bags a show or a sales list may offer, in bag ID order: rows that hold units and are not
// sold (offers_units of store/bag_rows.h, the rule every move applies too). Only the fields an
// offer shows are read: a page offers thousands, so nothing is read per bag (no card image,
// photos or duplicate grouping).
std::vector<Bag> read_offered_bags(SQLite::Database& db);

// The offered bags not yet in the show (split rows of other shows and lists included), grails
// first, then by estimated value, highest first; equal keys keep bag ID order.
std::vector<Bag> get_available_bags_for_show(SQLite::Database& db, long long show_id);

struct ShowSummary {
    long long collection_item_count = 0;
    long long bottom_item_count = 0;
    long long item_count = 0;
    long long total_quantity = 0;
    double estimated_value_raw = 0;
    std::string estimated_value;
    long long location_count = 0;
};
ShowSummary summarize_show_items(const std::vector<ShowItem>& items,
                                 const std::vector<ShowBottomItem>& bottom_items);

struct NewShow {
    std::string show_name;
    std::string show_date;
    std::string platform;
    std::string notes;
    std::string template_id;  // as posted
};
// Creates a show, taking the targets and strategy notes of the template `template_id` names
// when it names one. Nothing (and no show) when the trimmed name is blank; else the new number.
std::optional<long long> create_show(SQLite::Database& db, const NewShow& form);
// Creates a show from a template: today's date, "Whatnot", the template's targets and notes.
// Nothing when the template is missing.
std::optional<long long> create_show_from_template(SQLite::Database& db, long long template_id,
                                                   const std::string& show_name);

struct TrackingForm {
    std::string show_status;
    std::string gross_sales;
    std::string platform_fees;
    std::string shipping_cost;
};
// Stores the tracking fields (status blank as "Planning"; completed_at set the first time the
// status is "Completed") and commits. False when the show is missing.
bool save_show_tracking(SQLite::Database& db, long long show_id, const TrackingForm& form);

}  // namespace quorlin
