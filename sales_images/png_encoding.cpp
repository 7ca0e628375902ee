#include "sales_images/png_encoding.h"

#include <png.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace quorlin {

namespace {

void append_to_string(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// libpng is C: an error leaves through its own jump buffer, never as an exception.
[[noreturn]] void fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

std::string encode_png(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || width <= 0 || height <= 0) throw std::runtime_error("No picture to encode.");

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning);
    if (!png) throw std::runtime_error("PNG encoder unavailable.");
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("PNG encoder unavailable.");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("The page could not be encoded as PNG.");
    }
    {
        png_set_write_fn(png, &out, append_to_string, flush_nothing);
        // Pages are large flat areas with photos: a light level with the "up" and "sub"
        // filters gives nearly the smallest file at a fraction of the default's time.
        png_set_compression_level(png, 3);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            const unsigned char* in = data + static_cast<ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                // cairo keeps each pixel as a native 32-bit ARGB word: B, G, R, A in memory here.
                row[static_cast<size_t>(x) * 3] = in[x * 4 + 2];
                row[static_cast<size_t>(x) * 3 + 1] = in[x * 4 + 1];
                row[static_cast<size_t>(x) * 3 + 2] = in[x * 4];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace quorlin
