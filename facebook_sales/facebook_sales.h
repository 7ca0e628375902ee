#pragma once
// Facebook sales lists: a named list a seller posts in a Facebook group, and the bags on offer in
// it. The records here are what the list pages and the sales images read; every function takes
// an open connection to a collection whose ensure step has run.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/bags.h"

namespace quorlin {

inline constexpr const char* kDefaultSaleHeadline = "BAGS FOR SALE";
inline constexpr size_t kMaxSaleHeadlineCharacters = 60;
inline constexpr const char* kSaleHeadlineTooLong =
    "Sales Graphic Headline must be 60 characters or fewer. Go back and shorten it; nothing was "
    "saved.";
inline constexpr const char* kDefaultListName = "Facebook Sales List";
inline constexpr const char* kFacebookListNotFound = "Facebook sales list not found.";
inline constexpr const char* kItemAvailable = "Available";
inline constexpr const char* kItemSold = "Sold";
// A feed image page holds at most this many listings.
inline constexpr size_t kFeedItemsPerPage = 6;

struct FacebookSalesList {
    long long fb_list_id = 0;
    std::string list_name;
    std::string seller_name;
    std::string group_name;
    std::string list_date;
    std::string shipping_text;
    long long price_includes_shipping = 1;
    std::string notes;
    std::string list_status;
    std::string banner_image;  // a file name in output/facebook_banners, or ""
    std::string layout_mode;
    std::string sale_headline;
    std::string created_at;
    std::string updated_at;
};

// One listed bag with the fields of its listed `bags` row.
struct FacebookSalesItem {
    long long id = 0;
    long long fb_list_id = 0;
    std::string bag_id;  // the listed row: the split ID, or the source ID when listed whole
    std::string source_bag_id;
    std::string original_status;
    std::string original_sales_location;
    long long quantity = 1;
    std::string sale_price;
    std::string shipping_price;
    std::string item_notes;
    std::string item_status;
    long long sort_order = 0;
    std::string added_at;

    std::string bag_name;
    std::string bag_brand;
    std::string franchise;
    std::string character;
    std::string condition;
    std::string estimated_value;
    std::string storage_location;
    std::string image_filename;
    std::string status;  // the listed row's status
    bool is_grail = false;
    // The picture the sales image shows: the source row's card image, or the listed row's main
    // image when the source row is gone. Relative to photos/.
    std::string feed_image_filename;
};

// A list as the lists page shows it.
struct FacebookSalesRow {
    FacebookSalesList list;
    long long item_count = 0;
    double total_price_raw = 0;
    std::string total_price;
};

struct FacebookListSummary {
    long long item_count = 0;
    long long total_quantity = 0;
    long long sold_quantity = 0;
    long long available_quantity = 0;
    std::string total_price;
    std::string sold_value;
};

// Every list, newest created first, with its item count and asking total.
std::vector<FacebookSalesRow> get_facebook_sales_rows(SQLite::Database& db);
std::optional<FacebookSalesList> get_facebook_sales_list(SQLite::Database& db,
                                                         long long fb_list_id);
// The list's items whose listed row still exists, by sort order, then item number.
std::vector<FacebookSalesItem> get_facebook_sales_items(SQLite::Database& db, long long fb_list_id);
// The active bags a list can still take, in bag-ID order: not Sold, not reserved for a show, not
// listed on Facebook already, and not the source of an item of this list. Only the fields the
// page offers are filled (no card image, photos or duplicate grouping).
std::vector<Bag> get_available_bags_for_facebook_list(SQLite::Database& db, long long fb_list_id);
// True when a row of this status may be offered to a Facebook list: Sold, "Reserved For Show"
// and "Facebook Listed" rows (in any case, blanks around) are not.
bool offered_to_facebook_lists(std::string_view status);

// True when a list of this status is still open: none of "completed", "closed" or "archived"
// (in any case, blanks around).
bool is_open_facebook_list(std::string_view list_status);

FacebookListSummary facebook_list_summary(const std::vector<FacebookSalesItem>& items);

// How many feed image pages the items make (pages of at most six listings).
long long facebook_feed_page_count(size_t item_count);

// The headline rule: trimmed, at most 60 characters (counted as characters, not bytes), empty
// meaning "BAGS FOR SALE". Nothing when it is too long.
std::optional<std::string> normalize_sale_headline(std::string_view headline);

// "compact", "detailed" or "feed" from any case; anything else is "compact".
std::string normalize_layout_mode(std::string_view layout_mode);

// The new-list form, fields as posted (absent fields empty).
struct NewFacebookList {
    std::string list_name;
    std::string seller_name;
    std::string group_name;
    std::string list_date;
    std::string shipping_text;
    std::string price_includes_shipping;
    std::string notes;
    std::string sale_headline;  // already normalised
    std::string banner_image;   // a stored banner's file name, or ""
};
// Inserts the list with layout "feed" and returns its number.
long long create_facebook_sales_list(SQLite::Database& db, const NewFacebookList& form);

// The settings form: a field that was not posted keeps its stored value.
struct FacebookListSettings {
    std::optional<std::string> seller_name;
    std::optional<std::string> group_name;
    std::optional<std::string> list_date;
    std::optional<std::string> shipping_text;
    std::optional<std::string> notes;
    std::optional<std::string> layout_mode;
    std::optional<std::string> sale_headline;  // already normalised
    std::optional<std::string> banner_image;   // a newly stored banner
};
// False when the list is missing.
bool update_facebook_list_settings(SQLite::Database& db, long long fb_list_id,
                                   const FacebookListSettings& settings);
// Sets or clears the banner; false when the list is missing.
bool set_facebook_list_banner(SQLite::Database& db, long long fb_list_id,
                              const std::string& banner_image);

}  // namespace quorlin
