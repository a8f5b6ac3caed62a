// The real program under Xvfb when the web process of one tab's page is killed (kill -9, as
// a crash): that tab says its page stopped and offers to reload it, keeping its address and
// history; the other tab's page goes on; Reload brings the page back in a new process. In
// the dark and the light theme, with a screenshot of each for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

std::string read_proc(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// WebKit's web processes among the descendants of `root`, with their resident memory in KiB.
std::vector<std::pair<pid_t, long>> web_processes(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = read_proc(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        pid_t parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) continue;
        parents.emplace_back(std::stoi(name), parent);
    }
    std::set<pid_t> family = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (family.contains(parent) && family.insert(pid).second) grew = true;
        }
    }
    std::vector<std::pair<pid_t, long>> found;
    for (pid_t pid : family) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        if (read_proc(dir / "comm").rfind("WebKitWebProces", 0) != 0) continue;
        const std::string status = read_proc(dir / "status");
        const std::size_t at = status.find("VmRSS:");
        found.emplace_back(pid, at == std::string::npos ? 0 : std::stol(status.substr(at + 6)));
    }
    return found;
}

std::string page(const std::string& title, const std::string& style, const std::string& script = {}) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body style='margin:0;" + style + "'>" +
           "<script>" + script + "</script></body></html>";
}

class StoppedPage : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (light()) {
            write_file(env_path("XDG_CONFIG_HOME") / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=HighContrast\n");
        }
        // The page that goes on: its title counts up for as long as its process runs.
        server_.serve("/ticking", page("tick 0", "background:#2060c0",
                                       "let n = 0; setInterval(() => { document.title = 'tick ' + (++n); }, 100);"));
        // The page whose process is killed, typed in after a first page so that the tab has a
        // history; it holds a block of memory that tells its process from the other's.
        server_.serve("/first", page("First", ""));
        server_.serve("/victim", page("Victim", "background:#00c040",
                                      "window.ballast = new Uint8Array(192 * 1024 * 1024).fill(7);"));
    }
    bool light() const { return GetParam(); }

    TestServer server_;
    WindowHook hook_;
};

TEST_P(StoppedPage, AKilledPagesTabSaysSoAndReloadsWhileTheOthersGoOn) {
    write_file(env_path("SF_PROFILE_DIR") / "session.json",
               "{\"tabs\":[\"" + server_.url("/ticking") + "\",\"" + server_.url("/first") + "\"],\"active\":1}");
    Process browser({kBinary}, {hook_.env()});
    const std::string first = server_.url("/first");
    const std::string victim = server_.url("/victim");
    ASSERT_TRUE(hook_.wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == first; }))
        << browser.stderr_text();
    ASSERT_TRUE(hook_.enter_address(victim));
    ASSERT_TRUE(hook_.wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == victim; }))
        << browser.stderr_text();
    // The first tab's view is made when it is first shown.
    ASSERT_TRUE(hook_.click("tab 0"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.active == 0u && w.tabs.size() == 2 && w.tabs[0].value("title", "").starts_with("tick ") &&
               w.tabs[0].value("title", "") != "tick 0";
    })) << browser.stderr_text();
    ASSERT_TRUE(hook_.click("tab 1"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.active == 1u; }));
    const long victim_tab = hook_.window()->tabs[1].value("id", 0L);
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("back") == "enabled"; }));

    // The victim's process is the one that holds the block.
    std::vector<std::pair<pid_t, long>> processes;
    ASSERT_TRUE(wait_until([&] {
        processes = web_processes(browser.pid());
        return processes.size() >= 2 &&
               std::ranges::any_of(processes, [](const auto& p) { return p.second > 150 * 1024; });
    }, 20s)) << processes.size() << " web processes";
    const pid_t killed = std::ranges::max_element(processes, {}, [](const auto& p) { return p.second; })->first;
    hook_.skip();
    ASSERT_EQ(kill(killed, SIGKILL), 0);

    const auto stopped = hook_.wait_event("page stopped");
    ASSERT_TRUE(stopped) << browser.stderr_text();
    EXPECT_EQ(stopped->data.value("tab", 0L), victim_tab);
    EXPECT_EQ(stopped->data.value("reason", ""), "crashed");
    ASSERT_TRUE(hook_.widget("stopped page reload")) << browser.stderr_text();
    {
        const HookWindow& w = *hook_.window();
        EXPECT_EQ(w.text("stopped page heading"), "This page stopped");
        EXPECT_EQ(w.text("stopped page reason"), "The process that showed it crashed.");
        // The tab keeps its address and its history.
        EXPECT_EQ(w.tab_url(1), victim);
        EXPECT_EQ(w.text("back"), "enabled");
        EXPECT_EQ(w.text("address"), victim);
    }
    // The dead page's last frame is off the screen: none of its green shows, and the heading
    // is there to read.
    const Box area = hook_.widget("page").value_or(Box{});
    const Box reload = hook_.widget("stopped page reload").value_or(Box{});
    for (const Pixel& p : hook_.pixels(area.x + 2, reload.bottom() + 8, 40, 4)) {
        EXPECT_NE(p, (Pixel{0x00, 0xc0, 0x40}));
    }
    std::set<std::tuple<int, int, int>> heading_colours;
    for (const Pixel& p : hook_.pixels(hook_.widget("stopped page heading").value_or(Box{}))) {
        heading_colours.emplace(p.r, p.g, p.b);
    }
    EXPECT_GT(heading_colours.size(), 2u) << "no ink where the heading is";
    save_screenshot(artifact(std::string("stopped-page-") + (light() ? "light" : "dark") + ".png"));

    // The other tab's page goes on, and says nothing of a stop.
    ASSERT_TRUE(hook_.click("tab 0"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.active == 0u; }));
    const std::string title = hook_.window()->tabs[0].value("title", "");
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.tabs[0].value("title", "") != title; }))
        << title;
    EXPECT_FALSE(hook_.window()->box("stopped page reload"));

    // Back to the stopped tab: it still says so; Reload loads its page again.
    ASSERT_TRUE(hook_.click("tab 1"));
    ASSERT_TRUE(hook_.widget("stopped page reload"));
    hook_.skip();
    ASSERT_TRUE(hook_.click("stopped page reload"));
    EXPECT_TRUE(hook_.wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == victim; }))
        << browser.stderr_text();
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return !w.box("stopped page reload"); }));
    EXPECT_TRUE(wait_until([&] {
        const std::vector<Pixel> shown = hook_.pixels(area.centre_x(), area.centre_y(), 1, 1);
        return !shown.empty() && shown[0] == Pixel{0x00, 0xc0, 0x40};
    })) << "the reloaded page is not on the screen";
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("back") == "enabled"; }));
    const auto now = web_processes(browser.pid());
    EXPECT_TRUE(std::ranges::none_of(now, [&](const auto& p) { return p.first == killed; }));

    ask_to_close(hook_.window()->xid);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
    EXPECT_NE(browser.stderr_text().find("stopped: its process crashed"), std::string::npos) << browser.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Themes, StoppedPage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& theme) { return theme.param ? "Light" : "Dark"; });

}  // namespace
}  // namespace sf::test
