#pragma once
// The seller's overview figures: one row per show with its items, spots, sales and estimated
// profit, the summary over all shows, and the archive totals. Everything is computed from the
// show tables on each call in a fixed number of queries (the shows, then each item table once),
// never a query per show.

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "seller/shows.h"

namespace quorlin {

// "0%" when the whole is 0 or less or either number is not finite; else the share × 100 with one
// decimal: one of three is "33.3%".
std::string percent_text(double part, double whole);

// A show as the overview pages list it.
struct ShowRow {
    Show show;
    std::string notes_preview;  // the first 80 characters, then "…" when longer
    long long item_count = 0;   // item rows of both kinds, whether or not their bag still exists
    long long total_quantity = 0;
    double estimated_value_raw = 0;  // items whose bag is gone add nothing
    double gross_raw = 0, net_raw = 0;
    double profit_raw = 0;   // 0 when there are no gross sales
    bool has_sales = false;  // gross sales other than 0
    // Spots of the listed items only (an item whose bag is gone is not listed).
    long long collection_spots = 0, bottom_spots = 0, grail_spots = 0;
    double listed_value_raw = 0;
};

bool is_active_show_status(const std::string& status);
bool is_cancelled_status(const std::string& status);

// Newest show date first (an empty date sorts as empty text), then newest created.
std::vector<ShowRow> get_show_rows(SQLite::Database& db);

struct ShowAnalyticsSummary {
    long long total_shows = 0, completed_shows = 0;
    long long total_spots = 0, collection_spots = 0, bottom_spots = 0, grail_spots = 0;
    double total_value = 0, total_gross = 0, total_net = 0, total_profit = 0;
    std::string best_gross_show, best_profit_show;
};
ShowAnalyticsSummary get_show_analytics_summary(const std::vector<ShowRow>& rows);

// "—" when there is no row or its value is 0; else "<show name> (<value>)". The first of equal
// values wins; a negative highest value is still labelled.
std::string best_label(const std::vector<ShowRow>& rows, double ShowRow::*value);

struct ArchiveTotals {
    long long total_spots = 0;  // item rows, not units
    double gross = 0, profit = 0;
};
ArchiveTotals archived_show_totals(const std::vector<ShowRow>& archived);

// The fields a page receives for a show row (`analytics` adds the spot and rate fields).
nlohmann::json show_row_view(const ShowRow& row, bool analytics = false);
nlohmann::json show_analytics_summary_view(const ShowAnalyticsSummary& summary);

}  // namespace quorlin
