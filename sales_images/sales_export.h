#pragma once
// Sales images as files: feed pages and grid sheets written into output/facebook_exports, one
// page alone or several with their ZIP, under names that never replace an earlier export.
// Pages are rendered in a private folder first and only moved into place once every page has
// rendered, so a refusal leaves nothing behind.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sales_images/feed_layout.h"
#include "sales_images/sales_records.h"

namespace quorlin {

namespace fs = std::filesystem;

// The folders of the data folder a render reads from (photos, banners, the cache under output/)
// and the application icon.
SalesImageSources sales_image_sources();
fs::path facebook_exports_folder();   // output/facebook_exports
fs::path sales_image_cache_folder();  // output/sales_image_cache

// The list name as it starts an export's file name: cleaned as collection names are,
// "facebook_sales" when nothing is left, at most 80 characters.
std::string export_name_part(const std::string& list_name);

struct SalesExport {
    fs::path path;                // what to send: the single page or the ZIP
    std::vector<fs::path> pages;  // every page written
};

// Renders one feed page of the list (1-based). Nothing when the list has no items or the page is
// outside them; throws LayoutError when the page cannot be drawn legibly.
std::optional<RenderedPage> preview_feed_page(const SalesListHeader& list,
                                              const SalesItemCards& items, int page_number,
                                              const SalesImageSources& sources);

// The feed pages of the list into `export_folder`. Throws std::invalid_argument ("No sale items
// to export.") for a list without items, LayoutError when a page refuses, std::runtime_error
// when the files cannot be written; in each case no page is left in the folder.
SalesExport export_feed_images(const SalesListHeader& list, const SalesItemCards& items,
                               const SalesImageSources& sources, const fs::path& export_folder);

// The grid sheets ("detailed", else "compact"), or the feed pages when the list's layout is
// "feed".
SalesExport export_sales_images(const SalesListHeader& list, const SalesItemCards& items,
                                const SalesImageSources& sources, const fs::path& export_folder);

// Holds one of the render places (one per core) for as long as it lives, so a burst of previews
// cannot hold more pages in memory than the machine can draw at once.
class RenderSlot {
  public:
    RenderSlot();
    ~RenderSlot();
    RenderSlot(const RenderSlot&) = delete;
    RenderSlot& operator=(const RenderSlot&) = delete;
};

}  // namespace quorlin
