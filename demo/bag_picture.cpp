/*
 * Draws a sample bag picture in memory with Magick++ and returns it as PNG bytes, writing nothing
 * to disk. Every shape is placed as a fraction of the requested width and height, so any size
 * gives the same drawing.
 */
#include "demo/bag_picture.h"

#include <Magick++.h>

#include <list>

#include "base/images.h"

namespace quorlin {

std::optional<std::string> draw_bag_picture_png(size_t width, size_t height,
                                                const std::string& background,
                                                const std::string& accent) {
    base::prepare_image_library();  // before the first image object of this process
    try {
        Magick::Image image(Magick::Geometry(width, height), Magick::Color(background));
        const double w = static_cast<double>(width), h = static_cast<double>(height);
        std::list<Magick::Drawable> drawing;
        drawing.push_back(Magick::DrawableStrokeColor(Magick::Color(accent)));
        drawing.push_back(Magick::DrawableStrokeWidth(w / 24));
        drawing.push_back(Magick::DrawableFillColor(Magick::Color()));
        // The upper half of an ellipse centred at 36% of the height, swept from 180 to 360
        // degrees, forms a handle whose two ends rest on the body's top edge.
        drawing.push_back(Magick::DrawableEllipse(w / 2, h * 0.36, w * 0.2, h * 0.2, 180, 360));
        drawing.push_back(Magick::DrawableStrokeWidth(0));
        drawing.push_back(Magick::DrawableFillColor(Magick::Color(accent)));
        drawing.push_back(
            Magick::DrawableRoundRectangle(w * 0.2, h * 0.36, w * 0.8, h * 0.84, w / 14, h / 14));
        drawing.push_back(Magick::DrawableFillColor(Magick::Color(background)));
        // The radius is the distance to the given edge point, w/18, which is about 27 pixels at
        // 480 wide. The disc is drawn in the background colour inside the body.
        drawing.push_back(Magick::DrawableCircle(w / 2, h * 0.56, w / 2 + w / 18, h * 0.56));
        image.draw(drawing);
        image.magick("PNG");
        Magick::Blob blob;
        image.write(&blob);
        return std::string(static_cast<const char*>(blob.data()), blob.length());
    } catch (const std::exception&) {
        // A bad colour text or a failed draw or encode ends as an empty result instead of
        // escaping.
        return std::nullopt;
    }
}

}  // namespace quorlin
