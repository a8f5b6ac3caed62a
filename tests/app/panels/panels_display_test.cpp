// The side panel and the bookmarks bar in the real program under Xvfb, driven with
// xdotool: seeded history, bookmarks and profiles, the sections as they look, Ctrl+H,
// filtering, clearing the history, Ctrl+D and the bar, and a new profile with its window.
//
// The tests find the panel's parts through the window's test hook. The resize test reads the
// panel's edge off the screen by its fill (dark theme), since the edge is what it moves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "sf/storage/profiles.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

constexpr Pixel kPanelFill{0x1C, 0x14, 0x30};
constexpr Pixel kTabAccent{0x5B, 0x3F, 0xA6};
constexpr Pixel kButtonFill{0x2A, 0x1F, 0x47};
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

// The panel's left edge on row y (where the row is free of content): the last pixel of the
// panel's fill, walking left from the window's right edge.
int panel_left(const Shot& shot, int y) {
    int x = shot.width - 10;
    while (x > 0 && shot.at(x - 1, y) == kPanelFill) --x;
    return x;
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
    }

    // Starts the browser on the home page (with the test hook) and waits for its page.
    unsigned long start(std::vector<std::string> args = {}) {
        if (args.empty()) args.push_back(server_.url("/home"));
        args.insert(args.begin(), kBinary);
        browser_ = std::make_unique<Process>(args, std::vector<std::string>{hook_.env()});
        if (!hook_.wait_event("window", {}, 60s) || !hook_.wait_event("page loaded")) {
            ADD_FAILURE() << "no window or no page\n" << browser_->stderr_text();
            return 0;
        }
        window_ = hook_.window()->xid;
        return window_;
    }

    // Whether the side panel shows `section`, its tabs laid out.
    bool shows_section(const std::string& section) {
        return hook_.wait_until([&](const HookWindow& w) { return w.shows_section(section); }) &&
               hook_.widget("section " + section).has_value();
    }

    void open_section(const std::string& section) {
        ASSERT_TRUE(hook_.click("section " + section));
        ASSERT_TRUE(shows_section(section));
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
    WindowHook hook_;
    fs::path profile_;
    std::unique_ptr<Process> browser_;
    unsigned long window_ = 0;
};

TEST_F(Panels, SectionsWithSeededFiles) {
    seed_history();
    seed_bookmarks();
    seed_profiles();
    start();

    keys("ctrl+h");
    ASSERT_TRUE(shows_section("history"));
    const HookWindow* w = hook_.window();
    EXPECT_EQ(w->count("section "), 6u);
    save_screenshot(artifact("panels-history.png"));
    // The filter field, then the rows, then "Clear history".
    EXPECT_TRUE(w->box("history filter"));
    EXPECT_EQ(w->count("history row ", " link"), 6u) << "the five seeded visits and the home page";
    EXPECT_TRUE(w->box("clear history"));

    keys("ctrl+shift+o");
    ASSERT_TRUE(shows_section("bookmarks"));
    save_screenshot(artifact("panels-bookmarks.png"));
    EXPECT_EQ(hook_.window()->count("bookmark row "), 8u) << "a link and a remove button per bookmark";

    open_section("profiles");
    save_screenshot(artifact("panels-profiles.png"));
    // The rename and new-profile fields, and between them the two other profiles, each
    // with its Open and Remove buttons.
    w = hook_.window();
    EXPECT_TRUE(w->box("rename"));
    EXPECT_TRUE(w->box("new profile"));
    for (const char* id : {"work", "ecole"}) {
        EXPECT_TRUE(w->box(std::string("profile ") + id + " open")) << id;
        EXPECT_TRUE(w->box(std::string("profile ") + id + " remove")) << id;
    }

    // Sync (off) shows its code field, Extensions the extension and user-script fields,
    // About none of them.
    open_section("sync");
    EXPECT_TRUE(hook_.window()->box("sync code"));
    open_section("extensions");
    EXPECT_TRUE(hook_.window()->box("extension source"));
    EXPECT_TRUE(hook_.window()->box("script source"));
    open_section("about");
    for (const char* field : {"sync code", "extension source", "script source", "history filter", "rename"}) {
        EXPECT_FALSE(hook_.window()->box(field)) << field;
    }
    close();
}

TEST_F(Panels, CtrlHOpensAndClosesHistory) {
    start();
    keys("ctrl+h");
    EXPECT_TRUE(shows_section("history"));
    keys("ctrl+h");
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return !w.section && !w.box("panel"); }));
    close();
}

// The grab zone is inside the panel, along its left edge: the page beside it never passes
// the pointer on to the window.
TEST_F(Panels, ThePanelIsResizedFromItsLeftEdgeDownTo220Points) {
    start();
    keys("ctrl+h");
    ASSERT_TRUE(shows_section("history"));
    Shot shot = shot_when([](const Shot& s) { return current_tab(s) == 0; });
    const int row = shot.height - 40;
    const int left = panel_left(shot, row);
    EXPECT_NEAR(left, shot.width - kPanelWidth, 2);

    auto drag = [&](int from, int to) { hook_.drag(from, row, to, row, 5); };
    drag(left + 2, left - 100);
    shot = shot_when([&](const Shot& s) { return std::abs(panel_left(s, row) - (left - 100)) <= 3; });
    EXPECT_NEAR(panel_left(shot, row), left - 100, 3);
    // The page gives up the room.
    EXPECT_NE(shot.at(left - 50, row), kPageWhite);

    // Pressed where the window has its edge, once it laid the panel out there in frames of
    // its own (the page's view moved aside in them): a press on the pixels alone may come
    // before the page's view has left that place, and go to the page.
    std::optional<Box> edge;
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        edge = w.box("panel edge");
        return edge && std::abs(edge->x - (left - 100)) <= 3 && w.settled("panel edge") && w.settled("page");
    }));
    drag(edge->x + 2, shot.width - 50);
    shot = shot_when([&](const Shot& s) { return std::abs(panel_left(s, row) - (s.width - 220)) <= 3; });
    EXPECT_NEAR(panel_left(shot, row), shot.width - 220, 3);
    close();
}

TEST_F(Panels, TheFilterNarrowsTheRowsAndARowOpensItsPage) {
    seed_history();
    start();
    keys("ctrl+h");
    ASSERT_TRUE(shows_section("history"));
    ASSERT_TRUE(hook_.click("history filter"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "history filter"; }));
    type("BETA");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("history filter") == "BETA" && w.count("history row ", " link") == 1;
    }));
    ASSERT_TRUE(hook_.click("history row 0 link"));
    EXPECT_TRUE(wait_until([&] { return server_.count("/beta") == 1; })) << browser_->stderr_text();
    EXPECT_EQ(server_.count("/gamma"), 0u);
    close();
}

TEST_F(Panels, ClearHistoryEmptiesTheFile) {
    seed_history();
    start();
    keys("ctrl+h");
    ASSERT_TRUE(shows_section("history"));
    ASSERT_TRUE(hook_.click("clear history"));
    std::string saved;
    EXPECT_TRUE(wait_until([&] {
        saved = read_if_exists(profile_ / "history.json").value_or("<missing>");
        // The clear mark keeps other windows' merges from bringing the visits back.
        return std::regex_match(saved, std::regex(R"(\{"visits":\[\],"cleared_at":[0-9]+\})"));
    })) << saved;
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.count("history row ") == 0; }));
    close();
}

TEST_F(Panels, CtrlDPutsThePageOnTheBookmarksBarAndAMiddleClickOpensItInANewTab) {
    start({server_.url("/one")});
    EXPECT_FALSE(hook_.window()->box("bookmark 0"));

    keys("ctrl+d");
    const auto bar_button = hook_.widget("bookmark 0");
    ASSERT_TRUE(bar_button);
    // The page gives the bar its room: it starts below the bookmark's button.
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        const auto page = w.box("page");
        return page && page->y >= bar_button->bottom();
    }));
    save_screenshot(artifact("panels-bookmarks-bar.png"));
    EXPECT_TRUE(wait_until([&] {
        return read_if_exists(profile_ / "bookmarks.json").value_or("").find(server_.url("/one")) != std::string::npos;
    }));

    ASSERT_TRUE(hook_.click("bookmark 0", 2));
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
    ASSERT_TRUE(shows_section("history"));
    open_section("profiles");

    ASSERT_TRUE(hook_.click("new profile"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "new profile"; }));
    type("My Work!");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("new profile") == "My Work!"; }));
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
    // It maps its own window over this one: move it out of the way once it is shown.
    if (hook_.wait_event("window", {}, WindowHook::kTimeout, child)) {
        command_output("xdotool windowmove " + std::to_string(hook_.window(child)->xid) + " 1590 990");
    }

    // Once that window holds the profile's lock, the row shows only the open mark: no
    // Open and no Remove button (the default profile is the current one).
    const long pid = browser_->pid();
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.box("profile my-work open mark") && !w.box("profile my-work open") &&
               !w.box("profile my-work remove");
    }, WindowHook::kTimeout, pid)) << browser_->stderr_text();
    save_screenshot(artifact("panels-profile-open.png"));

    // When it closes, Open and Remove come back within about a second.
    kill(child, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(child)); }));
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return !w.box("profile my-work open mark") && w.box("profile my-work open") && w.box("profile my-work remove");
    }, WindowHook::kTimeout, pid));
    close();
}

TEST_F(Panels, AProfileOpenInAnotherWindowHasNoOpenOrRemove) {
    seed_profiles();
    start();
    // Another window of "work" holds its lock.
    auto lock = storage::acquire_profile_lock(profile_ / "profiles" / "work");
    ASSERT_TRUE(lock);
    keys("ctrl+h");
    ASSERT_TRUE(shows_section("history"));
    open_section("profiles");
    // école keeps its Open and Remove; work has only its open mark.
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.box("profile work open mark") && !w.box("profile work open") && !w.box("profile work remove") &&
               w.box("profile ecole open") && w.box("profile ecole remove");
    }));
    save_screenshot(artifact("panels-profile-locked.png"));
    lock.reset();
    // The mark follows the lock within about a second.
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return !w.box("profile work open mark") && w.box("profile work open") && w.box("profile work remove");
    }));
    EXPECT_TRUE(child_windows(browser_->pid()).empty());
    close();
}

}  // namespace
}  // namespace sf::test
