#include "platform/font_texture.hpp"

#include <GL/gl.h>
#include <imgui.h>

#include <cstdint>

namespace sf::app::platform {
namespace {

GLuint g_texture = 0;

}  // namespace

void upload_font_texture() {
    ImGuiIO& io = ImGui::GetIO();
    // The atlas's inputs are dropped after each build: without its pixels it cannot build
    // again here, and the texture it had stays.
    if (!io.Fonts->TexPixelsAlpha8 && io.Fonts->ConfigData.empty()) return;
    release_font_texture();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &g_texture);
    glBindTexture(GL_TEXTURE_2D, g_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // One channel of coverage, read as ImGui's RGBA texture reads: the fixed-function
    // renderer modulates an alpha texture's alpha with the vertex colour and keeps its colour.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(g_texture)));
}

void release_font_texture() {
    if (g_texture == 0) return;
    glDeleteTextures(1, &g_texture);
    g_texture = 0;
    if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(nullptr);
}

}  // namespace sf::app::platform
