#include "platform/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <bitset>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "sf/base/glib.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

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

// ImGui finds a glyph through two tables per font, each as long as the font's highest code
// point. Drawn at their own code points, the icons (in the private-use area, from U+E000)
// and the replacement character (U+FFFD, every font's fallback) would make each size's
// tables 64K entries long, three megabytes for the atlas. Each build moves them to control
// characters, which no face draws and ImGui draws as any glyph: all but tab, line feed and
// carriage return (ImGui's own) and U+0085 (which ImGui takes for an ellipsis when a font
// has one there). glyph() gives an icon's (or the replacement character's) moved code point.
constexpr bool is_slot(char32_t c) noexcept {
    return (c >= 0x01 && c <= 0x1F && c != '\t' && c != '\n' && c != '\r') ||
           (c >= 0x80 && c <= 0x9F && c != 0x85);
}
constexpr std::size_t kMovedCount = std::size(kChromeGlyphs) + 1;  // the icons, then U+FFFD
constexpr std::array<char32_t, kMovedCount> kSlots = [] {
    std::array<char32_t, kMovedCount> slots{};
    std::size_t n = 0;
    for (char32_t c = 0; c <= 0x9F && n < slots.size(); ++c) {
        if (is_slot(c)) slots[n++] = c;
    }
    return slots;
}();
static_assert(kSlots.back() != 0, "more icons than control characters to draw them at");
constexpr char32_t kReplacementSlot = kSlots.back();

// Where a glyph of the icon font or the replacement character is drawn.
std::optional<char32_t> slot_of(char32_t code_point) noexcept {
    if (code_point == 0xFFFD) return kReplacementSlot;
    const auto* found = std::find(std::begin(kChromeGlyphs), std::end(kChromeGlyphs), code_point);
    if (found == std::end(kChromeGlyphs)) return std::nullopt;
    return kSlots[static_cast<std::size_t>(found - std::begin(kChromeGlyphs))];
}

void move_to_slots(ImFontAtlas& atlas) {
    for (ImFont* f : atlas.Fonts) {
        ImVector<ImFontGlyph> kept;
        kept.reserve(f->Glyphs.Size);
        for (const ImFontGlyph& g : f->Glyphs) {
            // A face's own glyph for a control character (old fonts have some) gives way.
            if (!is_slot(g.Codepoint)) kept.push_back(g);
        }
        for (ImFontGlyph& g : kept) {
            if (const auto slot = slot_of(g.Codepoint)) g.Codepoint = *slot;
        }
        f->Glyphs.swap(kept);
        if (f->FallbackChar == static_cast<ImWchar>(IM_UNICODE_CODEPOINT_INVALID)) {
            f->FallbackChar = static_cast<ImWchar>(kReplacementSlot);
        }
        f->BuildLookupTable();
    }
}

// What every atlas holds: Latin-1, General Punctuation, the arrows the chrome writes and
// the replacement character. Anything else is rasterised once a text with it is noted.
constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x2195, 0xFFFD, 0xFFFD, 0,
};
// What an atlas holds once a text showed a glyph that no one noted: the blocks every atlas
// used to hold (Latin Extended-A and -B, Greek, Cyrillic, the arrows).
constexpr ImWchar kWholeBlocks[] = {
    0x0100, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2190, 0x21FF, 0,
};

// The code points beyond the base that texts asked for. Noted on the main thread while
// frames are built; read by a build, which may run on the start's font thread.
struct Glyphs {
    std::mutex mutex;
    std::bitset<0x10000> known;  // in the base, or noted already
    std::vector<ImWchar> extra;  // noted, in order of arrival
    bool whole_blocks = false;
    bool pending = false;  // noted since the last build
    bool ready = false;
};
Glyphs g_glyphs;

void mark_base(Glyphs& g) {
    if (g.ready) return;
    for (const ImWchar* r = kBaseRanges; r[0]; r += 2) {
        for (unsigned c = r[0]; c <= r[1]; ++c) g.known.set(c);
    }
    for (char32_t c : kChromeGlyphs) g.known.set(c);
    g.ready = true;
}

// The ranges of one build: the base, then each noted code point (or the whole blocks).
std::vector<ImWchar> text_ranges() {
    std::lock_guard lock(g_glyphs.mutex);
    std::vector<ImWchar> ranges(std::begin(kBaseRanges), std::end(kBaseRanges) - 1);
    if (g_glyphs.whole_blocks) ranges.insert(ranges.end(), std::begin(kWholeBlocks), std::end(kWholeBlocks) - 1);
    std::vector<ImWchar> extra = g_glyphs.extra;
    std::sort(extra.begin(), extra.end());
    for (std::size_t i = 0; i < extra.size();) {
        std::size_t j = i;
        while (j + 1 < extra.size() && extra[j + 1] == extra[j] + 1) ++j;
        ranges.push_back(extra[i]);
        ranges.push_back(extra[j]);
        i = j + 1;
    }
    ranges.push_back(0);
    g_glyphs.pending = false;
    return ranges;
}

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
                   bool builtin_first, const ImWchar* text_ranges) {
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
                                                   text_ranges);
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

    // Alive until the build is over: the atlas keeps only pointers to them.
    const std::vector<ImWchar> ranges = text_ranges();
    BuiltFonts built;
    // The body font is added first: ImGui's default font is the atlas's first.
    built.body = add_family(atlas, proportional, text_size(TextStyle::Body) * scale, builtin, ranges.data());
    // The small style differs from the body only by its colour: one font serves both.
    built.small = text_size(TextStyle::Small) == text_size(TextStyle::Body)
                      ? built.body
                      : add_family(atlas, proportional, text_size(TextStyle::Small) * scale, builtin, ranges.data());
    built.heading = add_family(atlas, proportional, text_size(TextStyle::Heading) * scale, builtin, ranges.data());
    built.monospace =
        add_family(atlas, mono, text_size(TextStyle::Monospace) * scale, mono.empty(), ranges.data());
    for (std::size_t i = 0; i < std::size(kExtraTextSizes); ++i) {
        built.extra[i] = add_family(atlas, proportional, kExtraTextSizes[i] * scale, builtin, ranges.data());
    }
    if (!atlas.Build()) return false;
    move_to_slots(atlas);
    log()->debug("font atlas {}x{} pixels, {} glyph ranges", atlas.TexWidth, atlas.TexHeight, ranges.size() / 2);
    // The atlas copied every face into each font it added (megabytes per size); the next
    // build adds them again from the files.
    atlas.ClearInputData();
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

void note_text(std::string_view text) {
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (std::all_of(text.begin(), text.end(), ascii)) return;
    std::lock_guard lock(g_glyphs.mutex);
    mark_base(g_glyphs);
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = base::next_code_point(text, pos);
        // ImGui's glyphs are 16 bits wide: nothing beyond can be drawn.
        if (c < 0x80 || c > 0xFFFF || g_glyphs.known.test(c)) continue;
        g_glyphs.known.set(c);
        g_glyphs.extra.push_back(static_cast<ImWchar>(c));
        g_glyphs.pending = true;
    }
}

bool glyphs_pending() {
    std::lock_guard lock(g_glyphs.mutex);
    return g_glyphs.pending;
}

bool missing_glyphs_drawn(const ImDrawData& data) {
    {
        std::lock_guard lock(g_glyphs.mutex);
        if (g_glyphs.whole_blocks) return false;
    }
    // ImGui draws a glyph its font lacks as the font's fallback glyph: a quad with that
    // glyph's texture corner.
    std::vector<ImVec2> corners;
    for (ImFont* f : {g_fonts.body, g_fonts.heading, g_fonts.monospace}) {
        if (f && f->FallbackGlyph) corners.emplace_back(f->FallbackGlyph->U0, f->FallbackGlyph->V0);
    }
    for (ImFont* f : g_fonts.extra) {
        if (f && f->FallbackGlyph) corners.emplace_back(f->FallbackGlyph->U0, f->FallbackGlyph->V0);
    }
    for (int i = 0; i < data.CmdListsCount; ++i) {
        for (const ImDrawVert& v : data.CmdLists[i]->VtxBuffer) {
            for (const ImVec2& c : corners) {
                if (v.uv.x == c.x && v.uv.y == c.y) {
                    std::lock_guard lock(g_glyphs.mutex);
                    g_glyphs.whole_blocks = true;
                    g_glyphs.pending = true;
                    log()->debug("a text drew glyphs the atlas lacks: its whole blocks are added");
                    return true;
                }
            }
        }
    }
    return false;
}

std::string glyph(char32_t code_point) {
    std::string out;
    base::append_utf8(out, slot_of(code_point).value_or(code_point));
    return out;
}

std::optional<std::string> find_system_font_path() {
    gchar* argv[] = {const_cast<gchar*>("fc-match"), const_cast<gchar*>("-f"), const_cast<gchar*>("%{file}"),
                     const_cast<gchar*>("sans-serif"), nullptr};
    base::glib::CharPtr out;
    gint status = 0;
    base::glib::ErrorPtr error;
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

void release_font_bytes(FontFiles& files) {
    // Swapped with empty vectors: `= {}` would empty them but keep their megabytes allocated.
    std::vector<unsigned char>().swap(files.system);
    std::vector<unsigned char>().swap(files.fallback);
    std::vector<unsigned char>().swap(files.monospace);
}

void reload_font_bytes(FontFiles& files) {
    const auto usable = [](std::vector<unsigned char> bytes) {
        if (!font_usable(bytes)) bytes.clear();
        return bytes;
    };
    if (!files.fallback_path.empty()) files.fallback = usable(read_file(files.fallback_path));
    files.monospace = usable(read_file(std::string(kMonospaceFontPath)));
    // The system font's path is kept only for a face that was usable; DejaVu Sans itself is
    // read as the fallback.
    if (!files.system_path.empty() && files.system_path != files.fallback_path) {
        files.system = usable(read_file(files.system_path));
    }
}

namespace {
std::atomic<std::uint64_t> g_font_builds{0};
}  // namespace

std::uint64_t font_builds() noexcept { return g_font_builds.load(std::memory_order_relaxed); }

bool build_font_atlas(ImFontAtlas& atlas, const FontFiles& files, float scale) {
    g_font_builds.fetch_add(1, std::memory_order_relaxed);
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
