// What pages may do to the window, in the real program under Xvfb driven with xdotool: the
// window's shortcuts work while a page has the keyboard (and every other key reaches the
// page), a page gets one new window per click however often it asks, and web content runs
// inside WebKit's sandbox.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sf/process/proc.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body style='margin:0'>" + body +
           "</body></html>";
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") + "\"\n");
        fs::create_directories(env_path("SF_PROFILE_DIR"));
        server_.serve("/home", page("Home", ""));
        server_.serve("/two", page("Two", ""));
        server_.serve("/child", page("Child", ""));
        for (const char* path : {"/down", "/key"}) server_.serve(path, "ok", "text/plain");
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("pages-failed-") + test->name() + ".png"));
        }
    }

    std::unique_ptr<Process> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), kBinary);
        auto browser = std::make_unique<Process>(arguments, std::vector<std::string>{hook_.env()});
        EXPECT_TRUE(hook_.wait_event("window")) << browser->stderr_text();
        return browser;
    }

    // Clicks at a point of the page area until the page reports that it saw the press at
    // `seen` (a click before the view took input is lost); false after the time-out.
    bool click_page(int dx, int dy, const std::string& seen) {
        const Box area = hook_.widget("page").value_or(Box{});
        const std::size_t before = server_.count(seen);
        for (int attempt = 0; attempt < 5; ++attempt) {
            hook_.click_at(area.x + dx, area.y + dy);
            if (wait_until([&] { return server_.count(seen) > before; }, 4s)) return true;
        }
        return false;
    }

    const HookWindow& window() { return *hook_.window(); }
    std::string tab_title(std::size_t index) {
        const auto& tabs = window().tabs;
        return index < tabs.size() ? tabs[index].value("title", std::string()) : std::string();
    }

    TestServer server_;
    WindowHook hook_;
};

// A field that fills the page, titles the page with what it holds, and reports each press
// of the pointer and each key pressed with Ctrl that reaches the page.
const char* kForm =
    "<input id=field style='display:block;width:100%;height:300px;font-size:40px'"
    " onmousedown=\"fetch('/down')\" oninput=\"document.title = 'v:' + this.value\">"
    "<script>document.addEventListener('keydown', e => { if (e.ctrlKey && e.key !== 'Control')"
    " fetch('/key?k=' + encodeURIComponent(e.key.toLowerCase())); });</script>";

std::size_t key_reports(const TestServer& server, const std::string& key) {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.target == "/key?k=" + key ? 1 : 0;
    return n;
}

TEST_F(Pages, TheWindowsShortcutsWorkWhileAPageHasTheKeyboard) {
    server_.serve("/form", page("Form", kForm));
    auto browser = start({server_.url("/form")});
    ASSERT_TRUE(hook_.wait_event("page loaded"));

    // Typing and the page's own Ctrl keys reach the page.
    ASSERT_TRUE(click_page(200, 100, "/down"));
    xdo("type --delay 40 abc");
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow&) { return tab_title(0) == "v:abc"; })) << tab_title(0);
    xdo("key ctrl+b");
    EXPECT_TRUE(wait_until([&] { return key_reports(server_, "b") == 1; }));

    // Each of the window's shortcuts, pressed in the page, does what it does in the chrome.
    // The address field takes the keyboard: what is typed next goes there, not to the page.
    for (const auto& [keys, typed] : {std::pair{"ctrl+l", "ll"}, std::pair{"F6", "ff"}}) {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(click_page(200, 100, "/down"));
        xdo(std::string("key ") + keys);
        xdo(std::string("type --delay 40 ") + typed);
        EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
            return w.focus == "address" && w.text("address").ends_with(typed);
        })) << window().text("address");
    }
    EXPECT_EQ(tab_title(0), "v:abc");
    ASSERT_TRUE(click_page(200, 100, "/down"));
    xdo("key ctrl+t");
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2 && w.active == 1u; }));
    // Back to the form, from its page: Ctrl+Tab, then Ctrl+W closes the tab.
    xdo("key ctrl+shift+Tab");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.active == 0u; }));
    ASSERT_TRUE(click_page(200, 100, "/down"));
    xdo("key ctrl+Tab");
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.active == 1u; }));
    xdo("key ctrl+shift+Tab");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.active == 0u; }));
    ASSERT_TRUE(click_page(200, 100, "/down"));
    xdo("key ctrl+w");
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 1 && w.tabs[0].value("url", std::string()) == server_.url("/home");
    }));

    // The page never saw the keys the window took; the field kept its text.
    for (const char* key : {"l", "t", "tab", "w"}) EXPECT_EQ(key_reports(server_, key), 0u) << key;
    EXPECT_EQ(key_reports(server_, "b"), 1u);
    xdo("key ctrl+w");
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
}

TEST_F(Pages, AClickThatAsksForFiftyWindowsOpensOneTab) {
    server_.serve("/flood", page("Flood",
                                 "<button style='position:fixed;inset:0;width:100%;height:100%'"
                                 " onmousedown=\"fetch('/down')\""
                                 " onclick=\"for (let i = 0; i < 50; i++) window.open('/child?' + i);"
                                 " window.clicks = (window.clicks || 0) + 1;"
                                 " document.title = 'opened ' + window.clicks\">open</button>"));
    auto browser = start({server_.url("/flood")});
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    ASSERT_TRUE(click_page(300, 200, "/down"));
    // The title changes after the last request, and the view reports both in order: the
    // tabs report that shows the new title also shows every tab the requests opened.
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow&) { return tab_title(0) == "opened 1"; }));
    EXPECT_EQ(window().tabs.size(), 2u);
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.tab_url(1) == server_.url("/child?0"); }))
        << window().tab_url(1);
    // The next click is a new activation: one more tab.
    ASSERT_TRUE(click_page(300, 200, "/down"));
    ASSERT_TRUE(hook_.wait_until([&](const HookWindow&) { return tab_title(0) == "opened 2"; }));
    EXPECT_EQ(window().tabs.size(), 3u);
    ask_to_close(window().xid);
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
}

// Whether bubblewrap can make the namespaces WebKit's sandbox asks of it on this machine.
bool namespaces_work() {
    return std::system("bwrap --ro-bind / / --unshare-pid --unshare-ipc --unshare-uts --unshare-net"
                       " --proc /proc --dev /dev -- true >/dev/null 2>&1") == 0;
}

// Every WebKitWebProcess below `root`, each with whether bubblewrap lies between the two.
std::vector<std::pair<pid_t, bool>> web_processes_below(pid_t root) {
    std::vector<std::pair<pid_t, bool>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        auto process = process::process_entry(pid);
        if (!process || process->command != "WebKitWebProces") continue;
        bool sandboxed = false;
        for (pid_t up = process->parent; up > 1;) {
            if (up == root) {
                found.emplace_back(pid, sandboxed);
                break;
            }
            auto parent = process::process_entry(up);
            if (!parent) break;
            sandboxed = sandboxed || parent->command == "bwrap";
            up = parent->parent;
        }
    }
    return found;
}

TEST_F(Pages, WebContentRunsInsideBubblewrap) {
    auto browser = start({server_.url("/two")});
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    if (!namespaces_work()) {
        // The window must have said that its pages run without the sandbox.
        EXPECT_TRUE(wait_until([&] {
            return browser->stderr_text().find("web content runs without WebKit's sandbox") != std::string::npos;
        }));
        GTEST_SKIP() << "bubblewrap cannot make its namespaces on this machine (no user namespaces)";
    }
    const auto processes = web_processes_below(browser->pid());
    ASSERT_FALSE(processes.empty());
    for (const auto& [pid, sandboxed] : processes) EXPECT_TRUE(sandboxed) << "web process " << pid;
    EXPECT_EQ(browser->stderr_text().find("without WebKit's sandbox"), std::string::npos);
    ask_to_close(window().xid);
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
}

// The sandbox adds no path of the user's: a local file the user opens still shows (WebKit
// reads it outside the web process).
TEST_F(Pages, ALocalFileStillOpensInTheSandbox) {
    const fs::path file = env_path("TMPDIR") / "local page.html";
    write_file(file, page("Local file", "<p>here</p>"));
    auto browser = start({"file://" + file.string()});
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow&) { return tab_title(0) == "Local file"; })) << tab_title(0);
    ask_to_close(window().xid);
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
}

}  // namespace
}  // namespace sf::test
