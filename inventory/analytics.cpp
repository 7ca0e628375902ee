#include "inventory/analytics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "inventory/duplicates.h"
#include "inventory/photos.h"
#include "inventory/statistics.h"
#include "inventory/values.h"

namespace quorlin {

namespace {

constexpr const char* kUnspecified = "Unspecified";
constexpr const char* kUnknownMonth = "Unknown";

double total_value_of(const Bag& bag) {
    return parse_money(bag.value) * static_cast<double>(parse_quantity(bag.quantity));
}

using ViewText = const std::string& (*)(const Bag&);

// The bag-view keys a page may group by, and where each one's text lives in the record.
ViewText view_text_reader(std::string_view view_key) {
    struct Key {
        std::string_view name;
        ViewText read;
    };
    static const Key keys[] = {
        {"franchise", [](const Bag& bag) -> const std::string& { return bag.franchise; }},
        {"character", [](const Bag& bag) -> const std::string& { return bag.character; }},
        {"exclusive", [](const Bag& bag) -> const std::string& { return bag.exclusive; }},
        {"condition", [](const Bag& bag) -> const std::string& { return bag.condition; }},
        {"storage", [](const Bag& bag) -> const std::string& { return bag.storage; }},
        {"status", [](const Bag& bag) -> const std::string& { return bag.status; }},
        {"sales_location", [](const Bag& bag) -> const std::string& { return bag.sales_location; }},
        {"name", [](const Bag& bag) -> const std::string& { return bag.name; }},
    };
    for (const Key& key : keys)
        if (key.name == view_key) return key.read;
    throw std::invalid_argument("Bags cannot be grouped by \"" + std::string(view_key) + "\".");
}

// The bags' positions in `bags` ordered by `key` highest first, equal keys in list order.
template <typename Key>
std::vector<size_t> positions_highest_first(const std::vector<Bag>& bags,
                                            const std::vector<size_t>& positions, Key key) {
    using Value = decltype(key(bags.front()));
    std::vector<std::pair<Value, size_t>> keyed;
    keyed.reserve(positions.size());
    for (size_t at : positions) keyed.emplace_back(key(bags[at]), at);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<size_t> ordered;
    ordered.reserve(keyed.size());
    for (const auto& [ignored, at] : keyed) ordered.push_back(at);
    return ordered;
}

std::vector<size_t> all_positions(const std::vector<Bag>& bags) {
    std::vector<size_t> positions(bags.size());
    std::iota(positions.begin(), positions.end(), size_t{0});
    return positions;
}

template <typename Keep>
std::vector<size_t> positions_where(const std::vector<Bag>& bags, Keep keep) {
    std::vector<size_t> positions;
    for (size_t at = 0; at < bags.size(); ++at)
        if (keep(bags[at])) positions.push_back(at);
    return positions;
}

std::vector<Bag> first_bags(const std::vector<Bag>& bags, const std::vector<size_t>& positions,
                            size_t count) {
    std::vector<Bag> chosen;
    for (size_t i = 0; i < positions.size() && i < count; ++i) chosen.push_back(bags[positions[i]]);
    return chosen;
}

nlohmann::json bag_list_view(const std::vector<Bag>& bags) {
    nlohmann::json views = nlohmann::json::array();
    for (const Bag& bag : bags) {
        nlohmann::json view = bag_view_fields(bag);
        view["value_display"] = format_money(parse_money(bag.value));
        view["total_value"] = format_money(total_value_of(bag));
        view["quantity_display"] = parse_quantity(bag.quantity);
        view["edit_url"] = "/edit/" + base::url_encode(bag.id);
        view["image_url"] = bag.card_image.empty() ? "" : photo_url(bag.card_image);
        views.push_back(std::move(view));
    }
    return views;
}

std::string chart_json_text(const nlohmann::json& data) {
    return base::json_for_script(
        data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

AnalyticsSummary analytics_summary(const std::vector<Bag>& active, const std::vector<Bag>& sold) {
    // The counts and the average are the snapshot's own, so the two pages always agree.
    CollectionStats stats = compute_stats(active, sold);
    AnalyticsSummary summary;
    summary.active_quantity = stats.total_bags;
    summary.active_listings = stats.unique_active;
    summary.sold_quantity = stats.sold_count;
    summary.total_value = stats.total_value;
    summary.average_value = stats.average_value;
    summary.grail_quantity = stats.grail_count;
    summary.duplicate_quantity = stats.duplicate_quantity;

    double total_value = 0.0;
    double total_purchase = 0.0;
    for (const Bag& bag : active) {
        double quantity = static_cast<double>(parse_quantity(bag.quantity));
        total_value += parse_money(bag.value) * quantity;
        total_purchase += parse_money(bag.purchase) * quantity;
    }
    summary.total_purchase = format_money(total_purchase);
    summary.estimated_profit = format_money(total_value - total_purchase);
    return summary;
}

nlohmann::json analytics_summary_view(const AnalyticsSummary& summary) {
    return {{"active_quantity", summary.active_quantity},
            {"active_listings", summary.active_listings},
            {"sold_quantity", summary.sold_quantity},
            {"total_value", summary.total_value},
            {"total_purchase", summary.total_purchase},
            {"estimated_profit", summary.estimated_profit},
            {"average_value", summary.average_value},
            {"grail_quantity", summary.grail_quantity},
            {"duplicate_quantity", summary.duplicate_quantity}};
}

std::vector<GroupTotal> aggregate_by_field(
    std::initializer_list<std::reference_wrapper<const std::vector<Bag>>> lists,
    std::string_view view_key, GroupOrder order, std::optional<size_t> limit) {
    // The brand is the one key whose view text is not the stored text.
    ViewText read = view_key == "brand" ? nullptr : view_text_reader(view_key);
    static const std::string brand_of_unbranded_bag = display_brand(Bag{});
    std::vector<GroupTotal> rows;
    // Labels point into the bags, which outlive this call, so a bag costs no copy of its text.
    std::unordered_map<std::string_view, size_t> row_of_label;
    for (const std::vector<Bag>& bags : lists) {
        for (const Bag& bag : bags) {
            std::string_view label = read ? std::string_view(read(bag)) : bag.brand;
            if (label.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos)
                label = read ? std::string_view(kUnspecified) : brand_of_unbranded_bag;
            auto [found, is_new] = row_of_label.try_emplace(label, rows.size());
            if (is_new) rows.push_back({std::string(label), 0, 0.0, ""});
            GroupTotal& row = rows[found->second];
            row.quantity += parse_quantity(bag.quantity);
            row.value_raw += total_value_of(bag);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [order](const GroupTotal& a, const GroupTotal& b) {
        return order == GroupOrder::by_value ? a.value_raw > b.value_raw : a.quantity > b.quantity;
    });
    if (limit && rows.size() > *limit) rows.resize(*limit);
    for (GroupTotal& row : rows) row.value = format_money(row.value_raw);
    return rows;
}

std::vector<GroupTotal> aggregate_by_field(const std::vector<Bag>& views, std::string_view view_key,
                                           GroupOrder order, std::optional<size_t> limit) {
    return aggregate_by_field({std::cref(views)}, view_key, order, limit);
}

nlohmann::json group_totals_view(const std::vector<GroupTotal>& rows) {
    nlohmann::json views = nlohmann::json::array();
    for (const GroupTotal& row : rows)
        views.push_back({{"label", row.label},
                         {"quantity", row.quantity},
                         {"value_raw", row.value_raw},
                         {"value", row.value}});
    return views;
}

nlohmann::json chart_payload(const std::vector<GroupTotal>& rows, ChartMetric metric) {
    nlohmann::json labels = nlohmann::json::array();
    nlohmann::json values = nlohmann::json::array();
    for (const GroupTotal& row : rows) {
        labels.push_back(row.label);
        if (metric == ChartMetric::value)
            values.push_back(std::round(row.value_raw * 100.0) / 100.0);
        else
            values.push_back(row.quantity);
    }
    return {{"labels", std::move(labels)}, {"values", std::move(values)}};
}

std::string added_month(std::string_view date_added) {
    // Only a date that starts "YYYY-MM" names a month; "2024-3" or "03/15/2024" do not, and a
    // chart bar labelled with a piece of them would mean nothing to the collector.
    auto digit = [&](size_t at) { return date_added[at] >= '0' && date_added[at] <= '9'; };
    if (date_added.size() < 7 || date_added[4] != '-') return kUnknownMonth;
    for (size_t at : {0, 1, 2, 3, 5, 6})
        if (!digit(at)) return kUnknownMonth;
    return std::string(date_added.substr(0, 7));
}

nlohmann::json monthly_added_summary(const std::vector<Bag>& views) {
    std::map<std::string, long long> months;
    long long unknown = 0;
    bool any_unknown = false;
    for (const Bag& bag : views) {
        std::string month = added_month(bag.date_added);
        long long quantity = parse_quantity(bag.quantity);
        if (month == kUnknownMonth) {
            unknown += quantity;
            any_unknown = true;
        } else {
            months[month] += quantity;
        }
    }
    nlohmann::json labels = nlohmann::json::array();
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [month, quantity] : months) {
        labels.push_back(month);
        values.push_back(quantity);
    }
    if (any_unknown) {
        labels.push_back(kUnknownMonth);
        values.push_back(unknown);
    }
    return {{"labels", std::move(labels)}, {"values", std::move(values)}};
}

std::vector<Bag> top_value_bags(const std::vector<Bag>& active, size_t count) {
    return first_bags(
        active, positions_highest_first(active, all_positions(active), total_value_of), count);
}

std::vector<Bag> grail_bags(const std::vector<Bag>& active, size_t count) {
    auto grails = positions_where(active, [](const Bag& bag) { return bag.is_grail; });
    return first_bags(active, positions_highest_first(active, grails, total_value_of), count);
}

std::vector<Bag> duplicate_bags(const std::vector<Bag>& active, size_t count) {
    auto duplicates = positions_where(active, [](const Bag& bag) { return bag.is_duplicate; });
    auto ordered = positions_highest_first(active, duplicates, [](const Bag& bag) {
        return std::make_pair(bag.duplicate_total, parse_money(bag.value));
    });
    std::vector<Bag> chosen;
    std::unordered_set<std::string> groups_shown;
    for (size_t at : ordered) {
        if (chosen.size() >= count) break;
        const Bag& bag = active[at];
        if (groups_shown
                .insert(bag.duplicate_key.empty() ? duplicate_group_key(bag) : bag.duplicate_key)
                .second)
            chosen.push_back(bag);
    }
    return chosen;
}

nlohmann::json analytics_chart_data(const std::vector<Bag>& active, const std::vector<Bag>& sold) {
    using enum GroupOrder;
    return {
        {"brand_value",
         chart_payload(aggregate_by_field(active, "brand", by_value), ChartMetric::value)},
        {"brand_quantity",
         chart_payload(aggregate_by_field(active, "brand", by_quantity), ChartMetric::quantity)},
        {"franchise_value",
         chart_payload(aggregate_by_field(active, "franchise", by_value, 10), ChartMetric::value)},
        {"status", chart_payload(aggregate_by_field({std::cref(active), std::cref(sold)}, "status",
                                                    by_quantity),
                                 ChartMetric::quantity)},
        {"condition", chart_payload(aggregate_by_field(active, "condition", by_quantity),
                                    ChartMetric::quantity)},
        {"monthly_adds", monthly_added_summary(active)},
    };
}

nlohmann::json analytics_page_view(const std::vector<Bag>& active, const std::vector<Bag>& sold) {
    auto top = top_value_bags(active);
    auto grails = grail_bags(active);
    auto duplicates = duplicate_bags(active);
    auto storage = aggregate_by_field(active, "storage", GroupOrder::by_value, 10);
    return {
        {"page_title", "Collection Analytics"},
        {"summary", analytics_summary_view(analytics_summary(active, sold))},
        {"analytics_json", chart_json_text(analytics_chart_data(active, sold))},
        {"top_value_bags", bag_list_view(top)},
        {"grail_bags", bag_list_view(grails)},
        {"duplicate_bags", bag_list_view(duplicates)},
        {"storage_summary", group_totals_view(storage)},
        {"has_bags", !active.empty()},
        {"has_grail_bags", !grails.empty()},
        {"has_duplicate_bags", !duplicates.empty()},
    };
}

}  // namespace quorlin
