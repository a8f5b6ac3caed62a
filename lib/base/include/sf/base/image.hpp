#pragma once
// Images decoded from a file's bytes into pixels (the window's icon, the extensions'
// toolbar icons).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sf::base {

// An RGBA image, 8 bits per channel, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};
// Decodes a PNG (or another format stb_image reads) into RGBA.
std::expected<Image, std::string> decode_image(std::string_view bytes);

}  // namespace sf::base
