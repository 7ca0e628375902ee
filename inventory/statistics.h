#pragma once
// Figures of the active collection, computed afresh from the bag lists on every request. A bag
// counts with parse_quantity of its quantity and is worth parse_money of its value per piece.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inventory/bags.h"

namespace quorlin {

struct CollectionStats {
    long long total_bags = 0;     // summed quantity of the active bags
    long long unique_active = 0;  // active rows
    std::string total_value = "$0.00";
    std::string average_value = "$0.00";  // over the pieces that have a value
    long long personal_count = 0;
    long long listed_count = 0;
    long long sold_count = 0;
    long long grail_count = 0;
    long long duplicate_sets = 0;
    long long duplicate_quantity = 0;
};

// From the active and the sold bags, their duplicate fields already added.
CollectionStats compute_stats(const std::vector<Bag>& active, const std::vector<Bag>& sold);
// The same from the active bags and the summed quantity of the sold ones, for a page that does
// not list the sold bags.
CollectionStats compute_stats(const std::vector<Bag>& active, long long sold_pieces);

nlohmann::json stats_view(const CollectionStats& stats);

}  // namespace quorlin
