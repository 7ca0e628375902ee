#pragma once
// Text and shapes on a sales image: fonts chosen in a fixed order and loaded into a private
// fontconfig set (so no font the machine happens to have changes a page), text measured and
// drawn with pango on cairo, and a log of every text drawn so tests can check where it went.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;

namespace quorlin {

namespace fs = std::filesystem;

struct Rgb {
    double r = 0, g = 0, b = 0, a = 1;
};
// "#2b1745" or (43, 23, 69), with an optional alpha of 0 to 255.
Rgb hex_colour(std::string_view hex);
Rgb rgb255(int r, int g, int b, int alpha = 255);

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    double right() const { return x + w; }
    double bottom() const { return y + h; }
};
Box box_from_edges(double left, double top, double right, double bottom);

// One line of text as it was drawn: what, where it was allowed to go, and where its ink fell.
struct DrawnText {
    std::string label;
    std::string text;
    int size = 0;
    bool bold = false;
    Box allowed;
    Box ink;
};
struct DrawLog {
    std::vector<DrawnText> texts;
};

// The font files a sales image uses, in the order the search walks: the Windows font folder's
// Montserrat and Segoe UI files, the DejaVu Sans files of Linux distributions, then any
// Montserrat file found in the system's font folders. Empty when none exists.
fs::path find_font_file(bool bold);

// The families loaded from the chosen files; the same on every render in this process.
struct ExportFonts {
    std::string regular_family;
    std::string bold_family;
    bool private_set = false;  // false: no font file found, fontconfig's defaults are used
};
const ExportFonts& export_fonts();

// Draws on a cairo surface (or only measures, on a 1 x 1 one). Not shared between threads.
class Painter {
  public:
    Painter(cairo_t* cr, DrawLog* log);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    cairo_t* cr() const { return cr_; }

    // The width a line takes at `size` pixels.
    double text_width(std::string_view text, int size, bool bold);
    // The height pango gives a line at `size` pixels (ascent plus descent).
    double line_height(int size, bool bold);
    // Draws one line with its top-left at (x, y) and logs it against `allowed`.
    void draw_line(std::string_view text, double x, double y, int size, bool bold,
                   const Rgb& colour, const Box& allowed, std::string_view label);

    // `text` cut to `width` at `size`, its last kept character replaced by "…" when it had to
    // be cut.
    std::string fit_with_ellipsis(std::string_view text, double width, int size, bool bold);

  private:
    PangoLayout* layout_for(std::string_view text, int size, bool bold);

    cairo_t* cr_;
    DrawLog* log_;
    PangoContext* context_ = nullptr;
    PangoLayout* layout_ = nullptr;
    std::map<std::pair<int, bool>, void*> fonts_;  // PangoFontDescription*, per size and weight
    std::map<std::pair<int, bool>, double> heights_;
};

// Shapes.
void set_colour(cairo_t* cr, const Rgb& colour);
void rounded_rectangle_path(cairo_t* cr, const Box& box, double radius);
void fill_rounded(cairo_t* cr, const Box& box, double radius, const Rgb& colour);
void fill_box(cairo_t* cr, const Box& box, const Rgb& colour);

// UTF-8 helpers for breaking and cutting text.
std::vector<std::string> utf8_characters(std::string_view text);

}  // namespace quorlin
