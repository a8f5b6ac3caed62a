// The chrome of the real program under Xvfb, driven with xdotool: the tab strip and the
// toolbar, the suggestion list over a loaded page, the notice of a download, reordering
// and tearing off tabs, and the title bar's window commands (under openbox).
//
// Layout the pointer relies on (points = pixels here): the title bar's row starts 8 points
// from the left and 6 from the top and is 30 high; a tab with a short title is 130 points
// wide and tabs are 3 apart, so tab i spans 8 + 133 i to 138 + 133 i; the address field
// starts after eight 30-point buttons and a gap, at about x = 212, y = 48 to 76.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

constexpr Pixel kPageGreen{0x2e, 0x8b, 0x57};
constexpr Pixel kBarFill{0x24, 0x1a, 0x3d};  // the normal window's palette entry 4

int tab_centre_x(int index) { return 8 + 133 * index + 65; }
constexpr int kTabY = 21;

void xdo(const std::string& arguments) { command_output("xdotool " + arguments); }

// Presses the primary button at `from`, moves to `to` in steps (each seen in its own
// frame), and releases it there.
void drag(int from_x, int from_y, int to_x, int to_y) {
    xdo("mousemove " + std::to_string(from_x) + " " + std::to_string(from_y));
    std::this_thread::sleep_for(150ms);
    xdo("mousedown 1");
    std::this_thread::sleep_for(150ms);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        const int x = from_x + (to_x - from_x) * i / kSteps;
        const int y = from_y + (to_y - from_y) * i / kSteps;
        xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
        std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(200ms);
    xdo("mouseup 1");
}

// A page of one colour that reports pointer presses to the server.
std::string page(const std::string& title) {
    return "<!doctype html><html><head><title>" + title +
           "</title></head><body style='margin:0;height:100vh;background:#2e8b57'>"
           "<script>document.addEventListener('mousedown', () => fetch('/clicked'));</script></body></html>";
}

class Chrome : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<const char*, const char*> pages[] = {
            {"/alpha", "Alpha"}, {"/beta", "Beta"}, {"/gamma", "Gamma"}, {"/garden", "Garden"}, {"/gardening", "Gardening"}};
        for (const auto& [path, title] : pages) server_.serve(path, page(title));
        server_.serve("/clicked", "ok", "text/plain");
    }

    void seed_session(const std::vector<std::string>& paths, int active) {
        std::string tabs;
        for (const std::string& p : paths) tabs += (tabs.empty() ? "\"" : ",\"") + server_.url(p) + "\"";
        write_file(env_path("SF_PROFILE_DIR") / "session.json",
                   "{\"tabs\":[" + tabs + "],\"active\":" + std::to_string(active) + "}");
    }

    // The tabs' addresses in the session file, once it has `count` of them.
    std::vector<std::string> saved_tabs() {
        const fs::path file = env_path("SF_PROFILE_DIR") / "session.json";
        std::vector<std::string> out;
        if (!fs::exists(file)) return out;
        const std::string text = read_file(file);
        const std::regex address("\"(http[^\"]+)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
            out.push_back((*it)[1].str().substr(server_.origin().size()));
        }
        return out;
    }

    std::unique_ptr<Process> start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), kBinary);
        auto browser = std::make_unique<Process>(arguments);
        EXPECT_TRUE(wait_for_window("Sailing Fireflies", 20s)) << browser->stderr_text();
        return browser;
    }

    bool pages_loaded(std::size_t count) {
        return wait_until(
            [&] {
                std::size_t loaded = 0;
                for (const RecordedRequest& r : server_.requests()) loaded += r.path != "/clicked";
                return loaded >= count;
            },
            15s);
    }

    TestServer server_;
};

TEST_F(Chrome, TabStripAndToolbar) {
    seed_session({"/alpha", "/beta", "/gamma"}, 1);
    auto browser = start();
    ASSERT_TRUE(pages_loaded(3));
    // The active tab is filled with the bar colour, so it runs into the toolbar; the others
    // show the title bar's gradient.
    EXPECT_TRUE(wait_until([] { return screen_pixel(tab_centre_x(1) - 60, 33) == kBarFill; }, 5s));
    EXPECT_NE(screen_pixel(tab_centre_x(0) - 60, 33), kBarFill);
    EXPECT_NE(screen_pixel(tab_centre_x(2) - 60, 33), kBarFill);
    // The toolbar, between the blocker's shield and the field (once the page's address is known).
    EXPECT_TRUE(wait_until([] { return screen_pixel(205, 60) == kBarFill; }, 5s));
    EXPECT_TRUE(wait_until([] { return screen_pixel(600, 400) == kPageGreen; }, 10s));
    save_screenshot(artifact("chrome-tab-strip.png"));

    // A middle click closes a tab without activating it.
    xdo("mousemove " + std::to_string(tab_centre_x(0)) + " " + std::to_string(kTabY) + " click 2");
    EXPECT_TRUE(wait_until([&] { return saved_tabs() == std::vector<std::string>{"/beta", "/gamma"}; }, 10s));
}

TEST_F(Chrome, SuggestionsOverThePageThenOpenedWithTheKeyboard) {
    seed_session({"/alpha"}, 0);
    write_file(env_path("SF_PROFILE_DIR") / "history.json",
               "{\"visits\":[{\"url\":\"" + server_.url("/gardening") + "\",\"title\":\"Gardening\",\"at\":1700000000}," +
                   "{\"url\":\"" + server_.url("/garden") + "\",\"title\":\"Garden\",\"at\":1700000005}]}");
    auto browser = start();
    ASSERT_TRUE(pages_loaded(1));
    const int probe_x = 400, probe_y = 110;  // under the address field, inside the page
    ASSERT_TRUE(wait_until([&] { return screen_pixel(probe_x, probe_y) == kPageGreen; }, 10s));

    xdo("key ctrl+l");
    std::this_thread::sleep_for(300ms);
    xdo("type --delay 80 gard");
    // The pop-up's rows show where the page was.
    EXPECT_TRUE(wait_until([&] { return screen_pixel(probe_x, probe_y) == kBarFill; }, 5s));
    save_screenshot(artifact("chrome-suggestions.png"));

    // The newest visit comes first; Down selects it and Enter opens it.
    xdo("key Down");
    std::this_thread::sleep_for(200ms);
    xdo("key Return");
    EXPECT_TRUE(wait_until([&] { return server_.count("/garden") == 1; }, 10s));
    EXPECT_EQ(server_.count("/gardening"), 0u);

    // The pop-up is gone and the page takes the pointer there again. The green can still be
    // the old page while the new one commits, and a click then is lost with it: click until
    // a page answers (a cut-out left behind would take every click).
    EXPECT_TRUE(wait_until([&] { return screen_pixel(probe_x, probe_y) == kPageGreen; }, 5s));
    EXPECT_TRUE(wait_until(
        [&] {
            xdo("mousemove " + std::to_string(probe_x) + " " + std::to_string(probe_y) + " click 1");
            return wait_until([&] { return server_.count("/clicked") >= 1; }, 1s);
        },
        10s));

    // A click on a row opens it: the second row, 29 points under the first. (The page has
    // the keyboard now: a click on the field gives it back to the chrome.)
    xdo("mousemove 600 62 click 1");
    std::this_thread::sleep_for(300ms);
    xdo("key ctrl+l");
    std::this_thread::sleep_for(300ms);
    xdo("type --delay 80 gard");
    ASSERT_TRUE(wait_until([&] { return screen_pixel(probe_x, probe_y) == kBarFill; }, 5s));
    xdo("mousemove " + std::to_string(probe_x) + " " + std::to_string(probe_y + 11) + " click 1");
    EXPECT_TRUE(wait_until([&] { return server_.count("/gardening") == 1; }, 10s));
}

// The notice bar's buttons, left to right, as (left, right) edges and the row through
// their middle: on that row the bar's only pixels in the buttons' outline colour are their
// left and right edges.
struct Buttons {
    int y = 0;
    std::vector<std::pair<int, int>> edges;
};
Buttons notice_buttons(int width, int bottom) {
    constexpr Pixel kOutline{0x3f, 0x32, 0x70};
    for (int y = bottom - 2; y > bottom - 60; --y) {
        const std::vector<Pixel> row = screen_pixels(0, y, width, 1);
        std::vector<int> xs;
        for (int x = 0; x < width; ++x) {
            if (row[static_cast<std::size_t>(x)] == kOutline) xs.push_back(x);
        }
        if (xs.empty() || xs.size() % 2 != 0 || xs.size() > 8) continue;
        Buttons found{y, {}};
        for (std::size_t i = 0; i < xs.size(); i += 2) {
            if (xs[i + 1] - xs[i] < 12) break;
            found.edges.emplace_back(xs[i], xs[i + 1]);
        }
        if (found.edges.size() * 2 == xs.size()) return found;
    }
    return {};
}

void click_button(const Buttons& buttons, std::size_t index) {
    const auto [left, right] = buttons.edges.at(index);
    xdo("mousemove " + std::to_string((left + right) / 2) + " " + std::to_string(buttons.y) + " click 1");
}

TEST_F(Chrome, DownloadNoticeOpensTheFolderAndReportsAMissingOpener) {
    server_.on("/report.bin", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"report.bin\"");
        res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    // A stand-in for the desktop's opener that writes down what it was given.
    TempDir bin;
    const fs::path opened = bin / "opened";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened.string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    seed_session({"/alpha"}, 0);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The browser inherits this PATH: the stand-in is the only opener it can find.
    setenv("PATH", bin.path().c_str(), 1);
    auto browser = start({"--geometry=0,0,1280,800"});
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(pages_loaded(1));
    ASSERT_TRUE(wait_until([] { return screen_pixel(1250, 790) == kPageGreen; }, 10s));

    const auto download = [&](std::size_t nth) {
        xdo("key ctrl+l");
        std::this_thread::sleep_for(300ms);
        xdo("type --delay 30 " + server_.url("/report.bin"));
        xdo("key Return");
        const bool requested = wait_until([&] { return server_.count("/report.bin") == nth; }, 10s);
        EXPECT_TRUE(requested);
        // The bar along the bottom edge covers the lowest part of the page.
        EXPECT_TRUE(wait_until([] { return screen_pixel(1250, 790) == kBarFill; }, 10s));
        std::this_thread::sleep_for(300ms);
    };
    download(1);
    save_screenshot(artifact("chrome-download-notice.png"));
    Buttons buttons = notice_buttons(1280, 800);
    ASSERT_EQ(buttons.edges.size(), 3u) << "Open, Show in folder, OK";
    click_button(buttons, 1);  // Show in folder
    EXPECT_TRUE(wait_until([&] { return fs::exists(opened) && !read_file(opened).empty(); }, 5s));
    if (fs::exists(opened)) {
        EXPECT_TRUE(fs::exists(fs::path(read_file(opened)) / "report.bin")) << read_file(opened);
    }
    EXPECT_TRUE(wait_until([] { return screen_pixel(1250, 790) == kPageGreen; }, 5s)) << "the notice is gone";

    // Without an opener the notice stays, as an error that names the file.
    fs::remove(bin / "xdg-open");
    download(2);
    buttons = notice_buttons(1280, 800);
    ASSERT_EQ(buttons.edges.size(), 3u);
    click_button(buttons, 0);  // Open
    const auto red_text = [] {
        for (const Pixel& p : screen_pixels(0, 770, 700, 25)) {
            if (p.r > 200 && p.g < 60 && p.b < 60) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until(red_text, 5s));
    EXPECT_EQ(screen_pixel(1250, 790), kBarFill);
    save_screenshot(artifact("chrome-download-error.png"));
}

TEST_F(Chrome, DraggingATabReordersTheSession) {
    seed_session({"/alpha", "/beta", "/gamma"}, 0);
    auto browser = start();
    ASSERT_TRUE(pages_loaded(3));
    std::this_thread::sleep_for(500ms);
    // The first tab past the centre of the second: it goes between the second and the third.
    drag(tab_centre_x(0), kTabY, tab_centre_x(1) + 20, kTabY + 10);
    EXPECT_TRUE(
        wait_until([&] { return saved_tabs() == std::vector<std::string>{"/beta", "/alpha", "/gamma"}; }, 12s))
        << ::testing::PrintToString(saved_tabs());
}

// The pids of this program's torn-off tab windows whose command line holds `needle` (the
// test server's address, which no other test shares).
std::vector<pid_t> tab_windows_with(const std::string& needle) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find("sailing-fireflies") != std::string::npos && cmdline.find("--tab-window") != std::string::npos &&
            cmdline.find(needle) != std::string::npos) {
            out.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    closedir(proc);
    return out;
}

TEST_F(Chrome, DraggingATabOutOpensItInANewWindow) {
    seed_session({"/alpha", "/beta", "/gamma"}, 0);
    auto browser = start();
    ASSERT_TRUE(pages_loaded(3));
    std::this_thread::sleep_for(500ms);
    // Far below the strip, over the page: the second tab leaves for a window of its own.
    drag(tab_centre_x(1), kTabY, 500, 400);
    const std::string beta = server_.url("/beta");
    std::vector<pid_t> torn;
    EXPECT_TRUE(wait_until([&] { return !(torn = tab_windows_with(beta)).empty(); }, 10s));
    for (pid_t pid : torn) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // This window's size, held by the pointer 90 points right of and 18 below its corner.
        EXPECT_NE(cmdline.find("--geometry=410,382,1280,800"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find(beta), std::string::npos) << cmdline;
    }
    EXPECT_TRUE(wait_until([&] { return saved_tabs() == std::vector<std::string>{"/alpha", "/gamma"}; }, 12s))
        << ::testing::PrintToString(saved_tabs());
    for (pid_t pid : torn) ::kill(pid, SIGTERM);
}

TEST_F(Chrome, OneTabCannotBeTornOff) {
    seed_session({"/alpha"}, 0);
    auto browser = start();
    ASSERT_TRUE(pages_loaded(1));
    std::this_thread::sleep_for(500ms);
    drag(tab_centre_x(0), kTabY, 500, 400);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(tab_windows_with(server_.origin()).empty());
    EXPECT_TRUE(browser->running());
}

TEST_F(Chrome, CertificateFailureIsNotShownAsSecure) {
    TempDir dir;
    const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
    command_output("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key.string() +
                   " -out " + cert.string() + " 2>/dev/null");
    httplib::SSLServer https(cert.c_str(), key.c_str());
    ASSERT_TRUE(https.is_valid());
    https.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    const int port = https.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { https.listen_after_bind(); });
    write_file(env_path("SF_PROFILE_DIR") / "session.json",
               "{\"tabs\":[\"https://127.0.0.1:" + std::to_string(port) + "/\"],\"active\":0}");
    auto browser = start();

    // The connection icon (after four navigation buttons) in the normal colour, without
    // the highlight a secure page gets; its hover text says so.
    const auto icon = [] { return screen_pixels(141, 46, 30, 30); };
    const auto drawn = [&] {
        for (const Pixel& p : icon()) {
            if (p.r > 150 && p.g > 150 && p.b > 150) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until(drawn, 15s));
    std::this_thread::sleep_for(1s);  // the refused load has settled
    for (const Pixel& p : icon()) {
        EXPECT_FALSE(p.r < 140 && p.g > 180 && p.b > 220) << p.r << "," << p.g << "," << p.b;
    }
    xdo("mousemove 156 61");
    std::this_thread::sleep_for(500ms);
    save_screenshot(artifact("chrome-certificate-failure.png"));
    https.stop();
    thread.join();
}

TEST_F(Chrome, TitleBarMovesMaximisesAndCloses) {
    WindowManager wm;
    seed_session({"/alpha"}, 0);
    auto browser = start({"--geometry=100,100,900,600"});
    const auto window = wait_for_window("Sailing Fireflies", 20s);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pages_loaded(1));
    std::this_thread::sleep_for(500ms);
    const Placement before = placement(*window);

    // Dragging the empty part of the bar moves the window: the window manager follows the
    // pointer from where the drag was recognised, a few points after the press.
    const int bar_x = before.x + 600, bar_y = before.y + 15;
    drag(bar_x, bar_y, bar_x + 120, bar_y + 80);
    const auto moved_along = [&] {
        const Placement now = placement(*window);
        return now.x >= before.x + 90 && now.x <= before.x + 120 && now.y >= before.y + 60 && now.y <= before.y + 80;
    };
    EXPECT_TRUE(wait_until(moved_along, 5s)) << placement(*window).x << "," << placement(*window).y;

    // A double click maximises; the middle control then restores.
    const Placement moved = placement(*window);
    xdo("mousemove " + std::to_string(moved.x + 600) + " " + std::to_string(moved.y + 15) + " click --repeat 2 --delay 80 1");
    EXPECT_TRUE(wait_until([&] { return placement(*window).width == 1600; }, 5s));
    std::this_thread::sleep_for(500ms);
    save_screenshot(artifact("chrome-maximized.png"));
    const Placement maximized = placement(*window);
    // The controls sit at the right end of the bar's content, 46 points each: minimise,
    // maximise or restore, close.
    const int restore_x = maximized.x + maximized.width - 8 - 46 - 23;
    xdo("mousemove " + std::to_string(restore_x) + " " + std::to_string(maximized.y + 21) + " click 1");
    EXPECT_TRUE(wait_until([&] { return placement(*window).width == 900; }, 5s));

    const Placement restored = placement(*window);
    xdo("mousemove " + std::to_string(restored.x + restored.width - 8 - 23) + " " + std::to_string(restored.y + 21) +
        " click 1");
    EXPECT_EQ(browser->wait(10s), 0);
}

}  // namespace
}  // namespace sf::test
