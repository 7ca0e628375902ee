// Sales images: renders sample pages of every layout from generated data into a folder, so
// anyone can look at them, and times the figures the sellers feel: a six-card feed preview from
// 12-megapixel phone photos (first time and again, with the photo cache warm) and exporting a
// 100-item list.
//
//   build/bench/sales_images <output folder>

#include <Magick++.h>
#include <cairo.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/images.h"
#include "sales_images/feed_layout.h"
#include "sales_images/grid_layout.h"
#include "sales_images/sales_export.h"
#include "sales_images/sales_wording.h"

namespace fs = std::filesystem;
using namespace quorlin;

namespace {

// Milliseconds on the steady clock since its arbitrary epoch, so only the difference of two
// readings means anything; every timing below is `now_ms() - start`.
double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the samples by value so sorting leaves the caller's vector in order, and returns the upper
// middle for an even count: sorted {1, 2, 3, 4} gives index 2, so 3. Each caller passes a
// non-empty vector: 5 cold, 15 warm and 3 per export.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A product-style photo of a bag: a soft studio backdrop, the bag's body, flap and handle, a
// little grain so the JPEG carries as much detail as a phone photo does.
void write_bag_photo(const fs::path& file, int width, int height, int variant) {
    // Six base colours as RGB in 0 to 1; `variant % 6` picks one, so variants 0 and 6 share a
    // colour.
    static const double palettes[][3] = {{0.42, 0.26, 0.62}, {0.86, 0.42, 0.52},
                                         {0.20, 0.46, 0.52}, {0.90, 0.70, 0.30},
                                         {0.25, 0.25, 0.30}, {0.60, 0.78, 0.86}};
    const auto& c = palettes[variant % 6];
    // RGB24 keeps each pixel in four bytes with the top one unused; the grain loop and the "BGRP"
    // read further down rely on that layout.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* backdrop = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(backdrop, 0, 0.97, 0.95, 0.93);
    cairo_pattern_add_color_stop_rgb(backdrop, 1, 0.85, 0.82, 0.80);
    cairo_set_source(cr, backdrop);
    cairo_paint(cr);
    cairo_pattern_destroy(backdrop);
    // The shapes are laid out on a 1000-unit square scaled to the shorter side: a 4000×3000 photo
    // gives s = 3, so the bag body is 2280 px wide.
    const double s = std::min(width, height) / 1000.0;
    const double cx = width / 2.0, cy = height * 0.56;
    // shadow
    cairo_save(cr);
    // The scale is undone by the restore, so only the ellipse path (radii 420s by 40s, 1260 by 120
    // px at s = 3) is squashed, not later line widths.
    cairo_translate(cr, cx, cy + 330 * s);
    cairo_scale(cr, 420 * s, 40 * s);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
    cairo_fill(cr);
    // handle
    cairo_set_line_width(cr, 38 * s);
    cairo_set_source_rgb(cr, c[0] * 0.7, c[1] * 0.7, c[2] * 0.7);
    // With y pointing down, the arc from π to 2π runs from left over the top to right, drawing the
    // handle as an arch above the body.
    cairo_arc(cr, cx, cy - 250 * s, 190 * s, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    // body
    const double bw = 760 * s, bh = 560 * s, r = 90 * s;
    const double x = cx - bw / 2, y = cy - bh / 2;
    // A fresh sub-path keeps the first corner arc from being joined by a line to any earlier
    // current point; the four quarter arcs then trace a rounded rectangle clockwise from the top
    // right.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + bw - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + bw - r, y + bh - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + bh - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* body = cairo_pattern_create_linear(x, y, x + bw, y + bh);
    // The light end is 1.2 times the base colour clamped to 1.0, since a component of 0.90 would
    // otherwise reach 1.08.
    cairo_pattern_add_color_stop_rgb(body, 0, std::min(1.0, c[0] * 1.2), std::min(1.0, c[1] * 1.2),
                                     std::min(1.0, c[2] * 1.2));
    cairo_pattern_add_color_stop_rgb(body, 1, c[0] * 0.8, c[1] * 0.8, c[2] * 0.8);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // flap and clasp
    cairo_move_to(cr, x, y + 40 * s);
    cairo_line_to(cr, x + bw, y + 40 * s);
    cairo_line_to(cr, cx, y + 300 * s);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
    cairo_fill(cr);
    cairo_arc(cr, cx, y + 300 * s, 34 * s, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.85, 0.72, 0.40);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo must flush its pending drawing before the pixel bytes are read and changed directly.
    cairo_surface_flush(surface);
    // grain
    std::mt19937 random(static_cast<unsigned>(variant) * 7919u + 17u);
    std::uniform_int_distribution<int> grain(-6, 6);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Only the three colour bytes of each four-byte pixel are changed; `std::clamp` keeps a byte
    // of 3 with a step of -6 at 0 rather than wrapping.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            for (int ch = 0; ch < 3; ++ch) {
                unsigned char& v = data[row * stride + col * 4 + ch];
                v = static_cast<unsigned char>(std::clamp(v + grain(random), 0, 255));
            }
    Magick::Image image;
    // "BGRP" reads the bytes as blue, green, red and a skipped pad byte, which is how RGB24 pixels
    // lie in memory on a little-endian machine.
    image.read(static_cast<unsigned int>(width), static_cast<unsigned int>(height), "BGRP",
               Magick::CharPixel, data);
    cairo_surface_destroy(surface);
    image.magick("JPEG");
    image.quality(90);
    image.write(file.string());
}

// Ten names, picked by `i % 10` in `make_items`.
const char* kNames[] = {
    "Loungefly Disney Princess Castle Mini Backpack",
    "Sanrio Hello Kitty Strawberry Crossbody",
    "Star Wars Mandalorian Grogu Cosplay Mini Backpack",
    "Haunted Mansion Wallpaper Glow Mini Backpack",
    "Studio Ghibli Totoro Umbrella Wallet",
    "Pokemon Eevee Evolutions Quilted Tote",
    "Nightmare Before Christmas Jack Skellington Light-Up Backpack",
    "Winnie the Pooh Hunny Pot Figural Bag",
    "Marvel Spider-Man Web Mini Backpack",
    "Alice in Wonderland Unbirthday Cake Crossbody",
};
const char* kConditions[] = {"New with tags", "Like new", "Gently used", "New without tags"};
// Three of the six entries are empty, so half the items carry no note.
const char* kNotes[] = {"",
                        "Small scuff on the back, shown in photo",
                        "Comes with matching wallet",
                        "",
                        "Smoke-free home",
                        ""};

// Each field cycles with its own modulus, so neighbouring items differ. With `varied` on, i = 6
// gets condition 2, price "85", shipping "8" (6 % 3 = 0), quantity "2" (6 % 4 = 2), "Available" (6
// % 5 = 1) and "missing.jpg" (6 % 7 = 6).
SalesItemCards make_items(size_t count, const std::vector<std::string>& photos, bool varied) {
    SalesItemCards items;
    for (size_t i = 0; i < count; ++i) {
        SalesItemCard item;
        item.bag_id = "LF-" + std::to_string(1000 + i);
        item.bag_name = kNames[i % 10];
        item.condition = kConditions[i % 4];
        static const char* prices[] = {"85", "120", "$64.50", "1250", "make an offer", "95"};
        item.sale_price = prices[i % 6];
        item.shipping_price = varied && i % 3 == 1 ? "12" : "8";
        item.item_notes = kNotes[i % 6];
        item.quantity = varied && i % 4 == 2 ? "2" : "1";
        item.item_status = varied && i % 5 == 3 ? "Sold" : "Available";
        // With no photos every item has an empty file name; otherwise the photos are reused in
        // turn.
        item.image_filename = photos.empty() ? "" : photos[i % photos.size()];
        // This name is never written into the photos folder, so the layouts are exercised with a
        // picture that cannot be found.
        if (varied && i % 7 == 6) item.image_filename = "missing.jpg";
        items.push_back(item);
    }
    return items;
}

// "banner.png" matches the file `main` writes into the banners folder.
SalesListHeader make_list(bool with_banner) {
    SalesListHeader list;
    list.list_name = "Holiday Loungefly Clear-Out";
    list.seller_name = "Mara's Bag Closet";
    list.group_name = "Loungefly Buy Sell Trade";
    list.list_date = "2026-12-16";
    list.shipping_text = "";
    list.price_includes_shipping = false;
    list.notes = "PayPal G&S only. Comment \"sold\" to claim.";
    list.sale_headline = "HOLIDAY BAG SALE";
    list.banner_image = with_banner ? "banner.png" : "";
    return list;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// On Linux `ru_maxrss` is in kilobytes; the integer division truncates to whole MB.
long peak_memory_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        // A wrong argument count exits with 2 before anything is written.
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    const fs::path work = out / "data";
    // Clearing the data folder drops photos, cache and exports left by a previous run.
    fs::remove_all(work);
    fs::create_directories(work / "photos");
    fs::create_directories(work / "banners");
    base::prepare_image_library();

    std::cout << "Generating photos (12 megapixels)...\n";
    std::vector<std::string> photos;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "bag_" + std::to_string(i) + ".jpg";
        // Photo 2 is portrait 3000×4000 and the rest landscape 4000×3000, all 12 million pixels.
        write_bag_photo(work / "photos" / name, i == 2 ? 3000 : 4000, i == 2 ? 4000 : 3000, i);
        photos.push_back(name);
    }
    {
        // A wide banner: the seller's name on a gradient.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 900, 300);
        cairo_t* cr = cairo_create(surface);
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 900, 0);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.96, 0.83, 0.37);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.85, 0.45, 0.55);
        cairo_set_source(cr, gradient);
        cairo_paint(cr);
        cairo_pattern_destroy(gradient);
        cairo_set_source_rgb(cr, 0.17, 0.09, 0.27);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 96);
        cairo_move_to(cr, 60, 190);
        cairo_show_text(cr, "MARA'S");
        cairo_destroy(cr);
        cairo_surface_write_to_png(surface, (work / "banners" / "banner.png").c_str());
        cairo_surface_destroy(surface);
    }

    // The cache path here is the folder removed before each cold round below.
    SalesImageSources sources{work / "photos", work / "banners",
                              fs::path(QUORLIN_SOURCE_DIR) / "static" / "Quorlin_Icon.png",
                              work / "cache"};

    // Sample pages of every layout.
    std::cout << "Writing sample pages into " << out << "\n";
    // One to six cards, with a banner on the even counts, so both headers are shown.
    for (size_t count = 1; count <= 6; ++count) {
        const SalesItemCards items = make_items(count, photos, true);
        const RenderedPage page =
            render_feed_page(make_list(count % 2 == 0), items, items, 1, 1, sources);
        write_file(out / ("feed_" + std::to_string(count) + "_items.png"), page.png);
    }
    // Each grid mode gets exactly `per_page()` items, filling one sheet.
    for (const char* mode : {"compact", "detailed"}) {
        const GridStyle style = grid_style(mode);
        const SalesItemCards items =
            make_items(static_cast<size_t>(style.per_page()), photos, true);
        for (bool banner : {false, true}) {
            const RenderedPage page =
                render_grid_page(make_list(banner), items, 1, 1, style, sources, "2026-12-16");
            write_file(out / (std::string("grid_") + mode + (banner ? "_banner" : "") + ".png"),
                       page.png);
        }
    }

    // A six-card preview from 12-megapixel photos: first with no cached copies, then again.
    std::cout << "Timing...\n";
    const SalesListHeader list = make_list(false);
    const SalesItemCards six = make_items(6, photos, false);
    std::vector<double> cold, warm;
    // Five rounds, each clearing the cache and then running three more previews, give 5 cold
    // samples and 15 warm ones.
    for (int round = 0; round < 5; ++round) {
        fs::remove_all(work / "cache");
        double start = now_ms();
        preview_feed_page(list, six, 1, sources);
        cold.push_back(now_ms() - start);
        for (int again = 0; again < 3; ++again) {
            start = now_ms();
            preview_feed_page(list, six, 1, sources);
            warm.push_back(now_ms() - start);
        }
    }
    // A 100-item list exported as feed pages and as compact sheets, cache warm as after preview.
    const SalesItemCards hundred = make_items(100, photos, true);
    const fs::path exports = work / "exports";
    std::vector<double> feed_export, grid_export;
    // These rounds run after the previews, so the photo cache is already warm as the comment above
    // describes.
    for (int round = 0; round < 3; ++round) {
        double start = now_ms();
        SalesExport feed = export_feed_images(list, hundred, sources, exports);
        feed_export.push_back(now_ms() - start);
        // A copy of the header with `layout_mode` set to "compact" is handed to
        // `export_sales_images`, leaving `list` unchanged for the feed export.
        SalesListHeader compact = list;
        compact.layout_mode = "compact";
        start = now_ms();
        SalesExport grid = export_sales_images(compact, hundred, sources, exports);
        grid_export.push_back(now_ms() - start);
        // Every round gets the same input, so the page counts are printed once.
        if (round == 0)
            std::cout << "  feed export: " << feed.pages.size()
                      << " pages; compact export: " << grid.pages.size() << " pages\n";
    }
    std::printf(
        "6-card feed preview, 12 MP photos, cold cache: median %.0f ms (min %.0f, max %.0f)\n",
        median(cold), *std::min_element(cold.begin(), cold.end()),
        *std::max_element(cold.begin(), cold.end()));
    std::printf(
        "6-card feed preview again (cache warm):        median %.0f ms (min %.0f, max %.0f)\n",
        median(warm), *std::min_element(warm.begin(), warm.end()),
        *std::max_element(warm.begin(), warm.end()));
    std::printf("export 100 items as feed pages:                median %.0f ms\n",
                median(feed_export));
    std::printf("export 100 items as compact sheets:            median %.0f ms\n",
                median(grid_export));
    // This is the high-water mark of the whole process, photo generation and sample pages
    // included, not just the timed work.
    std::printf("peak memory (resident): %ld MB\n", peak_memory_mb());
    // Only the exports are removed; the sample pages and the generated data stay in the output
    // folder to be looked at.
    fs::remove_all(exports);
    return 0;
}
