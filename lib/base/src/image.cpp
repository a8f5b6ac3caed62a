/*
 * Decodes an encoded picture held in memory into an Image of 8-bit RGBA pixels through stb_image.
 */
#include "sf/base/image.hpp"

#include <stb_image.h>

#include <cstddef>

namespace sf::base {

std::expected<Image, std::string> decode_image(std::string_view bytes) {
    int w = 0, h = 0, channels = 0;
    // The final 4 asks stb_image to convert any source layout to RGBA, so `channels` reports only
    // the source's own count and each pixel takes four bytes.
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "unknown"));
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace sf::base
