/*
 * Uploads an RGBA image into the current OpenGL context as a 2D texture for ImGui to draw, and
 * deletes it when its last shared owner lets go. create checks the context and the image, binds
 * the new texture only for the upload and then restores the previous binding, and records the
 * size. The destructor deletes the texture only while some context is still current.
 */
#include "platform/texture.hpp"

#include <GLFW/glfw3.h>

#include <cstdint>

namespace sf::app::platform {

std::shared_ptr<Texture> Texture::create(const base::Image& image) {
    // The pixel buffer must hold exactly four bytes per pixel: a 2x3 image needs 24 bytes, and 23
    // or 25 gives no texture.
    if (!glfwGetCurrentContext() || image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return nullptr;
    std::shared_ptr<Texture> texture(new Texture);
    glGenTextures(1, &texture->name_);
    // Returning here drops the shared pointer, and the destructor skips deletion because the name
    // is still 0.
    if (texture->name_ == 0) return nullptr;
    // The texture bound before is saved so that the upload leaves the renderer's binding as it
    // found it; it is put back after the upload.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture->name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read with no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    texture->width_ = image.width;
    texture->height_ = image.height;
    return texture;
}

Texture::~Texture() {
    if (name_ != 0 && glfwGetCurrentContext()) glDeleteTextures(1, &name_);
}

ImTextureID Texture::id() const noexcept {
    // The GL texture name is carried in ImGui's pointer-sized id.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_));
}

}  // namespace sf::app::platform
