// Whatnot listing titles: brand and condition shortened, a leading brand taken off the name.

#include <gtest/gtest.h>

#include "seller/whatnot_titles.h"

namespace quorlin {
namespace {

struct TitleCase {
    const char* brand;
    const char* name;
    const char* condition;
    bool bottom_bag;
    const char* expected;
};

TEST(WhatnotTitles, BuildsTitlesFromBrandNameAndCondition) {
    const TitleCase cases[] = {
        {"Loungefly", "Loungefly Mickey Mouse Mini Backpack", "", false,
         "LF Mickey Mouse Mini Backpack NWT"},
        {"", "Disney Filler", "", true, "Disney Filler NWOT"},
        // A leading brand or its abbreviation goes when a separator follows it.
        {"Loungefly", "Loungefly - Mickey Backpack", "", false, "LF Mickey Backpack NWT"},
        {"Loungefly", "LF Mickey Backpack", "NWT", false, "LF Mickey Backpack NWT"},
        {"loungefly ", "LOUNGEFLY | Stitch", "nwot", false, "LF Stitch NWOT"},
        {"Loungefly", "LF: Stitch", "", false, "LF Stitch NWT"},
        {"Dooney & Bourke", "Dooney & Bourke -- Satchel", "", false, "D&B Satchel NWT"},
        {"Harveys", "Harveys Seatbelt Tote", "New with tags", false, "HV Seatbelt Tote NWT"},
        // Only the brand, or the brand running straight on, stays whole.
        {"Loungefly", "Loungefly", "", false, "LF Loungefly NWT"},
        {"Loungefly", "Loungefly -", "", false, "LF Loungefly NWT"},
        {"Loungefly", "LoungeflyMickey", "", false, "LF LoungeflyMickey NWT"},
        // Nothing left of the name.
        {"Loungefly", "  - | ", "", false, "LF Untitled Bag NWT"},
        {"", "", "", false, "Untitled Bag NWT"},
        // Brands outside the table: one word upper-cased, else initials of the first four.
        {"Acme", "Tote", "", false, "ACME Tote NWT"},
        {"Blue Sky Bags", "Tote", "", false, "BSB Tote NWT"},
        {"One Two Three Four Five", "Tote", "", false, "OTTF Tote NWT"},
        {"Blue-Sky", "Tote", "", false, "BS Tote NWT"},
        // Conditions: bottom bags are always NWOT; others by the table, else upper-cased.
        {"", "Filler", "Used - Good", true, "Filler NWOT"},
        {"", "Tote", "Used - Good", false, "Tote USED GOOD"},
        {"", "Tote", " gently   used ", false, "Tote GENTLY USED"},
        {"", "Tote", "Excellent used condition", false, "Tote USED EX"},
        // Blank runs inside the name become one blank; no length limit.
        {"Funko", "  Haunted    Mansion\tMini  ", "damaged", false,
         "FUNKO Haunted Mansion Mini DAMAGED"},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(build_whatnot_export_title(c.brand, c.name, c.condition, c.bottom_bag),
                  c.expected)
            << "brand '" << c.brand << "', name '" << c.name << "', condition '" << c.condition
            << "'";
}

TEST(WhatnotTitles, PiecesAndTables) {
    EXPECT_EQ(clean_whatnot_title_piece("  -| Mickey   Mouse |- "), "Mickey Mouse");
    EXPECT_EQ(clean_whatnot_title_piece("Mickey: Ears"), "Mickey: Ears");
    EXPECT_EQ(whatnot_brand_abbreviation(" Box Lunch "), "BL");
    EXPECT_EQ(whatnot_brand_abbreviation("Acme"), "");
    EXPECT_EQ(whatnot_condition_abbreviation("", false), "NWT");
    EXPECT_EQ(whatnot_condition_abbreviation("NWT", true), "NWOT");
    EXPECT_EQ(strip_leading_brand_from_whatnot_title("Stitch", ""), "Stitch");
    EXPECT_EQ(strip_leading_brand_from_whatnot_title("Loungefly Stitch", "Loungefly"), "Stitch");
}

}  // namespace
}  // namespace quorlin
