#pragma once
// Images the window shows outside ImGui's atlas (its icon).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sf::app::platform {

// An RGBA image, 8 bits per channel, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};
// Decodes a PNG (or another format stb_image reads) into RGBA.
std::expected<Image, std::string> decode_image(std::string_view bytes);

}  // namespace sf::app::platform
