#pragma once
// The font atlas in OpenGL as a one-channel texture, in place of ImGui's RGBA one: the
// glyphs' coverage alone, read as white with that alpha, in a quarter of the memory (the
// software rasteriser keeps its textures in the process's own memory).

namespace sf::app::platform {

// Replaces whatever font texture there is (the backend's too) with one made from the
// current atlas. The OpenGL context must be current; ImGui's renderer initialised.
void upload_font_texture();
// Deletes it (the context current), before the renderer shuts down.
void release_font_texture();

}  // namespace sf::app::platform
