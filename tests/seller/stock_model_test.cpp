// Random sequences of every unit operation over several bags, bottom bags and shows, checked
// after each step against what must always hold: no unit appears from nothing or vanishes.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "inventory/bag_ids.h"
#include "seller/show_moves.h"
#include "seller/shows.h"
#include "tests/seller/seller_fixture.h"

namespace quorlin {
namespace {

using testing::SellerTest;

// Source bags and their starting quantities, paired by index; check_invariants expects each
// source's family, meaning the bag plus every split row mapped back to it, to keep summing to this
// start, e.g. LF-0004 stays at 8 however its units are spread over shows.
const char* const kSources[] = {"LF-0001", "LF-0002", "LF-0003", "LF-0004"};
const long long kStartUnits[] = {5, 1, 3, 8};
// Starting quantities of the two bottom bags; their sum, 4 + 2 = 6, is the bottom total that
// check_invariants conserves.
const long long kBottomStart[] = {4, 2};

// Quantities as a form may send them: ordinary, zero, negative, text, huge, blank, absent.
std::optional<std::string> random_quantity(std::mt19937& random) {
    static const char* const typed[] = {"1",    "2",   "3",           "5", "0",  "-4",
                                        "lots", "2.7", "99999999999", "",  " 4 "};
    // The range includes std::size(typed), so there are 12 equally likely outcomes over the 11
    // texts, and index 11 gives nullopt, a field the form did not send at all.
    std::uniform_int_distribution<size_t> pick(0, std::size(typed));
    const size_t at = pick(random);
    if (at == std::size(typed)) return std::nullopt;
    return std::string(typed[at]);
}

// Quantity is kept as the stored text; the defaulted == lets two bag_rows snapshots be compared
// field by field.
struct Row {
    std::string quantity;
    std::string status;
    bool operator==(const Row&) const = default;
};

class StockModel : public SellerTest {
  protected:
    // Opens its own connection on each call; the std::map orders rows by bag_id, so two snapshots
    // are equal only when the same IDs carry the same quantity and status.
    std::map<std::string, Row> bag_rows() {
        SQLite::Database connection = db();
        SQLite::Statement query(connection, "SELECT bag_id, quantity, status FROM bags");
        std::map<std::string, Row> rows;
        while (query.executeStep())
            rows[query.getColumn(0).getString()] = {query.getColumn(1).getString(),
                                                    query.getColumn(2).getString()};
        return rows;
    }

    // Comes from bag_rows, so the IDs are sorted and include show split rows as well as source
    // bags.
    std::vector<std::string> all_bag_ids() {
        std::vector<std::string> ids;
        for (const auto& [id, row] : bag_rows()) ids.push_back(id);
        return ids;
    }

    std::vector<long long> show_ids() {
        SQLite::Database connection = db();
        SQLite::Statement query(connection, "SELECT show_id FROM shows ORDER BY show_id");
        std::vector<long long> ids;
        while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
        return ids;
    }

    // No ORDER BY, so the order is whatever SQLite returns; callers only pick from it at random.
    std::vector<std::string> item_ids(long long show) {
        SQLite::Database connection = db();
        SQLite::Statement query(connection, "SELECT bag_id FROM show_items WHERE show_id = ?");
        query.bind(1, static_cast<int64_t>(show));
        std::vector<std::string> ids;
        while (query.executeStep()) ids.push_back(query.getColumn(0).getString());
        return ids;
    }

    // The bottom units of a show that was ever completed leave stock for good when it is deleted.
    long long sold_bottom_units(long long show) {
        // COALESCE makes the sum 0 for a show with no deducted bottom items, and the TRIM test
        // counts only shows whose completed_at is non-blank; the caller reads this before
        // delete_show so the show's rows are still there.
        return count(
            "SELECT COALESCE(SUM(i.quantity), 0) FROM show_bottom_items i JOIN shows s "
            "ON s.show_id = i.show_id WHERE i.inventory_deducted = 1 AND s.show_id = " +
            std::to_string(show) + " AND TRIM(COALESCE(s.completed_at, '')) <> ''");
    }

    void check_invariants(long long bottom_sold, const std::string& step) {
        SCOPED_TRACE(step);
        std::map<std::string, long long> family;
        for (const auto& [id, row] : bag_rows()) {
            // std::stoll throws on text that does not begin with a number, which fails the test at
            // this step.
            const long long units = std::stoll(row.quantity);
            ASSERT_GE(units, 0) << id;
            // Mapping each row to its source ID lets units moved into a show's split row still
            // count toward the bag they came from.
            family[source_bag_id_from_show_reserved_bag_id(id)] += units;
        }
        for (size_t i = 0; i < std::size(kSources); ++i)
            EXPECT_EQ(family[kSources[i]], kStartUnits[i]) << kSources[i];

        // Bottom units left in bottom bags, plus those deducted into show bottom items, plus those
        // counted as sold when completed shows were deleted must make 6; e.g. 3 + 1 + 2.
        EXPECT_EQ(count("SELECT COALESCE(SUM(quantity), 0) FROM bottom_bags") +
                      count("SELECT COALESCE(SUM(quantity), 0) FROM show_bottom_items WHERE "
                            "inventory_deducted = 1") +
                      bottom_sold,
                  kBottomStart[0] + kBottomStart[1]);

        // Every deducted item has its split row holding the item's quantity.
        EXPECT_EQ(count("SELECT COUNT(*) FROM show_items i LEFT JOIN bags b ON b.bag_id = "
                        "i.bag_id WHERE i.inventory_deducted = 1 AND (b.bag_id IS NULL OR "
                        "b.quantity <> i.quantity)"),
                  0);
        // The random quantities include "0" and "-4"; no item row may be left holding them.
        EXPECT_EQ(count("SELECT COUNT(*) FROM show_items WHERE quantity < 1"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM show_bottom_items WHERE quantity < 1"), 0);
    }
};

// One database serves all 12 seeds, so each seed starts from the state the previous one left.
TEST_F(StockModel, RandomOperationsNeverMakeOrLoseUnits) {
    for (size_t i = 0; i < std::size(kSources); ++i)
        add_bag(kSources[i], std::to_string(kStartUnits[i]));
    const long long bottoms[] = {add_bottom("Mystery", kBottomStart[0]),
                                 add_bottom("Charm", kBottomStart[1])};
    // Accumulated over every seed and step, because units of deleted completed shows leave both
    // bottom tables.
    long long bottom_sold = 0;
    for (int s = 0; s < 3; ++s) add_show("Show " + std::to_string(s));

    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        // Uniform over 0 to n - 1; n must be at least 1, which holds at each call: three shows are
        // ensured, ids always has LF-0999, and item lists are checked for empty first.
        auto pick = [&](size_t n) {
            return std::uniform_int_distribution<size_t>(0, n - 1)(random);
        };
        for (int step = 0; step < 60; ++step) {
            std::vector<long long> shows = show_ids();
            // Deletions shrink the show list; topping it up to three keeps every step with a show
            // to act on.
            while (shows.size() < 3) {
                add_show("Another");
                shows = show_ids();
            }
            const long long show = shows[pick(shows.size())];
            const std::string bottom_id = std::to_string(bottoms[pick(2)]);
            SQLite::Database connection = db();
            std::string what;
            // Ten outcomes: 0 and 1 both reserve, so reserving comes up twice as often; 2 to 8 one
            // each; 9 deletes.
            switch (pick(10)) {
                case 0:
                case 1: {
                    // Any row: offered ones, other shows' split rows, sold or unknown IDs.
                    std::vector<std::string> ids = all_bag_ids();
                    // An ID no bag carries, sent along with the real ones.
                    ids.push_back("LF-0999");
                    std::vector<ReserveRequest> requests;
                    // One to three requests per step, each naming any row, repeats allowed.
                    for (size_t n = 1 + pick(3); n > 0; --n)
                        requests.push_back({ids[pick(ids.size())], random_quantity(random)});
                    what = "reserve";
                    reserve_collection_bags(connection, show, requests);
                    break;
                }
                case 2:
                    what = "reserve bottom";
                    reserve_bottom_bags(connection, show, {{bottom_id, random_quantity(random)}});
                    break;
                case 3: {
                    auto items = item_ids(show);
                    // A show with no items skips the step; what stays empty, but the invariants
                    // are still checked.
                    if (items.empty()) break;
                    what = "update item";
                    update_show_item(connection, show, items[pick(items.size())],
                                     {random_quantity(random), "", "", ""});
                    break;
                }
                case 4: {
                    auto items = item_ids(show);
                    if (items.empty()) break;
                    what = "remove item";
                    remove_show_item(connection, show, items[pick(items.size())]);
                    break;
                }
                case 5:
                    what = "update bottom item";
                    update_show_bottom_item(connection, show, std::stoll(bottom_id),
                                            {random_quantity(random), "", "", ""});
                    break;
                case 6:
                    what = "remove bottom item";
                    remove_show_bottom_item(connection, show, std::stoll(bottom_id));
                    break;
                // Reconciling must be idempotent: after one run, a second must leave bag rows and
                // the bottom bag total unchanged.
                case 7: {
                    what = "reconcile twice";
                    reconcile_show_inventory(connection, show);
                    auto before = bag_rows();
                    const long long bottom_before = count("SELECT SUM(quantity) FROM bottom_bags");
                    reconcile_show_inventory(connection, show);
                    EXPECT_EQ(bag_rows(), before) << "seed " << seed << " step " << step;
                    EXPECT_EQ(count("SELECT SUM(quantity) FROM bottom_bags"), bottom_before);
                    break;
                }
                case 8: {
                    what = "complete";
                    // The status is sent in either letter case; half the time the show is then
                    // saved back as Planning, so later steps also meet shows that were completed
                    // and reopened.
                    TrackingForm form{pick(2) ? "Completed" : "completed", "$100", "$8", "$5"};
                    save_show_tracking(connection, show, form);
                    reconcile_show_inventory(connection, show);
                    if (pick(2)) save_show_tracking(connection, show, {"Planning", "", "", ""});
                    break;
                }
                default: {
                    what = "delete";
                    // Read before delete_show runs, so it sees the show's bottom items and
                    // completion as they were at deletion.
                    bottom_sold += sold_bottom_units(show);
                    delete_show(connection, show);
                    break;
                }
            }
            check_invariants(bottom_sold, "seed " + std::to_string(seed) + " step " +
                                              std::to_string(step) + " " + what);
            // Stops at the first failing step so the log shows where units first went wrong rather
            // than the failures that follow.
            if (HasFailure()) return;
        }
    }
}

// Each seed adds a fresh show, reserves into it, edits it, reconciles and deletes it; the bag
// table and the bottom quantity must then match the snapshot taken before, rows and statuses
// included.
TEST_F(StockModel, ReservingIntoAFreshShowAndDeletingItRestoresTheBagsExactly) {
    for (size_t i = 0; i < std::size(kSources); ++i)
        add_bag(kSources[i], std::to_string(kStartUnits[i]));
    // A sold bag, requested at the end of every seed's list; it too must be unchanged after the
    // show is gone.
    add_bag("LF-0005", "2", "Sold");
    const long long bottom = add_bottom("Mystery", 3);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        auto before = bag_rows();
        const long long bottom_before = bottom_qty(bottom);
        const long long show = add_show("Try");
        SQLite::Database connection = db();
        std::vector<ReserveRequest> requests;
        // Four requests over the sources, a source possibly chosen more than once.
        for (int n = 0; n < 4; ++n)
            requests.push_back({kSources[std::uniform_int_distribution<int>(0, 3)(random)],
                                random_quantity(random)});
        requests.push_back({"LF-0005", "1"});
        reserve_collection_bags(connection, show, requests);
        reserve_bottom_bags(connection, show, {{std::to_string(bottom), random_quantity(random)}});
        if (auto items = item_ids(show); !items.empty())
            update_show_item(connection, show, items.front(),
                             {random_quantity(random), "", "", ""});
        reconcile_show_inventory(connection, show);
        delete_show(connection, show);
        EXPECT_EQ(bag_rows(), before) << "seed " << seed;
        EXPECT_EQ(bottom_qty(bottom), bottom_before) << "seed " << seed;
    }
}

}  // namespace
}  // namespace quorlin
