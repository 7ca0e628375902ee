/*
 * Renders a sales list's pages and turns them into files in an export folder. Each render holds a
 * RenderSlot, so at most base::image_decodes_at_once() pages draw at the same time across the
 * process. Both exports cut the items into pages and name them from the cleaned list name plus a
 * local time stamp. Each PNG is written atomically into a StagingFolder, and the list is handed to
 * publish only after every page is written. publish moves the pages to free names and zips them
 * when there are several. A throw before publish leaves the staged files to the StagingFolder
 * destructor, and a failed move inside publish deletes the pages already placed.
 */
#include "sales_images/sales_export.h"

#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <semaphore>
#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "base/zip_archive.h"
#include "ground/data_folder.h"
#include "sales_images/grid_layout.h"
#include "store/collections.h"

namespace quorlin {

namespace {

// Caps the cleaned list name so that the stem, stamp and page suffix together keep a bounded file
// name length.
constexpr size_t kMaxExportNamePart = 80;

// A function-local static, so the semaphore is built once and thread-safely on first use, with its
// count read from base::image_decodes_at_once() at that moment.
std::counting_semaphore<>& render_places() {
    static std::counting_semaphore<> places(
        static_cast<std::ptrdiff_t>(base::image_decodes_at_once()));
    return places;
}

// Local time as YYYYMMDD_HHMMSS, with _ffffff microseconds when asked.
std::string export_stamp(bool microseconds) {
    // Seconds and microseconds both come from this one `now`, so the two parts of the stamp
    // describe the same instant.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    std::string stamp = text;
    if (microseconds) {
        // Only the part below one second is kept; for example, 1234567 microseconds gives 234567,
        // printed as "_234567", which fits the six digits plus terminator of `fraction`.
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
            1000000;
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, "%06lld", static_cast<long long>(micros));
        stamp += "_";
        stamp += fraction;
    }
    return stamp;
}

// A private folder inside the export folder for pages still being rendered; removed with what
// is left in it when this goes away.
class StagingFolder {
  public:
    StagingFolder(const fs::path& export_folder, const std::string& prefix) {
        std::error_code error;
        fs::create_directories(export_folder, error);
        // Makes up to eight attempts, each with a fresh random suffix. create_directory returns
        // false for a name that already exists, so a folder made by a concurrent export is never
        // taken over.
        for (int attempt = 0; attempt < 8; ++attempt) {
            fs::path candidate = export_folder / (prefix + base::random_hex(8));
            if (fs::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
        // Throwing from the constructor means no destructor runs for this object, so remove_all is
        // never reached with an empty path_.
        throw std::runtime_error("Could not create a folder in " + export_folder.string() + ".");
    }
    ~StagingFolder() {
        std::error_code error;
        // Uses the error_code overload so the destructor cannot throw. After a successful publish,
        // only the emptied folder is left to remove; after a failed one, this also removes the
        // pages still staged.
        fs::remove_all(path_, error);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct StagedPage {
    fs::path staged;
    std::string name;
};

// Moves the staged pages into the export folder (numbered when a name is taken) and writes the
// ZIP when there are several.
SalesExport publish(const std::vector<StagedPage>& staged, const fs::path& export_folder,
                    const std::string& zip_name) {
    SalesExport result;
    for (const auto& page : staged) {
        // On failure, every page already moved is deleted, so the export folder goes back to how
        // it was; the rest are still staged and go with the staging folder.
        auto placed = base::place_at_free_name(page.staged, export_folder / page.name);
        if (!placed) {
            for (const auto& done : result.pages) {
                std::error_code error;
                fs::remove(done, error);
            }
            throw std::runtime_error("Could not save the sales images in " +
                                     export_folder.string() + ".");
        }
        result.pages.push_back(*placed);
    }
    // A single page is returned as itself, with no ZIP written.
    if (result.pages.size() == 1) {
        result.path = result.pages.front();
        return result;
    }
    std::vector<base::ZipWriteMember> members;
    for (const auto& page : result.pages)
        members.push_back(base::ZipWriteMember{page.filename().string(), page, ""});
    base::ZipWriteResult zip = base::write_zip_archive(export_folder / zip_name, members);
    // At this point the pages stay in the export folder; only the archive is missing, and the
    // message says so.
    if (!zip.ok)
        throw std::runtime_error("The pages were saved, but their ZIP could not be written: " +
                                 zip.error);
    result.path = zip.path;
    return result;
}

void write_staged(const fs::path& file, const std::string& png) {
    if (!base::write_file_atomically(file, png))
        throw std::runtime_error("Could not write the sales image " + file.filename().string() +
                                 ".");
}

}  // namespace

RenderSlot::RenderSlot() {
    // Blocks until a render place is free.
    render_places().acquire();
}
RenderSlot::~RenderSlot() {
    render_places().release();
}

fs::path facebook_exports_folder() {
    return output_folder() / "facebook_exports";
}
fs::path sales_image_cache_folder() {
    return output_folder() / "sales_image_cache";
}

SalesImageSources sales_image_sources() {
    // The banner folder of the sales lists, output/facebook_banners.
    return SalesImageSources{photos_folder(), output_folder() / "facebook_banners",
                             static_folder() / "Quorlin_Icon.png", sales_image_cache_folder()};
}

std::string export_name_part(const std::string& list_name) {
    std::string part = safe_name_part(list_name);
    if (part.empty()) part = "facebook_sales";
    if (part.size() > kMaxExportNamePart) part.resize(kMaxExportNamePart);
    while (!part.empty() && (part.back() == '_' || part.back() == '.' || part.back() == '-'))
        part.pop_back();
    return part.empty() ? "facebook_sales" : part;
}

std::optional<RenderedPage> preview_feed_page(const SalesListHeader& list,
                                              const SalesItemCards& items, int page_number,
                                              const SalesImageSources& sources) {
    const std::vector<SalesItemCards> pages = paginate(items);
    // The page is checked before taking a slot, so a request out of range never waits on the
    // semaphore.
    if (page_number < 1 || static_cast<size_t>(page_number) > pages.size()) return std::nullopt;
    RenderSlot slot;
    return render_feed_page(list, pages[static_cast<size_t>(page_number - 1)], items, page_number,
                            static_cast<int>(pages.size()), sources);
}

SalesExport export_feed_images(const SalesListHeader& list, const SalesItemCards& items,
                               const SalesImageSources& sources, const fs::path& export_folder) {
    const std::vector<SalesItemCards> pages = paginate(items);
    // Checks the pages, not the items, so anything paginate leaves without a page is also refused,
    // before any folder is made.
    if (pages.empty()) throw std::invalid_argument("No sale items to export.");
    // The stem carries microseconds, so two feed exports of the same list in the same second get
    // different names; the grid stem uses whole seconds only.
    const std::string stem = export_name_part(list.list_name) + "_" + export_stamp(true);
    StagingFolder staging(export_folder, "feed_");
    std::vector<StagedPage> staged;
    for (size_t i = 0; i < pages.size(); ++i) {
        RenderedPage page;
        {
            RenderSlot slot;
            page = render_feed_page(list, pages[i], items, static_cast<int>(i + 1),
                                    static_cast<int>(pages.size()), sources);
        }
        const std::string name = stem + "_feed_page_" + std::to_string(i + 1) + ".png";
        write_staged(staging.path() / name, page.png);
        staged.push_back({staging.path() / name, name});
    }
    return publish(staged, export_folder, stem + "_facebook_feed_pages.zip");
}

SalesExport export_sales_images(const SalesListHeader& list, const SalesItemCards& items,
                                const SalesImageSources& sources, const fs::path& export_folder) {
    // The lowered, trimmed copy is used only to recognise "feed"; grid_style receives
    // list.layout_mode as stored.
    std::string mode = list.layout_mode;
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (base::trim(mode) == "feed") return export_feed_images(list, items, sources, export_folder);
    if (items.empty()) throw std::invalid_argument("No sale items to export.");
    const GridStyle style = grid_style(list.layout_mode);
    const std::vector<SalesItemCards> pages = grid_pages(items, style);
    const std::string stem = export_name_part(list.list_name) + "_" + export_stamp(false);
    const std::string today = base::local_date_today();
    StagingFolder staging(export_folder, "grid_");
    std::vector<StagedPage> staged;
    for (size_t i = 0; i < pages.size(); ++i) {
        RenderedPage page;
        {
            RenderSlot slot;
            page = render_grid_page(list, pages[i], static_cast<int>(i + 1),
                                    static_cast<int>(pages.size()), style, sources, today);
        }
        const std::string name = stem + "_page_" + std::to_string(i + 1) + ".png";
        write_staged(staging.path() / name, page.png);
        staged.push_back({staging.path() / name, name});
    }
    return publish(staged, export_folder, stem + "_facebook_sales_pages.zip");
}

}  // namespace quorlin
