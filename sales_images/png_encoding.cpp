#include "sales_images/png_encoding.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/images.h"
#include "sales_images/feed_layout.h"

namespace quorlin {

namespace {

void put_u32(std::string& out, uint32_t value) {
    out += static_cast<char>((value >> 24) & 0xFF);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                            static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<uint32_t>(crc));
}

struct Stripe {
    int first_row = 0, end_row = 0;
    std::string deflated;
    uLong adler = 1;
    size_t raw_size = 0;
    bool ok = false;
};

// The rows of one stripe, each filtered "up" against the row above it (the previous stripe's
// last row included), deflated on their own; the last stripe finishes the stream.
void deflate_stripe(Stripe& stripe, const unsigned char* data, int stride, int width, bool last) {
    const size_t row_bytes = static_cast<size_t>(width) * 3 + 1;
    std::vector<unsigned char> raw(row_bytes *
                                   static_cast<size_t>(stripe.end_row - stripe.first_row));
    unsigned char* out = raw.data();
    for (int y = stripe.first_row; y < stripe.end_row; ++y) {
        const unsigned char* in = data + static_cast<ptrdiff_t>(y) * stride;
        const unsigned char* above = y > 0 ? in - stride : nullptr;
        *out++ = 2;  // "up"
        for (int x = 0; x < width; ++x) {
            // cairo keeps each pixel as a native 32-bit ARGB word: B, G, R, A in memory here.
            for (int c = 0; c < 3; ++c) {
                const unsigned char value = in[x * 4 + 2 - c];
                *out++ = static_cast<unsigned char>(value - (above ? above[x * 4 + 2 - c] : 0));
            }
        }
    }
    stripe.raw_size = raw.size();
    stripe.adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    stripe.deflated.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(stripe.deflated.data());
    z.avail_out = static_cast<uInt>(stripe.deflated.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    stripe.ok = last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
    stripe.deflated.resize(z.total_out);
    deflateEnd(&z);
}

}  // namespace

std::string encode_png(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || width <= 0 || height <= 0) throw std::runtime_error("No picture to encode.");

    // The page is cut into stripes compressed side by side, one per core: a tall page encodes
    // in a fraction of the time, at the cost of a few hundred bytes.
    const int stripe_count = static_cast<int>(
        std::clamp<size_t>(static_cast<size_t>(height) / 128, 1, base::image_decodes_at_once()));
    std::vector<Stripe> stripes(static_cast<size_t>(stripe_count));
    for (int i = 0; i < stripe_count; ++i) {
        stripes[static_cast<size_t>(i)].first_row = height * i / stripe_count;
        stripes[static_cast<size_t>(i)].end_row = height * (i + 1) / stripe_count;
    }
    run_side_by_side(stripes.size(), [&](size_t i) {
        deflate_stripe(stripes[i], data, stride, width, i + 1 == stripes.size());
    });

    std::string idat = "\x78\x01";
    uLong adler = 1;
    for (const auto& stripe : stripes) {
        if (!stripe.ok) throw std::runtime_error("The page could not be encoded as PNG.");
        idat += stripe.deflated;
        adler = adler32_combine(adler, stripe.adler, static_cast<z_off_t>(stripe.raw_size));
    }
    put_u32(idat, static_cast<uint32_t>(adler));

    std::string header;
    put_u32(header, static_cast<uint32_t>(width));
    put_u32(header, static_cast<uint32_t>(height));
    header += '\x08';                // 8 bits a sample
    header += '\x02';                // RGB
    header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    std::string png("\x89PNG\r\n\x1A\n", 8);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", "");
    return png;
}

}  // namespace quorlin
