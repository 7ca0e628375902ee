#pragma once
// The figures of the analytics page: the collection's money summary, totals grouped by one field
// of the bag view (brand, franchise, condition, storage, status...), the data each chart draws,
// and how many bags were added per month. Computed afresh from the bag lists on every request.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/bags.h"

namespace quorlin {

struct AnalyticsSummary {
    long long active_quantity = 0;  // summed quantity of the active bags
    long long active_listings = 0;  // active rows
    long long sold_quantity = 0;
    std::string total_value = "$0.00";
    std::string total_purchase = "$0.00";    // purchase price x quantity of the active bags
    std::string estimated_profit = "$0.00";  // total value minus total purchase
    std::string average_value = "$0.00";     // as on the inventory page's snapshot
    long long grail_quantity = 0;
    long long duplicate_quantity = 0;
};

// From the active and the sold bags, their duplicate fields already added.
AnalyticsSummary analytics_summary(const std::vector<Bag>& active, const std::vector<Bag>& sold);
nlohmann::json analytics_summary_view(const AnalyticsSummary& summary);

// How grouped rows are ordered: by summed total value or by summed quantity, both highest first.
enum class GroupOrder { by_value, by_quantity };

struct GroupTotal {
    std::string label;  // the field's text, "Unspecified" when blank
    long long quantity = 0;
    double value_raw = 0.0;  // summed value x quantity
    std::string value;       // value_raw formatted as money
};

// One row per distinct text of the bag-view key `view_key` ("brand", "franchise", "character",
// "exclusive", "condition", "storage", "status", "sales_location"), highest first in `order`;
// equal rows keep the order in which their labels were first met. `limit` keeps the first rows.
// An unknown key is a programming error (std::invalid_argument).
std::vector<GroupTotal> aggregate_by_field(const std::vector<Bag>& views, std::string_view view_key,
                                           GroupOrder order,
                                           std::optional<size_t> limit = std::nullopt);
// The same over several lists taken together, in the order given (the status chart counts the
// active and the sold bags).
std::vector<GroupTotal> aggregate_by_field(
    std::initializer_list<std::reference_wrapper<const std::vector<Bag>>> lists,
    std::string_view view_key, GroupOrder order, std::optional<size_t> limit = std::nullopt);

nlohmann::json group_totals_view(const std::vector<GroupTotal>& rows);

// What a chart shows of grouped rows: their value (rounded to cents) or their quantity.
enum class ChartMetric { value, quantity };

// {"labels": [row labels in order], "values": [one number per row]}.
nlohmann::json chart_payload(const std::vector<GroupTotal>& rows, ChartMetric metric);

// Quantities added per month: {"labels": ["YYYY-MM", ..., "Unknown"], "values": [...]}. A bag's
// month is the start of its date_added when that reads "YYYY-MM"; anything else is "Unknown",
// which comes last after the months in ascending order.
nlohmann::json monthly_added_summary(const std::vector<Bag>& views);
// The month a date_added counts for, "Unknown" when it has none.
std::string added_month(std::string_view date_added);

// The bag lists of the analytics page, each in its own order (highest first, equal bags keeping
// their list order).
std::vector<Bag> top_value_bags(const std::vector<Bag>& active, size_t count = 10);
std::vector<Bag> grail_bags(const std::vector<Bag>& active, size_t count = 20);
// Duplicates by duplicate_total, then value, one bag per duplicate group.
std::vector<Bag> duplicate_bags(const std::vector<Bag>& active, size_t count = 20);

// The chart data of the analytics page as one object: brand_value, brand_quantity,
// franchise_value, status, condition and monthly_adds.
nlohmann::json analytics_chart_data(const std::vector<Bag>& active, const std::vector<Bag>& sold);

// The whole view record of the analytics page (without the active collection's name).
nlohmann::json analytics_page_view(const std::vector<Bag>& active, const std::vector<Bag>& sold);

}  // namespace quorlin
