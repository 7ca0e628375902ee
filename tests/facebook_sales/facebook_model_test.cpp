// Random sequences of listing, listing elsewhere, marking, updating and returning over several
// lists and bags, checked after every step against what must always hold: no unit appears from
// nothing or vanishes, every item matches its listed row, and the item actions never touch the
// inventory. When everything is returned, the bags are as they started.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "base/text.h"
#include "inventory/bag_ids.h"
#include "seller/stock_units.h"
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
            const long long units = available_units(row.quantity);
            EXPECT_GE(base::parse_whole_number(row.quantity).value_or(0), 0) << id;
            family[source_bag_id_from_facebook_bag_id(id)] += units;
        }
        return family;
    }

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
        // Every item matches its listed row, which is listed, and holds at least one unit.
        EXPECT_EQ(count("SELECT COUNT(*) FROM facebook_sales_items i LEFT JOIN bags b ON "
                        "b.bag_id = i.bag_id WHERE b.bag_id IS NULL OR b.quantity <> i.quantity "
                        "OR b.status <> 'Facebook Listed' OR i.quantity < 1"),
                  0);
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
                const auto before = bag_rows();
                if (pick(2)) {
                    what = "mark";
                    set_facebook_item_status(connection, item_list, bag_id,
                                             pick(2) ? kItemSold : kItemAvailable);
                } else {
                    what = "update";
                    update_facebook_item(connection, item_list, bag_id, "$9", "$2", "typed");
                }
                EXPECT_EQ(bag_rows(), before) << what << " touched the bags at step " << step;
                break;
            }
            default: {
                auto all = items();
                if (all.empty()) break;
                auto [item_list, bag_id] = all[pick(all.size())];
                what = "return";
                EXPECT_EQ(return_facebook_item(connection, item_list, bag_id).result,
                          ReturnResult::returned);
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
    for (auto [item_list, bag_id] : items()) return_facebook_item(connection, item_list, bag_id);
    // Everything is back, apart from the normalisations: a listed row's quantity is written as
    // the units it offered, and a row without status comes back as general inventory.
    std::map<std::string, Row> expected = start_rows;
    std::map<std::string, Row> now = bag_rows();
    for (auto& [id, row] : expected) {
        if (now.count(id) && now[id].quantity != row.quantity)
            row.quantity = std::to_string(available_units(row.quantity));
        if (now.count(id) && row.status.empty() && now[id].status == "General Inventory")
            row.status = "General Inventory";
    }
    EXPECT_EQ(now, expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bags WHERE bag_id LIKE '%-FB%'"), 0);
}

}  // namespace
}  // namespace quorlin
