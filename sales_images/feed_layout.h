#pragma once
// The feed page: a tall 1440-pixel-wide image of one to six large listing cards, sized for phone
// feeds. Nothing is ever dropped silently: text that cannot be shown legibly makes the page
// refuse with a LayoutError that says what to shorten.
//
// A page is measured first on a 1 x 1 scratch surface, so its canvas is made once at its final
// height; photos for the page are decoded side by side, one per core at most.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sales_images/sales_records.h"
#include "sales_images/sales_wording.h"
#include "sales_images/text_painter.h"

namespace quorlin {

namespace fs = std::filesystem;

inline constexpr int kFeedPageWidth = 1440;

// Where a render finds its pictures.
struct SalesImageSources {
    fs::path photos_folder;
    fs::path banner_folder;
    fs::path default_mark;  // the application icon
    fs::path cache_folder;  // reduced photos kept between renders; empty for none
};

struct WrappedText {
    std::vector<std::string> lines;
    bool broke_word = false;  // a word wider than the line was broken between characters
};

// Wraps at line breaks and blanks (underscores count as blanks) within `width`. A word wider
// than the width is broken between characters, except a shipping amount ("+$8", "+8"), which
// throws LayoutError.
WrappedText wrap(Painter& painter, std::string_view text, int size, bool bold, double width);

enum class Align { left, centre };

// Draws `text` in `box` at the largest size from `size` down to `min_size` (steps of 2) at which
// every line fits, preferring a size at which no word is broken; lines advance by size + 8.
// Returns the position below the last line; throws LayoutError naming `label` when nothing fits.
double text_block(Painter& painter, std::string_view text, const Box& box, int size, int min_size,
                  bool bold, const Rgb& colour, std::string_view label, Align align = Align::left);

struct FeedHeader {
    int headline_size = 0;
    std::string headline;
    Box headline_box;
    std::optional<Box> seller_box;
    double height = 0;
};
FeedHeader measure_header(Painter& painter, const SalesListHeader& list);

enum class CardStyle { tall, wide, dense };
struct FeedCard {
    Box box;
    CardStyle style = CardStyle::tall;
    int photo_target = 0;  // tall cards: the photo height the card was measured for
};

struct FeedGeometry {
    FeedHeader header;
    std::vector<FeedCard> cards;  // one per page item, in order
    SaleInformation sale;
    size_t rules_lines = 0;
    std::optional<Box> rules_box;
    Box footer_box;
    double height = 0;
};
// Throws std::invalid_argument for a page of no or more than six items, LayoutError for text
// that cannot be shown.
FeedGeometry measure_layout(Painter& painter, const SalesListHeader& list,
                            const SalesItemCards& page_items, const SalesItemCards& all_items);

// Where the seller's banner (or the default mark's square) sits in a header of this height.
Box seller_branding_box(const std::optional<fs::path>& banner, double header_height);

// The banner file of a list, inside the banner folder; nothing when it has none or the name
// would leave the folder.
std::optional<fs::path> banner_path(const SalesImageSources& sources, const SalesListHeader& list);

struct RenderedPage {
    int width = 0;
    int height = 0;
    std::string png;
};

// One feed page as PNG. `log`, when given, receives every text drawn.
RenderedPage render_feed_page(const SalesListHeader& list, const SalesItemCards& page_items,
                              const SalesItemCards& all_items, int page_number, int page_count,
                              const SalesImageSources& sources, DrawLog* log = nullptr);

// Runs `count` jobs on at most one thread per core (the calling thread among them).
void run_side_by_side(size_t count, const std::function<void(size_t)>& job);

}  // namespace quorlin
