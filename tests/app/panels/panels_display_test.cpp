// The side panel and the bookmarks bar in the real program under Xvfb, driven with
// xdotool: seeded history, bookmarks and profiles, the sections as they look, Ctrl+H,
// filtering, clearing the history, Ctrl+D and the bar, and a new profile with its window.
//
// The panel's parts are found on the screen by their fills (dark theme): the current tab's
// accent, the resting buttons' fill and the text fields' background, so the tests do not
// depend on the exact font metrics.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "sf/storage/profiles.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

constexpr Pixel kPanelFill{0x1C, 0x14, 0x30};
constexpr Pixel kTabAccent{0x5B, 0x3F, 0xA6};
constexpr Pixel kButtonFill{0x2A, 0x1F, 0x47};
constexpr Pixel kFieldFill{0x14, 0x0E, 0x24};
constexpr Pixel kPageWhite{0xFF, 0xFF, 0xFF};
constexpr int kPanelWidth = 320;

std::string page(const std::string& title) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body></body></html>";
}

std::optional<std::string> read_if_exists(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The window's pixels, in window coordinates.
struct Shot {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<Pixel> pixels;
    Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Shot shoot(unsigned long window) {
    Shot shot;
    const std::string geometry = command_output("xdotool getwindowgeometry --shell " + std::to_string(window));
    auto number = [&](const std::string& key) {
        std::smatch m;
        return std::regex_search(geometry, m, std::regex(key + "=(-?[0-9]+)")) ? std::stoi(m[1]) : 0;
    };
    shot.left = number("X");
    shot.top = number("Y");
    shot.width = number("WIDTH");
    shot.height = number("HEIGHT");
    shot.pixels = screen_pixels(shot.left, shot.top, shot.width, shot.height);
    if (shot.pixels.size() != static_cast<std::size_t>(shot.width * shot.height)) shot.width = shot.height = 0;
    return shot;
}

struct Run {
    int left = 0, right = 0;  // [left, right)
    int centre() const { return (left + right) / 2; }
};

// The runs of at least `min` pixels of `colour` on row y within [x0, x1).
std::vector<Run> runs(const Shot& shot, int y, Pixel colour, int x0, int x1, int min) {
    std::vector<Run> found;
    int start = -1;
    for (int x = x0; x <= x1; ++x) {
        const bool hit = x < x1 && shot.at(x, y) == colour;
        if (hit && start < 0) start = x;
        if (!hit && start >= 0) {
            if (x - start >= min) found.push_back({start, x});
            start = -1;
        }
    }
    return found;
}

struct Band {
    int top = 0, bottom = 0;  // [top, bottom)
    int middle() const { return (top + bottom) / 2; }
};

// Runs of rows of [y0, y1) that hold at least `min` pixels of `colour` within [x0, x1)
// (counted, not in one run: a label splits a button's fill), a gap of one row bridged.
std::vector<Band> bands(const Shot& shot, Pixel colour, int x0, int x1, int y0, int y1, int min) {
    std::vector<Band> found;
    auto count = [&](int y) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += shot.at(x, y) == colour ? 1 : 0;
        return n;
    };
    for (int y = y0; y < y1; ++y) {
        if (count(y) < min) continue;
        if (!found.empty() && y - found.back().bottom <= 1) {
            found.back().bottom = y + 1;
        } else {
            found.push_back({y, y + 1});
        }
    }
    return found;
}

// Where the side panel is on a shot: its top edge below the bars, when it is shown.
struct PanelPlace {
    int left = 0, top = 0;
};

std::optional<PanelPlace> panel_place(const Shot& shot) {
    if (shot.width == 0) return std::nullopt;
    const int x = shot.width - kPanelWidth / 2;
    for (int y = 60; y < shot.height - 20; ++y) {
        if (shot.at(x, y) == kPanelFill && shot.at(x, y + 10) == kPanelFill) {
            return PanelPlace{shot.width - kPanelWidth, y};
        }
    }
    return std::nullopt;
}

// The section tabs, in reading order, and which of them is the current one.
struct Tab {
    int x = 0, y = 0;
    bool current = false;
};

std::vector<Tab> header_tabs(const Shot& shot, const PanelPlace& panel) {
    std::vector<Tab> tabs;
    const int x0 = panel.left + 4;
    const int x1 = shot.width - 30;  // left of the close button
    for (Pixel colour : {kTabAccent, kButtonFill}) {
        for (const Band& band : bands(shot, colour, x0, x1, panel.top, panel.top + 80, 6)) {
            // Near the top edge, above the label, so that the text does not split the fill.
            for (const Run& run : runs(shot, band.top + 2, colour, x0, x1, 12)) {
                tabs.push_back({run.centre(), band.middle(), colour == kTabAccent});
            }
        }
    }
    std::sort(tabs.begin(), tabs.end(), [](const Tab& a, const Tab& b) {
        return std::abs(a.y - b.y) > 4 ? a.y < b.y : a.x < b.x;
    });
    return tabs;
}

int current_tab(const Shot& shot) {
    const auto panel = panel_place(shot);
    if (!panel) return -1;
    const auto tabs = header_tabs(shot, *panel);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].current) return static_cast<int>(i);
    }
    return -1;
}

// The bands of the panel below its header (the header is the first 80 points at most;
// the separator under it ends it).
std::vector<Band> panel_bands(const Shot& shot, const PanelPlace& panel, Pixel colour, int min) {
    const auto tabs = header_tabs(shot, panel);
    const int below = tabs.empty() ? panel.top : tabs.back().y + 12;
    return bands(shot, colour, panel.left + 4, shot.width - 4, below, shot.height - 4, min);
}

// The panel's left edge on row y (where the row is free of content): the last pixel of the
// panel's fill, walking left from the window's right edge.
int panel_left(const Shot& shot, int y) {
    int x = shot.width - 10;
    while (x > 0 && shot.at(x - 1, y) == kPanelFill) --x;
    return x;
}

// The rows of Open and Remove buttons in the profiles section's list of other profiles:
// between the rename field (with the swatches under it) and the new-profile field (with
// its label above it). -1 when the section is not shown.
int button_rows(const Shot& shot) {
    const auto panel = panel_place(shot);
    if (!panel) return -1;
    const auto fields = panel_bands(shot, *panel, kFieldFill, 60);
    if (fields.size() != 2) return -1;
    return static_cast<int>(bands(shot, kButtonFill, panel->left + 120, shot.width - 4, fields.front().bottom + 20,
                                  fields.back().top - 20, 6)
                                .size());
}

// The first row of the page (white) in the column at x.
int page_top(const Shot& shot, int x) {
    for (int y = 30; y < shot.height; ++y) {
        if (shot.at(x, y) == kPageWhite && shot.at(x, y + 5) == kPageWhite) return y;
    }
    return -1;
}

// The other processes of this program that `parent` started, with their arguments.
std::vector<std::pair<pid_t, std::string>> child_windows(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (...) {
            continue;
        }
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) != fs::canonical(kBinary)) continue;
        std::string cmdline = read_file(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.emplace_back(static_cast<pid_t>(std::stoi(name)), cmdline);
    }
    return found;
}

class Panels : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = env_path("SF_PROFILE_DIR");
        fs::create_directories(profile_);
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") + "\"\n");
        for (const char* name : {"home", "one", "alpha", "beta", "gamma"}) {
            std::string title = name;
            title[0] = static_cast<char>(title[0] - 'a' + 'A');
            server_.serve(std::string("/") + name, page(title + " page"));
        }
    }

    void TearDown() override {
        // What the screen showed when something was not as expected.
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("panels-failed-") + test->name() + ".png"));
        }
    }

    void seed_history() {
        const std::uint64_t now = unix_now();
        write_file(profile_ / "history.json",
                   "{\"visits\":["
                   "{\"url\":\"" + server_.url("/beta") + "\",\"title\":\"Beta page\",\"at\":" +
                       std::to_string(now - 90'000) + "},"
                   "{\"url\":\"file:///home/me/notes.html\",\"title\":\"\",\"at\":" + std::to_string(now - 7'300) +
                       "},"
                   "{\"url\":\"" + server_.url("/alpha") + "\",\"title\":\"Alpha page\",\"at\":" +
                       std::to_string(now - 600) + "},"
                   "{\"url\":\"https://example.invalid/a/very/long/path/that/does/not/fit/into/the/panel\","
                   "\"title\":\"A page title much longer than the side panel is wide, cut with an ellipsis\","
                   "\"at\":" + std::to_string(now - 120) + "},"
                   "{\"url\":\"" + server_.url("/gamma") + "\",\"title\":\"Gamma page\",\"at\":" +
                       std::to_string(now - 5) + "}]}");
    }

    void seed_bookmarks() {
        write_file(profile_ / "bookmarks.json",
                   "{\"bookmarks\":["
                   "{\"url\":\"" + server_.url("/alpha") + "\",\"title\":\"Alpha page\",\"added_at\":1},"
                   "{\"url\":\"https://docs.example.invalid/\",\"title\":\"Exactly twenty chars\",\"added_at\":2},"
                   "{\"url\":\"https://blank.example.invalid/x\",\"title\":\"   \",\"added_at\":3},"
                   "{\"url\":\"https://long.example.invalid/\",\"title\":\"Twenty-one characters\",\"added_at\":4}"
                   "],\"removed\":[]}");
    }

    void seed_profiles() {
        write_file(profile_ / "profiles.json",
                   "{\n  \"profiles\": [\n"
                   "    {\"id\": \"default\", \"name\": \"Default\", \"color\": 0},\n"
                   "    {\"id\": \"work\", \"name\": \"Work\", \"color\": 2},\n"
                   "    {\"id\": \"ecole\", \"name\": \"\\u00e9cole\", \"color\": 4}\n  ]\n}");
        for (const char* id : {"work", "ecole"}) fs::create_directories(profile_ / "profiles" / id);
        // With more than one profile the window's title ends with the current one's name.
        title_end_ = "Sailing Fireflies (Default)";
    }

    // Starts the browser on the home page and clicks its chrome, so that keys reach it.
    unsigned long start(std::vector<std::string> args = {}) {
        if (args.empty()) args.push_back(server_.url("/home"));
        args.insert(args.begin(), kBinary);
        browser_ = std::make_unique<Process>(args);
        auto window = wait_for_window(title_end_, 60s);
        if (!window) {
            ADD_FAILURE() << "no window\n" << browser_->stderr_text();
            return 0;
        }
        window_ = *window;
        // The page has loaded once the title names it.
        wait_until([&] { return command_output("xdotool getwindowname " + std::to_string(window_)).find(" page") !=
                                std::string::npos; });
        click_at(640, 12);
        return window_;
    }

    void click_at(int x, int y, int button = 1) {
        command_output("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " +
                       std::to_string(y) + " click " + std::to_string(button));
        std::this_thread::sleep_for(150ms);
    }

    void keys(const std::string& keys) { command_output("xdotool key --delay 60 " + keys); }
    void type(const std::string& text) { command_output("xdotool type --delay 40 '" + text + "'"); }

    // The newest shot once `ready` holds for it (up to 15 s).
    template <typename Ready>
    Shot shot_when(Ready ready) {
        Shot shot;
        wait_until([&] {
            shot = shoot(window_);
            return ready(shot);
        });
        return shot;
    }

    void close() {
        ask_to_close(window_);
        EXPECT_EQ(browser_->wait(15s), 0);
    }

    TestServer server_;
    fs::path profile_;
    std::unique_ptr<Process> browser_;
    unsigned long window_ = 0;
    std::string title_end_ = "Sailing Fireflies";  // how the window's title ends once titled
};

TEST_F(Panels, SectionsWithSeededFiles) {
    seed_history();
    seed_bookmarks();
    seed_profiles();
    start();

    keys("ctrl+h");
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    ASSERT_EQ(current_tab(shot), 0);
    std::this_thread::sleep_for(300ms);
    save_screenshot(artifact("panels-history.png"));
    auto panel = panel_place(shot);
    ASSERT_TRUE(panel);
    const auto tabs = header_tabs(shot, *panel);
    EXPECT_EQ(tabs.size(), 6u);

    // The filter field, then the rows, then "Clear history" as the last button.
    EXPECT_EQ(panel_bands(shot, *panel, kFieldFill, 60).size(), 1u);
    EXPECT_EQ(panel_bands(shot, *panel, kButtonFill, 6).size(), 1u);

    keys("ctrl+shift+o");
    shot = shot_when([](const Shot& s) { return current_tab(s) == 1; });
    EXPECT_EQ(current_tab(shot), 1);
    std::this_thread::sleep_for(300ms);
    save_screenshot(artifact("panels-bookmarks.png"));

    panel = panel_place(shot);
    ASSERT_TRUE(panel);
    const auto profiles_tab = header_tabs(shot, *panel).at(4);
    click_at(profiles_tab.x, profiles_tab.y);
    shot = shot_when([](const Shot& s) { return current_tab(s) == 4; });
    EXPECT_EQ(current_tab(shot), 4);
    std::this_thread::sleep_for(300ms);
    save_screenshot(artifact("panels-profiles.png"));
    // The rename and new-profile fields, and between them the two other profiles, each
    // with its Open and Remove buttons.
    EXPECT_EQ(panel_bands(shot, *panel, kFieldFill, 60).size(), 2u);
    EXPECT_EQ(button_rows(shot), 2);

    // Sync (off) shows its code field, Extensions the extension and user-script fields,
    // About none.
    for (const auto& [i, fields] : {std::pair{2u, 1u}, std::pair{3u, 2u}, std::pair{5u, 0u}}) {
        click_at(header_tabs(shot, *panel).at(i).x, header_tabs(shot, *panel).at(i).y);
        shot = shot_when([&](const Shot& s) { return current_tab(s) == static_cast<int>(i); });
        EXPECT_EQ(current_tab(shot), static_cast<int>(i));
        EXPECT_EQ(panel_bands(shot, *panel, kFieldFill, 60).size(), fields) << i;
    }
    close();
}

TEST_F(Panels, CtrlHOpensAndClosesHistory) {
    start();
    keys("ctrl+h");
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    EXPECT_EQ(current_tab(shot), 0);

    keys("ctrl+h");
    shot = shot_when([](const Shot& s) { return !panel_place(s); });
    EXPECT_FALSE(panel_place(shot));
    close();
}

// The grab zone is inside the panel, along its left edge: the page beside it never passes
// the pointer on to the window.
TEST_F(Panels, ThePanelIsResizedFromItsLeftEdgeDownTo220Points) {
    start();
    keys("ctrl+h");
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    const int row = shot.height - 40;
    const int left = panel_left(shot, row);
    EXPECT_NEAR(left, shot.width - kPanelWidth, 2);

    auto drag = [&](int from, int to) {
        const std::string id = std::to_string(window_);
        const std::string y = std::to_string(row);
        command_output("xdotool mousemove --window " + id + " " + std::to_string(from) + " " + y + " mousedown 1");
        std::this_thread::sleep_for(100ms);
        for (int step = 1; step <= 5; ++step) {
            const int x = from + (to - from) * step / 5;
            command_output("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + y);
            std::this_thread::sleep_for(60ms);
        }
        command_output("xdotool mouseup 1");
    };
    drag(left + 2, left - 100);
    shot = shot_when([&](const Shot& s) { return std::abs(panel_left(s, row) - (left - 100)) <= 3; });
    EXPECT_NEAR(panel_left(shot, row), left - 100, 3);
    // The page gives up the room.
    EXPECT_NE(shot.at(left - 50, row), kPageWhite);

    drag(panel_left(shot, row) + 2, shot.width - 50);
    shot = shot_when([&](const Shot& s) { return std::abs(panel_left(s, row) - (s.width - 220)) <= 3; });
    EXPECT_NEAR(panel_left(shot, row), shot.width - 220, 3);
    close();
}

TEST_F(Panels, TheFilterNarrowsTheRowsAndARowOpensItsPage) {
    seed_history();
    start();
    keys("ctrl+h");
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    auto panel = panel_place(shot);
    ASSERT_TRUE(panel);
    const auto fields = panel_bands(shot, *panel, kFieldFill, 60);
    ASSERT_EQ(fields.size(), 1u);
    click_at(panel->left + 100, fields[0].middle());
    type("BETA");
    std::this_thread::sleep_for(300ms);
    // The oldest page is now the first row, right under the field.
    click_at(panel->left + 40, fields[0].bottom + 12);
    EXPECT_TRUE(wait_until([&] { return server_.count("/beta") == 1; })) << browser_->stderr_text();
    EXPECT_EQ(server_.count("/gamma"), 0u);
    close();
}

TEST_F(Panels, ClearHistoryEmptiesTheFile) {
    seed_history();
    start();
    keys("ctrl+h");
    const Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    const auto panel = panel_place(shot);
    ASSERT_TRUE(panel);
    const auto buttons = panel_bands(shot, *panel, kButtonFill, 6);
    ASSERT_EQ(buttons.size(), 1u);
    const auto button = runs(shot, buttons[0].top + 2, kButtonFill, panel->left, shot.width, 20).at(0);
    click_at(button.centre(), buttons[0].middle());
    std::string saved;
    EXPECT_TRUE(wait_until([&] {
        saved = read_if_exists(profile_ / "history.json").value_or("<missing>");
        // The clear mark keeps other windows' merges from bringing the visits back.
        return std::regex_match(saved, std::regex(R"(\{"visits":\[\],"cleared_at":[0-9]+\})"));
    })) << saved;
    close();
}

TEST_F(Panels, CtrlDPutsThePageOnTheBookmarksBarAndAMiddleClickOpensItInANewTab) {
    start({server_.url("/one")});
    Shot shot = shoot(window_);
    const int column = 300;
    const int without_bar = page_top(shot, column);
    ASSERT_GT(without_bar, 0);

    keys("ctrl+d");
    shot = shot_when([&](const Shot& s) { return page_top(s, column) > without_bar + 10; });
    const int with_bar = page_top(shot, column);
    EXPECT_GT(with_bar, without_bar + 10);
    std::this_thread::sleep_for(300ms);
    save_screenshot(artifact("panels-bookmarks-bar.png"));
    EXPECT_NE(read_if_exists(profile_ / "bookmarks.json").value_or("").find(server_.url("/one")), std::string::npos);

    // The bookmark's button is the first thing on the bar, which sits right above the page.
    const int bar_middle = without_bar + (with_bar - without_bar) / 2 - 3;
    click_at(30, bar_middle, 2);
    EXPECT_TRUE(wait_until([&] { return server_.count("/one") == 2; })) << browser_->stderr_text();
    EXPECT_TRUE(wait_until([&] {
        return read_if_exists(profile_ / "session.json").value_or("").find("\"active\":1") != std::string::npos;
    })) << read_if_exists(profile_ / "session.json").value_or("<missing>");
    close();
}

TEST_F(Panels, ANewProfileIsWrittenOpensItsWindowAndIsMarkedOpen) {
    // The new profile's window has its own settings and update memory: keep it off the
    // internet too (its folder may exist before the profile does).
    const fs::path folder = profile_ / "profiles" / "my-work";
    fs::create_directories(folder);
    write_file(folder / "settings.toml", "home_page = \"" + server_.url("/home") + "\"\n");
    write_file(folder / "last_update_check", std::to_string(unix_now()));
    start();
    keys("ctrl+h");
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    auto panel = panel_place(shot);
    ASSERT_TRUE(panel);
    const auto profiles_tab = header_tabs(shot, *panel).at(4);
    click_at(profiles_tab.x, profiles_tab.y);
    shot = shot_when([](const Shot& s) { return current_tab(s) == 4; });
    ASSERT_EQ(current_tab(shot), 4);

    // The new-profile field is the last field of the section.
    const auto fields = panel_bands(shot, *panel, kFieldFill, 60);
    ASSERT_EQ(fields.size(), 2u);
    click_at(panel->left + 60, fields.back().middle());
    type("My Work!");
    keys("Return");

    std::string list;
    EXPECT_TRUE(wait_until([&] {
        list = read_if_exists(profile_ / "profiles.json").value_or("");
        return list.find("\"id\": \"my-work\"") != std::string::npos;
    })) << list;
    EXPECT_NE(list.find("\"name\": \"My Work!\""), std::string::npos) << list;
    EXPECT_TRUE(fs::is_directory(profile_ / "profiles" / "my-work"));

    // Its window is a new process of the program for that profile. Until the child has
    // called exec, /proc still shows it with this window's own arguments.
    std::vector<std::pair<pid_t, std::string>> children;
    ASSERT_TRUE(wait_until([&] {
        children = child_windows(browser_->pid());
        return children.size() == 1 && children[0].second.find("--profile my-work") != std::string::npos;
    })) << (children.empty() ? std::string("no child") : children[0].second);
    const pid_t child = children[0].first;
    // It maps its own window over this one: move it out of the way.
    std::string child_window;
    wait_until([&] {
        child_window = command_output("xdotool search --onlyvisible --pid " + std::to_string(child) + " 2>/dev/null");
        return !child_window.empty();
    });
    if (!child_window.empty()) {
        command_output("xdotool windowmove " + child_window.substr(0, child_window.find('\n')) + " 1590 990");
    }

    // Once that window holds the profile's lock, the row shows only the open mark: no
    // Open and no Remove button in the list (the default profile is the current one).
    shot = shot_when([&](const Shot& s) { return current_tab(s) == 4 && button_rows(s) == 0; });
    EXPECT_EQ(button_rows(shot), 0) << browser_->stderr_text();
    save_screenshot(artifact("panels-profile-open.png"));

    // When it closes, Open and Remove come back within about a second.
    kill(child, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(child)); }));
    shot = shot_when([&](const Shot& s) { return button_rows(s) == 1; });
    EXPECT_EQ(button_rows(shot), 1);  // Open and Remove share one row
    close();
}

TEST_F(Panels, AProfileOpenInAnotherWindowHasNoOpenOrRemove) {
    seed_profiles();
    start();
    // Another window of "work" holds its lock.
    auto lock = storage::acquire_profile_lock(profile_ / "profiles" / "work");
    ASSERT_TRUE(lock);
    keys("ctrl+h");
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    auto panel = panel_place(shot);
    ASSERT_TRUE(panel);
    const auto profiles_tab = header_tabs(shot, *panel).at(4);
    click_at(profiles_tab.x, profiles_tab.y);
    shot = shot_when([](const Shot& s) { return current_tab(s) == 4 && button_rows(s) >= 0; });
    // One row of buttons (école's Open and Remove); work's row has only its open mark.
    EXPECT_EQ(button_rows(shot), 1);
    save_screenshot(artifact("panels-profile-locked.png"));
    lock.reset();
    shot = shot_when([&](const Shot& s) { return button_rows(s) == 2; });
    EXPECT_EQ(button_rows(shot), 2);  // the mark follows the lock within about a second
    EXPECT_TRUE(child_windows(browser_->pid()).empty());
    close();
}

}  // namespace
}  // namespace sf::test
