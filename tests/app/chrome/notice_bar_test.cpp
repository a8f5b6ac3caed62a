// What the notice bar's buttons do: open the file or its folder, or only dismiss; when the
// opener cannot start, the notice turns into an error that still names the file. And how the
// bar lays out in headless frames: long notices wrap inside the window, long words broken,
// with every button in reach at the window's smallest size, in both themes; a huge notice
// scrolls inside a bar that leaves the page its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../panels/ui_harness.hpp"
#include "chrome/notice_bar.hpp"

namespace sf::app::chrome {
namespace {

namespace fs = std::filesystem;
using application::ActionQueue;
using application::Notice;

struct FakeOpener {
    std::vector<fs::path> opened;
    std::optional<std::string> error;
    Opener opener() {
        return [this](const fs::path& p) -> std::expected<void, std::string> {
            opened.push_back(p);
            if (error) return std::unexpected(*error);
            return {};
        };
    }
};

TEST(NoticeBar, ButtonsOpenTheFileOrItsFolder) {
    const Notice finished{"report.pdf downloaded.", fs::path("/home/me/Downloads/report.pdf"), false};
    const Notice bare{"report.pdf downloaded.", fs::path("report.pdf"), false};
    const Notice message{"Download failed: https://example.com/x", std::nullopt, true};
    struct Case {
        const char* name;
        Notice notice;
        NoticeButton button;
        std::vector<fs::path> opened;
    };
    const std::vector<Case> cases = {
        {"open", finished, NoticeButton::Open, {"/home/me/Downloads/report.pdf"}},
        {"show in folder", finished, NoticeButton::ShowInFolder, {"/home/me/Downloads"}},
        {"show in folder without a folder", bare, NoticeButton::ShowInFolder, {"."}},
        {"ok", finished, NoticeButton::Ok, {}},
        {"a notice without a file opens nothing", message, NoticeButton::Open, {}},
    };
    for (const Case& c : cases) {
        FakeOpener fake;
        const NoticeAnswer answer = act_on_notice(c.notice, c.button, fake.opener());
        EXPECT_TRUE(answer.dismissed) << c.name;
        EXPECT_FALSE(answer.replacement) << c.name;
        EXPECT_EQ(fake.opened, c.opened) << c.name;
    }
}

TEST(NoticeBar, OpenerThatCannotStartLeavesAnErrorNamingTheFile) {
    const Notice finished{"report.pdf downloaded.", fs::path("/home/me/Downloads/report.pdf"), false};
    FakeOpener fake;
    fake.error = "No such file or directory (os error 2)";
    NoticeAnswer answer = act_on_notice(finished, NoticeButton::Open, fake.opener());
    ASSERT_TRUE(answer.replacement);
    EXPECT_EQ(*answer.replacement,
              (Notice{"Could not open /home/me/Downloads/report.pdf: No such file or directory (os error 2)",
                      std::nullopt, true}));
    answer = act_on_notice(finished, NoticeButton::ShowInFolder, fake.opener());
    ASSERT_TRUE(answer.replacement);
    EXPECT_EQ(answer.replacement->text,
              "Could not show /home/me/Downloads/report.pdf in its folder: No such file or directory (os error 2)");
    EXPECT_TRUE(answer.replacement->is_error);
}

// The window's smallest size, and what the bars at the top take of its height (the title
// bar, the toolbar and the bookmarks bar).
const ImVec2 kSmallest(480, 320);
// The smallest width, with the height a notice of a few lines needs.
const ImVec2 kNarrowest(480, 480);
constexpr float kTopBars = 110;

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n') out.push_back(c);
    }
    return out;
}

// A window of `size` with the bars at the top and the notice bar below them; it records what
// each click on the bar did and what the bar leaves to the page.
class NoticeWindow {
public:
    NoticeWindow(ImVec2 size, Notice notice, bool light)
        : size_(size), notice_(std::move(notice)), ui_(size, test::PanelHarness::Surface::Screen) {
        apply_theme(light);
    }

    test::PanelHarness& ui() { return ui_; }
    void show(Notice notice) { notice_ = std::move(notice); }
    test::PanelHarness::Draw draw() {
        return [this](ActionQueue&) {
            FrameLayout layout(size_);
            layout.top_bar("##top", Color::rgb(0x241a3d), {}, [] { ImGui::Dummy(ImVec2(1, kTopBars)); });
            free_height = layout.max().y - layout.min().y;
            const std::size_t opened = opener.opened.size();
            const NoticeAnswer answer = notice_bar(layout, palette_for(false), notice_, opener.opener());
            if (answer.dismissed) {
                if (opener.opened.size() == opened) {
                    clicked.insert("ok");
                } else {
                    clicked.insert(opener.opened.back() == notice_.path ? "open" : "show in folder");
                }
            }
            page_top = layout.min().y;
            page_bottom = layout.max().y;
        };
    }
    // A few frames, so that the bar's height follows its contents.
    void settle() {
        for (int i = 0; i < 3; ++i) ui_.frame(draw());
    }
    // The buttons a click somewhere on the bar reaches, inside the window.
    std::set<std::string> reachable() {
        clicked.clear();
        ui_.scan(draw(), ImVec2(1, page_bottom + 1), ImVec2(size_.x - 1, size_.y - 1), 5);
        return clicked;
    }
    // The glyphs the bar painted (its text and its buttons' labels).
    static std::vector<test::PanelHarness::Glyph> bar_glyphs() {
        std::vector<test::PanelHarness::Glyph> out;
        for (auto& g : test::PanelHarness::drawn_glyphs()) {
            if (g.window.starts_with("##notice_bar")) out.push_back(std::move(g));
        }
        return out;
    }
    // The characters of the bar's glyphs that show whole: the text's (which a long notice
    // paints in a window of its own) before the buttons'.
    static std::string shown_text() {
        std::vector<test::PanelHarness::Glyph> glyphs = bar_glyphs();
        std::ranges::stable_partition(glyphs, [](const auto& g) { return g.window != "##notice_bar"; });
        std::string out;
        for (const auto& g : glyphs) {
            if (g.shown && g.code_point < 0x80) out.push_back(static_cast<char>(g.code_point));
        }
        return out;
    }

    FakeOpener opener;
    std::set<std::string> clicked;
    float free_height = 0, page_top = 0, page_bottom = 0;

private:
    ImVec2 size_;
    Notice notice_;
    test::PanelHarness ui_;
};

// Forty characters of profile folder, as the user who reported it had.
const std::string kProfile = "/home/someone/.local/share/sailing-flies";
const std::string kStorage = kProfile + "/script-storage/ext-gggggggggggggggggggggggggggggggg.local.json";

TEST(NoticeBar, LongNoticesWrapInsideTheWindowWithTheirButtonsInReach) {
    const std::string several = fmt::format(
        "{0}/session.json could not be read and was replaced; the old file is kept as {0}/session.json.corrupt-1\n"
        "{0}/history.json could not be read and was replaced; the old file is kept as {0}/history.json.corrupt-1\n"
        "{0}/bookmarks.json could not be read and was replaced; the old file is kept as {0}/bookmarks.json.corrupt-1",
        kProfile);
    const struct {
        const char* name;
        ImVec2 size;
        Notice notice;
        std::set<std::string> buttons;
    } cases[] = {
        {"damaged script storage in a wide window", ImVec2(1280, 800),
         Notice{kStorage + " could not be read and was replaced; the old file is kept as " + kStorage +
                    ".corrupt-1712345678 and every value the extension stored before is gone from it now",
                std::nullopt, false},
         {"ok"}},
        {"damaged script storage at the smallest width", kNarrowest,
         Notice{kStorage + " could not be read and was replaced; the old file is kept as " + kStorage + ".corrupt-1",
                std::nullopt, false},
         {"ok"}},
        {"several notices at once", ImVec2(800, 600), Notice{several, std::nullopt, false}, {"ok"}},
        {"a path without spaces longer than the window", kNarrowest,
         Notice{"Could not open " + kProfile + "/Downloads/" + std::string(120, 'x') + ".pdf: No such file",
                std::nullopt, true},
         {"ok"}},
        {"a finished download's three buttons", kNarrowest,
         Notice{"a-report-with-a-rather-long-name-for-the-quarter-" + std::string(40, 'q') + ".pdf downloaded.",
                fs::path("/home/me/Downloads/report.pdf"), false},
         {"open", "show in folder", "ok"}},
        // A screen smaller than the window's smallest size: the buttons go under the text.
        {"a finished download in a window narrower than its smallest size", ImVec2(320, 480),
         Notice{"a-report-with-a-rather-long-name-for-the-quarter-" + std::string(40, 'q') + ".pdf downloaded.",
                fs::path("/home/me/Downloads/report.pdf"), false},
         {"open", "show in folder", "ok"}},
    };
    for (const bool light : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {} theme", c.name, light ? "light" : "dark"));
            NoticeWindow window(c.size, c.notice, light);
            window.settle();
            // Every glyph of the text and the labels shows, within the bar.
            std::string labels;
            if (c.notice.path) labels = "OpenShowinfolder";
            EXPECT_EQ(NoticeWindow::shown_text(), without_blanks(c.notice.text) + labels + "OK");
            for (const auto& g : NoticeWindow::bar_glyphs()) {
                EXPECT_TRUE(g.min.x >= 0 && g.max.x <= c.size.x && g.min.y >= window.page_bottom &&
                            g.max.y <= c.size.y)
                    << "'" << static_cast<char>(g.code_point) << "' at " << g.min.x << "," << g.min.y;
            }
            // The page moves up for the bar and keeps most of the height.
            EXPECT_LT(window.page_bottom, c.size.y - ImGui::GetTextLineHeight());
            EXPECT_GE(window.page_bottom - window.page_top, window.free_height / 2);
            EXPECT_EQ(window.reachable(), c.buttons);
        }
    }
}

// A notice of sixty lines scrolls inside the bar: the page keeps its room, the button stays in
// reach, and the wheel brings the last line into view.
TEST(NoticeBar, AHugeNoticeScrollsInsideTheBar) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += fmt::format("{}line{} of a notice that goes on and on\n", i == 1 ? "" : " ", i);
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light theme" : "dark theme");
        NoticeWindow window(kSmallest, Notice{text, std::nullopt, true}, light);
        window.settle();
        EXPECT_GE(window.page_bottom - window.page_top, window.free_height / 2);
        std::string shown = NoticeWindow::shown_text();
        EXPECT_TRUE(shown.starts_with("line1of")) << shown;
        EXPECT_EQ(shown.find("line60of"), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with("OK")) << shown;
        for (const auto& g : NoticeWindow::bar_glyphs()) {
            if (g.shown) {
                EXPECT_GE(g.min.y, window.page_bottom);
            }
        }
        const ImVec2 over_text(40, (window.page_bottom + kSmallest.y) / 2);
        for (int i = 0; i < 60; ++i) {
            window.ui().frame(window.draw(),
                              {app::platform::InputEvent::move(over_text.x, over_text.y),
                               app::platform::InputEvent::scroll(0, -1)});
        }
        window.settle();
        shown = NoticeWindow::shown_text();
        EXPECT_NE(shown.find("line60of"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("line1of"), std::string::npos) << shown;
        EXPECT_EQ(window.reachable(), std::set<std::string>{"ok"});
        // Another notice is shown from its first line.
        window.show(Notice{"another " + text, std::nullopt, false});
        window.settle();
        shown = NoticeWindow::shown_text();
        EXPECT_TRUE(shown.starts_with("anotherline1of")) << shown;
    }
}

}  // namespace
}  // namespace sf::app::chrome
