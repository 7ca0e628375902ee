/*
 * Turns the active and sold bag lists into the analytics page's data: summary counts, totals
 * grouped by one bag field, chart series, and short lists of the dearest, grail and duplicate
 * bags. FiguredBags parses each bag's quantity and total value once, in list order, and every
 * grouping, ranking and monthly count reads those figures by position instead of parsing again.
 * analytics_page_view builds one FiguredBags per list and shares it across all its parts, while
 * each public single-purpose function builds its own. The summary's counts and average come from
 * compute_stats; purchase cost and profit are summed here.
 */
#include "inventory/analytics.h"

#include "ground/web.h"

#include <algorithm>
#include <cmath>
#include <map>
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

// Label for a group whose view text is empty or only whitespace, for every key but the brand.
constexpr const char* kUnspecified = "Unspecified";
// What added_month returns for a date it cannot read; months_added puts this bar after all real
// months.
constexpr const char* kUnknownMonth = "Unknown";

// Unit value times quantity, the same figure FiguredBags stores; bag_list_view uses it for bags it
// has no figures for.
double total_value_of(const Bag& bag) {
    return parse_money(bag.value) * static_cast<double>(parse_quantity(bag.quantity));
}

// A bag's quantity and total value, read once: every chart and list of the page sums or sorts
// by them, and reading the money text is the dearest step of each.
struct Figures {
    long long quantity = 0;
    double total_value = 0.0;
};

// A list of bags with the figures of each, in the same order.
struct FiguredBags {
    // Not owned: the list must outlive this object, and figures[i] belongs to (*bags)[i].
    const std::vector<Bag>* bags = nullptr;
    std::vector<Figures> figures;

    explicit FiguredBags(const std::vector<Bag>& list) : bags(&list) {
        figures.reserve(list.size());
        for (const Bag& bag : list) {
            long long quantity = parse_quantity(bag.quantity);
            figures.push_back({quantity, parse_money(bag.value) * static_cast<double>(quantity)});
        }
    }
    size_t size() const { return bags->size(); }
    const Bag& bag(size_t at) const { return (*bags)[at]; }
};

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
    // A linear search over the few keys; "brand" is not here, so group_totals must settle it
    // before calling, and any other unknown key throws.
    for (const Key& key : keys)
        if (key.name == view_key) return key.read;
    throw std::invalid_argument("Bags cannot be grouped by \"" + std::string(view_key) + "\".");
}

// Rows are made in first-seen order across all lists, then stable-sorted highest first, so equal
// rows keep that order. For example, bag A (brand X, quantity 2, value 10) and bag B (brand Y,
// quantity 1, value 30) give Y 30 then X 20 by value, but X 2 then Y 1 by quantity.
std::vector<GroupTotal> group_totals(const std::vector<const FiguredBags*>& lists,
                                     std::string_view view_key, GroupOrder order,
                                     std::optional<size_t> limit) {
    // The brand is the one key whose view text is not the stored text.
    ViewText read = view_key == "brand" ? nullptr : view_text_reader(view_key);
    // Built once from an empty bag, so every blank brand falls into the row display_brand gives a
    // bag with no brand.
    static const std::string brand_of_unbranded_bag = display_brand(Bag{});
    std::vector<GroupTotal> rows;
    // Labels point into the bags, which outlive this call, so a bag costs no copy of its text.
    std::unordered_map<std::string_view, size_t> row_of_label;
    for (const FiguredBags* list : lists) {
        for (size_t at = 0; at < list->size(); ++at) {
            const Bag& bag = list->bag(at);
            std::string_view label = read ? std::string_view(read(bag)) : bag.brand;
            // Empty and whitespace-only text share one placeholder row instead of each making a
            // row of its own.
            if (label.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos)
                label = read ? std::string_view(kUnspecified) : brand_of_unbranded_bag;
            // The map keys views into the bag, but the row keeps its own copy of the label, so the
            // result does not depend on the bags.
            auto [found, is_new] = row_of_label.try_emplace(label, rows.size());
            if (is_new) rows.push_back({std::string(label), 0, 0.0, ""});
            GroupTotal& row = rows[found->second];
            row.quantity += list->figures[at].quantity;
            row.value_raw += list->figures[at].total_value;
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [order](const GroupTotal& a, const GroupTotal& b) {
        return order == GroupOrder::by_value ? a.value_raw > b.value_raw : a.quantity > b.quantity;
    });
    // Cut after sorting, so a limit of 10 keeps the ten highest rows; no limit keeps them all, and
    // a limit of 0 leaves none.
    if (limit && rows.size() > *limit) rows.resize(*limit);
    for (GroupTotal& row : rows) row.value = format_money(row.value_raw);
    return rows;
}

// The positions of the bags that `keep`, ordered by `key(position)` highest first, equal keys
// in list order.
template <typename Keep, typename Key>
std::vector<size_t> positions_highest_first(const FiguredBags& list, Keep keep, Key key) {
    using Value = decltype(key(size_t{0}));
    // Position rides along with its key; sorting compares only the key, and stable_sort keeps list
    // order for ties.
    std::vector<std::pair<Value, size_t>> keyed;
    for (size_t at = 0; at < list.size(); ++at)
        if (keep(list.bag(at))) keyed.emplace_back(key(at), at);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<size_t> ordered;
    ordered.reserve(keyed.size());
    for (const auto& [ignored, at] : keyed) ordered.push_back(at);
    return ordered;
}

// Copies at most `count` bags, fewer when there are fewer positions.
std::vector<Bag> first_bags(const std::vector<Bag>& bags, const std::vector<size_t>& positions,
                            size_t count) {
    std::vector<Bag> chosen;
    for (size_t i = 0; i < positions.size() && i < count; ++i) chosen.push_back(bags[positions[i]]);
    return chosen;
}

// value_display is the unit value, while total_value is that value times the quantity.
nlohmann::json bag_list_view(const std::vector<Bag>& bags) {
    nlohmann::json views = nlohmann::json::array();
    for (const Bag& bag : bags) {
        nlohmann::json view = bag_view_fields(bag);
        view["value_display"] = format_money(parse_money(bag.value));
        view["total_value"] = format_money(total_value_of(bag));
        view["quantity_display"] = parse_quantity(bag.quantity);
        view["edit_url"] = "/edit/" + base::url_encode(bag.id);
        // A bag with no card image gets an empty URL rather than a photo link.
        view["image_url"] = bag.card_image.empty() ? "" : photo_url(bag.card_image);
        views.push_back(std::move(view));
    }
    return views;
}

std::string chart_json_text(const nlohmann::json& data) {
    return web::script_json(data);
}

// With grails_only, bags whose is_grail is false are skipped; the rest are ranked by total value.
std::vector<Bag> highest_total_value(const FiguredBags& list, bool grails_only, size_t count) {
    auto keep = [grails_only](const Bag& bag) { return !grails_only || bag.is_grail; };
    auto total = [&list](size_t at) { return list.figures[at].total_value; };
    return first_bags(*list.bags, positions_highest_first(list, keep, total), count);
}

std::vector<Bag> one_per_duplicate_group(const FiguredBags& list, size_t count) {
    auto keep = [](const Bag& bag) { return bag.is_duplicate; };
    // Pairs compare member by member: the larger duplicate_total comes first, and the higher unit
    // value breaks ties.
    auto by_set_then_value = [&list](size_t at) {
        return std::make_pair(list.bag(at).duplicate_total, parse_money(list.bag(at).value));
    };
    std::vector<Bag> chosen;
    std::unordered_set<std::string> groups_shown;
    for (size_t at : positions_highest_first(list, keep, by_set_then_value)) {
        if (chosen.size() >= count) break;
        const Bag& bag = list.bag(at);
        // Only the first bag of each group, which is the highest ranked, is kept; a bag with no
        // stored duplicate_key falls back to the computed group key.
        if (groups_shown
                .insert(bag.duplicate_key.empty() ? duplicate_group_key(bag) : bag.duplicate_key)
                .second)
            chosen.push_back(bag);
    }
    return chosen;
}

// Sums quantities, not bag counts. The map orders "YYYY-MM" text lexicographically, which is also
// date order: bags of 2024-03 (quantity 2) and 2023-12 (quantity 1) give labels 2023-12, 2024-03
// with values 1, 2.
nlohmann::json months_added(const FiguredBags& list) {
    std::map<std::string, long long> months;
    long long unknown = 0;
    bool any_unknown = false;
    for (size_t at = 0; at < list.size(); ++at) {
        std::string month = added_month(list.bag(at).date_added);
        if (month == kUnknownMonth) {
            unknown += list.figures[at].quantity;
            any_unknown = true;
        } else {
            months[month] += list.figures[at].quantity;
        }
    }
    nlohmann::json labels = nlohmann::json::array();
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [month, quantity] : months) {
        labels.push_back(month);
        values.push_back(quantity);
    }
    // The unknown bar appears only when at least one bag had an unreadable date, even if its
    // quantity was zero.
    if (any_unknown) {
        labels.push_back(kUnknownMonth);
        values.push_back(unknown);
    }
    return {{"labels", std::move(labels)}, {"values", std::move(values)}};
}

// Status is the one chart over both lists, so sold bags show beside active ones; the franchise
// value chart keeps its ten highest groups.
nlohmann::json chart_data(const FiguredBags& active, const FiguredBags& sold) {
    using enum GroupOrder;
    // An empty limit: group_totals keeps every row.
    constexpr auto all = std::nullopt;
    return {
        {"brand_value",
         chart_payload(group_totals({&active}, "brand", by_value, all), ChartMetric::value)},
        {"brand_quantity",
         chart_payload(group_totals({&active}, "brand", by_quantity, all), ChartMetric::quantity)},
        {"franchise_value",
         chart_payload(group_totals({&active}, "franchise", by_value, 10), ChartMetric::value)},
        {"status", chart_payload(group_totals({&active, &sold}, "status", by_quantity, all),
                                 ChartMetric::quantity)},
        {"condition", chart_payload(group_totals({&active}, "condition", by_quantity, all),
                                    ChartMetric::quantity)},
        {"monthly_adds", months_added(active)},
    };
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

    // Purchase cost and profit are summed from the active bags only, each unit price times the
    // bag's quantity; profit is this local value sum minus that cost.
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

// One FiguredBags per list; the pointers into `figured` stay valid because the vector is never
// resized after it is built.
std::vector<GroupTotal> aggregate_by_field(
    std::initializer_list<std::reference_wrapper<const std::vector<Bag>>> lists,
    std::string_view view_key, GroupOrder order, std::optional<size_t> limit) {
    std::vector<FiguredBags> figured(lists.begin(), lists.end());
    std::vector<const FiguredBags*> each;
    for (const FiguredBags& list : figured) each.push_back(&list);
    return group_totals(each, view_key, order, limit);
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

// A value series is rounded to cents for the chart, so 19.999 becomes 20; a quantity series passes
// through unchanged.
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

// "2024-03-15" gives "2024-03"; anything after the seventh character is ignored.
std::string added_month(std::string_view date_added) {
    // Only a date that starts "YYYY-MM" names a month; "2024-3" or "03/15/2024" do not, and a
    // chart bar labelled with a piece of them would mean nothing to the collector.
    auto digit = [&](size_t at) { return date_added[at] >= '0' && date_added[at] <= '9'; };
    // The length check comes first, so every index read below is in range.
    if (date_added.size() < 7 || date_added[4] != '-') return kUnknownMonth;
    for (size_t at : {0, 1, 2, 3, 5, 6})
        if (!digit(at)) return kUnknownMonth;
    return std::string(date_added.substr(0, 7));
}

nlohmann::json monthly_added_summary(const std::vector<Bag>& views) {
    return months_added(FiguredBags(views));
}

std::vector<Bag> top_value_bags(const std::vector<Bag>& active, size_t count) {
    return highest_total_value(FiguredBags(active), false, count);
}

std::vector<Bag> grail_bags(const std::vector<Bag>& active, size_t count) {
    return highest_total_value(FiguredBags(active), true, count);
}

std::vector<Bag> duplicate_bags(const std::vector<Bag>& active, size_t count) {
    return one_per_duplicate_group(FiguredBags(active), count);
}

nlohmann::json analytics_chart_data(const std::vector<Bag>& active, const std::vector<Bag>& sold) {
    return chart_data(FiguredBags(active), FiguredBags(sold));
}

// Figures are parsed once for both lists and shared by every ranking and chart; only the summary
// parses again. The page shows the ten dearest bags, up to twenty grails and twenty duplicate
// groups, and the ten storage places of highest value.
nlohmann::json analytics_page_view(const std::vector<Bag>& active, const std::vector<Bag>& sold) {
    const FiguredBags active_figures(active);
    const FiguredBags sold_figures(sold);
    auto top = highest_total_value(active_figures, false, 10);
    auto grails = highest_total_value(active_figures, true, 20);
    auto duplicates = one_per_duplicate_group(active_figures, 20);
    auto storage = group_totals({&active_figures}, "storage", GroupOrder::by_value, 10);
    return {
        {"page_title", "Collection Analytics"},
        {"summary", analytics_summary_view(analytics_summary(active, sold))},
        {"analytics_json", chart_json_text(chart_data(active_figures, sold_figures))},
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
