// The interface fonts: finding the system font with fc-match, refusing files FreeType
// cannot draw, and an atlas that has the chrome's glyphs at every size whatever happens.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"
#include "platform/fonts.hpp"
#include "sf/base/text.hpp"

namespace sf::app::platform {
namespace {

// Puts a fake fc-match first on PATH for the life of the object.
class FakeFcMatch {
public:
    explicit FakeFcMatch(const std::string& script_body) {
        if (!script_body.empty()) {
            const auto path = dir_ / "fc-match";
            test::write_file(path, "#!/bin/sh\n" + script_body + "\n");
            chmod(path.c_str(), 0755);
        }
        const char* old = std::getenv("PATH");
        saved_ = old ? old : "";
        // Only the fake (or nothing): the real fc-match must not be found. The scripts use
        // shell built-ins only.
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~FakeFcMatch() { setenv("PATH", saved_.c_str(), 1); }
    FakeFcMatch(const FakeFcMatch&) = delete;
    FakeFcMatch& operator=(const FakeFcMatch&) = delete;
    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
    std::string saved_;
};

TEST(FindSystemFont, TrimsThePathFcMatchPrints) {
    FakeFcMatch fake("printf '/fonts/Some Sans.ttf\\n'");
    EXPECT_EQ(find_system_font_path(), "/fonts/Some Sans.ttf");
}

TEST(FindSystemFont, NoneWhenFcMatchCannotTell) {
    struct Case {
        const char* script;
        const char* why;
    };
    const Case cases[] = {
        {"", "missing"},
        {"exit 1", "fails"},
        {"printf '/fonts/a.ttf'; exit 2", "fails after printing"},
        {"printf '  \\n'", "prints only white space"},
        {"printf '/fonts/\\377.ttf'", "prints text that is not UTF-8"},
    };
    for (const auto& c : cases) {
        FakeFcMatch fake(c.script);
        EXPECT_EQ(find_system_font_path(), std::nullopt) << c.why;
    }
}

TEST(FontUsable, RefusesWhatFreeTypeCannotDraw) {
    const std::string garbage = "not a font at all, just text";
    EXPECT_FALSE(font_usable({reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size()}));
    EXPECT_FALSE(font_usable({}));
    const std::string dejavu = test::read_file(std::string(kFallbackFontPath));
    EXPECT_TRUE(font_usable({reinterpret_cast<const unsigned char*>(dejavu.data()), dejavu.size()}));
}

TEST(LoadFontFiles, FallsBackToDejaVuWhenTheSystemFontIsNoFont) {
    test::TempDir fonts;
    test::write_file(fonts / "broken.ttf", "OTTO and then nothing a rasteriser could use");
    FakeFcMatch fake("printf '" + (fonts / "broken.ttf").string() + "\\n'");
    const FontFiles files = load_font_files();
    EXPECT_TRUE(files.system.empty());
    EXPECT_TRUE(files.system_path.empty());
    EXPECT_FALSE(files.fallback.empty());
}

TEST(LoadFontFiles, UsesTheFontFcMatchNames) {
    FakeFcMatch fake(std::string("printf '") + std::string(kMonospaceFontPath) + "'");
    const FontFiles files = load_font_files();
    EXPECT_EQ(files.system_path, kMonospaceFontPath);
    EXPECT_FALSE(files.system.empty());
}

// Between builds only the paths are kept; the faces read again are those of the start, and
// a system font that no longer reads as a font is left out as it would be at the start.
TEST(LoadFontFiles, ReadAgainAfterTheirBytesWereReleased) {
    test::TempDir fonts;
    test::write_file(fonts / "system.ttf", test::read_file(std::string(kMonospaceFontPath)));
    FakeFcMatch fake("printf '" + (fonts / "system.ttf").string() + "'");
    FontFiles files = load_font_files();
    const FontFiles start = files;
    ASSERT_FALSE(start.system.empty());
    release_font_bytes(files);
    // Their memory goes too, not only their contents.
    EXPECT_EQ(files.system.capacity() + files.fallback.capacity() + files.monospace.capacity(), 0u);
    reload_font_bytes(files);
    EXPECT_EQ(files.system, start.system);
    EXPECT_EQ(files.fallback, start.fallback);
    EXPECT_EQ(files.monospace, start.monospace);

    test::write_file(fonts / "system.ttf", "replaced by something that is no font");
    release_font_bytes(files);
    reload_font_bytes(files);
    EXPECT_TRUE(files.system.empty());
    EXPECT_EQ(files.fallback, start.fallback);
}

// Where the atlas draws an icon (what glyph() writes for it).
ImWchar drawn_at(char32_t icon) {
    const std::string text = glyph(icon);
    std::size_t pos = 0;
    return static_cast<ImWchar>(base::next_code_point(text, pos));
}

class Atlas : public ::testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }

    // Every font the chrome uses has the punctuation and arrows it writes, every icon, and
    // the letters of texts noted before the build.
    static void expect_chrome_glyphs() {
        std::vector<ImFont*> fonts = {font(TextStyle::Small), font(TextStyle::Body), font(TextStyle::Heading),
                                      font(TextStyle::Monospace)};
        for (float size : kExtraTextSizes) fonts.push_back(font_of_size(size));
        for (ImFont* f : fonts) {
            ASSERT_NE(f, nullptr);
            for (ImWchar c : {0x2026, 0x2190, 0x2192, 0x2014, 0x00e9, 0x0416, 0x03a9}) {
                EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c << " at " << f->FontSize;
            }
            for (char32_t icon : chrome_glyphs()) {
                EXPECT_NE(f->FindGlyphNoFallback(drawn_at(icon)), nullptr)
                    << std::hex << static_cast<unsigned>(icon) << " at " << f->FontSize;
            }
        }
    }
};

TEST_F(Atlas, HasEverySizeWithIconsAtTheContentScale) {
    note_text("\u0416 \u03a9");
    FontFiles files = load_font_files();
    ASSERT_TRUE(build_font_atlas(*ImGui::GetIO().Fonts, files, 2.0f));
    expect_chrome_glyphs();
    EXPECT_FLOAT_EQ(font(TextStyle::Body)->FontSize, text_size(TextStyle::Body) * 2);
    EXPECT_FLOAT_EQ(font_of_size(16)->FontSize, 32);
    EXPECT_FLOAT_EQ(font_of_size(15)->FontSize, 30);
    EXPECT_FLOAT_EQ(font(TextStyle::Heading)->FontSize, text_size(TextStyle::Heading) * 2);
}

TEST_F(Atlas, SurvivesAFaceFreeTypeRefuses) {
    note_text("\u0416 \u03a9");
    FontFiles files = load_font_files();
    const std::string garbage = "this is no font";
    files.system.assign(garbage.begin(), garbage.end());  // as if the check had been passed
    files.system_path = "/fonts/broken.ttf";
    ASSERT_TRUE(build_font_atlas(*ImGui::GetIO().Fonts, files, 1.0f));
    expect_chrome_glyphs();
}

TEST_F(Atlas, KeepsTheIconsWithoutAnyFontFile) {
    ASSERT_TRUE(build_font_atlas(*ImGui::GetIO().Fonts, FontFiles{}, 1.0f));
    for (char32_t icon : chrome_glyphs()) {
        EXPECT_NE(font(TextStyle::Body)->FindGlyphNoFallback(drawn_at(icon)), nullptr);
    }
}

// A font's lookup tables run to its highest code point: the icons and the replacement
// character are drawn at control characters, so the tables of an atlas of Latin text stay a
// few thousand entries long (not 64K per size), and the icons look as they did.
TEST_F(Atlas, DrawsIconsAndTheReplacementCharacterAtControlCharacters) {
    for (const FontFiles& files : {load_font_files(), FontFiles{}}) {
        ASSERT_TRUE(build_font_atlas(*ImGui::GetIO().Fonts, files, 1.0f));
        std::vector<ImWchar> seen;
        for (char32_t icon : chrome_glyphs()) {
            const ImWchar at = drawn_at(icon);
            EXPECT_TRUE(at < 0x20 || (at >= 0x80 && at < 0xA0)) << std::hex << static_cast<unsigned>(icon);
            EXPECT_FALSE(at == '\t' || at == '\n' || at == '\r' || at == 0x85) << std::hex << at;
            EXPECT_EQ(std::count(seen.begin(), seen.end(), at), 0) << std::hex << at;
            seen.push_back(at);
        }
        for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
            EXPECT_LT(f->IndexLookup.Size, 0x2200) << f->FontSize;
            // A text's own private-use characters are not the chrome's icons.
            EXPECT_EQ(f->FindGlyphNoFallback(0xE4F6), nullptr);
            // The text still tabs, and the ellipsis is not an icon.
            EXPECT_NE(f->FindGlyphNoFallback('\t'), nullptr);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), f->EllipsisChar), 0) << std::hex << f->EllipsisChar;
        }
        if (!files.fallback.empty()) {
            // The replacement character (what invalid text shows) is still every font's fallback.
            ImFont* body = font(TextStyle::Body);
            ASSERT_NE(body->FallbackGlyph, nullptr);
            EXPECT_NE(body->FallbackChar, '?');
            EXPECT_EQ(body->FindGlyph(0xFFFD), body->FallbackGlyph);
            EXPECT_GT(body->FallbackGlyph->X1 - body->FallbackGlyph->X0, 0);
        }
    }
}

// Beyond Latin-1 and punctuation, a glyph is rasterised once a text that needs it is noted.
// (The noted glyphs are the process's: each case uses letters no other case notes.)
TEST_F(Atlas, RasterisesANotedGlyphAtTheNextBuild) {
    const FontFiles files = load_font_files();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(build_font_atlas(atlas, files, 1.0f));
    EXPECT_FALSE(glyphs_pending());
    for (ImWchar c : {0x0436, 0x05D0}) EXPECT_EQ(font(TextStyle::Body)->FindGlyphNoFallback(c), nullptr);
    // ASCII and the base never ask for a build; a new letter does, once.
    note_text("plain text, caf\u00e9 \u2014 \u2026");
    EXPECT_FALSE(glyphs_pending());
    note_text("\u0436\u05D0");
    EXPECT_TRUE(glyphs_pending());
    ASSERT_TRUE(build_font_atlas(atlas, files, 1.0f));
    EXPECT_FALSE(glyphs_pending());
    note_text("\u0436");
    EXPECT_FALSE(glyphs_pending());
    EXPECT_NE(font(TextStyle::Body)->FindGlyphNoFallback(0x0436), nullptr);
    EXPECT_NE(font(TextStyle::Heading)->FindGlyphNoFallback(0x0436), nullptr);
    EXPECT_NE(font(TextStyle::Monospace)->FindGlyphNoFallback(0x0436), nullptr);
    // A letter no face has is drawn as the fallback, however often it is noted.
    note_text("\u4E2D");
    ASSERT_TRUE(build_font_atlas(atlas, files, 1.0f));
    note_text("\u4E2D");
    EXPECT_FALSE(glyphs_pending());
    // Invalid UTF-8 and letters beyond 16 bits are passed over.
    note_text(std::string_view("\xff\xfe", 2));
    note_text("\U0001F600");
    ASSERT_TRUE(build_font_atlas(atlas, files, 1.0f));
    note_text("\U0001F600");
    EXPECT_FALSE(glyphs_pending());
}

// A frame that drew a font's fallback glyph (a text no one noted) makes the next build hold
// Latin, Greek and Cyrillic whole; a frame without it changes nothing.
TEST_F(Atlas, AFrameShowingTheFallbackGlyphLoadsTheWholeBlocks) {
    const FontFiles files = load_font_files();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(build_font_atlas(atlas, files, 1.0f));
    EXPECT_EQ(font(TextStyle::Body)->FindGlyphNoFallback(0x0501), nullptr);
    ImDrawListSharedData shared;
    ImDrawList list(&shared);
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    const ImFontGlyph* letter = font(TextStyle::Body)->FindGlyph('a');
    const ImFontGlyph* fallback = font(TextStyle::Heading)->FallbackGlyph;
    ASSERT_NE(fallback, nullptr);
    list.VtxBuffer.push_back(ImDrawVert{ImVec2(0, 0), ImVec2(letter->U0, letter->V0), 0});
    EXPECT_FALSE(missing_glyphs_drawn(data));
    EXPECT_FALSE(glyphs_pending());
    list.VtxBuffer.push_back(ImDrawVert{ImVec2(0, 0), ImVec2(fallback->U0, fallback->V0), 0});
    EXPECT_TRUE(missing_glyphs_drawn(data));
    EXPECT_TRUE(glyphs_pending());
    ASSERT_TRUE(build_font_atlas(atlas, files, 1.0f));
    for (ImWchar c : {0x0501, 0x0100, 0x03C9, 0x21D2}) {
        EXPECT_NE(font(TextStyle::Body)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    // Once: the fallback of a letter no face has never asks again.
    EXPECT_FALSE(missing_glyphs_drawn(data));
}

}  // namespace
}  // namespace sf::app::platform
