/*
 * Covers the Feed sales graphic. render_feed_page draws one page of up to six item cards into a
 * PNG 1440 pixels wide, and measure_layout computes the same geometry without drawing.
 * export_feed_images splits a list into pages and writes the page files, plus a zip when there is
 * more than one page. The FeedPages fixture gives each test a fresh home with photo, banner and
 * cache folders and one red JPEG. A DrawLog passed to the renderer records every text with its
 * label, size and box, so tests can check fonts and placement. Photo lookup, the reduced-photo
 * cache and its trimming, banner sizing, and the refusals of layouts that cannot be legible are
 * checked through the same entry points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "sales_images/feed_layout.h"
#include "sales_images/sales_export.h"
#include "sales_images/sales_photos.h"
#include "tests/sales_images/sales_image_fixtures.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_home.h"

using namespace quorlin;
using namespace quorlin::testing;

namespace {

class FeedPages : public ::testing::Test {
  protected:
    // Every path sits under the test's home except default_mark, which comes from the source
    // tree's static folder. red.jpg is the photo that tests name when they pass it to
    // sample_items.
    void SetUp() override {
        sources_.photos_folder = home_.path() / "photos";
        sources_.banner_folder = home_.path() / "banners";
        sources_.default_mark = fs::path(QUORLIN_SOURCE_DIR) / "static" / "Quorlin_Icon.png";
        sources_.cache_folder = home_.path() / "cache";
        write_bytes(sources_.photos_folder / "red.jpg", picture_bytes("JPEG", 800, 600, "red"));
        // The apostrophe in the seller name and the ampersand in the notes reach the renderer as
        // text in every test.
        list_.seller_name = "Mara's Bag Closet";
        list_.notes = "PayPal G&S only";
    }

    // The page's geometry as the renderer measures it.
    FeedGeometry geometry(const SalesItemCards& page, const SalesItemCards& all) {
        // A 1x1 scratch surface is enough, because measuring needs a cairo context but no pixels.
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(scratch);
        FeedGeometry result;
        {
            Painter painter(cr, nullptr);
            result = measure_layout(painter, list_, page, all);
        }
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
        return result;
    }

    // Returns the LayoutError message from rendering these items as a one-page list, or an empty
    // string when the page renders.
    std::string refusal(const SalesItemCards& items) {
        try {
            render_feed_page(list_, items, items, 1, 1, sources_);
        } catch (const LayoutError& error) {
            return error.what();
        }
        return "";
    }

    TestHome home_;
    SalesImageSources sources_;
    SalesListHeader list_;
};

// Returns the texts drawn under one label as a set, so repeats collapse and order does not matter.
std::set<std::string> texts_labelled(const DrawLog& log, const std::string& label) {
    std::set<std::string> out;
    for (const auto& t : log.texts)
        if (t.label == label) out.insert(t.text);
    return out;
}

}  // namespace

TEST_F(FeedPages, EveryPageSizeDrawsItsTextInsideItsBoxes) {
    // Runs every page size from one to six items, the full range a single page accepts.
    for (size_t count = 1; count <= 6; ++count) {
        SCOPED_TRACE(std::to_string(count) + " items");
        SalesItemCards items = sample_items(count, "red.jpg");
        items[0].item_notes = "Small scuff on the back strap, shown in the last photo";
        items[0].shipping_price = "12";  // not uniform: every card shows its own shipping
        // The last card gets a quantity, a Sold status and a four-digit price, so the Qty text,
        // the SOLD mark and the thousands separator all appear.
        items[count - 1].quantity = "3";
        items[count - 1].item_status = "Sold";
        items[count - 1].sale_price = "1250";
        DrawLog log;
        const RenderedPage page = render_feed_page(list_, items, items, 1, 1, sources_, &log);
        const FeedGeometry measured = geometry(items, items);
        DecodedPage png = decode_png(page.png);
        EXPECT_EQ(png.width, 1440u);
        // Page height is the measured layout height rounded up to whole pixels, so drawing and
        // measuring must agree.
        EXPECT_EQ(png.height, static_cast<size_t>(std::ceil(measured.height)));
        EXPECT_EQ(page.height, static_cast<int>(png.height));

        expect_texts_in_boxes_without_overlap(log);
        for (const auto& t : log.texts) {
            const std::string& label = t.label;
            // Allowed sizes per label: headline 44 to 76, prices 64 to 72 or down to 40 when the
            // text starts with $, bag names 34 or 36, condition lines and sale rules 36, seller
            // name 32 to 36. Any other label may use any size.
            const bool allowed_size =
                label == "Sales Graphic Headline" ? t.size >= 44 && t.size <= 76
                : label.rfind("Price: ", 0) == 0
                    ? t.size <= 72 && (t.size >= 64 || (t.size >= 40 && t.text[0] == '$'))
                : label.rfind("Bag name: ", 0) == 0 ? t.size == 34 || t.size == 36
                : label.rfind("Condition/", 0) == 0 ? t.size == 36
                : label == "Seller name"            ? t.size >= 32 && t.size <= 36
                : label == "Sale rules"             ? t.size == 36
                                                    : true;
            EXPECT_TRUE(allowed_size) << label << " at " << t.size;
        }
        // Every card shows its shipping, since it differs between items.
        size_t shipping_lines = 0;
        for (const auto& t : log.texts)
            if (t.text.find("shipping") != std::string::npos && t.label != "Sale rules")
                ++shipping_lines;
        // For example, four items give four card shipping lines, one per card, because the first
        // item's 12 differs from the rest.
        EXPECT_EQ(shipping_lines, count > 1 ? count : 0);  // one item: the rules line has it
        // The set must hold exactly Qty 3, so no other card draws Quantity text.
        EXPECT_EQ(texts_labelled(log, "Quantity"), std::set<std::string>{"Qty 3"});
        // A sale price of 1250 is drawn as $1,250.
        EXPECT_TRUE(texts_labelled(log, "Price: " + items[count - 1].bag_name).count("$1,250"));

        // Solid areas: header band, gold rule, page background, the card's photo, the SOLD mark.
        EXPECT_COLOUR_NEAR(png.at(4, 4), rgb_of("#2b1745"));
        EXPECT_COLOUR_NEAR(png.at(700, measured.header.height - 2), rgb_of("#c6a668"));
        EXPECT_COLOUR_NEAR(png.at(4, png.height - 4), rgb_of("#f8f5ef"));
        const Box& first = measured.cards[0].box;
        const Box& last = measured.cards[count - 1].box;
        // A point 0.3 of the way into the first card lands on its photo, the red fixture.
        EXPECT_COLOUR_NEAR(png.at(first.x + first.w * 0.3, first.y + first.h * 0.3),
                           rgb_of("#ff0000"));
        // A point 28 right and 50 down from the last card's corner lands on the SOLD mark.
        EXPECT_COLOUR_NEAR(png.at(last.x + 28, last.y + 50), rgb_of("#943c4a"));
    }
}

TEST_F(FeedPages, RowsFollowTheItemCount) {
    const SalesItemCards one = sample_items(1);
    // A single item gets a tall card 1360 wide, which is 1440 less a 40-pixel margin on each side,
    // with an 820-pixel photo target.
    FeedGeometry g = geometry(one, one);
    ASSERT_EQ(g.cards.size(), 1u);
    EXPECT_EQ(g.cards[0].style, CardStyle::tall);
    EXPECT_EQ(g.cards[0].photo_target, 820);
    EXPECT_EQ(g.cards[0].box.w, 1360);

    const SalesItemCards five = sample_items(5);
    g = geometry(five, five);
    ASSERT_EQ(g.cards.size(), 5u);
    // Four items pair into dense cards 668 wide at x 40 and 732: 40 + 668 + a 24 gap is 732, and
    // 732 + 668 + 40 is 1440.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g.cards[i].style, CardStyle::dense);
        EXPECT_EQ(g.cards[i].box.w, 668);
        EXPECT_EQ(g.cards[i].box.x, i % 2 == 0 ? 40 : 732);
    }
    // The odd fifth item takes a wide card of its own, at least 430 tall.
    EXPECT_EQ(g.cards[4].style, CardStyle::wide);
    EXPECT_GE(g.cards[4].box.h, 430);
    // Cards start 26 below the header, each row sits 24 below the previous one, and the page ends
    // 12 below the footer.
    EXPECT_EQ(g.cards[0].box.y, g.header.height + 26);
    EXPECT_EQ(g.cards[2].box.y, g.cards[0].box.bottom() + 24);
    EXPECT_EQ(g.cards[0].box.h, g.cards[1].box.h);  // a pair shares its row's height
    EXPECT_EQ(g.height, g.footer_box.bottom() + 12);

    // Uniform shipping goes into the rules line once.
    EXPECT_TRUE(g.sale.uniform_shipping);
    EXPECT_NE(g.sale.rules_line.find("+$8 shipping"), std::string::npos);

    // An empty page and a seven-item page are both rejected, so one page holds one to six items.
    EXPECT_THROW(geometry({}, {}), std::invalid_argument);
    const SalesItemCards seven = sample_items(7);
    EXPECT_THROW(geometry(seven, seven), std::invalid_argument);
}

TEST_F(FeedPages, RefusesWhatCannotBeShownLegibly) {
    const SalesItemCards two = sample_items(2);
    const std::string too_long =
        " is too long for this Feed layout. Shorten the text or split this sale into smaller "
        "lists. No text was silently removed.";

    // Three words of 25, 25 and 8 characters make 60 in all. Each field is reset after its case,
    // so every refusal comes from one field alone.
    list_.sale_headline =
        std::string(25, 'W') + " " + std::string(25, 'W') + " " + std::string(8, 'W');
    ASSERT_EQ(list_.sale_headline.size(), 60u);
    EXPECT_EQ(refusal(two), "Sales Graphic Headline cannot fit legibly. Use a shorter headline.");
    list_.sale_headline = "";

    list_.seller_name = "Mara's Wonderfully Enormous Bag Closet Of Many Rare And Lovely Things";
    EXPECT_EQ(refusal(two), "Seller name" + too_long);
    list_.seller_name = "Mara";

    list_.notes = "";
    // Five copies of a long sentence push the shipping and rules text past three lines.
    for (int i = 0; i < 5; ++i)
        list_.notes += "Payment within a day or it goes to the next buyer. ";
    EXPECT_EQ(refusal(two),
              "Sale shipping/rules exceed three readable lines. Shorten these settings before "
              "exporting Feed.");
    list_.notes = "";

    SalesItemCards wordy = two;
    // Thirty repeats of a short note overfill the first card, and the message quotes that item's
    // bag name.
    for (int i = 0; i < 30; ++i) wordy[0].item_notes += "Tiny mark near the zipper. ";
    EXPECT_EQ(refusal(wordy), "\"" + wordy[0].bag_name +
                                  "\" contains too much text for a readable Feed card. Shorten "
                                  "the text or use a smaller list. No disclosures were omitted.");

    SalesItemCards wide_shipping = two;
    // A shipping text far wider than a card must be refused rather than cut.
    wide_shipping[0].shipping_price = "+$12345678901234567890123456789 per bag";
    EXPECT_EQ(refusal(wide_shipping),
              "Shipping amount is too wide to display intact. Use a smaller list or shorter "
              "shipping text.");
}

TEST_F(FeedPages, BrokenMissingAndEnormousPhotosShowUnavailable) {
    const std::string jpeg = picture_bytes("JPEG", 400, 300, "blue");
    // Half a JPEG, a PNG that declares 30000 by 30000 pixels, a text file, a missing name, a name
    // that climbs out of the photos folder, and an empty name: one per card, six in all.
    write_bytes(sources_.photos_folder / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    write_bytes(sources_.photos_folder / "huge.png", png_claiming(30000, 30000));
    write_bytes(sources_.photos_folder / "text.jpg", "not a picture");
    write_bytes(home_.path() / "outside.jpg", picture_bytes("JPEG", 40, 30, "green"));
    SalesItemCards items = sample_items(6);
    const char* names[] = {"truncated.jpg",    "huge.png",       "text.jpg",
                           "nothing-here.jpg", "../outside.jpg", ""};
    for (size_t i = 0; i < 6; ++i) items[i].image_filename = names[i];
    // Text from someone else's collection file: broken UTF-8 and a character no font here has.
    items[0].bag_name = "Odd \xFF\xFE bytes \xF0\x9F\x92\x9C";
    // A missing banner must not stop the render either.
    list_.banner_image = "not-there.png";
    DrawLog log;
    const RenderedPage page = render_feed_page(list_, items, items, 1, 1, sources_, &log);
    EXPECT_EQ(decode_png(page.png).width, 1440u);
    size_t unavailable = 0;
    for (const auto& t : log.texts)
        if (t.text == "Photo unavailable") ++unavailable;
    // Each of the six broken photos is replaced by the unavailable text, and the odd bytes in the
    // name still fit within their boxes.
    EXPECT_EQ(unavailable, 6u);
    expect_texts_in_boxes_without_overlap(log);
}

TEST_F(FeedPages, PhotosAreFoundByTheirStoredPath) {
    // A personal photo in its collection's folder, another bag's photo with the same file name
    // at the top, and a name an older edition stored as a Windows path.
    write_bytes(sources_.photos_folder / "personal/c1/LF-1/bag.jpg",
                picture_bytes("JPEG", 600, 600, "lime"));
    write_bytes(sources_.photos_folder / "bag.jpg", picture_bytes("JPEG", 600, 600, "blue"));
    SalesItemCards items = sample_items(2);
    // feed_image_filename takes precedence over image_filename, so card 0 shows the lime photo
    // from its subfolder rather than the blue one at the top.
    items[0].feed_image_filename = "personal/c1/LF-1/bag.jpg";
    items[0].image_filename = "bag.jpg";
    // Only the file name of the Windows path is used, so card 1 finds the blue bag.jpg at the top
    // of the folder.
    items[1].image_filename = "C:\\Users\\mara\\QuorlinPro\\photos\\bag.jpg";
    const RenderedPage page = render_feed_page(list_, items, items, 1, 1, sources_);
    const FeedGeometry g = geometry(items, items);
    DecodedPage png = decode_png(page.png);
    EXPECT_COLOUR_NEAR(png.at(g.cards[0].box.x + g.cards[0].box.w / 2, g.cards[0].box.y + 300),
                       rgb_of("#00ff00"));
    EXPECT_COLOUR_NEAR(png.at(g.cards[1].box.x + g.cards[1].box.w / 2, g.cards[1].box.y + 300),
                       rgb_of("#0000ff"));

    // Names that climb above the folder resolve to nothing, while an absolute path outside it
    // keeps only its file name.
    EXPECT_FALSE(resolve_sales_photo(sources_.photos_folder, "../secret.jpg"));
    EXPECT_FALSE(resolve_sales_photo(sources_.photos_folder, "/etc/.."));
    EXPECT_EQ(resolve_sales_photo(sources_.photos_folder, "/home/old/photos/a.jpg"),
              sources_.photos_folder / "a.jpg");
}

TEST_F(FeedPages, ReducedPhotosAreCachedByFileAndModificationTime) {
    const SalesItemCards items = sample_items(1, "red.jpg");
    const RenderedPage first = render_feed_page(list_, items, items, 1, 1, sources_);
    // Counting the cache entries shows that the first render wrote at least one reduced copy.
    size_t cached = 0;
    for (const auto& entry : fs::directory_iterator(sources_.cache_folder)) {
        (void)entry;
        ++cached;
    }
    EXPECT_GE(cached, 1u);
    const RenderedPage again = render_feed_page(list_, items, items, 1, 1, sources_);
    // The second render must give identical PNG bytes, so reusing the cached copy changes nothing
    // visible.
    EXPECT_EQ(first.png, again.png);

    // A replaced photo is decoded afresh, never taken from the cache.
    write_bytes(sources_.photos_folder / "red.jpg", picture_bytes("JPEG", 800, 600, "blue"));
    // The time is pushed five seconds ahead so that it differs from the cached one even on a file
    // system with coarse timestamps.
    fs::last_write_time(
        sources_.photos_folder / "red.jpg",
        fs::last_write_time(sources_.photos_folder / "red.jpg") + std::chrono::seconds(5));
    const RenderedPage changed = render_feed_page(list_, items, items, 1, 1, sources_);
    const FeedGeometry g = geometry(items, items);
    DecodedPage png = decode_png(changed.png);
    EXPECT_COLOUR_NEAR(png.at(720, g.cards[0].box.y + 400), rgb_of("#0000ff"));
}

TEST(PhotoCache, TrimmingRemovesTheCopiesUsedLongestAgo) {
    TestHome home;
    const fs::path cache = home.path() / "cache";
    const auto now = fs::file_time_type::clock::now();
    // copy0 is five hours old and copy4 one hour old; the link points at a 5,000-byte file outside
    // the cache.
    for (int i = 0; i < 5; ++i) {
        const fs::path file = cache / ("copy" + std::to_string(i) + ".png");
        write_bytes(file, std::string(1000, 'x'));
        fs::last_write_time(file, now - std::chrono::hours(5 - i));
    }
    const fs::path elsewhere = home.path() / "photo.jpg";
    write_bytes(elsewhere, std::string(5000, 'x'));
    fs::create_symlink(elsewhere, cache / "link.png");

    // A 10,000-byte budget removes nothing, so all six entries remain, the link included.
    trim_photo_cache(cache, 10'000);
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 6);
    // Under 2,500, the five 1,000-byte copies are too many. Removing copy0 to copy2, the oldest,
    // leaves 2,000, so only copy3 and copy4 survive.
    trim_photo_cache(cache, 2'500);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fs::exists(cache / ("copy" + std::to_string(i) + ".png")), i >= 3) << i;
    EXPECT_TRUE(fs::exists(elsewhere)) << "a link is never followed";
}

TEST_F(FeedPages, SevenItemsExportAsTwoPagesAndTheirZip) {
    const SalesItemCards items = sample_items(7, "red.jpg");
    // Seven items split into two pages. Each page is drawn with the full list and its number out
    // of two, which the footer text shows.
    const auto pages = paginate(items);
    for (int p = 1; p <= 2; ++p) {
        DrawLog log;
        render_feed_page(list_, pages[static_cast<size_t>(p - 1)], items, p, 2, sources_, &log);
        EXPECT_EQ(texts_labelled(log, "Text"),
                  std::set<std::string>{"Generated by Quorlin Pro  \xC2\xB7  " + std::to_string(p) +
                                        " / 2"});
    }

    list_.list_name = "Holiday Sale";
    const fs::path exports = home_.path() / "exports";
    // The export folder must hold exactly three files: the zip, named from the list name with the
    // space turned into an underscore, and the two page PNGs.
    const SalesExport done = export_feed_images(list_, items, sources_, exports);
    ASSERT_EQ(done.pages.size(), 2u);
    EXPECT_EQ(done.path.extension(), ".zip");
    EXPECT_EQ(done.path.filename().string().rfind("Holiday_Sale_", 0), 0u);
    EXPECT_NE(done.path.filename().string().find("_facebook_feed_pages"), std::string::npos);
    EXPECT_NE(done.pages[1].filename().string().find("_feed_page_2.png"), std::string::npos);
    std::set<fs::path> in_folder;
    for (const auto& entry : fs::directory_iterator(exports)) in_folder.insert(entry.path());
    EXPECT_EQ(in_folder, (std::set<fs::path>{done.path, done.pages[0], done.pages[1]}));

    // One item: the page alone.
    const SalesExport single = export_feed_images(list_, sample_items(1), sources_, exports);
    EXPECT_EQ(single.path, single.pages.at(0));
    EXPECT_EQ(single.path.extension(), ".png");
}

TEST_F(FeedPages, RefusedExportLeavesNothingBehind) {
    // Eight items make two pages, and the overfull eighth item falls on the second, yet nothing
    // from the first page may remain after the refusal.
    SalesItemCards items = sample_items(8, "red.jpg");
    for (int i = 0; i < 30; ++i) items[7].item_notes += "Tiny mark near the zipper. ";
    const fs::path exports = home_.path() / "exports";
    EXPECT_THROW(export_feed_images(list_, items, sources_, exports), LayoutError);
    EXPECT_TRUE(fs::is_empty(exports));
    EXPECT_THROW(export_feed_images(list_, {}, sources_, exports), std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(exports));
}

TEST_F(FeedPages, BannerTakesTheBrandingBoxByItsProportions) {
    write_bytes(sources_.banner_folder / "wide.png", picture_bytes("PNG", 900, 300, "yellow"));
    write_bytes(sources_.banner_folder / "square.png", picture_bytes("PNG", 300, 300, "yellow"));
    // The banner's box ends at x 1400, the right margin. With a height limit of 200, the wide
    // banner comes out 128 tall from x 1060; with a limit of 120, the square one becomes a
    // 92-pixel square.
    const Box wide = seller_branding_box(sources_.banner_folder / "wide.png", 200);
    EXPECT_EQ(wide.x, 1060);
    EXPECT_EQ(wide.right(), 1400);
    EXPECT_EQ(wide.h, 128);
    const Box square = seller_branding_box(sources_.banner_folder / "square.png", 120);
    EXPECT_EQ(square.h, 92);
    EXPECT_EQ(square.x, 1400 - 92);
    // A missing banner file still gets a box that starts at x 1060.
    EXPECT_EQ(seller_branding_box(sources_.banner_folder / "gone.png", 200).x, 1060);

    list_.banner_image = "wide.png";
    const SalesItemCards items = sample_items(1);
    DecodedPage png = decode_png(render_feed_page(list_, items, items, 1, 1, sources_).png);
    // A pixel inside that box on the rendered page shows the banner's yellow.
    EXPECT_COLOUR_NEAR(png.at(1230, 60), rgb_of("#ffff00"));
    list_.banner_image = "../../outside.png";
    // banner_path refuses a banner name that climbs out of the banner folder.
    EXPECT_FALSE(banner_path(sources_, list_));
}

TEST(SalesPhotos, EachLoaderWorksAsAProcessFirstPicture) {
    // Runs again in every fresh process: nothing before the checks may use the image library.
    const HandmadePngFile file;
    const std::pair<const char*, std::function<bool()>> loaders[] = {
        {"load_fitted_photo",
         [&] { return picture_width(load_fitted_photo(file.path(), 40, 30, true)) == 40; }},
        {"load_fitted_mark", [&] { return load_fitted_mark(file.path(), 20) != nullptr; }},
        {"upright_picture_size",
         [&] { return upright_picture_size(file.path()) == std::make_pair(size_t{4}, size_t{3}); }},
    };
    // Each loader must succeed as the first picture call in a fresh process: a fitted photo 40
    // wide, a non-null mark, and an upright size of 4 by 3.
    for (const auto& [name, call] : loaders) EXPECT_TRUE_IN_FRESH_PROCESS(call(), name);
}
