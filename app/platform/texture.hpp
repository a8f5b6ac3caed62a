#pragma once
// Textures of the window's OpenGL context for ImGui to draw (extensions' toolbar icons).
// Made while the context is current (in a frame); deleted with their last owner when the
// context is still current, else left to the context's end.

#include <imgui.h>

#include <memory>

#include "sf/base/image.hpp"

namespace sf::app::platform {

class Texture {
public:
    // An RGBA texture of the image, filtered linearly both ways, edges clamped, no
    // mipmaps; none when there is no current context or the image is empty.
    static std::shared_ptr<Texture> create(const base::Image& image);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    ImTextureID id() const noexcept;
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }

private:
    Texture() = default;
    unsigned name_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace sf::app::platform
