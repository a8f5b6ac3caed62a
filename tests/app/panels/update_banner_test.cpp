// The update banner's buttons in headless ImGui frames, and the texts and rules the banner,
// the About section and the Extensions section share with the frame loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chrome/extensions_section.hpp"
#include "chrome/update_banner.hpp"
#include "ui_harness.hpp"

namespace sf::test {
namespace {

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
        const auto draw = [&](ActionQueue& q) { update_banner(c.state, q, opener); };
        EXPECT_EQ(ui.scan(draw, {0, 16}, {899, 16}, 3), c.actions) << update_status_text(c.state).value_or("idle");
        // "What's new" hands the release's page to the desktop, and only on the available banner.
        EXPECT_EQ(!opened.empty(), c.state.is<UpdateState::Available>());
        for (const std::string& page : opened) EXPECT_EQ(page, "https://releases.example/notes");
    }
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
