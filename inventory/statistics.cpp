/*
 * Totals the active bags into CollectionStats and packs the figures as JSON for the page. The
 * overload that takes the sold list only sums the sold quantities and hands off to the count-based
 * overload. That overload walks the active bags once: each bag adds its parsed quantity to the
 * counts selected by its status, grail and duplicate fields, and adds its parsed value times its
 * quantity to the total. stats_view then copies each field under its own name.
 */
#include "inventory/statistics.h"

#include <unordered_set>

#include "inventory/duplicates.h"
#include "inventory/values.h"

namespace quorlin {

CollectionStats compute_stats(const std::vector<Bag>& active, const std::vector<Bag>& sold) {
    long long sold_pieces = 0;
    for (const Bag& bag : sold) sold_pieces += parse_quantity(bag.quantity);
    return compute_stats(active, sold_pieces);
}

CollectionStats compute_stats(const std::vector<Bag>& active, long long sold_pieces) {
    CollectionStats stats;
    double total_value = 0.0;
    long long valued_pieces = 0;
    std::unordered_set<std::string> duplicate_groups;
    for (const Bag& bag : active) {
        long long quantity = parse_quantity(bag.quantity);
        double value = parse_money(bag.value);
        stats.total_bags += quantity;
        stats.unique_active += 1;
        total_value += value * static_cast<double>(quantity);
        // Only pieces with a positive value count toward the average. Bags of 2 × $10 and 3 × $0
        // give a total of $20.00 and an average of $10.00, not $4.00.
        if (value > 0) valued_pieces += quantity;
        if (bag.status == kStatusPersonal) stats.personal_count += quantity;
        // "Listed" is the older text, until the collection is next opened and it is renamed.
        if (bag.status == kStatusListed || bag.status == "Listed") stats.listed_count += quantity;
        if (bag.is_grail) stats.grail_count += quantity;
        if (bag.is_duplicate) {
            // A duplicate group adds one set however many rows it spans. The stored key is used
            // when present, otherwise the key is computed from the bag.
            duplicate_groups.insert(bag.duplicate_key.empty() ? duplicate_group_key(bag)
                                                              : bag.duplicate_key);
            stats.duplicate_quantity += quantity;
        }
    }
    stats.sold_count = sold_pieces;
    stats.total_value = format_money(total_value);
    // With no valued pieces the average stays "$0.00" instead of dividing by zero.
    stats.average_value = valued_pieces > 0
                              ? format_money(total_value / static_cast<double>(valued_pieces))
                              : "$0.00";
    stats.duplicate_sets = static_cast<long long>(duplicate_groups.size());
    return stats;
}

nlohmann::json stats_view(const CollectionStats& stats) {
    return {
        {"total_bags", stats.total_bags},         {"unique_active", stats.unique_active},
        {"total_value", stats.total_value},       {"average_value", stats.average_value},
        {"personal_count", stats.personal_count}, {"listed_count", stats.listed_count},
        {"sold_count", stats.sold_count},         {"grail_count", stats.grail_count},
        {"duplicate_sets", stats.duplicate_sets}, {"duplicate_quantity", stats.duplicate_quantity}};
}

}  // namespace quorlin
