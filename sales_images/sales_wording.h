#pragma once
// The words a sales image prints: the headline rule, prices and shipping as a buyer reads them,
// the sale's rules line and each card's details, and how a list is shared out over pages.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sales_images/sales_records.h"

namespace quorlin {

// A sales image that cannot be drawn legibly as it stands. Its text tells the seller what to
// shorten; pages answer it with status 422 and nothing is written.
class LayoutError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr size_t kMaxHeadlineLength = 60;
inline constexpr std::string_view kDefaultHeadline = "BAGS FOR SALE";
inline constexpr size_t kMaxFeedItemsPerPage = 6;

// Trimmed; empty becomes "BAGS FOR SALE"; longer than 60 characters throws LayoutError.
std::string normalize_headline(std::string_view headline);

// An amount as a seller types it ("$1,250", "12.5", "$ 40"), formatted with thousands
// separators: "$1,250", "$12.50". Nothing when the text is not an amount.
std::optional<std::string> format_amount(std::string_view text);

// "Price not set", a formatted amount, or the text as typed.
std::string price_text(std::string_view price);
// The price a card shows: the sale price, else the estimated value.
std::string card_price_text(const SalesItemCard& item);
// "+$8 shipping" for an amount; other text as typed with blanks after a "+" before a digit or
// "$" removed; empty stays empty.
std::string shipping_text(std::string_view shipping);

struct SaleInformation {
    bool uniform_shipping = false;  // every item has the same, non-empty shipping price
    std::string policy;
    std::string rules_line;  // policy · uniform shipping · notes, the non-empty ones
};
SaleInformation sale_information(const SalesListHeader& list, const SalesItemCards& all_items);

// Condition, the item's own shipping (unless uniform) and notes, one per line.
std::string item_details(const SalesItemCard& item, bool uniform_shipping);

// The name a card shows: the trimmed bag name, or "Unnamed bag".
std::string card_name(const SalesItemCard& item);
// The item's quantity as a whole number; 1 when it cannot be read.
long long card_quantity(const SalesItemCard& item);
bool card_is_sold(const SalesItemCard& item);

// Feed pages: at most six items each, as evenly as the order allows (7 give 4 and 3).
std::vector<SalesItemCards> paginate(const SalesItemCards& items);
size_t feed_page_count(size_t item_count);

// The grid sheets' wording.
std::string grid_price_text(const SalesItemCard& item);  // empty when there is no price
std::string grid_title(const SalesListHeader& list);
std::string grid_subtitle(const SalesListHeader& list, std::string_view today);
std::string grid_shipping_line(const SalesListHeader& list);
std::string grid_item_shipping(std::string_view shipping_price);  // empty when none

}  // namespace quorlin
