/*
 * Builds the open-lists panel from get_facebook_sales_rows, keeping only lists whose status counts
 * as open, in the order those rows come. It also declares the panel with its order, texts and
 * reader.
 */
#include "facebook_sales/facebook_dashboard_panel.h"

#include <string>

#include "facebook_sales/facebook_sales.h"

namespace quorlin {

DashboardPanelContent read_open_facebook_lists_panel(SQLite::Database& db) {
    DashboardPanelContent content;
    for (const FacebookSalesRow& row : get_facebook_sales_rows(db)) {
        const FacebookSalesList& list = row.list;
        if (!is_open_facebook_list(list.list_status)) continue;
        // The detail reads like "3 items · $120", with " · " and the date added only when the list
        // has a date.
        std::string detail = std::to_string(row.item_count) + " items · " + row.total_price;
        if (!list.list_date.empty()) detail += " · " + list.list_date;
        // An empty list status is shown as Draft.
        content.rows.push_back(
            {.title = list.list_name,
             .path = "/seller-tools/facebook-sales/" + std::to_string(list.fb_list_id),
             .status = list.list_status.empty() ? "Draft" : list.list_status,
             .detail = std::move(detail)});
    }
    // The figure counts the rows kept, so it always equals the number of panel rows.
    content.figures.push_back({"Open Facebook lists", std::to_string(content.rows.size())});
    return content;
}

DashboardPanel open_facebook_lists_panel() {
    return {.name = kOpenFacebookListsPanel,
            .order = 100,
            .title = "Open Facebook Sales Lists",
            .empty_text = "No open sales lists.",
            .link_label = "Facebook Sales",
            .link_path = "/seller-tools/facebook-sales",
            .read = read_open_facebook_lists_panel};
}

}  // namespace quorlin
