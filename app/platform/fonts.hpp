#pragma once
// The chrome's fonts: the desktop's sans-serif interface font (found with fc-match), the
// icon font merged into every size, and DejaVu Sans behind them for what they lack.
// ImGui 1.86 rasterises each size into its atlas ahead of time, so every text size the
// chrome uses is built at start (and again when the content scale changes). Beyond Latin-1
// and punctuation, a glyph is rasterised only once a text that needs it is noted: the atlas
// is rebuilt between frames, and the frame that noted it is drawn again.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sf::app::platform {

enum class TextStyle { Small, Body, Button, Heading, Monospace };

// The interface's text size in points, the smallest any text of the chrome is drawn at
// (12.5 pixels at scale 1).
inline constexpr float kInterfaceTextSize = 12.5f;

// Sizes in points.
float text_size(TextStyle style) noexcept;
// The extra sizes the chrome asks for by number (tab strip and toolbar glyphs, list rows).
inline constexpr float kExtraTextSizes[] = {14.0f, 15.0f, 16.0f};

// The icon glyphs the chrome names (code points in the icon font's private-use area).
std::span<const char32_t> chrome_glyphs() noexcept;
// Notes the glyphs a text from outside (a title, an address, a name, typed text) needs, so
// that the next build holds them. Cheap for ASCII; call it for every such text drawn.
void note_text(std::string_view text);
// Whether texts noted glyphs since the last build.
bool glyphs_pending();
// Whether a drawn frame shows the fallback glyph of a font, for a text no one noted; the
// next build then holds the whole blocks of Latin, Greek and Cyrillic (once).
bool missing_glyphs_drawn(const ImDrawData& data);

// One code point as UTF-8, for ImGui's text calls; an icon of chrome_glyphs() (or U+FFFD)
// as the code point the atlas draws it at.
std::string glyph(char32_t code_point);

// Where the fonts come from; file contents stay alive as long as the atlas uses them.
struct FontFiles {
    std::string system_path;                   // empty: no usable system font
    std::vector<unsigned char> system;
    std::string fallback_path;                 // DejaVu Sans
    std::vector<unsigned char> fallback;
    std::vector<unsigned char> monospace;      // DejaVu Sans Mono
};

inline constexpr std::string_view kFallbackFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr std::string_view kMonospaceFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// `fc-match -f %{file} sans-serif` (found on PATH, started without a shell): its output
// trimmed, or none when it cannot run, fails, prints nothing or prints text that is not UTF-8.
std::optional<std::string> find_system_font_path();

// Whether FreeType can open the bytes as a scalable face that has Latin letters.
bool font_usable(std::span<const unsigned char> bytes);

// Reads the system font (logging "font: {}" or the warning that none is used) and the
// DejaVu fonts behind it. Never fails: what cannot be read is left empty.
FontFiles load_font_files();

// Between builds the window keeps only the files' paths: the faces are read again for the
// next build (a new content scale, new glyphs). A face that no longer reads as a usable font
// is left empty, so the build falls back as at the start.
void release_font_bytes(FontFiles& files);
void reload_font_bytes(FontFiles& files);

// Fills the atlas with every style and extra size at `scale` pixels per point and builds
// it; the icon font is merged at every size. When FreeType refuses a face anyway, the
// atlas is rebuilt without it. Returns false only when even the last fallback failed.
bool build_font_atlas(ImFontAtlas& atlas, const FontFiles& files, float scale);
// How many atlases were built so far: text measured before a build may measure otherwise
// after it (another scale, glyphs that were drawn as the fallback).
std::uint64_t font_builds() noexcept;

// The fonts of the current atlas (set by build_font_atlas).
ImFont* font(TextStyle style);
// The font of one of the sizes above (the nearest one for another size).
ImFont* font_of_size(float points);

}  // namespace sf::app::platform
