/*
 * Measures and draws text for the sales images with pango on cairo, and provides colour and shape
 * helpers. On first use, the font files found by find_font_file are loaded into a private
 * fontconfig set once per process. Each thread then builds its own pango font map over that set,
 * and each Painter makes a context with hinting off and a single reused layout from it. layout_for
 * caches one font description per size and weight and puts the text on the shared layout, so a
 * returned layout holds only until the next call. draw_line records each drawn line's ink box in
 * an optional DrawLog.
 */
#include "sales_images/text_painter.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace quorlin {

namespace {

// Any character that is not a hex digit counts as 0, so a bad colour reads darker instead of
// failing.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// A file-name pattern with "*" wildcards only, as the font search uses.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*') {
        for (size_t skip = 0; skip <= name.size(); ++skip)
            if (wildcard_match(pattern.substr(1), name.substr(skip))) return true;
        return false;
    }
    return !name.empty() && pattern[0] == name[0] &&
           wildcard_match(pattern.substr(1), name.substr(1));
}

fs::path windows_font_folder() {
    const char* windir = std::getenv("WINDIR");
    // Falls back to a fixed drive path when WINDIR is unset or empty.
    return fs::path(windir && *windir ? windir : "C:/Windows") / "Fonts";
}

fs::path home_path() {
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/nonexistent");
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The first file under `folder` (walked in name order, links not followed) whose name matches
// `pattern`.
fs::path first_match_under(const fs::path& folder, std::string_view pattern) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return {};
    std::vector<fs::path> matches;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        if (wildcard_match(pattern, it->path().filename().string())) matches.push_back(it->path());
    }
    if (matches.empty()) return {};
    return *std::min_element(matches.begin(), matches.end());
}

// Reads the family name of face 0 of the file through fontconfig; gives an empty string when the
// file cannot be queried or has no family.
std::string family_of(const fs::path& file) {
    int count = 0;
    FcPattern* pattern =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
    if (!pattern) return {};
    FcChar8* family = nullptr;
    std::string out;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch && family)
        out = reinterpret_cast<const char*>(family);
    FcPatternDestroy(pattern);
    return out;
}

struct LoadedFonts {
    ExportFonts fonts;
    FcConfig* config = nullptr;  // lives as long as the process
};

// Built once, on the first call, through a function-local static. The private config is kept only
// if at least one file was added; the families then come from the files, with a missing regular or
// bold taking the other's family. Without a private set, both families are one fixed name resolved
// by pango's default configuration.
const LoadedFonts& loaded_fonts() {
    static const LoadedFonts loaded = [] {
        LoadedFonts result;
        const fs::path regular = find_font_file(false);
        const fs::path bold = find_font_file(true);
        if (!regular.empty() || !bold.empty()) {
            // A configuration of our own with only the chosen files: the machine's other fonts,
            // its substitution rules and its hinting settings never reach a sales image.
            FcConfig* config = FcConfigCreate();
            bool added = false;
            for (const fs::path& file : {regular, bold})
                if (!file.empty() &&
                    FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())))
                    added = true;
            if (added) {
                result.config = config;
                result.fonts.private_set = true;
                result.fonts.regular_family =
                    regular.empty() ? family_of(bold) : family_of(regular);
                result.fonts.bold_family =
                    bold.empty() ? result.fonts.regular_family : family_of(bold);
            } else {
                FcConfigDestroy(config);
            }
        }
        if (!result.fonts.private_set) {
            result.fonts.regular_family = "DejaVu Sans";
            result.fonts.bold_family = "DejaVu Sans";
        }
        return result;
    }();
    return loaded;
}

// Pango font maps are not shared between threads; each request thread keeps its own over the
// one private font set.
PangoFontMap* thread_font_map() {
    struct Holder {
        PangoFontMap* map = nullptr;
        // Releases the map when its thread ends.
        ~Holder() {
            if (map) g_object_unref(map);
        }
    };
    thread_local Holder holder;
    if (!holder.map) {
        const LoadedFonts& fonts = loaded_fonts();
        holder.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        // Without a private set, the map keeps fontconfig's default configuration.
        if (fonts.config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(holder.map), fonts.config);
    }
    return holder.map;
}

}  // namespace

// An optional '#' is dropped and each missing pair reads as 0: '#ff8000' gives (255,128,0) and
// '#ff' gives (255,0,0). A three-digit form is not expanded, so '#fff' also gives (255,0,0).
Rgb hex_colour(std::string_view hex) {
    if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
    auto byte = [&](size_t at) {
        return at + 1 < hex.size() ? hex_digit(hex[at]) * 16 + hex_digit(hex[at + 1]) : 0;
    };
    return rgb255(byte(0), byte(2), byte(4));
}

// Divides each 0-255 channel by 255 into cairo's 0..1 range, without clamping.
Rgb rgb255(int r, int g, int b, int alpha) {
    return Rgb{r / 255.0, g / 255.0, b / 255.0, alpha / 255.0};
}

// Converts edges to origin and size: left 10 and right 30 give x 10 and w 20.
Box box_from_edges(double left, double top, double right, double bottom) {
    return Box{left, top, right - left, bottom - top};
}

// The search tries three fixed file names in the Windows font folder, then one fixed system path,
// then wildcard patterns through a list of folders. Among the folders, the first with any match
// wins, and within it the first matching pattern. An empty result leaves loaded_fonts on its
// fallback family.
fs::path find_font_file(bool bold) {
    const fs::path windows = windows_font_folder();
    const std::vector<std::string> fixed =
        bold ? std::vector<std::string>{"Montserrat-Bold.ttf", "Montserrat-SemiBold.ttf",
                                        "segoeuib.ttf"}
             : std::vector<std::string>{"Montserrat-Regular.ttf", "Montserrat-Medium.ttf",
                                        "segoeui.ttf"};
    for (const auto& name : fixed)
        if (is_file(windows / name)) return windows / name;
    const fs::path dejavu = bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                                 : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (is_file(dejavu)) return dejavu;
    const std::vector<std::string> patterns =
        bold ? std::vector<std::string>{"Montserrat*Bold*.ttf", "Montserrat*SemiBold*.ttf"}
             : std::vector<std::string>{"Montserrat*Regular*.ttf", "Montserrat*Medium*.ttf"};
    const fs::path home = home_path();
    const std::vector<fs::path> folders{windows,
                                        "/System/Library/Fonts",
                                        "/Library/Fonts",
                                        home / "Library/Fonts",
                                        "/usr/share/fonts",
                                        "/usr/local/share/fonts",
                                        home / ".fonts"};
    for (const auto& folder : folders)
        for (const auto& pattern : patterns)
            if (auto found = first_match_under(folder, pattern); !found.empty()) return found;
    return {};
}

const ExportFonts& export_fonts() {
    return loaded_fonts().fonts;
}

// The context comes from the calling thread's font map. pango_cairo_update_context copies the
// target's transform into the context before the font options override hinting, and turning off
// glyph-position rounding keeps fractional advances.
Painter::Painter(cairo_t* cr, DrawLog* log) : cr_(cr), log_(log) {
    context_ = pango_font_map_create_context(thread_font_map());
    // Outlines placed exactly, neither hinted nor snapped: a line measures the same on the
    // scratch surface as on the page, and on every machine.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_update_context(cr_, context_);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
    layout_ = pango_layout_new(context_);
}

// Frees every cached font description, then the layout before the context it was made from.
Painter::~Painter() {
    for (auto& [key, font] : fonts_)
        pango_font_description_free(static_cast<PangoFontDescription*>(font));
    g_object_unref(layout_);
    g_object_unref(context_);
}

// Descriptions are keyed by size and boldness and kept for the Painter's life. Sizes are absolute,
// so 14 means 14 device units before any cairo transform.
PangoLayout* Painter::layout_for(std::string_view text, int size, bool bold) {
    auto key = std::make_pair(size, bold);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
        const ExportFonts& fonts = export_fonts();
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(
            font, (bold ? fonts.bold_family : fonts.regular_family).c_str());
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        it = fonts_.emplace(key, font).first;
    }
    pango_layout_set_font_description(layout_, static_cast<PangoFontDescription*>(it->second));
    // Text from a collection file may hold anything; pango takes only well-formed UTF-8.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    } else {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        pango_layout_set_text(layout_, valid, -1);
        g_free(valid);
    }
    return layout_;
}

// Returns the logical width (the advance), not the inked extent; empty text is 0 without touching
// the layout.
double Painter::text_width(std::string_view text, int size, bool bold) {
    if (text.empty()) return 0;
    PangoRectangle logical;
    pango_layout_get_extents(layout_for(text, size, bold), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// Measured on 'Hg' so the line covers an ascender and a descender, rounded up to whole units, and
// cached per size and weight.
double Painter::line_height(int size, bool bold) {
    auto key = std::make_pair(size, bold);
    if (auto it = heights_.find(key); it != heights_.end()) return it->second;
    PangoRectangle logical;
    pango_layout_get_extents(layout_for("Hg", size, bold), nullptr, &logical);
    const double height = std::ceil(static_cast<double>(logical.height) / PANGO_SCALE);
    heights_[key] = height;
    return height;
}

// The layout's top-left corner, not its baseline, is placed at (x, y), and cairo_save/restore keep
// the colour from leaking into the caller's drawing. The logged box is the ink extents offset by
// the origin, so later checks compare what was inked with `allowed`.
void Painter::draw_line(std::string_view text, double x, double y, int size, bool bold,
                        const Rgb& colour, const Box& allowed, std::string_view label) {
    if (text.empty()) return;
    PangoLayout* layout = layout_for(text, size, bold);
    cairo_save(cr_);
    set_colour(cr_, colour);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    if (log_) {
        PangoRectangle ink;
        pango_layout_get_extents(layout, &ink, nullptr);
        log_->texts.push_back(DrawnText{std::string(label), std::string(text), size, bold, allowed,
                                        Box{x + static_cast<double>(ink.x) / PANGO_SCALE,
                                            y + static_cast<double>(ink.y) / PANGO_SCALE,
                                            static_cast<double>(ink.width) / PANGO_SCALE,
                                            static_cast<double>(ink.height) / PANGO_SCALE}});
    }
}

// Binary search on the number of whole characters kept. Trailing blanks are trimmed before the
// mark is appended, so if 'Leather ' fits with the mark the blank is dropped first. If not even
// one character fits with the mark, the result is empty.
std::string Painter::fit_with_ellipsis(std::string_view text, double width, int size, bool bold) {
    if (text_width(text, size, bold) <= width) return std::string(text);
    const std::vector<std::string> characters = utf8_characters(text);
    // The longest start that still fits with the mark.
    size_t low = 0, high = characters.size();
    auto candidate = [&](size_t keep) {
        std::string out;
        for (size_t i = 0; i < keep; ++i) out += characters[i];
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\xE2\x80\xA6";
    };
    while (low < high) {
        // Rounding the middle up keeps the loop from stalling when high is low + 1.
        size_t middle = (low + high + 1) / 2;
        if (text_width(candidate(middle), size, bold) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return low == 0 ? std::string() : candidate(low);
}

void set_colour(cairo_t* cr, const Rgb& colour) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
}

// The radius is clamped to between 0 and half the smaller side, so a large radius draws a pill or
// circle and a negative one a plain rectangle. The corner arcs run clockwise from the top right in
// cairo's y-down space, and new_sub_path keeps the path from joining any earlier current point.
void rounded_rectangle_path(cairo_t* cr, const Box& box, double radius) {
    radius = std::max(0.0, std::min({radius, box.w / 2, box.h / 2}));
    const double pi = 3.14159265358979323846;
    cairo_new_sub_path(cr);
    cairo_arc(cr, box.right() - radius, box.y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, box.right() - radius, box.bottom() - radius, radius, 0, pi / 2);
    cairo_arc(cr, box.x + radius, box.bottom() - radius, radius, pi / 2, pi);
    cairo_arc(cr, box.x + radius, box.y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void fill_rounded(cairo_t* cr, const Box& box, double radius, const Rgb& colour) {
    set_colour(cr, colour);
    rounded_rectangle_path(cr, box, radius);
    cairo_fill(cr);
}

void fill_box(cairo_t* cr, const Box& box, const Rgb& colour) {
    set_colour(cr, colour);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_fill(cr);
}

// Splits by the lead byte alone, without checking continuation bytes: 0xF0 and above takes 4
// bytes, 0xE0 takes 3, 0xC0 takes 2, and anything else takes 1. A sequence cut off at the end
// keeps whatever bytes are left.
std::vector<std::string> utf8_characters(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            length = 4;
        else if (c >= 0xE0)
            length = 3;
        else if (c >= 0xC0)
            length = 2;
        length = std::min(length, text.size() - i);
        out.emplace_back(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace quorlin
