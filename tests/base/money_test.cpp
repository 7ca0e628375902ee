/*
 * Checks that amounts are read from loosely typed text, with 0 for missing or unreadable input,
 * and are printed as dollars with grouped thousands and two decimals.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/money.h"

// The expectations show that letters and commas are dropped rather than read: "1e3" gives 13 and
// "€ 1.234,50" gives 1.2345. Text that still does not form one number, such as "1.2.3", "5-3" or
// "--5", gives 0.
TEST(Money, IsReadFromTheTextAsTyped) {
    const std::pair<std::optional<std::string>, double> cases[] = {
        {std::nullopt, 0.0},   {"", 0.0},      {"   ", 0.0},
        {" $1,250 ", 1250.0},  {"1.2.3", 0.0}, {"-5", -5.0},
        {"$-5.50", -5.5},      {"12.", 12.0},  {".5", 0.5},
        {"USD 80 each", 80.0}, {"-", 0.0},     {"5-3", 0.0},
        {"about $40", 40.0},   {"1e3", 13.0},  {"€ 1.234,50", 1.2345},
        {"--5", 0.0},          {"abc", 0.0},   {"$45.50", 45.5},
    };
    // Every case goes through the optional overload, and texts that are present also go through
    // the string overload and parse_money_value, so all three must agree.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(base::parse_money(text), expected) << text.value_or("(none)");
        if (text) {
            EXPECT_EQ(base::parse_money(*text), expected) << *text;
            EXPECT_EQ(base::parse_money_value(*text), expected) << *text;
        }
    }
    // A null character pointer must read as 0 like a missing text.
    EXPECT_EQ(base::parse_money(static_cast<const char*>(nullptr)), 0.0);
}

TEST(Money, IsFormattedWithCommasAndTwoDecimals) {
    const std::pair<double, const char*> cases[] = {
        {1250, "$1,250.00"},     {-5, "$-5.00"},   {0, "$0.00"},
        {999.999, "$1,000.00"},  {0.125, "$0.12"}, {1234567.891, "$1,234,567.89"},
        {-1234.5, "$-1,234.50"}, {100, "$100.00"}, {HUGE_VAL, "$inf"},
    };
    // 999.999 rounds up into a new comma group, a minus sign follows the dollar sign, and an
    // infinite amount prints as "$inf".
    for (auto [amount, expected] : cases) EXPECT_EQ(base::format_money(amount), expected) << amount;
}
