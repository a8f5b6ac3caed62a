#include "platform/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/webengine/glib.hpp"

namespace sf::embedded {
extern const std::string_view phosphor_font;
}

namespace sf::app::platform {
namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::theme");
    return logger;
}

// Every glyph the chrome draws from the icon font; a panel that needs another one adds it here.
constexpr char32_t kChromeGlyphs[] = {
    0xE030, 0xE036, 0xE058, 0xE06C, 0xE094, 0xE184, 0xE1A0, 0xE1BC, 0xE1CA, 0xE1CC, 0xE20C, 0xE220,
    0xE256, 0xE288, 0xE28E, 0xE2C2, 0xE2CE, 0xE308, 0xE30A, 0xE30C, 0xE32A, 0xE3D4, 0xE40C, 0xE410,
    0xE45E, 0xE46A, 0xE470, 0xE4A6, 0xE4C4, 0xE4F6, 0xE596, 0xE758, 0xE9F4, 0xEB2A, 0xEBA4,
};

// Latin-1, Latin Extended-A and -B, Greek, Cyrillic, General Punctuation, Arrows and the
// replacement character.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F,
    0x2000, 0x206F, 0x2190, 0x21FF, 0xFFFD, 0xFFFD, 0,
};

const ImWchar* icon_ranges() {
    static const std::vector<ImWchar> ranges = [] {
        std::vector<ImWchar> r;
        for (char32_t c : kChromeGlyphs) {
            r.push_back(static_cast<ImWchar>(c));
            r.push_back(static_cast<ImWchar>(c));
        }
        r.push_back(0);
        return r;
    }();
    return ranges.data();
}

struct BuiltFonts {
    ImFont* small = nullptr;
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    ImFont* monospace = nullptr;
    ImFont* extra[std::size(kExtraTextSizes)] = {};
};
BuiltFonts g_fonts;

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ImGui wants writable pointers but never writes through them when the atlas does not own
// the data.
void* data_of(std::span<const unsigned char> bytes) { return const_cast<unsigned char*>(bytes.data()); }

ImFont* add_family(ImFontAtlas& atlas, std::span<const std::span<const unsigned char>> faces, float pixels,
                   bool builtin_first) {
    ImFont* font = nullptr;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.SizePixels = pixels;
    if (builtin_first) {
        font = atlas.AddFontDefault(&cfg);
    }
    // The icon font goes second: right after the first face.
    bool icons_added = false;
    auto add_icons = [&] {
        ImFontConfig icons;
        icons.FontDataOwnedByAtlas = false;
        icons.MergeMode = true;
        icons.PixelSnapH = true;
        const auto bytes = embedded::phosphor_font;
        atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), pixels, &icons,
                                   icon_ranges());
        icons_added = true;
    };
    if (font) add_icons();
    for (const auto& face : faces) {
        if (face.empty()) continue;
        ImFontConfig c = cfg;
        c.MergeMode = font != nullptr;
        ImFont* added = atlas.AddFontFromMemoryTTF(data_of(face), static_cast<int>(face.size()), pixels, &c,
                                                   kTextRanges);
        if (!font) font = added;
        if (!icons_added) add_icons();
    }
    return font;
}

bool build(ImFontAtlas& atlas, std::span<const unsigned char> primary, std::span<const unsigned char> fallback,
           std::span<const unsigned char> monospace, float scale) {
    g_fonts = {};
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    const bool builtin = primary.empty() && fallback.empty();
    std::vector<std::span<const unsigned char>> proportional;
    if (!primary.empty()) proportional.push_back(primary);
    if (!fallback.empty()) proportional.push_back(fallback);
    std::vector<std::span<const unsigned char>> mono;
    if (!monospace.empty()) mono.push_back(monospace);
    mono.insert(mono.end(), proportional.begin(), proportional.end());

    BuiltFonts built;
    // The body font is added first: ImGui's default font is the atlas's first.
    built.body = add_family(atlas, proportional, text_size(TextStyle::Body) * scale, builtin);
    built.small = add_family(atlas, proportional, text_size(TextStyle::Small) * scale, builtin);
    built.heading = add_family(atlas, proportional, text_size(TextStyle::Heading) * scale, builtin);
    built.monospace = add_family(atlas, mono, text_size(TextStyle::Monospace) * scale, mono.empty());
    for (std::size_t i = 0; i < std::size(kExtraTextSizes); ++i) {
        built.extra[i] = add_family(atlas, proportional, kExtraTextSizes[i] * scale, builtin);
    }
    if (!atlas.Build()) return false;
    log()->debug("font atlas {}x{} pixels", atlas.TexWidth, atlas.TexHeight);
    g_fonts = built;
    return true;
}

}  // namespace

float text_size(TextStyle style) noexcept {
    // No text is smaller than the interface's own: the "small" style (the addresses under
    // history rows, the notes under extensions) only differs by its dimmer colour.
    switch (style) {
        case TextStyle::Small: return kInterfaceTextSize;
        case TextStyle::Body: return kInterfaceTextSize;
        case TextStyle::Button: return kInterfaceTextSize;
        case TextStyle::Heading: return 18.0f;
        case TextStyle::Monospace: return kInterfaceTextSize;
    }
    return kInterfaceTextSize;
}

std::span<const char32_t> chrome_glyphs() noexcept { return kChromeGlyphs; }

std::string glyph(char32_t code_point) {
    std::string out;
    base::append_utf8(out, code_point);
    return out;
}

std::optional<std::string> find_system_font_path() {
    gchar* argv[] = {const_cast<gchar*>("fc-match"), const_cast<gchar*>("-f"), const_cast<gchar*>("%{file}"),
                     const_cast<gchar*>("sans-serif"), nullptr};
    webengine::glib::CharPtr out;
    gint status = 0;
    webengine::glib::ErrorPtr error;
    const bool ran = g_spawn_sync(nullptr, argv, nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                  nullptr, out.out(), nullptr, &status, error.out());
    if (!ran) {
        log()->debug("fc-match: {}", error.message());
        return std::nullopt;
    }
    std::string text = out.str();
    if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    if (!base::is_valid_utf8(text)) return std::nullopt;
    std::string path(base::trim(text));
    if (path.empty()) return std::nullopt;
    return path;
}

bool font_usable(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool ok = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
    if (ok) {
        ok = FT_IS_SCALABLE(face) && face->num_glyphs > 0 && FT_Get_Char_Index(face, 'a') != 0;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ok;
}

FontFiles load_font_files() {
    FontFiles files;
    files.fallback_path = std::string(kFallbackFontPath);
    files.fallback = read_file(files.fallback_path);
    if (!font_usable(files.fallback)) files.fallback.clear();
    files.monospace = read_file(std::string(kMonospaceFontPath));
    if (!font_usable(files.monospace)) files.monospace.clear();

    const auto path = find_system_font_path();
    if (!path) {
        log()->warn("no system interface font found (fc-match gave no file); using DejaVu Sans");
        return files;
    }
    if (*path == files.fallback_path && !files.fallback.empty()) {
        files.system_path = *path;
        log()->info("font: {}", *path);
        return files;
    }
    auto bytes = read_file(*path);
    if (bytes.empty()) {
        log()->warn("no system interface font found ({} cannot be read or is empty); using DejaVu Sans", *path);
        return files;
    }
    if (!font_usable(bytes)) {
        log()->warn("no system interface font found ({} is not a font this program can draw); using DejaVu Sans",
                    *path);
        return files;
    }
    files.system_path = *path;
    files.system = std::move(bytes);
    log()->info("font: {}", *path);
    return files;
}

bool build_font_atlas(ImFontAtlas& atlas, const FontFiles& files, float scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    if (build(atlas, files.system, files.fallback, files.monospace, scale)) return true;
    log()->warn("the interface font could not be rasterised; using DejaVu Sans");
    if (build(atlas, {}, files.fallback, files.monospace, scale)) return true;
    log()->warn("DejaVu Sans could not be rasterised; using the built-in font");
    return build(atlas, {}, {}, {}, scale);
}

ImFont* font(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return g_fonts.small;
        case TextStyle::Body:
        case TextStyle::Button: return g_fonts.body;
        case TextStyle::Heading: return g_fonts.heading;
        case TextStyle::Monospace: return g_fonts.monospace;
    }
    return g_fonts.body;
}

ImFont* font_of_size(float points) {
    ImFont* best = g_fonts.body;
    float best_distance = std::abs(text_size(TextStyle::Body) - points);
    auto consider = [&](ImFont* f, float size) {
        const float d = std::abs(size - points);
        if (f && d < best_distance) {
            best = f;
            best_distance = d;
        }
    };
    consider(g_fonts.small, text_size(TextStyle::Small));
    consider(g_fonts.heading, text_size(TextStyle::Heading));
    for (std::size_t i = 0; i < std::size(kExtraTextSizes); ++i) consider(g_fonts.extra[i], kExtraTextSizes[i]);
    return best;
}

}  // namespace sf::app::platform
