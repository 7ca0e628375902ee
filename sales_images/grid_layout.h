#pragma once
// The grid sheets: fixed pages of 25 ("compact") or 16 ("detailed") small cards under a header
// with the seller's banner, title and sale wording. Unlike the feed, a sheet never refuses: text
// that does not fit is cut, and every cut is marked with "…".

#include <string_view>
#include <vector>

#include "sales_images/feed_layout.h"
#include "sales_images/sales_records.h"
#include "sales_images/text_painter.h"

namespace quorlin {

struct GridStyle {
    bool detailed = false;
    int columns = 5, rows = 5;
    int margin = 42, gap = 18;
    int card_width = 246, card_height = 310;
    int header_height = 320, footer_height = 54;
    int photo_height = 132, banner_box_height = 96;
    int note_lines = 1, sold_band_height = 54;
    int title = 38, subtitle = 19, small = 13, name = 14, text = 12, label = 11, price = 22,
        footer = 14, sold = 40;

    int per_page() const { return columns * rows; }
    int page_width() const { return 2 * margin + columns * card_width + (columns - 1) * gap; }
    // The page's height with a header of `header` pixels.
    int page_height(int header) const {
        return header + margin + rows * card_height + (rows - 1) * gap + footer_height;
    }
};

// "detailed", or "compact" for anything else.
GridStyle grid_style(std::string_view layout_mode);

// The items cut into sheets of the style's count, in order.
std::vector<SalesItemCards> grid_pages(const SalesItemCards& items, const GridStyle& style);

// One sheet as PNG; `today` stands in for an empty list date.
RenderedPage render_grid_page(const SalesListHeader& list, const SalesItemCards& page_items,
                              int page_number, int page_count, const GridStyle& style,
                              const SalesImageSources& sources, std::string_view today,
                              DrawLog* log = nullptr);

}  // namespace quorlin
