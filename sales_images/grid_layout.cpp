/*
 * Draws one sheet of a grid of listing cards as a PNG: grid_style picks the compact or detailed
 * sizes, grid_pages cuts the items into sheet-sized runs, and render_grid_page draws one run. A
 * render first loads the banner and every card photo in parallel, then works out the header height
 * from the bands it will draw, so the canvas is created once at its final size. Drawing then goes
 * header bands, each card (shadow, photo well, fitted text, quantity badge, price and shipping,
 * sold veil), then footer. Where wrap throws LayoutError the text is cut and marked with "…"
 * instead of refusing the sheet.
 */
#include "sales_images/grid_layout.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/text.h"
#include "sales_images/png_encoding.h"
#include "sales_images/sales_photos.h"
#include "sales_images/sales_wording.h"

namespace quorlin {

namespace {

const Rgb kBackground = rgb255(248, 246, 242);
const Rgb kHeader = rgb255(43, 23, 69);
const Rgb kWhite = rgb255(255, 255, 255);
const Rgb kShadow = rgb255(30, 20, 45, 42);
const Rgb kCardOutline = rgb255(224, 220, 232);
const Rgb kWell = rgb255(250, 250, 250);
const Rgb kWellOutline = rgb255(232, 232, 238);
const Rgb kName = rgb255(37, 27, 58);
const Rgb kLabel = rgb255(117, 90, 150);
const Rgb kCondition = rgb255(30, 41, 59);
const Rgb kNote = rgb255(71, 85, 105);
const Rgb kBadge = rgb255(243, 232, 255);
const Rgb kBadgeText = rgb255(88, 28, 135);
const Rgb kSeparator = rgb255(236, 233, 242);
const Rgb kPrice = rgb255(22, 101, 52);
const Rgb kVeil = rgb255(255, 255, 255, 145);
const Rgb kSoldBand = rgb255(185, 28, 28, 225);
const Rgb kFooter = rgb255(100, 116, 139);
const Rgb kSubtitle = rgb255(245, 230, 255);
const Rgb kGroup = rgb255(232, 220, 255);
const Rgb kShipping = rgb255(255, 235, 170);

// The mask padding (3 × 6 = 18 px per side) and the placement offset in render_grid_page both come
// from this value, so they stay matched when it changes.
constexpr int kShadowBlur = 6;

// `text` ending in "…" within `width`: a text that was cut says so.
std::string with_cut_mark(Painter& painter, std::string_view text, double width, int size,
                          bool bold) {
    // Works on whole UTF-8 characters so a multibyte sequence is never split; each round rebuilds
    // the text, trims trailing blanks so the mark hugs the last word, and drops one more character
    // until the result fits. If every character goes, "…" alone is returned even when it is wider
    // than `width`.
    std::vector<std::string> characters = utf8_characters(text);
    while (true) {
        std::string kept;
        for (const auto& c : characters) kept += c;
        while (!kept.empty() && kept.back() == ' ') kept.pop_back();
        kept += "\xE2\x80\xA6";
        if (characters.empty() || painter.text_width(kept, size, bold) <= width) return kept;
        characters.pop_back();
    }
}

// The text wrapped into at most `max_lines` lines of `width`, the last marked when cut.
std::vector<std::string> limited_lines(Painter& painter, std::string_view text, int size, bool bold,
                                       double width, size_t max_lines) {
    std::vector<std::string> lines;
    // wrap throws LayoutError for an over-wide shipping amount; the whole text is then kept as one
    // line, and the check below cuts and marks it.
    try {
        lines = wrap(painter, text, size, bold, width).lines;
    } catch (const LayoutError&) {
        lines = {std::string(text)};  // a sheet never refuses; the cut below marks it
    }
    // Asking for zero lines gives nothing, with no mark.
    if (max_lines == 0) return {};
    bool cut = lines.size() > max_lines;
    if (cut) lines.resize(max_lines);
    // The last kept line is marked when lines were dropped, or when it is itself still wider than
    // the width, as the fallback line can be.
    if (!lines.empty() && (cut || painter.text_width(lines.back(), size, bold) > width))
        lines.back() = with_cut_mark(painter, lines.back(), width, size, bold);
    return lines;
}

// One line centred both ways in a band, cut with "…" when it is too wide.
void band_text(Painter& painter, std::string_view text, const Box& band, int size, bool bold,
               const Rgb& colour, std::string_view label) {
    if (base::trim(text).empty()) return;
    std::string line = painter.fit_with_ellipsis(text, band.w, size, bold);
    if (line.empty()) return;
    const double width = painter.text_width(line, size, bold);
    const double height = painter.line_height(size, bold);
    painter.draw_line(line, band.x + (band.w - width) / 2, band.y + (band.h - height) / 2, size,
                      bold, colour, band, label);
}

// A soft shadow for a card: a rounded rectangle blurred by three box passes.
cairo_surface_t* make_shadow_mask(int width, int height) {
    // The mask is padded by 18 px on each side so the blur can spread past the card; a 300 × 370
    // card gives a 336 × 406 mask. The caller owns the returned surface and must destroy it.
    const int pad = kShadowBlur * 3;
    const int w = width + 2 * pad, h = height + 2 * pad;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(mask);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    rounded_rectangle_path(cr,
                           Box{static_cast<double>(pad), static_cast<double>(pad),
                               static_cast<double>(width), static_cast<double>(height)},
                           24);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    cairo_surface_flush(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    // One buffer, sized to the longer side, serves rows and columns; each row or column is copied
    // out first so the running average reads unblurred values.
    std::vector<int> line(static_cast<size_t>(std::max(w, h)));
    // r = 4, so each pixel averages up to 9 values; n counts only positions inside the mask, so
    // edges are not darkened by values outside it.
    const int r = kShadowBlur / 2 + 1;
    // Each pass blurs across every row, then down every column; three repeated box blurs approach
    // a Gaussian blur.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {  // across
            unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
            for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = row[x];
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k, ++n)
                    sum += line[static_cast<size_t>(k)];
                row[x] = static_cast<unsigned char>(sum / std::max(1, n));
            }
        }
        for (int x = 0; x < w; ++x) {  // down
            for (int y = 0; y < h; ++y)
                line[static_cast<size_t>(y)] = data[static_cast<ptrdiff_t>(y) * stride + x];
            for (int y = 0; y < h; ++y) {
                int sum = 0, n = 0;
                for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k, ++n)
                    sum += line[static_cast<size_t>(k)];
                data[static_cast<ptrdiff_t>(y) * stride + x] =
                    static_cast<unsigned char>(sum / std::max(1, n));
            }
        }
    }
    cairo_surface_mark_dirty(mask);
    return mask;
}

std::string upper_case(std::string_view text) {
    // The explicit length means the view need not end in a NUL; if GLib returns null the text is
    // kept unchanged, and g_free accepts the null.
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string out = upper ? upper : std::string(text);
    g_free(upper);
    return out;
}

// The list's notes as the header shows them: at most 120 characters, marked when cut.
std::string header_notes(std::string_view notes) {
    // Line breaks become blanks so the notes stay on the single header band; the limit counts
    // characters, not bytes, and a cut keeps 119 characters plus "…".
    std::string text = base::trim(notes);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    auto characters = utf8_characters(text);
    if (characters.size() <= 120) return text;
    std::string out;
    for (size_t i = 0; i < 119; ++i) out += characters[i];
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\xE2\x80\xA6";
}

// A card's text block: which lines it shows once they are fitted into the room above the price.
struct CardTextLines {
    std::vector<std::string> name, condition, notes;
};

// Must follow the same advances as the drawing loop in render_grid_page: each line is its line
// height plus 3, the name block adds 3, each labelled block adds 14 for its label, and the
// condition block adds 3 after it. With two name lines of height 20 the name block is 2 × 23 + 3 =
// 49.
double text_height(Painter& painter, const GridStyle& s, const CardTextLines& t) {
    double h = 0;
    const double name_line = painter.line_height(s.name, true) + 3;
    const double text_line = painter.line_height(s.text, false) + 3;
    h += static_cast<double>(t.name.size()) * name_line + 3;
    if (!t.condition.empty()) h += 14 + static_cast<double>(t.condition.size()) * text_line + 3;
    if (!t.notes.empty()) h += 14 + static_cast<double>(t.notes.size()) * text_line;
    return h;
}

// A blank name becomes "Unnamed Bag". Fitting starts from two name lines, one condition line and
// the style's note lines, and rebuilds every block each time a limit shrinks.
CardTextLines fit_card_text(Painter& painter, const GridStyle& s, const SalesItemCard& item,
                            double width, double room) {
    std::string name = base::trim(item.bag_name);
    if (name.empty()) name = "Unnamed Bag";
    const std::string condition = base::trim(item.condition);
    const std::string notes = base::trim(item.item_notes);
    size_t name_lines = 2, note_lines = static_cast<size_t>(s.note_lines);
    bool show_condition = !condition.empty(), show_notes = !notes.empty();
    auto build = [&] {
        CardTextLines t;
        t.name = limited_lines(painter, name, s.name, true, width, name_lines);
        if (show_condition)
            t.condition = limited_lines(painter, condition, s.text, false, width, 1);
        if (show_notes) t.notes = limited_lines(painter, notes, s.text, false, width, note_lines);
        return t;
    };
    CardTextLines t = build();
    // Too tall for the room above the price: the notes give way first, then the name's
    // second line, then whole blocks; whatever is left out leaves a "…" behind.
    while (text_height(painter, s, t) > room) {
        // When only name lines are left and they still do not fit, the loop stops and returns the
        // text as it stands.
        if (show_notes && note_lines > 1) {
            --note_lines;
        } else if (name_lines > 1 && t.name.size() > 1) {
            name_lines = 1;
        } else if (show_notes) {
            show_notes = false;
        } else if (show_condition) {
            show_condition = false;
        } else {
            break;
        }
        // Once a non-empty condition or note block is hidden, the last shown line (condition if
        // still shown, else name) is marked with "…" unless it already has one. The appended blank
        // is trimmed by with_cut_mark, so letters are dropped only when the mark does not fit; the
        // size and weight follow which block is marked.
        const bool dropped =
            (!show_notes && !notes.empty()) || (!show_condition && !condition.empty());
        t = build();
        if (dropped) {
            std::vector<std::string>& last = !t.condition.empty() ? t.condition : t.name;
            if (!last.empty() && last.back().find("\xE2\x80\xA6") == std::string::npos)
                last.back() = with_cut_mark(painter, last.back() + " ", width,
                                            &last == &t.name ? s.name : s.text, &last == &t.name);
        }
    }
    return t;
}

}  // namespace

// The mode is trimmed and lower-cased, so " Detailed " matches; any other value returns the
// default style unchanged.
GridStyle grid_style(std::string_view layout_mode) {
    std::string mode = base::trim(layout_mode);
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    GridStyle s;
    if (mode != "detailed") return s;
    s.detailed = true;
    s.columns = 4;
    s.rows = 4;
    s.gap = 22;
    s.card_width = 300;
    s.card_height = 370;
    s.header_height = 350;
    s.photo_height = 172;
    s.banner_box_height = 112;
    s.note_lines = 2;
    s.sold_band_height = 62;
    s.title = 42;
    s.subtitle = 22;
    s.small = 15;
    s.name = 17;
    s.text = 14;
    s.label = 12;
    s.price = 26;
    s.footer = 14;
    s.sold = 48;
    return s;
}

// Consecutive slices of per_page items in order, the last possibly shorter; with per_page 16, 20
// items give [0, 16) and [16, 20), and no items give no pages.
std::vector<SalesItemCards> grid_pages(const SalesItemCards& items, const GridStyle& style) {
    std::vector<SalesItemCards> pages;
    const size_t per_page = static_cast<size_t>(style.per_page());
    for (size_t at = 0; at < items.size(); at += per_page)
        pages.emplace_back(
            items.begin() + static_cast<std::ptrdiff_t>(at),
            items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + per_page)));
    return pages;
}

RenderedPage render_grid_page(const SalesListHeader& list, const SalesItemCards& page_items,
                              int page_number, int page_count, const GridStyle& s,
                              const SalesImageSources& sources, std::string_view today,
                              DrawLog* log) {
    if (page_items.size() > static_cast<size_t>(s.per_page()))
        throw std::invalid_argument("Too many items for one sheet.");
    const int width = s.page_width();
    const int m = s.margin;

    // Pictures first, side by side: the banner and every card's photo.
    const std::optional<fs::path> banner = banner_path(sources, list);
    // The well is the card less 16 px padding each side; photos are fitted 12 px smaller than the
    // well each way, leaving 6 px round them when centred.
    const int well_width = s.card_width - 32;
    // One slot per item plus a last slot for the banner; each job writes only its own slot. A slot
    // left empty (no banner, or a photo that does not resolve or load) is tested below as false.
    std::vector<Picture> pictures(page_items.size() + 1);
    run_side_by_side(pictures.size(), [&](size_t i) {
        if (i == page_items.size()) {
            if (banner)
                pictures[i] =
                    load_fitted_photo(*banner, width - 2 * m - 28, s.banner_box_height - 18, false,
                                      sources.cache_folder);
            return;
        }
        if (auto file = resolve_sales_photo(sources.photos_folder, page_items[i].image_filename))
            pictures[i] = load_fitted_photo(*file, well_width - 12, s.photo_height - 12, false,
                                            sources.cache_folder);
    });
    const Picture& banner_picture = pictures.back();

    // The header grows when its bands need more room than the sheet's usual height gives.
    const double bands_top = 34 + (banner_picture ? s.banner_box_height + 20 : 0);
    const bool has_group = !base::trim(list.group_name).empty();
    const bool has_notes = !base::trim(list.notes).empty();
    double content_bottom = bands_top + 55 + 34 + (has_group ? 30 : 0) + 30;
    if (has_notes) content_bottom += 3 + 24;
    // 312 rounds to 312, plus 34 gives 346, so a detailed header stays at 350; adding a group
    // makes 342 + 34 = 376, so the header grows to 376.
    const int header = std::max(s.header_height, static_cast<int>(std::ceil(content_bottom)) + 34);
    const int height = s.page_height(header);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports a failed image surface through its status rather than a null pointer; that
    // surface is destroyed and the render throws.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error("Not enough memory to draw the sales image.");
    }
    cairo_t* cr = cairo_create(surface);
    cairo_surface_t* shadow = make_shadow_mask(s.card_width, s.card_height);
    RenderedPage page;
    // Any exception while drawing or encoding destroys the shadow, context and surface before
    // rethrowing; the normal path destroys them after encoding. Painter lives inside the try, so
    // it ends before the context is destroyed.
    try {
        Painter painter(cr, log);
        fill_box(cr, Box{0, 0, static_cast<double>(width), static_cast<double>(height)},
                 kBackground);
        // The rounded header panel has its two lower corners squared by the plain fill over its
        // bottom 60 px.
        fill_rounded(cr, box_from_edges(18, 18, width - 18, header - 20), 34, kHeader);
        fill_box(cr, box_from_edges(18, header - 80, width - 18, header - 20), kHeader);

        // The bands sit in the middle of the header when it has room to spare.
        double y = 34 + std::max(0.0, std::floor((header - 20 - 14 - content_bottom) / 2));
        if (banner_picture) {
            const Box box{static_cast<double>(m), y, static_cast<double>(width - 2 * m),
                          static_cast<double>(s.banner_box_height)};
            fill_rounded(cr, box, 24, kWhite);
            {
                // The banner is centred on the page width, which is also the centre of its box
                // since the box has equal margins.
                const double px = std::round((width - picture_width(banner_picture)) / 2.0);
                const double py =
                    std::round(box.y + (box.h - picture_height(banner_picture)) / 2.0);
                cairo_set_source_surface(cr, banner_picture.get(), px, py);
                cairo_rectangle(cr, px, py, picture_width(banner_picture),
                                picture_height(banner_picture));
                cairo_fill(cr);
            }
            y += s.banner_box_height + 20;
        }
        const double band_width = width - 2 * m;
        band_text(painter, grid_title(list), Box{double(m), y, band_width, 50}, s.title, true,
                  kWhite, "Title");
        y += 55;
        band_text(painter, grid_subtitle(list, today), Box{double(m), y, band_width, 30},
                  s.subtitle, false, kSubtitle, "Subtitle");
        y += 34;
        if (has_group) {
            band_text(painter, upper_case(base::trim(list.group_name)),
                      Box{double(m), y, band_width, 26}, s.small, true, kGroup, "Group");
            y += 30;
        }
        band_text(painter, grid_shipping_line(list), Box{double(m), y, band_width, 30}, s.subtitle,
                  false, kShipping, "Shipping line");
        y += 33;
        if (has_notes)
            band_text(painter, header_notes(list.notes), Box{double(m), y, band_width, 24}, s.small,
                      false, kSubtitle, "Notes");

        // Cards fill rows left to right: with 4 columns, item 5 sits at column 1, row 1, its left
        // edge m + 322 for the detailed card width 300 and gap 22.
        const double top = header + m;
        for (size_t i = 0; i < page_items.size(); ++i) {
            const SalesItemCard& item = page_items[i];
            const int column = static_cast<int>(i) % s.columns;
            const int row = static_cast<int>(i) / s.columns;
            const Box card{static_cast<double>(m + column * (s.card_width + s.gap)),
                           top + row * (s.card_height + s.gap), static_cast<double>(s.card_width),
                           static_cast<double>(s.card_height)};
            const int pad = kShadowBlur * 3;
            set_colour(cr, kShadow);
            // The −pad offset lines the mask's inner rectangle up with the card, and the extra 8
            // px drops the shadow below it; the colour's alpha is applied through the mask.
            cairo_mask_surface(cr, shadow, card.x - pad, card.y + 8 - pad);
            fill_rounded(cr, card, 24, kWhite);
            set_colour(cr, kCardOutline);
            cairo_set_line_width(cr, 1);
            // The half-pixel inset puts the 1 px stroke on whole pixels.
            rounded_rectangle_path(cr, Box{card.x + 0.5, card.y + 0.5, card.w - 1, card.h - 1}, 24);
            cairo_stroke(cr);

            const Box well{card.x + 16, card.y + 16, card.w - 32,
                           static_cast<double>(s.photo_height)};
            fill_rounded(cr, well, 18, kWell);
            set_colour(cr, kWellOutline);
            rounded_rectangle_path(cr, Box{well.x + 0.5, well.y + 0.5, well.w - 1, well.h - 1}, 18);
            cairo_stroke(cr);
            // The photo is clipped to a rounded rectangle of its own size; save and restore keep
            // that clip from reaching later drawing.
            if (const Picture& photo = pictures[i]) {
                const double px = std::round(well.x + (well.w - picture_width(photo)) / 2);
                const double py = std::round(well.y + (well.h - picture_height(photo)) / 2);
                cairo_save(cr);
                rounded_rectangle_path(
                    cr, Box{px, py, double(picture_width(photo)), double(picture_height(photo))},
                    14);
                cairo_clip(cr);
                cairo_set_source_surface(cr, photo.get(), px, py);
                cairo_paint(cr);
                cairo_restore(cr);
            } else {
                // A missing, damaged or oversized photo says so instead of an empty frame.
                band_text(painter, "Photo unavailable", well, s.text, false, kNote, "Photo");
            }

            // Text between the well and the price line, fitted so neither runs into the other.
            const double text_x = card.x + 17, text_w = card.w - 34;
            // For a detailed card: well bottom 188, text starts at 202, price at 322, separator at
            // 312, so the text area ends at 310 and fit_card_text gets 108 px of room.
            const double price_y = card.bottom() - 48;
            const double separator_y = price_y - 10;
            double ty = well.bottom() + 14;
            const Box text_area = box_from_edges(text_x, ty, text_x + text_w, separator_y - 2);
            const CardTextLines lines = fit_card_text(painter, s, item, text_w, text_area.h);
            // These advances must stay in step with text_height, or fitted text runs into the
            // separator.
            for (const auto& line : lines.name) {
                painter.draw_line(line, text_x, ty, s.name, true, kName, text_area, "Bag name");
                ty += painter.line_height(s.name, true) + 3;
            }
            ty += 3;
            if (!lines.condition.empty()) {
                painter.draw_line("CONDITION", text_x, ty, s.label, true, kLabel, text_area,
                                  "Label");
                ty += 14;
                for (const auto& line : lines.condition) {
                    painter.draw_line(line, text_x, ty, s.text, false, kCondition, text_area,
                                      "Condition");
                    ty += painter.line_height(s.text, false) + 3;
                }
                ty += 3;
            }
            if (!lines.notes.empty()) {
                painter.draw_line("NOTE", text_x, ty, s.label, true, kLabel, text_area, "Label");
                ty += 14;
                for (const auto& line : lines.notes) {
                    painter.draw_line(line, text_x, ty, s.text, false, kNote, text_area, "Note");
                    ty += painter.line_height(s.text, false) + 3;
                }
            }

            const long long quantity = card_quantity(item);
            // The badge appears only for a quantity above 1: at least 56 px wide, 24 px tall, 18
            // px in from the card's top right.
            if (quantity > 1) {
                const std::string badge = "Qty: " + std::to_string(quantity);
                const double badge_width =
                    std::max(56.0, painter.text_width(badge, s.label, true) + 14);
                const Box box = box_from_edges(card.right() - 18 - badge_width, card.y + 18,
                                               card.right() - 18, card.y + 42);
                fill_rounded(cr, box, 12, kBadge);
                const double tw = painter.text_width(badge, s.label, true);
                painter.draw_line(badge, box.x + (box.w - tw) / 2,
                                  box.y + (box.h - painter.line_height(s.label, true)) / 2, s.label,
                                  true, kBadgeText, box, "Quantity");
            }

            fill_box(cr, Box{text_x, separator_y, text_w, 1}, kSeparator);
            const Box price_area =
                box_from_edges(text_x, price_y, text_x + text_w, card.bottom() - 4);
            const std::string price = grid_price_text(item);
            // Where shipping text may start: 10 px past the drawn price, or the start of the text
            // column when there is no price.
            double after_price = text_x;
            if (!price.empty()) {
                const std::string shown = painter.fit_with_ellipsis(price, text_w, s.price, true);
                painter.draw_line(shown, text_x, price_y, s.price, true, kPrice, price_area,
                                  "Price");
                after_price = text_x + painter.text_width(shown, s.price, true) + 10;
            }
            std::string ship = grid_item_shipping(item.shipping_price);
            if (!ship.empty()) {
                auto characters = utf8_characters(ship);
                // Shipping text of more than 24 characters keeps 23 plus "…".
                if (characters.size() > 24) {
                    ship.clear();
                    for (size_t c = 0; c < 23; ++c) ship += characters[c];
                    ship += "\xE2\x80\xA6";
                }
                // Beside the price when it has room there, else on a line of its own below it.
                double ship_x = after_price, ship_y = price_y + 7;
                // The text drops below the price only when the room left is under the smaller of
                // its width and 90 px; with 100 px left, a 150 px text stays beside the price and
                // fit_with_ellipsis cuts it.
                if (text_x + text_w - after_price <
                    std::min(painter.text_width(ship, s.text, false), 90.0)) {
                    ship_x = text_x;
                    ship_y = price_y + painter.line_height(s.price, true) + 1;
                }
                const std::string shown =
                    painter.fit_with_ellipsis(ship, text_x + text_w - ship_x, s.text, false);
                painter.draw_line(shown, ship_x, ship_y, s.text, false, kNote, price_area,
                                  "Shipping");
            }

            // The veil and band are clipped to the card's rounded shape; the clip is restored
            // before "SOLD" is drawn over the band.
            if (card_is_sold(item)) {
                cairo_save(cr);
                rounded_rectangle_path(cr, card, 24);
                cairo_clip(cr);
                fill_box(cr, card, kVeil);
                const Box band{card.x, card.y + (card.h - s.sold_band_height) / 2, card.w,
                               static_cast<double>(s.sold_band_height)};
                fill_box(cr, band, kSoldBand);
                cairo_restore(cr);
                band_text(painter, "SOLD", band, s.sold, true, kWhite, "Sold");
            }
        }

        const std::string footer = "Page " + std::to_string(page_number) + " of " +
                                   std::to_string(page_count) + " \xE2\x80\xA2 " +
                                   (s.detailed ? "Detailed" : "Compact") +
                                   " layout \xE2\x80\xA2 Generated by Quorlin Pro";
        band_text(painter, footer,
                  box_from_edges(m, height - s.footer_height + 12, width - m, height - 10),
                  s.footer, false, kFooter, "Footer");
        page.width = width;
        page.height = height;
        // Encoding happens after all drawing; the page's fields are returned only if it succeeds.
        page.png = encode_png(surface);
    } catch (...) {
        cairo_surface_destroy(shadow);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw;
    }
    cairo_surface_destroy(shadow);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return page;
}

}  // namespace quorlin
