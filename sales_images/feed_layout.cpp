/*
 * Lays out and draws one Feed page of a sales list as a PNG, at a fixed page width and a height
 * that grows with its rows of cards. render_feed_page first measures everything on a 1×1 scratch
 * surface: measure_header, then measure_layout for the card boxes, then plan_card for each card.
 * Any text that cannot fit throws LayoutError there, before the full canvas is made. The card
 * photos and the seller banner or default mark are then decoded in parallel by run_side_by_side,
 * and the page is painted from the stored geometry and plans. wrap and text_block are the shared
 * rule for fitting text, and the measuring code counts lines at the same sizes and widths that the
 * drawing later uses.
 */
#include "sales_images/feed_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/files.h"
#include "base/images.h"
#include "base/text.h"
#include "sales_images/png_encoding.h"
#include "sales_images/sales_photos.h"

namespace quorlin {

namespace {

const Rgb kIvory = hex_colour("#f8f5ef");
const Rgb kPlum = hex_colour("#2b1745");
const Rgb kGold = hex_colour("#c6a668");
const Rgb kInk = hex_colour("#30263b");
const Rgb kMuted = hex_colour("#655c6d");
const Rgb kSellerName = hex_colour("#eee2d2");
const Rgb kRulesBox = hex_colour("#eee7f0");
const Rgb kCardOutline = hex_colour("#e5dfd6");
const Rgb kCardShadow = hex_colour("#e6e0d7");
const Rgb kWhite = hex_colour("#ffffff");
const Rgb kMissingWell = hex_colour("#f1ede7");
const Rgb kSoldMark = hex_colour("#943c4a");

// A card whose measured height is above this throws LayoutError in measure_layout. A neighbour can
// still stretch a shorter card up to the height of its row.
constexpr int kMaxCardHeight = 1600;
constexpr double kPageMargin = 40;
constexpr double kSingleCardWidth = 1360;
constexpr double kPairCardWidth = 668;
// The column step is a pair card plus a 24-pixel gap, so the second column starts at 40 + 692 =
// 732 and ends at 1400, the same right edge as a 1360-wide single card.
constexpr double kColumnStep = 692;

// Text heights of the measuring pass: lines x (size + 8).
double block_height(size_t lines, int size) {
    // Each line takes its font size plus 8 pixels of leading, matching the step text_block uses
    // when it draws. For example, 3 lines at size 36 give 132.
    return static_cast<double>(lines) * (size + 8);
}

size_t line_count(Painter& painter, std::string_view text, int size, bool bold, double width) {
    // Counts lines with the same wrap rule the drawing uses, so a measured height matches the
    // drawn one at that size and width.
    return wrap(painter, text, size, bold, width).lines.size();
}

// Matches "+" followed by a digit, or "+$" followed by a digit. So "+5" and "+$12" match, while
// "+$" and "+x" do not. wrap refuses to split a matched word across lines.
bool is_shipping_amount(std::string_view word) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (word.size() < 2 || word[0] != '+') return false;
    if (digit(word[1])) return true;
    return word.size() >= 3 && word[1] == '$' && digit(word[2]);
}

// The shared refusal message, used by text_block and by the footer check.
std::string too_long(std::string_view label) {
    return std::string(label) +
           " is too long for this Feed layout. Shorten the text or split this sale into smaller "
           "lists. No text was silently removed.";
}

// The texts of one card.
struct CardTexts {
    std::string name;
    std::string price;
    std::string details;
};

// The shipping flag is passed on to item_details, so a sale-wide shipping rule can change each
// card's detail text.
CardTexts card_texts(const SalesItemCard& item, bool uniform_shipping) {
    return CardTexts{card_name(item), card_price_text(item), item_details(item, uniform_shipping)};
}

// Where the parts of a card go, worked out before anything is drawn.
struct CardPlan {
    Box photo;
    Box name;                // the name's box; drawn at exactly its size
    Box column;              // price and details, from the top of the price down to their limit
    bool name_first = true;  // the name above the price (tall and wide cards)
};

// Places the photo, name and text column inside the box that measure_layout already sized. Its
// widths and font sizes must stay in step with the height formulas there.
CardPlan plan_card(Painter& painter, const FeedCard& card, const CardTexts& texts) {
    const Box& c = card.box;
    CardPlan plan;
    if (card.style == CardStyle::dense) {
        const double name_height =
            block_height(line_count(painter, texts.name, 34, false, c.w - 48), 34);
        // Dense cards put the name along the bottom. Its height comes from its line count at size
        // 34, and the photo and column both end 12 above it.
        plan.name = Box{c.x + 24, c.bottom() - 16 - name_height, c.w - 48, name_height};
        plan.photo =
            box_from_edges(c.x + 12, c.y + 12, c.x + std::floor(c.w * 0.59), plan.name.y - 12);
        // A long name pushes the photo up from below. Under 170 pixels of photo, the card is
        // refused instead of drawn with a sliver.
        if (plan.photo.h < 170)
            throw LayoutError("Bag name: " + texts.name +
                              " is too long for this Feed layout. Shorten the display text or use "
                              "a smaller list.");
        // For a 668-wide card the column runs from x + 414 to the right edge minus 18, which is
        // 236 wide. That is the same text_width measure_layout used for dense cards.
        plan.column = box_from_edges(c.x + std::floor(c.w * 0.62), c.y + 32, c.right() - 18,
                                     plan.name.y - 12);
        plan.name_first = false;
        return plan;
    }
    if (card.style == CardStyle::wide) {
        // For a 1360-wide card, left is x + 788 and width is 548, matching the wide text_width in
        // measure_layout.
        const double left = c.x + std::floor(c.w * 0.58);
        const double width = c.right() - 24 - left;
        const double below =
            block_height(line_count(painter, texts.price, 72, true, width), 72) +
            block_height(line_count(painter, texts.details, 36, false, width), 36) + 48;
        plan.photo =
            box_from_edges(c.x + 16, c.y + 16, c.x + std::floor(c.w * 0.55), c.bottom() - 16);
        // The name gets whatever height remains above the price and details. A row-stretched card
        // therefore gives its extra height to the name box.
        plan.name = Box{left, c.y + 26, width, c.h - 26 - below};
        // The column's top is 0 because name_first stays true here. The price is placed under the
        // drawn name, so only the column's sides and bottom are used.
        plan.column = box_from_edges(left, 0, c.right() - 24, c.bottom() - 16);
        return plan;
    }
    const double width = c.w - 48;
    const size_t name_lines = line_count(painter, texts.name, 36, false, width);
    const size_t price_lines = line_count(painter, texts.price, 72, true, width);
    const size_t detail_lines = line_count(painter, texts.details, 36, false, width);
    // Each factor is block_height at that size: 44 per line at 36 and 80 per line at 72, plus 42
    // for the gaps.
    const double text_height = static_cast<double>(name_lines) * 44 +
                               static_cast<double>(detail_lines) * 44 +
                               static_cast<double>(price_lines) * 80 + 42;
    // The photo takes the height the text leaves. Take a 946-high card with one name line, one
    // price line and two detail lines: the text is 44 + 88 + 80 + 42 = 254, so the photo is 946 -
    // 254 - 32 = 660. That equals the photo_target it was measured with, and a taller neighbour
    // only enlarges the photo.
    const double photo_height = c.h - text_height - 32;
    if (photo_height < std::min(170.0, c.h * 0.35))
        throw LayoutError("\"" + texts.name +
                          "\" has more text than fits legibly on this page. Shorten its "
                          "name/notes or use a smaller list; condition and disclosures were not "
                          "omitted.");
    plan.photo = Box{c.x + 20, c.y + 16, c.w - 40, photo_height};
    plan.name = Box{c.x + 24, plan.photo.bottom() + 12, width, block_height(name_lines, 36)};
    plan.column = box_from_edges(c.x + 24, 0, c.right() - 24, c.bottom() - 16);
    return plan;
}

// Paints the picture centred in the box; where it went.
Box paint_picture(cairo_t* cr, const Picture& picture, const Box& box) {
    // Centres the picture and rounds to whole pixels. load_fitted_photo has already sized it to
    // this box, and the returned box is where it landed.
    const double x = std::round(box.x + (box.w - picture_width(picture)) / 2);
    const double y = std::round(box.y + (box.h - picture_height(picture)) / 2);
    cairo_save(cr);
    cairo_set_source_surface(cr, picture.get(), x, y);
    cairo_rectangle(cr, x, y, picture_width(picture), picture_height(picture));
    cairo_fill(cr);
    cairo_restore(cr);
    return Box{x, y, static_cast<double>(picture_width(picture)),
               static_cast<double>(picture_height(picture))};
}

// The photo, or the well that says it is unavailable; where the photo (or the well) went.
Box draw_photo(Painter& painter, const Picture& picture, const Box& box) {
    cairo_t* cr = painter.cr();
    if (picture) {
        // The white fill shows around a picture whose proportions leave part of the box uncovered.
        fill_box(cr, box, kWhite);
        return paint_picture(cr, picture, box);
    }
    fill_rounded(cr, box, 16, kMissingWell);
    const Box text{box.x + 20, box.y + 30, box.w - 40, box.h - 30};
    // Centred in the well: at the top of a tall empty well the note reads as a fault.
    const double lines_height = 44;
    Box centred = text;
    // Centring needs room for the one 44-pixel line. In a 400-high well the text starts 178 below
    // the top and gets the remaining 222. A well no taller than 44 plus its inset keeps the
    // top-aligned box.
    if (text.h > lines_height)
        centred = Box{text.x, box.y + std::max(30.0, (box.h - lines_height) / 2), text.w,
                      box.bottom() - std::max(30.0, (box.h - lines_height) / 2) - box.y};
    text_block(painter, "Photo unavailable", centred, 36, 32, false, kMuted, "Text", Align::centre);
    return box;
}

std::string trimmed(std::string_view text) {
    return base::trim(text);
}

double draw_price(Painter& painter, const std::string& price, const Box& box,
                  const std::string& label);

// Splits on spaces, tabs, vertical tabs and form feeds, and runs of blanks yield no empty words.
// Newlines never reach here because wrap splits paragraphs on them first.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

// Runs job(i) once for each i below count, spread over up to base::image_decodes_at_once()
// threads. The calling thread is one of the workers. A count of 0 or 1, or a limit of 1, runs
// everything inline.
void run_side_by_side(size_t count, const std::function<void(size_t)>& job) {
    const size_t threads = std::min(count, base::image_decodes_at_once());
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // The atomic counter hands each index to exactly one worker, and every worker stops at the
        // first index it draws that is past count.
        for (size_t i = next++; i < count; i = next++) job(i);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
    for (auto& helper : helpers) helper.join();
}

// Fills lines greedily, one paragraph at a time. broke_word records whether any word had to be
// split between characters, so callers can prefer a smaller size over a broken word.
WrappedText wrap(Painter& painter, std::string_view text, int size, bool bold, double width) {
    WrappedText out;
    std::string normalised(text);
    // Underscores count as spaces, so names written with underscores can wrap. A carriage return
    // becomes a newline, and the blank paragraph a CRLF then leaves adds no line, because only
    // non-empty lines are kept.
    std::replace(normalised.begin(), normalised.end(), '_', ' ');
    std::replace(normalised.begin(), normalised.end(), '\r', '\n');
    size_t start = 0;
    while (start <= normalised.size()) {
        size_t end = normalised.find('\n', start);
        if (end == std::string::npos) end = normalised.size();
        std::string paragraph = normalised.substr(start, end - start);
        start = end + 1;
        const std::vector<std::string> words = words_of(paragraph);
        std::string line;
        for (const auto& word : words) {
            const std::string candidate = line.empty() ? word : line + " " + word;
            // The candidate is measured whole, with the joining blank, because glyph widths do not
            // simply add up.
            if (painter.text_width(candidate, size, bold) <= width) {
                line = candidate;
                continue;
            }
            if (!line.empty()) out.lines.push_back(line);
            line.clear();
            if (painter.text_width(word, size, bold) <= width) {
                line = word;
                continue;
            }
            // A shipping amount split across lines would read as two numbers, so the page is
            // refused instead.
            if (is_shipping_amount(word))
                throw LayoutError(
                    "Shipping amount is too wide to display intact. Use a smaller list or shorter "
                    "shipping text.");
            out.broke_word = true;
            // Splits on UTF-8 characters so a multi-byte character is never cut. The last piece
            // stays in line, and the next word may join it.
            for (const auto& character : utf8_characters(word)) {
                const std::string longer = line + character;
                if (!line.empty() && painter.text_width(longer, size, bold) > width) {
                    out.lines.push_back(line);
                    line = character;
                } else {
                    line = longer;
                }
            }
        }
        if (!line.empty()) out.lines.push_back(line);
        // Stops after the last paragraph. Without this check, start would pass the size and the
        // loop would end the same way, but a text ending in a newline would first run one more,
        // empty paragraph.
        if (end == normalised.size()) break;
    }
    return out;
}

double text_block(Painter& painter, std::string_view text, const Box& box, int size, int min_size,
                  bool bold, const Rgb& colour, std::string_view label, Align align) {
    // Blank text draws nothing and uses no height; the returned y is the box's top.
    if (trimmed(text).empty()) return box.y;
    // Shrinking a little reads better than a word broken between its characters; only when no
    // size keeps every word whole is one broken.
    for (bool allow_broken : {false, true}) {
        // Steps down by 2 from size to min_size in each pass. With 36 and 32 it tries 36, 34 and
        // 32 with whole words, then the same sizes with broken words. The first size that fits in
        // the box's height is drawn, and the bottom of its last line is returned.
        for (int at = size; at >= min_size; at -= 2) {
            WrappedText wrapped = wrap(painter, text, at, bold, box.w);
            if (wrapped.broke_word && !allow_broken) continue;
            const double height = block_height(wrapped.lines.size(), at);
            if (height > box.h) continue;
            double y = box.y;
            for (const auto& line : wrapped.lines) {
                double x = box.x;
                if (align == Align::centre)
                    x = box.x + std::max(0.0, (box.w - painter.text_width(line, at, bold)) / 2);
                painter.draw_line(line, x, y, at, bold, colour, box, label);
                y += at + 8;
            }
            return y;
        }
    }
    // Only reached when no size fits, even with broken words. A size below min_size also lands
    // here.
    throw LayoutError(too_long(label));
}

namespace {

// The price at 72 down to 64; an amount too wide for the column even at 64 ("$1,250" in a dense
// card) is drawn smaller still rather than broken between its digits, which would misstate it.
double draw_price(Painter& painter, const std::string& price, const Box& box,
                  const std::string& label) {
    // Only a single plain amount gets this path. Prices with a blank or that are not amounts go
    // straight to text_block.
    if (format_amount(price) && price.find(' ') == std::string::npos) {
        for (int size = 72; size >= 40; size -= 2) {
            if (painter.text_width(price, size, true) > box.w || size + 8 > box.h) continue;
            // At the first size that fits both width and height: 72 to 64 is left to text_block,
            // which draws at the same sizes, while a smaller size is drawn here as one unbroken
            // line.
            if (size >= 64) break;  // the usual sizes fit: the usual rule draws it
            painter.draw_line(price, box.x, box.y, size, true, kPlum, box, label);
            return box.y + size + 8;
        }
    }
    // If no size from 72 down to 40 fits, the price is handled like any other text.
    return text_block(painter, price, box, 72, 64, true, kPlum, label);
}

}  // namespace

FeedHeader measure_header(Painter& painter, const SalesListHeader& list) {
    FeedHeader header;
    header.headline = normalize_headline(list.sale_headline);
    const bool has_banner = !trimmed(list.banner_image).empty();
    // A banner takes the right-hand part of the header, so the headline gets 990 pixels of width
    // instead of 1100.
    const double right = has_banner ? 1030 : 1140;
    const double width = right - 40;
    struct Pass {
        int from, to;
        size_t max_lines;
    };
    // Each pass limits the line count: one line at 76 to 60, two lines at 64 to 44, three lines at
    // 44. The first size found wins, and the loop condition skips every later pass once a size is
    // set.
    const Pass passes[] = {{76, 60, 1}, {64, 44, 2}, {44, 44, 3}};
    size_t lines = 0;
    for (bool allow_broken : {false, true}) {
        for (const Pass& pass : passes) {
            for (int size = pass.from; size >= pass.to && header.headline_size == 0; size -= 2) {
                WrappedText wrapped = wrap(painter, header.headline, size, true, width);
                if (wrapped.broke_word && !allow_broken) continue;
                if (wrapped.lines.size() <= pass.max_lines) {
                    header.headline_size = size;
                    lines = wrapped.lines.size();
                }
            }
        }
        // Broken words are tried only after every pass has failed with whole words.
        if (header.headline_size) break;
    }
    if (header.headline_size == 0)
        throw LayoutError("Sales Graphic Headline cannot fit legibly. Use a shorter headline.");
    header.headline_box = box_from_edges(
        40, 16, right, 16 + std::max(84.0, block_height(lines, header.headline_size)));
    if (!trimmed(list.seller_name).empty()) {
        header.seller_box = box_from_edges(44, header.headline_box.bottom() + 6, right,
                                           header.headline_box.bottom() + 6 + 44);
        // With one headline line at 76, the headline runs from 16 to 100, the seller name from 106
        // to 150, and the header is 158 tall. Without a seller name it would be 114.
        header.height = header.seller_box->bottom() + 8;
    } else {
        header.height = header.headline_box.bottom() + 14;
    }
    return header;
}

FeedGeometry measure_layout(Painter& painter, const SalesListHeader& list,
                            const SalesItemCards& page_items, const SalesItemCards& all_items) {
    const size_t count = page_items.size();
    // Indexing rows_by_count below relies on this range check.
    if (count < 1 || count > kMaxFeedItemsPerPage)
        throw std::invalid_argument("A Feed page requires between one and six listings.");
    FeedGeometry geometry;
    geometry.header = measure_header(painter, list);
    geometry.sale = sale_information(list, all_items);
    // Measured at 1304, the inner width of the 40-to-1400 rules box after its 28-pixel side
    // insets.
    geometry.rules_lines = line_count(painter, geometry.sale.rules_line, 36, false, 1304);
    if (geometry.rules_lines > 3)
        throw LayoutError(
            "Sale shipping/rules exceed three readable lines. Shorten these settings before "
            "exporting Feed.");

    // Cards per row for each page count. 3 gives a wide card above a pair, and 5 gives two pairs
    // above a wide card.
    static const std::vector<std::vector<int>> rows_by_count = {{},     {1},       {2},      {1, 2},
                                                                {2, 2}, {2, 2, 1}, {2, 2, 2}};
    // Only tall cards use the photo target. 350 applies to the tall cards on pages of 3 and 4,
    // because the pairs on pages of 5 and 6 are dense.
    const int photo_target = count == 1 ? 820 : count == 2 ? 660 : 350;
    double y = geometry.header.height + 26;
    size_t item = 0;
    for (int in_row : rows_by_count[count]) {
        std::vector<FeedCard> row;
        double row_height = 0;
        for (int column = 0; column < in_row; ++column, ++item) {
            const CardTexts texts = card_texts(page_items[item], geometry.sale.uniform_shipping);
            FeedCard card;
            card.box.x = kPageMargin + column * kColumnStep;
            card.box.y = y;
            card.box.w = in_row == 1 ? kSingleCardWidth : kPairCardWidth;
            const double w = card.box.w;
            double height = 0;
            if (in_row == 2 && count >= 5) {
                card.style = CardStyle::dense;
                const double text_width = w - std::floor(w * 0.62) - 18;
                // Name height plus 40 above a text column of at least 330, with the whole card at
                // least 480. This mirrors the layout in plan_card's dense branch.
                height = std::max(
                    480.0,
                    block_height(line_count(painter, texts.name, 34, false, w - 48), 34) + 40 +
                        std::max(
                            330.0,
                            block_height(line_count(painter, texts.price, 72, true, text_width),
                                         72) +
                                block_height(
                                    line_count(painter, texts.details, 36, false, text_width), 36) +
                                52));
            } else if (in_row == 1 && (count == 3 || count == 5)) {
                card.style = CardStyle::wide;
                const double text_width = w - std::floor(w * 0.58) - 24;
                height = std::max(
                    count == 5 ? 430.0 : 520.0,
                    block_height(line_count(painter, texts.name, 36, false, text_width), 36) +
                        block_height(line_count(painter, texts.price, 72, true, text_width), 72) +
                        block_height(line_count(painter, texts.details, 36, false, text_width),
                                     36) +
                        80);
            } else {
                card.style = CardStyle::tall;
                card.photo_target = photo_target;
                // The photo target plus every text block and 74 pixels of gaps. plan_card's tall
                // branch gives this height back to the photo.
                height = photo_target +
                         block_height(line_count(painter, texts.name, 36, false, w - 48), 36) +
                         block_height(line_count(painter, texts.price, 72, true, w - 48), 72) +
                         block_height(line_count(painter, texts.details, 36, false, w - 48), 36) +
                         74;
            }
            if (height > kMaxCardHeight)
                throw LayoutError("\"" + texts.name +
                                  "\" contains too much text for a readable Feed card. Shorten "
                                  "the text or use a smaller list. No disclosures were omitted.");
            card.box.h = height;
            row_height = std::max(row_height, height);
            row.push_back(card);
        }
        // Every card in a row takes the row's tallest height, so paired cards line up. plan_card
        // then spreads the extra height into the photo or name.
        for (auto& card : row) {
            card.box.h = row_height;
            geometry.cards.push_back(card);
        }
        // Rows are 24 apart. The subtraction below removes the gap left after the last row.
        y += row_height + 24;
    }
    double below = y - 24;  // the last row's bottom
    if (geometry.rules_lines > 0) {
        geometry.rules_box = box_from_edges(
            40, below + 16, 1400, below + 16 + static_cast<double>(geometry.rules_lines) * 44 + 20);
        below = geometry.rules_box->bottom();
    }
    geometry.footer_box = box_from_edges(48, below + 14, 1392, below + 14 + 34);
    // The page's height in pixels before rounding up. render_feed_page takes its ceiling for the
    // canvas.
    geometry.height = geometry.footer_box.bottom() + 12;
    return geometry;
}

Box seller_branding_box(const std::optional<fs::path>& banner, double header_height) {
    // At most 128 tall, and 28 short of the header. A 158-high header gives 128, and a 114-high
    // header gives 86.
    const double height = std::min(128.0, header_height - 28);
    bool wide = true;
    // With no banner, or a banner whose size cannot be read, the wide 340-pixel slot from 1060 to
    // 1400 is used.
    if (banner)
        if (auto size = upright_picture_size(*banner))
            wide = static_cast<double>(size->first) / static_cast<double>(size->second) >= 1.7;
    if (wide) return box_from_edges(1060, 14, 1400, 14 + height);
    // A banner narrower than 1.7:1 gets a square slot of the header's mark height at the right
    // edge.
    return box_from_edges(1400 - height, 14, 1400, 14 + height);
}

std::optional<fs::path> banner_path(const SalesImageSources& sources, const SalesListHeader& list) {
    const std::string name = trimmed(list.banner_image);
    // A blank banner name means no banner, so the default mark is used instead.
    if (name.empty()) return std::nullopt;
    return base::file_directly_in(sources.banner_folder, name);
}

RenderedPage render_feed_page(const SalesListHeader& list, const SalesItemCards& page_items,
                              const SalesItemCards& all_items, int page_number, int page_count,
                              const SalesImageSources& sources, DrawLog* log) {
    // Measuring pass: everything that can refuse does so before a canvas exists.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* scratch_cr = cairo_create(scratch);
    FeedGeometry geometry;
    std::vector<CardTexts> texts;
    std::vector<CardPlan> plans;
    try {
        Painter measure(scratch_cr, nullptr);
        geometry = measure_layout(measure, list, page_items, all_items);
        for (size_t i = 0; i < page_items.size(); ++i) {
            texts.push_back(card_texts(page_items[i], geometry.sale.uniform_shipping));
            // The plans are indexed like geometry.cards and page_items, so the drawing loop can
            // use i for all of them.
            plans.push_back(plan_card(measure, geometry.cards[i], texts.back()));
        }
    } catch (...) {
        cairo_destroy(scratch_cr);
        cairo_surface_destroy(scratch);
        throw;
    }
    cairo_destroy(scratch_cr);
    cairo_surface_destroy(scratch);

    // Pictures, decoded side by side: the cards' photos, then the banner or the default mark.
    const std::optional<fs::path> banner = banner_path(sources, list);
    const Box branding = seller_branding_box(banner, geometry.header.height);
    // One slot per card, plus a last slot for the banner or mark. Slots left empty make draw_photo
    // draw the unavailable well, and leave the header without a mark.
    std::vector<Picture> pictures(page_items.size() + 1);
    run_side_by_side(pictures.size(), [&](size_t i) {
        if (i == page_items.size()) {
            if (banner)
                pictures[i] =
                    load_fitted_photo(*banner, static_cast<int>(branding.w),
                                      static_cast<int>(branding.h), true, sources.cache_folder);
            else if (!sources.default_mark.empty())
                pictures[i] = load_fitted_mark(sources.default_mark, static_cast<int>(branding.h));
            return;
        }
        const SalesItemCard& item = page_items[i];
        // A card's Feed picture wins over its general picture when its name is not blank.
        const std::string& name = trimmed(item.feed_image_filename).empty()
                                      ? item.image_filename
                                      : item.feed_image_filename;
        if (auto file = resolve_sales_photo(sources.photos_folder, name))
            pictures[i] =
                load_fitted_photo(*file, static_cast<int>(plans[i].photo.w),
                                  static_cast<int>(plans[i].photo.h), true, sources.cache_folder);
    });

    // The measured height is rounded up so the last fractional pixel of the footer fits.
    const int height = static_cast<int>(std::ceil(geometry.height));
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFeedPageWidth, height);
    // A failed surface is checked here, before anything is drawn on it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error("Not enough memory to draw the sales image.");
    }
    cairo_t* cr = cairo_create(surface);
    RenderedPage page;
    try {
        Painter painter(cr, log);
        fill_box(cr, Box{0, 0, kFeedPageWidth, static_cast<double>(height)}, kIvory);

        // Header band, its gold rule, headline, seller name and the mark.
        const FeedHeader& header = geometry.header;
        fill_box(cr, Box{0, 0, kFeedPageWidth, header.height}, kPlum);
        // A 4-pixel gold rule along the bottom of the header band.
        fill_box(cr, box_from_edges(40, header.height - 4, 1400, header.height), kGold);
        // Drawn at exactly the measured size, since the size and minimum are the same.
        text_block(painter, header.headline, header.headline_box, header.headline_size,
                   header.headline_size, true, kIvory, "Sales Graphic Headline");
        if (header.seller_box)
            text_block(painter, trimmed(list.seller_name), *header.seller_box, 36, 32, false,
                       kSellerName, "Seller name");
        if (const Picture& mark = pictures.back()) {
            if (banner) {
                cairo_save(cr);
                // The banner is clipped to a rounded slot, over a white fill for pictures that do
                // not cover it.
                rounded_rectangle_path(cr, branding, 12);
                cairo_clip(cr);
                fill_box(cr, branding, kWhite);
                paint_picture(cr, mark, branding);
                cairo_restore(cr);
            } else {
                // The default mark was fitted to the branding height and is painted at a fixed
                // spot in the header.
                cairo_set_source_surface(cr, mark.get(), 1260, 14);
                cairo_paint(cr);
            }
        }

        // Rules and footer.
        if (geometry.rules_box) {
            const Box& rules = *geometry.rules_box;
            fill_rounded(cr, rules, 16, kRulesBox);
            fill_rounded(cr, Box{rules.x, rules.y, 6, rules.h}, 3, kGold);
            text_block(
                painter, geometry.sale.rules_line,
                box_from_edges(rules.x + 28, rules.y + 10, rules.right() - 28, rules.bottom() - 10),
                36, 36, false, kMuted, "Sale rules");
        }
        std::string footer = "Generated by Quorlin Pro";
        if (page_count > 1)
            footer +=
                "  \xC2\xB7  " + std::to_string(page_number) + " / " + std::to_string(page_count);
        // One line as it stands: wrapping would fold the blanks around the middle dot.
        const Box& footer_box = geometry.footer_box;
        const double footer_width = painter.text_width(footer, 26, false);
        // The footer is checked against its 1344-pixel box as one line. If it is wider, the page
        // is refused instead of wrapped.
        if (footer_width > footer_box.w) throw LayoutError(too_long("Text"));
        painter.draw_line(footer, footer_box.x + (footer_box.w - footer_width) / 2, footer_box.y,
                          26, false, kMuted, footer_box, "Text");

        // Cards.
        for (size_t i = 0; i < page_items.size(); ++i) {
            const FeedCard& card = geometry.cards[i];
            const CardPlan& plan = plans[i];
            const CardTexts& card_text = texts[i];
            const Box& c = card.box;
            // The shadow is the card's shape drawn 5 pixels lower, showing as a strip under the
            // white card.
            fill_rounded(cr, Box{c.x, c.y + 5, c.w, c.h}, 24, kCardShadow);
            fill_rounded(cr, c, 24, kWhite);
            set_colour(cr, kCardOutline);
            cairo_set_line_width(cr, 2);
            // Inset by 1 pixel so the 2-pixel stroke stays inside the card's edge.
            rounded_rectangle_path(cr, Box{c.x + 1, c.y + 1, c.w - 2, c.h - 2}, 23);
            cairo_stroke(cr);

            // The badge sits on the photo as drawn, not on the white around it.
            const Box shown = draw_photo(painter, pictures[i], plan.photo);
            // If the drawn photo is under 60 pixels tall, the 46-pixel badge anchors to the photo
            // box instead.
            const Box badge_base = shown.h >= 60 ? shown : plan.photo;

            const std::string name_label = "Bag name: " + card_text.name;
            // The name is drawn at one fixed size, 34 on dense cards and 36 otherwise, the size
            // its box was planned for. So it is never shrunk here.
            const double name_bottom = text_block(
                painter, card_text.name, plan.name, card.style == CardStyle::dense ? 34 : 36,
                card.style == CardStyle::dense ? 34 : 36, false, kInk, name_label);
            fill_rounded(cr, Box{plan.name.x, name_bottom + 2, 48, 3}, 2, kGold);
            // Below the name comes the 3-pixel gold underline with 2 pixels above and 12 below, so
            // the price starts 17 under the name. Dense cards start the price at the top of their
            // column.
            double price_top = plan.name_first ? name_bottom + 2 + 3 + 12 : plan.column.y;
            Box price_box =
                box_from_edges(plan.column.x, price_top, plan.column.right(), plan.column.bottom());
            const double price_bottom =
                draw_price(painter, card_text.price, price_box, "Price: " + card_text.name);
            if (!trimmed(card_text.details).empty())
                text_block(painter, card_text.details,
                           box_from_edges(plan.column.x, price_bottom + 8, plan.column.right(),
                                          plan.column.bottom()),
                           36, 36, false, kMuted, "Condition/shipping/notes: " + card_text.name);

            // The quantity badge appears only when the quantity is above 1. It is placed at the
            // bottom left of the photo and is 32 pixels wider than its text.
            const long long quantity = card_quantity(page_items[i]);
            if (quantity > 1) {
                const std::string badge = "Qty " + std::to_string(quantity);
                const double width = painter.text_width(badge, 32, true) + 32;
                const Box box{badge_base.x + 4, badge_base.bottom() - 48, width, 46};
                fill_rounded(cr, box, 14, kPlum);
                painter.draw_line(badge, box.x + 16, box.y + 6, 32, true, kWhite, box, "Quantity");
            }
            if (card_is_sold(page_items[i])) {
                const Box mark = box_from_edges(c.x + 20, c.y + 20, c.x + 190, c.y + 82);
                fill_rounded(cr, mark, 16, kSoldMark);
                painter.draw_line("SOLD", c.x + 42, c.y + 29, 44, true, kWhite, mark, "Sold");
            }
        }
        page.width = kFeedPageWidth;
        page.height = height;
        // The PNG is encoded while the surface still exists. The surface is destroyed just after.
        page.png = encode_png(surface);
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return page;
}

}  // namespace quorlin
