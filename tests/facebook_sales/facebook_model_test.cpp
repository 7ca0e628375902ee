// Random sequences of listing, listing elsewhere, marking, updating and returning over several
// lists and bags, checked after every step against what must always hold: no unit appears from
// nothing or vanishes, every item matches its listed row (sold with it, listed while it is
// available), prices never touch the inventory and a sold unit never comes back on sale. When
// everything is returned, the bags that sold nothing are as they started.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "base/text.h"
#include "inventory/bag_ids.h"
#include "store/bag_rows.h"
#include "tests/facebook_sales/facebook_fixture.h"

namespace quorlin {
namespace {

using testing::FacebookTest;

// Stored quantities as old files and hand edits hold them.
struct Source {
    const char* id;
    const char* quantity;
    const char* status;
};
const Source kSources[] = {{"LF-0001", "5", "General Inventory"},
                           {"LF-0002", "1", "Listed / In Store"},
                           {"LF-0003", "", ""},
                           {"LF-0004", "0", "General Inventory"},
                           {"LF-0005", "lots", "Personal Collection"},
                           {"LF-0006", "12", "General Inventory"},
                           {"LF-0007", "3.5", "General Inventory"}};

std::optional<std::string> random_quantity(std::mt19937& random) {
    static const char* const typed[] = {"1",    "2",   "3", "5",   "0",          "-2",
                                        "many", "2.5", "",  " 4 ", "99999999999"};
    const size_t at = std::uniform_int_distribution<size_t>(0, std::size(typed))(random);
    if (at == std::size(typed)) return std::nullopt;
    return std::string(typed[at]);
}

struct Row {
    std::string quantity;
    std::string status;
    std::string sales_location;
    bool operator==(const Row&) const = default;
};

class FacebookModel : public FacebookTest {
  protected:
    std::map<std::string, Row> bag_rows() {
        SQLite::Database connection = db();
        SQLite::Statement query(connection,
                                "SELECT bag_id, COALESCE(quantity, ''), COALESCE(status, ''), "
                                "COALESCE(sales_location, '') FROM bags");
        std::map<std::string, Row> rows;
        while (query.executeStep())
            rows[query.getColumn(0).getString()] = {query.getColumn(1).getString(),
                                                    query.getColumn(2).getString(),
                                                    query.getColumn(3).getString()};
        return rows;
    }

    // Units per source: its own row plus every row split off it for a list.
    std::map<std::string, long long> family_units() {
        std::map<std::string, long long> family;
        for (const auto& [id, row] : bag_rows()) {
            const long long units = units_on_hand(row.quantity);
            EXPECT_GE(base::parse_whole_number(row.quantity).value_or(0), 0) << id;
            family[source_bag_id_from_facebook_bag_id(id)] += units;
        }
        return family;
    }

    bool listed_item(const std::string& bag_id) {
        return count("SELECT COUNT(*) FROM facebook_sales_items WHERE bag_id = '" + bag_id + "'") >
               0;
    }

    std::set<std::string> sold_;  // rows whose item was sold and then removed

    std::vector<std::pair<long long, std::string>> items() {
        SQLite::Database connection = db();
        SQLite::Statement query(connection,
                                "SELECT fb_list_id, bag_id FROM facebook_sales_items ORDER BY id");
        std::vector<std::pair<long long, std::string>> all;
        while (query.executeStep())
            all.emplace_back(query.getColumn(0).getInt64(), query.getColumn(1).getString());
        return all;
    }

    void check(const std::map<std::string, long long>& start, const std::string& step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(family_units(), start);
        // Every item matches its listed row, which is listed while the item is available and
        // sold with it, and holds at least one unit.
        EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items i LEFT JOIN bags b ON "
                        "b.bag_id = i.bag_id WHERE b.bag_id IS NULL OR b.quantity <> i.quantity "
                        "OR b.status <> CASE i.item_status WHEN 'Sold' THEN 'Sold' ELSE "
                        "'Facebook Listed' END OR i.quantity < 1"),
                  0);
        // A sold row stays sold: only marking its item available again can undo the sale.
        for (const std::string& id : sold_) {
            if (listed_item(id)) continue;
            EXPECT_EQ(bag_rows()[id].status, "Sold") << id;
        }
        // A listed row belongs to exactly one item.
        EXPECT_EQ(count("SELECT COUNT(*) FROM bags WHERE status = 'Facebook Listed' AND bag_id "
                        "NOT IN (SELECT bag_id FROM facebook_sales_items)"),
                  0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT bag_id FROM facebook_sales_items GROUP BY "
                        "bag_id HAVING COUNT(*) > 1)"),
                  0);
    }
};

TEST_F(FacebookModel, RandomListingsNeverMakeOrLoseUnits) {
    for (const Source& source : kSources) add_bag(source.id, source.quantity, source.status);
    exec("UPDATE bags SET sales_location = 'Shelf ' || bag_id");
    const std::map<std::string, Row> start_rows = bag_rows();
    const std::map<std::string, long long> start = family_units();
    const long long lists[] = {add_list("Alpha"), add_list(""), add_list("Gamma")};

    std::mt19937 random(20261216);
    long long listed = 0, returned = 0;
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (int step = 0; step < 300; ++step) {
        const long long list = lists[pick(std::size(lists))];
        SQLite::Database connection = db();
        std::string what;
        switch (pick(6)) {
            case 0:
            case 1: {
                // What the page offers, and rows a stale page may still post: other lists'
                // split rows, rows listed whole elsewhere, unknown IDs.
                std::vector<std::string> ids;
                for (const Bag& bag : get_available_bags_for_facebook_list(connection, list))
                    ids.push_back(bag.id);
                for (const auto& [id, row] : bag_rows()) ids.push_back(id);
                ids.push_back("LF-0999");
                std::vector<FacebookListing> listings;
                for (size_t n = 1 + pick(3); n > 0; --n)
                    listings.push_back(
                        {ids[pick(ids.size())], random_quantity(random), "$20", "", ""});
                what = "list";
                listed += list_bags_on_facebook_list(connection, list, listings).bags;
                break;
            }
            case 2:
            case 3: {
                auto all = items();
                if (all.empty()) break;
                auto [item_list, bag_id] = all[pick(all.size())];
                auto expected = bag_rows();
                if (pick(2)) {
                    what = "mark";
                    const bool sold = pick(2);
                    set_facebook_item_status(connection, item_list, bag_id,
                                             sold ? kItemSold : kItemAvailable);
                    expected[bag_id].status = sold ? "Sold" : "Facebook Listed";
                    auto now = bag_rows();
                    EXPECT_EQ(now[bag_id].status, expected[bag_id].status);
                    now.erase(bag_id);
                    expected.erase(bag_id);
                    EXPECT_EQ(now, expected) << "marking touched other bags at step " << step;
                } else {
                    what = "update";
                    update_facebook_item(connection, item_list, bag_id, "$9", "$2", "typed");
                    EXPECT_EQ(bag_rows(), expected) << "an update touched the bags at " << step;
                }
                break;
            }
            default: {
                auto all = items();
                if (all.empty()) break;
                auto [item_list, bag_id] = all[pick(all.size())];
                what = "return";
                const bool sold = bag_rows()[bag_id].status == "Sold";
                EXPECT_EQ(return_facebook_item(connection, item_list, bag_id).result,
                          sold ? ReturnResult::item_only : ReturnResult::returned);
                if (sold) sold_.insert(bag_id);
                ++returned;
                break;
            }
        }
        check(start, "step " + std::to_string(step) + " " + what);
        if (HasFailure()) return;
    }

    // The sequence really moved units both ways.
    EXPECT_GT(listed, 30);
    EXPECT_GT(returned, 20);
    SQLite::Database connection = db();
    for (auto [item_list, bag_id] : items()) {
        set_facebook_item_status(connection, item_list, bag_id, kItemAvailable);
        return_facebook_item(connection, item_list, bag_id);
    }
    // Everything that sold nothing is back, apart from the normalisations: a listed row's
    // quantity is written as the units it offered, and a row without status comes back as
    // general inventory.
    EXPECT_FALSE(sold_.empty());
    std::map<std::string, Row> expected = start_rows;
    std::map<std::string, Row> now = bag_rows();
    for (const std::string& id : sold_) {
        const std::string source = source_bag_id_from_facebook_bag_id(id);
        now.erase(id);
        now.erase(source);
        expected.erase(source);
    }
    for (auto& [id, row] : expected) {
        if (now.count(id) && now[id].quantity != row.quantity)
            row.quantity = std::to_string(units_on_hand(row.quantity));
        if (now.count(id) && row.status.empty() && now[id].status == "General Inventory")
            row.status = "General Inventory";
    }
    EXPECT_EQ(now, expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags WHERE bag_id LIKE '%-FB%' AND status <> 'Sold'"), 0);
}

}  // namespace
}  // namespace quorlin
