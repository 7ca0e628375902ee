/*
 * Turns the plain sales records into the words printed on the images. Typed amounts go through
 * format_amount, which accepts an optional '$', digits with commas and an optional fraction, and
 * rounds to cents half to even. The price and shipping helpers fall back to the seller's own text
 * when it is not an amount. sale_information decides whether one shipping price covers every item,
 * and item_details then leaves each card's shipping out in that case. paginate shares items over
 * feed pages, and the grid helpers build the sheets' title, subtitle and shipping lines with fixed
 * fallbacks.
 */
#include "sales_images/sales_wording.h"

#include <algorithm>

#include "base/text.h"
#include "store/collection_figures.h"

namespace quorlin {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Groups the digits of a whole number in threes.
std::string with_thousands(std::string digits) {
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Adds one to a string of decimal digits.
std::string increment(std::string digits) {
    // Carries from the right: '199' gives '200', and '99' gives '100'.
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

}  // namespace

std::string normalize_headline(std::string_view headline) {
    std::string text = base::trim(headline);
    // Characters, not bytes: an accented headline counts as a person sees it.
    size_t characters = 0;
    // The count skips UTF-8 continuation bytes (those of the form 10xxxxxx): 'CAFÉ' counts 4
    // although it takes 5 bytes.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++characters;
    if (characters > kMaxHeadlineLength)
        throw LayoutError(
            "Sales Graphic Headline must be 60 characters or fewer. Go back and shorten it; "
            "nothing was saved.");
    // The length check runs on the trimmed text, and only an empty result becomes the default
    // headline.
    return text.empty() ? std::string(kDefaultHeadline) : text;
}

// Accepts an optional '$', then blanks, then digits with commas anywhere among them, then
// optionally '.' and at least one digit, with nothing after. '$', '1.', '12a' and '-5' give
// nothing. A fraction of zeros only is dropped: '1,250.00' gives '$1,250'.
std::optional<std::string> format_amount(std::string_view raw) {
    std::string text = base::trim(raw);
    size_t at = 0;
    if (at < text.size() && text[at] == '$') ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::string whole;
    bool any_digit = false;
    while (at < text.size() && (is_digit(text[at]) || text[at] == ',')) {
        if (text[at] != ',') {
            whole += text[at];
            any_digit = true;
        }
        ++at;
    }
    if (!any_digit) return std::nullopt;
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) fraction += text[at++];
        if (fraction.empty()) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    if (fraction.find_first_not_of('0') == std::string::npos) return "$" + with_thousands(whole);
    // Two decimals, rounded half to even on the exact decimal value.
    std::string cents = (fraction + "00").substr(0, 2);
    std::string rest = fraction.size() > 2 ? fraction.substr(2) : "";
    bool round_up = false;
    if (!rest.empty() && rest[0] > '5') round_up = true;
    if (!rest.empty() && rest[0] == '5') {
        bool beyond = rest.find_first_not_of('0', 1) != std::string::npos;
        round_up = beyond || ((cents[1] - '0') % 2 == 1);
    }
    // Whole and cents are joined into one digit string so a round-up carries into the whole part:
    // '9.999' gives '999' plus 1, which is '1000', printed as $10.00.
    std::string number = (whole.empty() ? "0" : whole) + cents;
    if (round_up) number = increment(number);
    std::string integer = number.substr(0, number.size() - 2);
    cents = number.substr(number.size() - 2);
    return "$" + with_thousands(integer) + "." + cents;
}

// Blank gives 'Price not set'; text that is not an amount, such as 'make an offer', is printed
// trimmed but otherwise as typed.
std::string price_text(std::string_view price) {
    std::string text = base::trim(price);
    if (text.empty()) return "Price not set";
    if (auto amount = format_amount(text)) return *amount;
    return text;
}

// A blank sale price falls back to the estimated value even when that is blank too, which then
// reads 'Price not set'.
std::string card_price_text(const SalesItemCard& item) {
    std::string sale = base::trim(item.sale_price);
    return price_text(sale.empty() ? item.estimated_value : sale);
}

std::string shipping_text(std::string_view shipping) {
    std::string text = base::trim(shipping);
    if (text.empty()) return "";
    // An amount such as '8' gives '+$8 shipping'.
    if (auto amount = format_amount(text)) return "+" + *amount + " shipping";
    std::string out;
    // Any other text is copied, except that blanks after a '+' are dropped when a digit or '$'
    // follows: 'Ship + $5' becomes 'Ship +$5', while '+ free' keeps its blank.
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '+') continue;
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j > i + 1 && j < text.size() && (is_digit(text[j]) || text[j] == '$')) i = j - 1;
    }
    return out;
}

SaleInformation sale_information(const SalesListHeader& list, const SalesItemCards& all_items) {
    SaleInformation info;
    // Shipping counts as uniform only when the first item has a non-empty trimmed shipping price
    // and every other item has the same trimmed text; an empty list is never uniform.
    if (!all_items.empty()) {
        const std::string first = base::trim(all_items.front().shipping_price);
        info.uniform_shipping =
            !first.empty() && std::all_of(all_items.begin(), all_items.end(), [&](const auto& i) {
                return base::trim(i.shipping_price) == first;
            });
    }
    info.policy = base::trim(list.shipping_text);
    // The fallback policy is used only when the list gives no wording and shipping is not uniform.
    // With uniform shipping and no wording, the policy stays empty and the shared price stands
    // alone in the rules line.
    if (info.policy.empty() && !info.uniform_shipping)
        info.policy =
            list.price_includes_shipping ? "Prices include shipping" : "Shipping separate";
    std::vector<std::string> parts{info.policy};
    if (info.uniform_shipping) parts.push_back(shipping_text(all_items.front().shipping_price));
    parts.push_back(base::trim(list.notes));
    // Empty parts are skipped and the rest are joined by a separator, so a list with only notes
    // prints just its notes.
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!info.rules_line.empty()) info.rules_line += " \xC2\xB7 ";
        info.rules_line += part;
    }
    return info;
}

// When shipping is uniform the rules line already shows it, so a card leaves its own shipping out;
// empty parts are dropped from the lines.
std::string item_details(const SalesItemCard& item, bool uniform_shipping) {
    std::vector<std::string> parts{base::trim(item.condition)};
    if (!uniform_shipping) parts.push_back(shipping_text(item.shipping_price));
    parts.push_back(base::trim(item.item_notes));
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += '\n';
        out += part;
    }
    return out;
}

std::string card_name(const SalesItemCard& item) {
    std::string name = base::trim(item.bag_name);
    return name.empty() ? "Unnamed bag" : name;
}

// parse_quantity's result is raised to at least 1, so zero and negative quantities also show as 1.
long long card_quantity(const SalesItemCard& item) {
    return std::max(1LL, parse_quantity(item.quantity));
}

bool card_is_sold(const SalesItemCard& item) {
    return is_sold_status_any_case(item.item_status);
}

// Ceiling division: 0 items give 0 pages, 6 give 1, and 7 give 2.
size_t feed_page_count(size_t item_count) {
    return (item_count + kMaxFeedItemsPerPage - 1) / kMaxFeedItemsPerPage;
}

std::vector<SalesItemCards> paginate(const SalesItemCards& items) {
    std::vector<SalesItemCards> pages;
    const size_t count = feed_page_count(items.size());
    if (count == 0) return pages;
    // Every page gets items/pages items and the first items%pages pages get one more: 13 items
    // give 3 pages of 5, 4 and 4, in their original order.
    const size_t base_size = items.size() / count;
    const size_t larger = items.size() % count;
    size_t at = 0;
    for (size_t page = 0; page < count; ++page) {
        const size_t size = base_size + (page < larger ? 1 : 0);
        pages.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(at),
                           items.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return pages;
}

// Unlike card_price_text, a missing price stays empty, and the estimated value is trimmed before
// use.
std::string grid_price_text(const SalesItemCard& item) {
    std::string sale = base::trim(item.sale_price);
    std::string text = sale.empty() ? base::trim(item.estimated_value) : sale;
    if (text.empty()) return "";
    // An amount reads as the feed reads it; anything else ("2 for $50", "make an offer") is
    // the seller's own wording, never squeezed into a number.
    if (auto amount = format_amount(text)) return *amount;
    return text;
}

// The seller's name, or a fixed fallback, gets ' Sales List' appended unless its lower-case form
// ends in 'sale', 'sales' or 'sales list': 'Closet Sale' stays as it is, while 'Closet' becomes
// 'Closet Sales List'.
std::string grid_title(const SalesListHeader& list) {
    std::string title = base::trim(list.seller_name);
    if (title.empty()) title = "Facebook Sales List";
    const std::string lower = base::to_lower_ascii(title);
    const bool named_as_sale = base::ends_with(lower, "sale") || base::ends_with(lower, "sales") ||
                               base::ends_with(lower, "sales list") ||
                               base::ends_with(lower, "collection sale");
    return named_as_sale ? title : title + " Sales List";
}

// A blank list name falls back to 'Bags For Sale' and a blank date to the caller's today text; the
// two are joined by a separator with two blanks on each side.
std::string grid_subtitle(const SalesListHeader& list, std::string_view today) {
    std::string name = base::trim(list.list_name);
    std::string date = base::trim(list.list_date);
    return (name.empty() ? "Bags For Sale" : name) + "  \xE2\x80\xA2  " +
           (date.empty() ? std::string(today) : date);
}

std::string grid_shipping_line(const SalesListHeader& list) {
    std::string text = base::trim(list.shipping_text);
    if (!text.empty()) return text;
    return list.price_includes_shipping ? "Prices include shipping" : "Shipping separate";
}

// Text starting with 'ship' in any case, or with '$', is kept as it is; anything else gets 'Ship:
// ' in front, so '8' reads 'Ship: 8'.
std::string grid_item_shipping(std::string_view shipping_price) {
    std::string text = base::trim(shipping_price);
    if (text.empty()) return "";
    const std::string lower = base::to_lower_ascii(text.substr(0, 4));
    if (lower.rfind("ship", 0) == 0 || text[0] == '$') return text;
    return "Ship: " + text;
}

}  // namespace quorlin
