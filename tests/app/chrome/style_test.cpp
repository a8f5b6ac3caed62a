// The chrome's look: premultiplied colours as ImGui takes them, the dark and light visuals,
// and the bar style that looks the same in both themes.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include <string>

#include "chrome/chrome_widgets.hpp"
#include "chrome/panel.hpp"
#include "chrome/style.hpp"

namespace sf::app::chrome {
namespace {

// times(f) scales all four channels of a premultiplied colour and rounds each to the nearest whole
// value. kDarkAccent works out as {0x5A, 0xDC, 0xFF, 255}, so at 0.35 it gives 31.5→32, 77,
// 89.25→89, 89, and at 0.5 the 255 channels give 127.5→128.
TEST(Color, TimesRoundsEveryChannel) {
    struct Case {
        float f;
        Color expected;
    };
    const std::vector<Case> cases = {
        {0.35f, {32, 77, 89, 89}},
        {0.5f, {45, 110, 128, 128}},
        {0.6f, {54, 132, 153, 153}},
        {1.0f, kDarkAccent},
        {0.0f, Color::transparent()},
    };
    // The factor is printed on failure, so a failing case can be told from the others.
    for (const auto& c : cases) EXPECT_EQ(kDarkAccent.times(c.f), c.expected) << c.f;
    EXPECT_EQ(kLightAccent.times(0.5f), (Color{46, 32, 83, 128}));
}

// to_imvec4 undoes the premultiplication, dividing each colour channel by alpha, and maps all
// channels into 0..1 as ImGui's float colours expect.
TEST(Color, ConvertsToStraightAlpha) {
    // Colour channels may be 0.01 out, which allows for rounding after division by a small alpha;
    // alpha is held tighter, to 0.005.
    auto near = [](ImVec4 got, ImVec4 want) {
        return std::abs(got.x - want.x) < 0.01f && std::abs(got.y - want.y) < 0.01f &&
               std::abs(got.z - want.z) < 0.01f && std::abs(got.w - want.w) < 0.005f;
    };
    // An opaque colour keeps its channels unchanged, each merely divided by 255.
    EXPECT_TRUE(near(Color::rgb(0x1C1430).to_imvec4(), {0x1C / 255.f, 0x14 / 255.f, 0x30 / 255.f, 1}));
    // The accent at half strength is the accent, half covering.
    EXPECT_TRUE(near(kDarkAccent.times(0.5f).to_imvec4(), {0x5A / 255.f, 0xDC / 255.f, 1, 128 / 255.f}));
    // A premultiplied white brighter than its alpha (a linear-light white) is full white.
    EXPECT_TRUE(near(Color{93, 93, 93, 28}.to_imvec4(), {1, 1, 1, 28 / 255.f}));
    EXPECT_TRUE(near(Color::transparent().to_imvec4(), {0, 0, 0, 0}));
}

// The ratio does not depend on argument order, and equal colours give 1.
TEST(Contrast, WcagRatio) {
    EXPECT_NEAR(contrast_ratio(Color::rgb(0x000000), Color::rgb(0xFFFFFF)), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(Color::rgb(0xFFFFFF), Color::rgb(0x000000)), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(Color::rgb(0x777777), Color::rgb(0x777777)), 1.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(Color::rgb(0x767676), Color::rgb(0xFFFFFF)), 4.54, 0.01);  // the usual grey limit
    EXPECT_NEAR(contrast_ratio(Color::rgb(0xFF0000), Color::rgb(0xFFFFFF)), 4.0, 0.01);
    // Translucent colours show blended with what lies under them, as ImGui paints them.
    EXPECT_EQ(composite(Color::rgb(0x123456), Color::rgb(0xABCDEF)), Color::rgb(0x123456));
    EXPECT_EQ(composite(Color::transparent(), Color::rgb(0xABCDEF)), Color::rgb(0xABCDEF));
    // Half white is {128, 128, 128, 128} once rounded; over black that leaves 0x80 in each
    // channel.
    EXPECT_EQ(composite(Color::rgb(0xFFFFFF).times(0.5f), Color::rgb(0x000000)), Color::rgb(0x808080));
}

// Every pair of text and background the chrome paints body text with, in both themes and
// both palettes, reads at 4.5:1 at least.
TEST(Contrast, BodyTextIsReadableInBothThemes) {
    // what names the pair in the failure message, since one loop checks them all.
    struct Pair {
        std::string what;
        Color text, background;
    };
    std::vector<Pair> pairs;
    for (const bool light : {false, true}) {
        const Visuals v = build_visuals(light);
        const std::string theme = light ? "light " : "dark ";
        for (const auto& [name, background] : std::vector<std::pair<std::string, Color>>{
                 {"panel", v.panel_fill},
                 {"field", v.extreme_bg},
                 {"faint row", v.faint_bg},
                 {"button", v.inactive.weak_fill},
                 {"hovered button", v.hovered.weak_fill},
                 {"label frame", v.noninteractive.fill},
                 {"selection", composite(v.selection_fill, v.panel_fill)},
             }) {
            pairs.push_back({theme + "text on " + name, v.text, background});
        }
        for (const auto& [name, background] : std::vector<std::pair<std::string, Color>>{
                 {"panel", v.panel_fill}, {"field", v.extreme_bg}, {"faint row", v.faint_bg}}) {
            pairs.push_back({theme + "dimmed text on " + name, v.weak_text, background});
            pairs.push_back({theme + "warning on " + name, v.warn_text, background});
            pairs.push_back({theme + "error on " + name, v.error_text, background});
        }
        pairs.push_back({theme + "link on panel", v.hyperlink, v.panel_fill});
        // The side panel's current section: white on the accent.
        pairs.push_back({theme + "current section", Color::rgb(0xFFFFFF), Color::rgb(0x5B3FA6)});
    }
    // Bars take their colours from the window's palette rather than the theme: entry 4 is the fill
    // and entry 5 the hover, and bar_visuals builds the text colours for them.
    for (const bool private_window : {false, true}) {
        const Palette palette = palette_for(private_window);
        const std::string kind = private_window ? "private " : "normal ";
        const Color bar = palette.entry(4), hover = palette.entry(5);
        const Visuals v = bar_visuals(bar, hover);
        // The toolbar, the bookmarks bar, the update banner, the notice bar and the
        // suggestion list.
        for (const auto& [name, background] : std::vector<std::pair<std::string, Color>>{
                 {"bar", bar},
                 {"hovered button", composite(hover, bar)},
                 {"field", v.extreme_bg},
                 {"selected suggestion", composite(v.selection_fill, bar)},
                 {"hovered suggestion", composite(kHighlight.times(0.2f), bar)},
             }) {
            pairs.push_back({kind + "bar text on " + name, v.text, background});
            // The selected suggestion draws its dim parts bright.
            if (name != "selected suggestion") {
                pairs.push_back({kind + "bar dim text on " + name, Color::rgb(0xB9B0D8), background});
            }
        }
        pairs.push_back({kind + "bar dimmed text", v.weak_text, bar});
        // The update banner's "What's new".
        pairs.push_back({kind + "bar link", v.hyperlink, bar});
        pairs.push_back({kind + "notice error", v.error_text, bar});
        pairs.push_back({kind + "highlight on bar", kHighlight, bar});
        // Tab titles over the title bar's gradient (its two halves sampled), resting and
        // under the pointer's translucent white; the active tab and the badge on entry 4.
        const Color white = Color::rgb(0xFFFFFF);
        // The title bar's gradient runs entry 1 to 2, then 2 to 3, and each half is checked apart.
        for (const auto& [from, to] : {std::pair{palette.entry(1), palette.entry(2)}, std::pair{palette.entry(2), palette.entry(3)}}) {
            // Nine samples per half, t = 0, 1/8, … 1; channel lerps and rounds, so step 4 is the
            // rounded midpoint of the two entries.
            for (int step = 0; step <= 8; ++step) {
                const float t = static_cast<float>(step) / 8;
                auto channel = [t](std::uint8_t a, std::uint8_t b) {
                    return static_cast<std::uint8_t>(std::lround(a * (1 - t) + b * t));
                };
                const Color under{channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), 255};
                const std::string at = kind + "tab title at gradient step " + std::to_string(step);
                // Titles are white at 0.9 strength, so both text and background are composites
                // over the sample.
                pairs.push_back({at, composite(white.times(0.9f), under), under});
                // The hover wash is laid on the sample first, and the title is then measured
                // against that washed background.
                const Color hovered = composite(translucent_white(28), under);
                pairs.push_back({at + " hovered", composite(white.times(0.9f), hovered), hovered});
            }
        }
        pairs.push_back({kind + "active tab", white, bar});
        pairs.push_back({kind + "badge", Color::rgb(0xE9E4FF), bar});
    }
    for (const Pair& pair : pairs) {
        EXPECT_GE(contrast_ratio(pair.text, pair.background), kBodyTextContrast) << pair.what;
    }
}

// Each test gets a fresh ImGui context, so style changes never carry over; u32 packs a style
// colour for comparison with Color::to_u32.
class Style : public ::testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
    static ImU32 u32(ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[c]); }
};

TEST_F(Style, ThemesFillPanelsWithTheirBackground) {
    // apply_visuals writes the theme's colours and roundings into ImGui's style.
    apply_visuals(build_visuals(false), ImGui::GetStyle());
    EXPECT_EQ(u32(ImGuiCol_WindowBg), Color::rgb(0x1C1430).to_u32());
    EXPECT_EQ(u32(ImGuiCol_FrameBg), Color::rgb(0x140E24).to_u32());
    EXPECT_EQ(ImGui::GetStyle().WindowRounding, 10);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, 8);
    apply_visuals(build_visuals(true), ImGui::GetStyle());
    EXPECT_EQ(u32(ImGuiCol_WindowBg), Color::rgb(0xFAF8FF).to_u32());
    EXPECT_EQ(u32(ImGuiCol_Text), Color::rgb(0x241B3D).to_u32());
    // In the light theme, selected text is backed by the light accent at 0.35.
    EXPECT_EQ(u32(ImGuiCol_TextSelectedBg), kLightAccent.times(0.35f).to_u32());
}

// BarStyle overrides the ImGui style and the current visuals for as long as it lives, then puts
// back the theme that was there.
TEST_F(Style, BarsLookTheSameInBothThemesAndRestoreTheTheme) {
    const Color fill = Color::rgb(0x241A3D);
    const Color hover = Color::rgb(0x3A2C63);
    // seen holds every style colour under the bar, one list per theme, indexed by light.
    std::vector<ImU32> seen[2];
    for (bool light : {false, true}) {
        const Visuals theme = build_visuals(light);
        apply_visuals(theme, ImGui::GetStyle());
        // Without this, current_visuals() would not report the theme, and the restore check below
        // would prove nothing.
        set_current_visuals(theme);
        {
            BarStyle bar(fill, hover);
            for (ImGuiCol c = 0; c < ImGuiCol_COUNT; ++c) seen[light].push_back(u32(c));
            EXPECT_EQ(u32(ImGuiCol_WindowBg), fill.to_u32());
            // A packed zero is full transparency: resting bar buttons draw no fill.
            EXPECT_EQ(u32(ImGuiCol_Button), 0u);  // resting buttons are unfilled
            EXPECT_EQ(u32(ImGuiCol_ButtonHovered), hover.to_u32());
            // Under a bar the text is the bar's own light colour, whichever theme is active.
            EXPECT_EQ(current_visuals().text, Color::rgb(0xE9E4FF));
        }
        EXPECT_EQ(u32(ImGuiCol_WindowBg), theme.panel_fill.to_u32());
        EXPECT_EQ(current_visuals().panel_fill, theme.panel_fill);
    }
    // Every ImGui colour, not just the few checked above, must match between the themes while a
    // bar is drawn.
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace sf::app::chrome
