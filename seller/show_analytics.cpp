/*
 * Works out per-show figures and collection totals for the seller's show lists and analytics.
 * get_show_rows reads every show and parses its money fields. It then reads the show_items and
 * show_bottom_items tables once each, adding quantities, listed value and spot counts to the right
 * row, and sets profit last because profit needs the full value. get_show_analytics_summary folds
 * those rows into totals and best-show labels. show_row_view and show_analytics_summary_view turn
 * rows and summaries into page JSON with formatted money and percentages.
 */
#include "seller/show_analytics.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "base/database.h"
#include "base/text.h"
#include "inventory/values.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"

namespace quorlin {

namespace {

// Notes longer than this many UTF-8 characters are cut to that length plus an ellipsis.
constexpr size_t kNotesPreviewLength = 80;

// Case and surrounding space are ignored, so " Completed " matches "completed".
std::string lower_status(const std::string& status) {
    return base::to_lower_ascii(base::trim(status));
}

// Money texts of empty sales stay empty on the pages.
std::string sales_text(const ShowRow& row, double value) {
    // has_sales is false only when gross is zero. Then net and profit also show empty, even when
    // fees or shipping were entered.
    return row.has_sales ? format_money(value) : "";
}

}  // namespace

std::string percent_text(double part, double whole) {
    // A whole that is zero, negative or not finite gives "0%" instead of a division result, so a
    // show with no spots reads 0%. For example, 3 of 8 gives "37.5%".
    if (!std::isfinite(part) || !std::isfinite(whole) || whole <= 0) return "0%";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%%", part / whole * 100.0);
    return text;
}

bool is_active_show_status(const std::string& status) {
    const std::string lower = lower_status(status);
    // Every status other than these three counts as active, including an empty or unknown one.
    return lower != "completed" && lower != "cancelled" && lower != "archived";
}

bool is_cancelled_status(const std::string& status) {
    return lower_status(status) == "cancelled";
}

std::vector<ShowRow> get_show_rows(SQLite::Database& db) {
    std::vector<ShowRow> rows;
    // Maps a show id to its row's index. It is filled while the rows are built, so an item whose
    // show is not among them is skipped in add_item.
    std::unordered_map<long long, size_t> at;
    for (Show& show : get_shows(db)) {
        ShowRow row;
        row.notes_preview = base::utf8_length(show.notes) <= kNotesPreviewLength
                                ? show.notes
                                : base::utf8_prefix(show.notes, kNotesPreviewLength) + "\u2026";
        row.gross_raw = parse_money(show.gross_sales);
        row.net_raw =
            row.gross_raw - parse_money(show.platform_fees) - parse_money(show.shipping_cost);
        row.has_sales = row.gross_raw != 0;
        at.emplace(show.show_id, rows.size());
        row.show = std::move(show);
        rows.push_back(std::move(row));
    }

    // Each item table once. An item whose bag is gone still counts as an item row of its show
    // but is not listed: no spots and no value. Collection items may be grails; bottom bags
    // never are.
    auto add_item = [&](long long show_id, const std::string& quantity_text, bool listed,
                        const std::string& value_text, bool grail, bool bottom) {
        auto found = at.find(show_id);
        if (found == at.end()) return;
        ShowRow& row = rows[found->second];
        // An unlisted item's quantity still adds to item_count and total_quantity, but it adds no
        // value and no spots.
        const long long quantity = parse_quantity(quantity_text);
        ++row.item_count;
        row.total_quantity += quantity;
        if (!listed) return;
        // Value is the bag's unit estimate times the quantity, e.g. "4.50" with quantity 3 adds
        // 13.5. The same amount goes to both the estimated and the listed value.
        const double value = parse_money(value_text) * static_cast<double>(quantity);
        row.estimated_value_raw += value;
        row.listed_value_raw += value;
        (bottom ? row.bottom_spots : row.collection_spots) += quantity;
        if (grail) row.grail_spots += quantity;
    };
    {
        struct Item {
            long long show_id;
            std::string quantity;
            std::string bag_id;
        };
        std::vector<Item> items;
        std::vector<std::string> bag_ids;
        // All item rows are read first and their bag ids gathered, so the bags are then looked up
        // in one read_bag_rows_by_id call instead of one query per item.
        SQLite::Statement query(db, "SELECT show_id, quantity, bag_id FROM show_items");
        while (query.executeStep()) {
            items.push_back({query.getColumn(0).getInt64(), base::column_text(query, "quantity"),
                             base::column_text(query, "bag_id")});
            bag_ids.push_back(items.back().bag_id);
        }
        struct Listed {
            std::string value;
            bool grail = false;
        };
        std::unordered_map<std::string, Listed> bags;
        // Keyed by bag id, so a bag that several items share is stored once. An item whose bag is
        // not returned is unlisted.
        read_bag_rows_by_id(db, bag_ids, [&](SQLite::Statement& row) {
            bags[base::column_text(row, "bag_id")] = {base::column_text(row, "estimated_value"),
                                                      column_truth(row.getColumn("is_grail"))};
        });
        for (const Item& item : items) {
            auto bag = bags.find(item.bag_id);
            const bool listed = bag != bags.end();
            add_item(item.show_id, item.quantity, listed, listed ? bag->second.value : "",
                     listed && bag->second.grail, false);
        }
    }
    {
        // The LEFT JOIN keeps items whose bottom bag is gone. Column 2 is then 0, so such items
        // count as unlisted.
        SQLite::Statement query(
            db,
            "SELECT i.show_id, i.quantity, b.bottom_bag_id IS NOT NULL, b.estimated_value "
            "FROM show_bottom_items i "
            "LEFT JOIN bottom_bags b ON b.bottom_bag_id = i.bottom_bag_id");
        while (query.executeStep())
            add_item(query.getColumn(0).getInt64(), base::column_text(query, "quantity"),
                     query.getColumn(2).getInt() != 0, base::column_text(query, "estimated_value"),
                     false, true);
    }
    for (ShowRow& row : rows)
        row.profit_raw = row.has_sales ? row.net_raw - row.estimated_value_raw : 0;
    return rows;
}

// Takes a pointer to the ShowRow field to compare. The strict > keeps the first of equal rows. An
// empty list, or a best value of exactly 0, gives a dash.
std::string best_label(const std::vector<ShowRow>& rows, double ShowRow::*value) {
    const ShowRow* best = nullptr;
    for (const ShowRow& row : rows)
        if (!best || row.*value > best->*value) best = &row;
    if (!best || best->*value == 0) return "\u2014";
    return best->show.show_name + " (" + format_money(best->*value) + ")";
}

ShowAnalyticsSummary get_show_analytics_summary(const std::vector<ShowRow>& rows) {
    ShowAnalyticsSummary summary;
    summary.total_shows = static_cast<long long>(rows.size());
    for (const ShowRow& row : rows) {
        if (is_completed_status(row.show.show_status)) ++summary.completed_shows;
        summary.collection_spots += row.collection_spots;
        summary.bottom_spots += row.bottom_spots;
        summary.grail_spots += row.grail_spots;
        summary.total_value += row.listed_value_raw;
        summary.total_gross += row.gross_raw;
        summary.total_net += row.net_raw;
        summary.total_profit += row.profit_raw;
    }
    // Grail spots are counted only on collection items, so they are part of collection_spots, not
    // an extra amount.
    summary.total_spots = summary.collection_spots + summary.bottom_spots;
    summary.best_gross_show = best_label(rows, &ShowRow::gross_raw);
    summary.best_profit_show = best_label(rows, &ShowRow::profit_raw);
    return summary;
}

// Counts item rows as spots, not quantities. Gross and profit go through the same text the pages
// show, so each show adds its displayed amount.
ArchiveTotals archived_show_totals(const std::vector<ShowRow>& archived) {
    ArchiveTotals totals;
    for (const ShowRow& row : archived) {
        totals.total_spots += row.item_count;
        totals.gross += parse_money(sales_text(row, row.gross_raw));
        totals.profit += parse_money(sales_text(row, row.profit_raw));
    }
    return totals;
}

nlohmann::json show_row_view(const ShowRow& row, bool analytics) {
    const Show& show = row.show;
    // The show's own page path, which the edit, delete, export and checklist paths below extend.
    const std::string path = "/seller-tools/shows/" + std::to_string(show.show_id);
    nlohmann::json view = {{"show_id", show.show_id},
                           {"show_name", show.show_name},
                           {"show_date", show.show_date},
                           {"platform", show.platform},
                           {"show_status", show.show_status},
                           {"gross_sales", show.gross_sales},
                           {"platform_fees", show.platform_fees},
                           {"shipping_cost", show.shipping_cost},
                           {"completed_at", show.completed_at},
                           {"notes", show.notes},
                           {"notes_preview", row.notes_preview},
                           {"item_count", row.item_count},
                           {"total_quantity", row.total_quantity},
                           {"estimated_value_raw", row.estimated_value_raw},
                           {"estimated_value", format_money(row.estimated_value_raw)},
                           {"gross_sales_display", sales_text(row, row.gross_raw)},
                           {"net_sales_display", sales_text(row, row.net_raw)},
                           {"profit_display", sales_text(row, row.profit_raw)},
                           {"profit_negative", row.has_sales && row.profit_raw < 0},
                           {"is_active", is_active_show_status(show.show_status)},
                           {"is_completed", is_completed_status(show.show_status)},
                           {"is_cancelled", is_cancelled_status(show.show_status)},
                           {"path", path},
                           {"delete_path", path + "/delete"},
                           {"export_csv_path", path + "/export-csv"},
                           {"export_whatnot_path", path + "/export-whatnot"},
                           {"export_surprise_path", path + "/export-surprise-set-txt"},
                           {"pull_checklist_path", path + "/pull-checklist"}};
    // With analytics, spot counts and rates are added. The hit rate is collection spots over all
    // spots, e.g. 6 collection and 2 bottom spots give "75.0%".
    if (analytics) {
        const long long total = row.collection_spots + row.bottom_spots;
        view["collection_spots"] = row.collection_spots;
        view["bottom_spots"] = row.bottom_spots;
        view["grail_spots"] = row.grail_spots;
        view["total_spots"] = total;
        view["hit_rate"] =
            percent_text(static_cast<double>(row.collection_spots), static_cast<double>(total));
        view["grail_rate"] =
            percent_text(static_cast<double>(row.grail_spots), static_cast<double>(total));
        view["estimated_value_raw"] = row.listed_value_raw;
        view["estimated_value"] = format_money(row.listed_value_raw);
        view["gross_sales_raw"] = row.gross_raw;
        view["net_sales_raw"] = row.net_raw;
        view["profit_raw"] = row.profit_raw;
    }
    return view;
}

nlohmann::json show_analytics_summary_view(const ShowAnalyticsSummary& s) {
    // The averages divide totals taken over every show by the number of completed shows only. When
    // no show is completed, they read "$0.00" instead of dividing by zero.
    const double completed = static_cast<double>(s.completed_shows);
    return {{"total_shows", s.total_shows},
            {"completed_shows", s.completed_shows},
            {"total_spots", s.total_spots},
            {"collection_spots", s.collection_spots},
            {"bottom_spots", s.bottom_spots},
            {"grail_spots", s.grail_spots},
            {"hit_rate", percent_text(static_cast<double>(s.collection_spots),
                                      static_cast<double>(s.total_spots))},
            {"grail_rate",
             percent_text(static_cast<double>(s.grail_spots), static_cast<double>(s.total_spots))},
            {"total_estimated_value", format_money(s.total_value)},
            {"total_gross_sales", format_money(s.total_gross)},
            {"total_net_sales", format_money(s.total_net)},
            {"total_profit", format_money(s.total_profit)},
            {"avg_gross_per_completed",
             s.completed_shows > 0 ? format_money(s.total_gross / completed) : "$0.00"},
            {"avg_profit_per_completed",
             s.completed_shows > 0 ? format_money(s.total_profit / completed) : "$0.00"},
            {"best_gross_show", s.best_gross_show},
            {"best_profit_show", s.best_profit_show}};
}

}  // namespace quorlin
