#pragma once
// Bottom bags: cheap filler stock for shows, kept in a table of its own and never listed in the
// collection inventory. A bottom bag's quantity counts the units on hand, not those in shows.

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

namespace quorlin {

struct BottomBag {
    long long bottom_bag_id = 0;
    std::string title;
    std::string brand;
    std::string condition;
    std::string quantity;  // as stored
    long long units = 0;   // units_on_hand of the quantity
    std::string estimated_value;
    std::string storage_location;
    std::string notes;
    std::string created_at;
    std::string updated_at;
};

// Highest estimated value first (the text without "$", "," and blanks, read as a number;
// unreadable is 0), then by title.
std::vector<BottomBag> get_bottom_bags(SQLite::Database& db);
// The same list without the bottom bags already in the show.
std::vector<BottomBag> get_available_bottom_bags_for_show(SQLite::Database& db, long long show_id);

struct BottomBagSummary {
    long long count = 0;
    long long quantity = 0;
    std::string value;  // estimated value × quantity, summed and formatted
};
BottomBagSummary bottom_bag_summary(const std::vector<BottomBag>& bags);

struct BottomBagForm {
    std::string title;
    std::string brand;
    std::string condition;
    std::optional<std::string> quantity;
    std::string estimated_value;
    std::string storage_location;
    std::string notes;
};
// Nothing when the title is blank; else the new number. The quantity is at least 1.
std::optional<long long> add_bottom_bag(SQLite::Database& db, const BottomBagForm& form);
// Overwrites every field. A quantity of 0 stays 0 (an exhausted bottom bag whose notes are
// saved must not gain a unit); a blank quantity keeps the stored one. False when missing.
bool update_bottom_bag(SQLite::Database& db, long long bottom_bag_id, const BottomBagForm& form);
// Deletes the bottom bag and its rows in every show, touching no other stock.
void delete_bottom_bag(SQLite::Database& db, long long bottom_bag_id);

struct BottomBagUse {
    long long assigned_types = 0;  // distinct bottom bags in any show
    long long reserved_units = 0;  // units of all show bottom items of all shows
};
BottomBagUse bottom_bag_use(SQLite::Database& db);

}  // namespace quorlin
