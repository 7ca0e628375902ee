#pragma once
// What the sales images are drawn from: a sales list's header and its item cards, as plain
// records. The list pages read them from the collection; the renderers never touch a database.

#include <string>
#include <vector>

namespace quorlin {

struct SalesListHeader {
    std::string list_name;
    std::string seller_name;
    std::string group_name;
    std::string list_date;
    std::string shipping_text;  // the list's shipping policy wording
    bool price_includes_shipping = true;
    std::string notes;                 // sale rules
    std::string layout_mode = "feed";  // "feed", "compact" or "detailed"
    std::string sale_headline = "BAGS FOR SALE";
    std::string banner_image;  // file name in the banner folder, or empty
};

struct SalesItemCard {
    std::string bag_id;
    std::string bag_name;
    std::string condition;
    std::string sale_price;       // as typed
    std::string estimated_value;  // as typed; shown when there is no sale price
    std::string shipping_price;   // as typed
    std::string item_notes;
    std::string quantity = "1";  // as stored; unreadable counts as 1
    std::string item_status = "Available";
    std::string image_filename;       // the listed row's main image, relative to photos/
    std::string feed_image_filename;  // the display image of the source bag, when known
};

using SalesItemCards = std::vector<SalesItemCard>;

}  // namespace quorlin
