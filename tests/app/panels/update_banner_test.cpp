// The update banner's buttons in headless ImGui frames, and the texts and rules the banner,
// the About section and the Extensions section share with the frame loop.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chrome/extensions_section.hpp"
#include "chrome/update_banner.hpp"
#include "support/headless_imgui.hpp"
#include "ui_harness.hpp"

namespace sf::test {
namespace {

using namespace app;
using namespace app::chrome;
using updater::UpdateState;
using Strings = std::vector<std::string>;

updater::Release release(std::string_view version) {
    updater::Release r;
    r.version = *updater::Version::parse(version);
    r.page_url = "https://releases.example/notes";
    return r;
}

TEST(UpdateBanner, EachStateOffersItsButtons) {
    const struct {
        UpdateState state;
        Strings actions;
    } cases[] = {
        {{UpdateState::Available{release("1.4.0")}}, {"InstallUpdate", "DismissUpdate", "SkipUpdate"}},
        {{UpdateState::Installing{release("1.4.0")}}, {}},
        {{UpdateState::Installed{release("1.4.0"), std::nullopt}}, {"RestartToUpdate", "DismissUpdate"}},
        {{UpdateState::Failed{"no network"}}, {}},
    };
    for (const auto& c : cases) {
        PanelHarness ui(ImVec2(900, 40));
        std::vector<std::string> opened;
        const Opener opener = [&](const std::filesystem::path& page) -> std::expected<void, std::string> {
            opened.push_back(page.string());
            return {};
        };
        const auto draw = [&](application::ActionQueue& q) { update_banner(c.state, palette_for(false), q, opener); };
        EXPECT_EQ(ui.scan(draw, {0, 16}, {899, 16}, 3), c.actions) << update_status_text(c.state).value_or("idle");
        // "What's new" hands the release's page to the desktop, and only on the available banner.
        EXPECT_EQ(!opened.empty(), c.state.is<UpdateState::Available>());
        for (const std::string& page : opened) EXPECT_EQ(page, "https://releases.example/notes");
    }
}

// A glyph the last frame painted: its colour as it shows, and what shows under its middle.
struct PaintedGlyph {
    char32_t code_point = 0;
    Color text, background;
};

// `top` (straight alpha, as the draw lists hold it) painted over the opaque `under`.
Color over(ImU32 top, Color under) {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(top);
    auto ch = [&](float v, std::uint8_t u) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v * c.w * 255.0f + u * (1 - c.w), 0.0f, 255.0f)));
    };
    return {ch(c.x, under.r), ch(c.y, under.g), ch(c.z, under.b), 255};
}

bool inside(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
    auto side = [](ImVec2 o, ImVec2 q, ImVec2 r) { return (q.x - o.x) * (r.y - o.y) - (q.y - o.y) * (r.x - o.x); };
    const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Every glyph of the active windows, read back from their draw lists (a glyph's quad runs
// from its texture corner (U0, V0) to (U1, V1) two vertices on); its background is every
// untextured shape drawn before it under its middle, the window's own fill first.
std::vector<PaintedGlyph> painted_glyphs() {
    std::map<std::pair<float, float>, const ImFontGlyph*> corners;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) corners.emplace(std::pair(glyph.U0, glyph.V0), &glyph);
    }
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::vector<PaintedGlyph> found;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->Active) continue;
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        const ImVector<ImDrawIdx>& idx = window->DrawList->IdxBuffer;
        for (int i = 0; i + 3 < v.Size;) {
            const auto glyph = corners.find(std::pair(v[i].uv.x, v[i].uv.y));
            if (glyph == corners.end() || v[i + 2].uv.x != glyph->second->U1 || v[i + 2].uv.y != glyph->second->V1 ||
                !glyph->second->Visible) {
                ++i;
                continue;
            }
            const ImVec2 middle((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2);
            Color under = Color::rgb(0x000000);
            for (int t = 0; t + 2 < idx.Size; t += 3) {
                const ImDrawVert &a = v[static_cast<int>(idx[t])], &b = v[static_cast<int>(idx[t + 1])],
                                 &c = v[static_cast<int>(idx[t + 2])];
                if (static_cast<int>(std::max({idx[t], idx[t + 1], idx[t + 2]})) >= i) break;
                const bool solid = a.uv.x == white.x && a.uv.y == white.y && b.uv.x == white.x && c.uv.x == white.x;
                if (solid && inside(middle, a.pos, b.pos, c.pos)) under = over(a.col, under);
            }
            found.push_back({static_cast<char32_t>(glyph->second->Codepoint), over(v[i].col, under), under});
            i += 4;
        }
    }
    return found;
}

// The banner's bar as the frame loop lays it out, in both themes and both palettes: every
// character it paints reads at 4.5:1 on what lies under it.
TEST(UpdateBanner, ItsTextReadsOnItsBarInBothThemes) {
    const UpdateState states[] = {
        {UpdateState::Available{release("1.4.0")}},
        {UpdateState::Installing{release("1.4.0")}},
        {UpdateState::Installed{release("1.4.0"), std::nullopt}},
    };
    const Opener opener = [](const std::filesystem::path&) -> std::expected<void, std::string> { return {}; };
    for (const bool light : {false, true}) {
        for (const bool private_window : {false, true}) {
            for (const UpdateState& state : states) {
                HeadlessImGui imgui(ImVec2(1000, 200));
                apply_theme(light);
                const Palette palette = palette_for(private_window);
                application::ActionQueue actions;
                // An auto-sized bar shows from its second frame.
                for (int frame = 0; frame < 3; ++frame) {
                    ImGui::NewFrame();
                    FrameLayout layout(ImVec2(1000, 200));
                    layout.top_bar("##update_banner", palette.entry(4), {8, 8, 4, 4},
                                   [&] { update_banner(state, palette, actions, opener); });
                    ImGui::EndFrame();
                }
                const std::vector<PaintedGlyph> glyphs = painted_glyphs();
                const std::string what = fmt::format("{} theme, {} window, {}", light ? "light" : "dark",
                                                     private_window ? "private" : "normal",
                                                     update_status_text(state).value_or(""));
                EXPECT_GT(glyphs.size(), 20u) << what;
                for (const PaintedGlyph& g : glyphs) {
                    EXPECT_GE(contrast_ratio(g.text, g.background), kBodyTextContrast)
                        << what << ": U+" << fmt::format("{:04X}", static_cast<unsigned>(g.code_point))
                        << fmt::format(" #{:02X}{:02X}{:02X} on #{:02X}{:02X}{:02X}", g.text.r, g.text.g, g.text.b,
                                       g.background.r, g.background.g, g.background.b);
                }
            }
        }
    }
    // The other tests draw with the dark visuals.
    set_current_visuals(build_visuals(false));
}

TEST(AboutSection, StatusTextsAndWhenACheckMayStart) {
    const struct {
        UpdateState state;
        std::optional<std::string> text;
        bool can_check;
    } cases[] = {
        {{UpdateState::Idle{}}, std::nullopt, true},
        {{UpdateState::Checking{}}, "Checking for updates\u2026", false},
        {{UpdateState::UpToDate{}}, "Up to date.", true},
        {{UpdateState::Available{release("2.0.0-rc.1")}}, "Version 2.0.0-rc.1 is available.", true},
        {{UpdateState::Installing{release("1.4.0")}}, "Downloading version 1.4.0\u2026", false},
        {{UpdateState::Installed{release("1.4.0"), std::nullopt}}, "Version 1.4.0 is ready: restart to use it.", true},
        {{UpdateState::Failed{"request to https://releases.example/latest.json failed: http status: 404"}},
         "Update check failed: request to https://releases.example/latest.json failed: http status: 404", true},
        // An install that failed is named as such, whatever failed in it.
        {{UpdateState::Failed{"checksum mismatch (expected 00, got 6b)", true}},
         "Update install failed: checksum mismatch (expected 00, got 6b)", true},
        {{UpdateState::Failed{"replacing executable: Permission denied", true}},
         "Update install failed: replacing executable: Permission denied", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_status_text(c.state), c.text);
        EXPECT_EQ(can_check_for_updates(c.state), c.can_check) << c.text.value_or("idle");
    }
}

TEST(UpdateBanner, OnlyWebAddressesGoToTheDesktopOpener) {
    EXPECT_TRUE(openable_release_page("https://releases.example/1.4.0"));
    EXPECT_TRUE(openable_release_page("http://releases.example/1.4.0"));
    for (const char* refused : {"", "--help", "file:///etc/passwd", "javascript:alert(1)", "releases.example/x"}) {
        EXPECT_FALSE(openable_release_page(refused)) << refused;
    }
}

TEST(ExtensionsSection, AnInstallNeedsTextAndNoInstallOfItsKindUnderWay) {
    EXPECT_TRUE(can_start_install("abc", false));
    EXPECT_TRUE(can_start_install("  /tmp/ext ", false));
    EXPECT_FALSE(can_start_install("", false));
    EXPECT_FALSE(can_start_install(" \t ", false));
    EXPECT_FALSE(can_start_install("abc", true));
}

}  // namespace
}  // namespace sf::test
