// The chrome of the real program under Xvfb, driven with xdotool on the rectangles the
// window reports through its test hook: the tab strip and the toolbar, the suggestion list
// over a loaded page, the notice of a download, reordering and tearing off tabs, and the
// title bar's window commands (under openbox).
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
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

constexpr Pixel kPageGreen{0x2e, 0x8b, 0x57};
constexpr Pixel kBarFill{0x24, 0x1a, 0x3d};  // the normal window's palette entry 4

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
        auto browser = std::make_unique<Process>(arguments, std::vector<std::string>{hook_.env()});
        EXPECT_TRUE(hook_.wait_event("window")) << browser->stderr_text();
        return browser;
    }

    // Waits until `count` pages have loaded in the window's tabs.
    bool pages_loaded(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!hook_.wait_event("page loaded")) return false;
        }
        return true;
    }

    // Waits until the address field has the keyboard (after Ctrl+L or a click on it).
    bool address_focused() {
        return hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; });
    }

    // Where the page shows in the window, once laid out.
    Box page_area() { return hook_.widget("page").value_or(Box{}); }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("chrome-failed-") + test->name() + ".png"));
        }
    }

    TestServer server_;
    WindowHook hook_;
};

TEST_F(Chrome, TabStripAndToolbar) {
    seed_session({"/alpha", "/beta", "/gamma"}, 1);
    auto browser = start();
    // Restored tabs load when first shown: the active one's page, and the strip of three.
    ASSERT_TRUE(pages_loaded(1));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 3; }));
    const auto tab = [&](int i) { return hook_.widget("tab " + std::to_string(i)).value_or(Box{}); };
    // The active tab is filled with the bar colour, so it runs into the toolbar; the others
    // show the title bar's gradient. (Near the tab's left end, clear of its title.)
    const auto fill = [&](const Box& b) { return hook_.pixel(b.x + 5, b.bottom() - 3); };
    EXPECT_TRUE(wait_until([&] { return fill(tab(1)) == kBarFill; }, 5s));
    EXPECT_NE(fill(tab(0)), kBarFill);
    EXPECT_NE(fill(tab(2)), kBarFill);
    // The toolbar, between the blocker's shield and the field (once the page's address is known).
    const Box shield = hook_.widget("shield").value_or(Box{});
    const Box address = hook_.widget("address").value_or(Box{});
    ASSERT_LT(shield.right(), address.x);
    EXPECT_TRUE(wait_until([&] { return hook_.pixel((shield.right() + address.x) / 2, address.centre_y()) == kBarFill; },
                           5s));
    const Box area = page_area();
    EXPECT_TRUE(wait_until([&] { return hook_.pixel(area.centre_x(), area.centre_y()) == kPageGreen; }, 10s));
    save_screenshot(artifact("chrome-tab-strip.png"));

    // A middle click closes a tab without activating it.
    ASSERT_TRUE(hook_.click("tab 0", 2));
    EXPECT_TRUE(wait_until([&] { return saved_tabs() == std::vector<std::string>{"/beta", "/gamma"}; }, 10s));
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.active && w.tab_url(*w.active) == server_.url("/beta"); }));
}

TEST_F(Chrome, SuggestionsOverThePageThenOpenedWithTheKeyboard) {
    seed_session({"/alpha"}, 0);
    write_file(env_path("SF_PROFILE_DIR") / "history.json",
               "{\"visits\":[{\"url\":\"" + server_.url("/gardening") + "\",\"title\":\"Gardening\",\"at\":1700000000}," +
                   "{\"url\":\"" + server_.url("/garden") + "\",\"title\":\"Garden\",\"at\":1700000005}]}");
    auto browser = start();
    ASSERT_TRUE(pages_loaded(1));
    // Under the address field, inside the page.
    const Box area = page_area();
    const Box field = hook_.widget("address").value_or(Box{});
    const int probe_x = field.x + 200, probe_y = area.y + 20;
    ASSERT_TRUE(wait_until([&] { return hook_.pixel(probe_x, probe_y) == kPageGreen; }, 10s));

    const auto type_into_the_field = [&](const std::string& text) {
        xdo("key ctrl+l");
        ASSERT_TRUE(address_focused());
        xdo("type --delay 80 " + text);
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) {
            return w.popups.contains("suggestions") && w.text("address") == text;
        }));
    };
    type_into_the_field("gard");
    // The pop-up's rows show where the page was.
    EXPECT_TRUE(wait_until([&] { return hook_.pixel(probe_x, probe_y) == kBarFill; }, 5s));
    save_screenshot(artifact("chrome-suggestions.png"));

    // The newest visit comes first; Down selects it (its address goes into the field) and
    // Enter opens it.
    xdo("key Down");
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == server_.url("/garden"); }));
    xdo("key Return");
    EXPECT_TRUE(wait_until([&] { return server_.count("/garden") == 1; }, 10s));
    EXPECT_EQ(server_.count("/gardening"), 0u);

    // The pop-up is gone and the page takes the pointer there again. The green can still be
    // the old page while the new one commits, and a click then is lost with it: click until
    // a page answers (a cut-out left behind would take every click).
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return !w.popups.contains("suggestions"); }));
    EXPECT_TRUE(wait_until([&] { return hook_.pixel(probe_x, probe_y) == kPageGreen; }, 5s));
    EXPECT_TRUE(wait_until(
        [&] {
            hook_.click_at(probe_x, probe_y);
            return wait_until([&] { return server_.count("/clicked") >= 1; }, 1s);
        },
        10s));

    // A click on a row opens it: the second row. (The page has the keyboard now: a click on
    // the field gives it back to the chrome.)
    ASSERT_TRUE(hook_.click("address"));
    ASSERT_TRUE(address_focused());
    type_into_the_field("gard");
    ASSERT_TRUE(hook_.click("suggestion 1"));
    EXPECT_TRUE(wait_until([&] { return server_.count("/gardening") == 1; }, 10s));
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
    // The page's bottom right corner, which the notice bar covers while it shows.
    const Box area = page_area();
    const int corner_x = area.right() - 30, corner_y = area.bottom() - 10;
    ASSERT_TRUE(wait_until([&] { return hook_.pixel(corner_x, corner_y) == kPageGreen; }, 10s));

    const auto download = [&](std::size_t nth) {
        ASSERT_TRUE(hook_.enter_address(server_.url("/report.bin")));
        const bool requested = wait_until([&] { return server_.count("/report.bin") == nth; }, 10s);
        EXPECT_TRUE(requested);
        EXPECT_TRUE(hook_.wait_event("notice", [](const nlohmann::json& n) {
            return n.at("text").get<std::string>().ends_with(".bin downloaded.") && n.at("file") == true;
        }));
        // The bar along the bottom edge covers the lowest part of the page.
        EXPECT_TRUE(wait_until([&] { return hook_.pixel(corner_x, corner_y) == kBarFill; }, 10s));
        // Open, Show in folder, OK.
        for (const char* button : {"notice open", "notice show in folder", "notice ok"}) {
            EXPECT_TRUE(hook_.widget(button)) << button;
        }
    };
    download(1);
    save_screenshot(artifact("chrome-download-notice.png"));
    ASSERT_TRUE(hook_.click("notice show in folder"));
    EXPECT_TRUE(wait_until([&] { return fs::exists(opened) && !read_file(opened).empty(); }, 5s));
    if (fs::exists(opened)) {
        EXPECT_TRUE(fs::exists(fs::path(read_file(opened)) / "report.bin")) << read_file(opened);
    }
    EXPECT_TRUE(hook_.wait_event("notice closed"));
    EXPECT_TRUE(wait_until([&] { return hook_.pixel(corner_x, corner_y) == kPageGreen; }, 5s)) << "the notice is gone";

    // Without an opener the notice stays, as an error that names the file.
    fs::remove(bin / "xdg-open");
    download(2);
    ASSERT_TRUE(hook_.click("notice open"));
    const auto error = hook_.wait_event("notice", [](const nlohmann::json& n) { return n.at("error") == true; });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->data.at("text").get<std::string>().starts_with("Could not open ")) << error->data;
    EXPECT_NE(error->data.at("text").get<std::string>().find("report (1).bin"), std::string::npos) << error->data;
    // Drawn in the error red (#FF5C5C, light enough to read on the bar), where the buttons were.
    const Box ok = hook_.widget("notice ok").value_or(Box{});
    const auto red_text = [&] {
        for (const Pixel& p : hook_.pixels(0, ok.y, 700, ok.height)) {
            if (p.r > 200 && p.g < 120 && p.b < 120 && p.r - p.g > 100) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until(red_text, 5s));
    EXPECT_EQ(hook_.pixel(corner_x, corner_y), kBarFill);
    save_screenshot(artifact("chrome-download-error.png"));
}

TEST_F(Chrome, DraggingATabReordersTheSession) {
    seed_session({"/alpha", "/beta", "/gamma"}, 0);
    auto browser = start();
    // Restored tabs load when first shown: the active one's page, and the strip of three.
    ASSERT_TRUE(pages_loaded(1));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 3; }));
    // The first tab past the centre of the second: it goes between the second and the third.
    const Box first = hook_.widget("tab 0").value_or(Box{});
    const Box second = hook_.widget("tab 1").value_or(Box{});
    hook_.drag(first.centre_x(), first.centre_y(), second.centre_x() + 20, second.centre_y() + 10);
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
    // Restored tabs load when first shown: the active one's page, and the strip of three.
    ASSERT_TRUE(pages_loaded(1));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 3; }));
    // Far below the strip, over the page: the second tab leaves for a window of its own.
    const Box second = hook_.widget("tab 1").value_or(Box{});
    hook_.drag(second.centre_x(), second.centre_y(), 500, 400);
    const std::string beta = server_.url("/beta");
    std::vector<pid_t> torn;
    EXPECT_TRUE(wait_until([&] { return !(torn = tab_windows_with(beta)).empty(); }, 10s));
    for (pid_t pid : torn) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // This window's size, held by the pointer 90 points right of and 18 below its corner
        // (410,382), then moved into the 1600 x 1000 screen.
        EXPECT_NE(cmdline.find("--geometry=320,200,1280,800"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find(beta), std::string::npos) << cmdline;
        // And it opens there.
        EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.xid != 0; }, WindowHook::kTimeout, pid));
        EXPECT_EQ(hook_.origin(pid), std::make_pair(320, 200));
    }
    EXPECT_TRUE(wait_until([&] { return saved_tabs() == std::vector<std::string>{"/alpha", "/gamma"}; }, 12s))
        << ::testing::PrintToString(saved_tabs());
    for (pid_t pid : torn) ::kill(pid, SIGTERM);
}

TEST_F(Chrome, OneTabCannotBeTornOff) {
    seed_session({"/alpha"}, 0);
    auto browser = start();
    ASSERT_TRUE(pages_loaded(1));
    const Box only = hook_.widget("tab 0").value_or(Box{});
    // The drag returns once a frame has taken the release, the frame in which a tear-off
    // would have started its window.
    hook_.drag(only.centre_x(), only.centre_y(), 500, 400);
    EXPECT_TRUE(tab_windows_with(server_.origin()).empty());
    EXPECT_TRUE(browser->running());
    EXPECT_EQ(hook_.window()->tabs.size(), 1u);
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

    // The refused load ends (with WebKit's error page), then the connection icon shows in
    // the normal colour, without the highlight a secure page gets; its hover text says so.
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    const Box icon = hook_.widget("connection").value_or(Box{});
    const auto drawn = [&] {
        for (const Pixel& p : hook_.pixels(icon)) {
            if (p.r > 150 && p.g > 150 && p.b > 150) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until(drawn, 15s));
    for (const Pixel& p : hook_.pixels(icon)) {
        EXPECT_FALSE(p.r < 140 && p.g > 180 && p.b > 220) << p.r << "," << p.g << "," << p.b;
    }
    hook_.move_to(icon.centre_x(), icon.centre_y());
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.settled("tooltip"); }));
    save_screenshot(artifact("chrome-certificate-failure.png"));
    https.stop();
    thread.join();
}

// Presses at `from` and moves to `to` in screen coordinates, then releases. The first step
// is seen by the window, which hands the move to the window manager; from then on the
// window manager moves the window with the pointer, and the window draws nothing.
void drag_window(WindowHook& hook, unsigned long window, int from_x, int from_y, int to_x, int to_y) {
    constexpr int kSteps = 8;
    // Each of the first steps is seen in frames drawn after it (the count read before it:
    // an idle window draws only for input). The pointer may already be at `from`, and then
    // nothing is drawn.
    auto seen = [&hook](const std::string& arguments, std::chrono::milliseconds timeout) {
        const auto mark = hook.frame_mark();
        xdo(arguments);
        hook.wait_frames_since(mark, 2, timeout);
    };
    seen("mousemove " + std::to_string(from_x) + " " + std::to_string(from_y), 1s);
    seen("mousedown 1", WindowHook::kTimeout);
    Placement last = placement(window);
    for (int i = 1; i <= kSteps; ++i) {
        const std::string move = "mousemove " + std::to_string(from_x + (to_x - from_x) * i / kSteps) + " " +
                                 std::to_string(from_y + (to_y - from_y) * i / kSteps);
        if (i == 1) {
            seen(move, WindowHook::kTimeout);
        } else {
            xdo(move);
            wait_until([&] { return placement(window) != last; }, 5s);
            last = placement(window);
        }
    }
    xdo("mouseup 1");
}

TEST_F(Chrome, TitleBarMovesMaximisesAndCloses) {
    WindowManager wm;
    seed_session({"/alpha"}, 0);
    auto browser = start({"--geometry=100,100,900,600"});
    const auto window = wait_for_window("Sailing Fireflies", 60s);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pages_loaded(1));
    // The empty part of the bar: between the new-tab button and the window controls.
    const Box new_tab = hook_.widget("new tab").value_or(Box{});
    const Box minimize = hook_.widget("minimize").value_or(Box{});
    const Box bar = hook_.widget("title bar").value_or(Box{});
    const int empty_x = (new_tab.right() + minimize.x) / 2, empty_y = bar.centre_y();
    const Placement before = placement(*window);

    // Dragging the empty part of the bar moves the window: the window manager follows the
    // pointer from where the drag was recognised, a few points after the press.
    const int bar_x = before.x + empty_x, bar_y = before.y + empty_y;
    drag_window(hook_, *window, bar_x, bar_y, bar_x + 120, bar_y + 80);
    const auto moved_along = [&] {
        const Placement now = placement(*window);
        return now.x >= before.x + 90 && now.x <= before.x + 120 && now.y >= before.y + 60 && now.y <= before.y + 80;
    };
    EXPECT_TRUE(wait_until(moved_along, 5s)) << placement(*window).x << "," << placement(*window).y;

    // A double click maximises; the middle control then restores.
    xdo("mousemove --window " + std::to_string(*window) + " " + std::to_string(empty_x) + " " +
        std::to_string(empty_y) + " click --repeat 2 --delay 80 1");
    EXPECT_TRUE(wait_until([&] { return placement(*window).width == 1600; }, 5s));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.box("page") && w.box("page")->width > 1500; }));
    ASSERT_TRUE(hook_.widget("maximize"));
    save_screenshot(artifact("chrome-maximized.png"));
    ASSERT_TRUE(hook_.click("maximize"));
    EXPECT_TRUE(wait_until([&] { return placement(*window).width == 900; }, 5s));

    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.box("page") && w.box("page")->width < 1000; }));
    ASSERT_TRUE(hook_.click("close window"));
    EXPECT_EQ(browser->wait(10s), 0);
}

}  // namespace
}  // namespace sf::test
