/*
 * Checks the pure wording and layout helpers behind the sales images: price and shipping text, the
 * shared rules line, the headline limit, feed pagination, and the grid title and export file
 * names. Most checks walk a table of typed input and expected output, and each failure is tagged
 * with the input that caused it.
 */
#include <gtest/gtest.h>

#include "sales_images/sales_export.h"
#include "sales_images/sales_wording.h"

using namespace quorlin;

// Digits with an optional "$", commas and decimals are reformatted. A whole amount drops ".00",
// and cents are kept to two places, so "99.995" carries to "$100.00". Blank input shows "Price not
// set". Input that does not read as an amount ("$", "1.", "-5", words) is shown as typed.
TEST(SalesWording, PricesReadAmountsAndKeepWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"1250", "$1,250"},
        {"12.5", "$12.50"},
        {"$ 40", "$40"},
        {"1,234,567.891", "$1,234,567.89"},
        {"12.345", "$12.34"},
        {"0.125", "$0.12"},
        {"99.995", "$100.00"},
        {"85.00", "$85"},
        {"make an offer", "make an offer"},
        {"2 for $50", "2 for $50"},
        {"  ", "Price not set"},
        {"$", "$"},
        {"1.", "1."},
        {"-5", "-5"},
    };
    for (const auto& [typed, shown] : cases) EXPECT_EQ(price_text(typed), shown) << typed;

    // With no sale_price, both texts fall back to estimated_value. When that is empty too, the
    // card says "Price not set" while the grid shows nothing.
    SalesItemCard item;
    item.estimated_value = "$40";
    EXPECT_EQ(card_price_text(item), "$40");
    EXPECT_EQ(grid_price_text(item), "$40");
    item.estimated_value = "";
    EXPECT_EQ(card_price_text(item), "Price not set");
    EXPECT_EQ(grid_price_text(item), "");
    // The grid reads amounts as the feed does and never squeezes words into a number.
    item.sale_price = "2 for $50";
    EXPECT_EQ(grid_price_text(item), "2 for $50");
    item.sale_price = "1250";
    EXPECT_EQ(grid_price_text(item), "$1,250");
}

// A bare amount becomes "+$X shipping". Any other text is kept, with "+ " tightened to "+". In the
// grid, a bare number gets "Ship: " in front, and anything else stays as typed.
TEST(SalesWording, ShippingWording) {
    const std::pair<const char*, const char*> cases[] = {
        {"8", "+$8 shipping"},     {" $12.5 ", "+$12.50 shipping"},
        {"+ $5 each", "+$5 each"}, {"free + 3 days", "free +3 days"},
        {"Ships + 8", "Ships +8"}, {"", ""},
    };
    for (const auto& [typed, shown] : cases) EXPECT_EQ(shipping_text(typed), shown) << typed;
    EXPECT_EQ(grid_item_shipping("8"), "Ship: 8");
    EXPECT_EQ(grid_item_shipping("$8"), "$8");
    EXPECT_EQ(grid_item_shipping("SHIPS FREE"), "SHIPS FREE");
}

// When all three items ship for " 8", the shipping goes into the rules line, joined to the notes
// by a UTF-8 middle dot (C2 B7), and is left out of each item's details.
TEST(SalesWording, RulesLineCarriesUniformShippingAndCardsTheirOwn) {
    SalesListHeader list;
    list.notes = "PayPal only";
    SalesItemCards items(3);
    for (auto& item : items) {
        item.shipping_price = " 8";
        item.condition = "Like new";
    }
    SaleInformation info = sale_information(list, items);
    EXPECT_TRUE(info.uniform_shipping);
    EXPECT_EQ(info.rules_line, "+$8 shipping \xC2\xB7 PayPal only");
    EXPECT_EQ(item_details(items[0], info.uniform_shipping), "Like new");

    // Once one item differs, the rules line says "Prices include shipping" and each item carries
    // its own shipping on a second details line.
    items[1].shipping_price = "12";
    info = sale_information(list, items);
    EXPECT_FALSE(info.uniform_shipping);
    EXPECT_EQ(info.rules_line, "Prices include shipping \xC2\xB7 PayPal only");
    EXPECT_EQ(item_details(items[1], info.uniform_shipping), "Like new\n+$12 shipping");

    // With price_includes_shipping off and no notes, the line reads "Shipping separate". A list
    // shipping_text, trimmed, takes its place.
    list.price_includes_shipping = false;
    list.notes = "";
    EXPECT_EQ(sale_information(list, items).rules_line, "Shipping separate");
    list.shipping_text = "  Media mail  ";
    EXPECT_EQ(sale_information(list, items).rules_line, "Media mail");
}

// A blank headline falls back to "BAGS FOR SALE", other headlines are trimmed, and 60 characters
// is the limit.
TEST(SalesWording, HeadlineRule) {
    EXPECT_EQ(normalize_headline("   "), "BAGS FOR SALE");
    EXPECT_EQ(normalize_headline("  Spring sale "), "Spring sale");
    EXPECT_EQ(normalize_headline(std::string(60, 'A')), std::string(60, 'A'));
    // Characters are counted, not bytes.
    std::string accented;
    // Sixty two-byte "é" characters make 120 bytes and are still accepted.
    for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";
    EXPECT_EQ(normalize_headline(accented), accented);
    try {
        normalize_headline(std::string(61, 'A'));
        FAIL() << "a 61-character headline was accepted";
    } catch (const LayoutError& refusal) {
        EXPECT_STREQ(refusal.what(),
                     "Sales Graphic Headline must be 60 characters or fewer. Go back and shorten "
                     "it; nothing was saved.");
    }
}

// A page holds at most six items, page sizes differ by at most one, and item order is kept; for
// example, 13 items split into 5, 4 and 4. The 100-item case has no expected sizes, so only these
// general rules are checked for it.
TEST(SalesWording, PagesAreBalancedAndKeepOrder) {
    const std::pair<size_t, std::vector<size_t>> cases[] = {
        {0, {}}, {1, {1}}, {6, {6}}, {7, {4, 3}}, {12, {6, 6}}, {13, {5, 4, 4}}, {100, {}}};
    for (const auto& [count, sizes] : cases) {
        SalesItemCards items(count);
        for (size_t i = 0; i < count; ++i) items[i].bag_id = std::to_string(i);
        const auto pages = paginate(items);
        EXPECT_EQ(pages.size(), feed_page_count(count));
        // smallest starts at 99, above any allowed page size, so the first page sets it.
        size_t next = 0, largest = 0, smallest = 99;
        for (size_t p = 0; p < pages.size(); ++p) {
            if (!sizes.empty()) {
                EXPECT_EQ(pages[p].size(), sizes[p]) << count << " items";
            }
            largest = std::max(largest, pages[p].size());
            smallest = std::min(smallest, pages[p].size());
            for (const auto& item : pages[p]) EXPECT_EQ(item.bag_id, std::to_string(next++));
        }
        EXPECT_EQ(next, count);
        if (!pages.empty()) {
            EXPECT_LE(largest, 6u);
            EXPECT_LE(largest - smallest, 1u);
        }
    }
}

// A bare seller name gets " Sales List" added. The names kept as typed all contain "sale" in some
// case.
TEST(SalesWording, GridTitleAndExportNames) {
    SalesListHeader list;
    EXPECT_EQ(grid_title(list), "Facebook Sales List");
    const std::pair<const char*, const char*> titles[] = {
        {"Mara", "Mara Sales List"},
        {"Mara's Closet SALE", "Mara's Closet SALE"},
        {"Holiday Collection Sale", "Holiday Collection Sale"},
        {"Bags sales", "Bags sales"}};
    for (const auto& [seller, title] : titles) {
        list.seller_name = seller;
        EXPECT_EQ(grid_title(list), title);
    }
    // The subtitle joins the default wording and the date with a UTF-8 bullet (E2 80 A2) and two
    // spaces on each side.
    EXPECT_EQ(grid_subtitle(SalesListHeader{}, "2026-12-16"),
              "Bags For Sale  \xE2\x80\xA2  2026-12-16");

    // Empty input, or input that is only separators, becomes "facebook_sales". Spaces become
    // underscores, "#" is dropped, and the result is cut to 80 characters.
    EXPECT_EQ(export_name_part(""), "facebook_sales");
    EXPECT_EQ(export_name_part("  ///  "), "facebook_sales");
    EXPECT_EQ(export_name_part("Spring Sale #2"), "Spring_Sale_2");
    EXPECT_EQ(export_name_part(std::string(300, 'x')).size(), 80u);
}
