/*
 * Decodes a PNG from memory into tightly packed RGBA rows with libpng's simplified API: the first
 * call reads the size, the second the pixels.
 */
#include "host/image.h"

#include <png.h>

#include <cstring>

namespace mirevo::host {

Result<Image> decode_png(std::string_view bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        std::string message = png.message;
        png_image_free(&png);
        return make_error("invalid PNG: " + message);
    }
    // Must be set before PNG_IMAGE_SIZE, which depends on it: 16 by 16 pixels at four bytes give
    // 1024.
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return make_error("invalid PNG: " + message);
    }
    return image;
}

}  // namespace mirevo::host
