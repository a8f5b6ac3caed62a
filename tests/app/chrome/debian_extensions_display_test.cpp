// Real extensions as Debian ships them (unpacked folders under /usr/share/webext), installed
// through the Extensions section's field in the real program: the background page starts
// and says hello without an uncaught error, the toolbar shows the extension's icon, the
// content scripts say hello in a local page, and the toolbar button opens the pop-up, which
// renders under the button and closes when the active tab changes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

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

struct Shipped {
    const char* package;
    const char* folder;
    // Its first run opens a welcome page in a new, active tab.
    bool welcome_tab = false;
};

class DebianExtension : public ::testing::TestWithParam<Shipped> {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(GetParam().folder) / "manifest.json"))
            GTEST_SKIP() << GetParam().package << " is not installed (tools/install-deps installs it)";
        server_.serve("/page", "<!doctype html><title>Login</title><body><form><input name='user'>"
                               "<input type='password' name='pass'><button>Go</button></form></body>");
        // The suite's cases share the test's profile: each starts without extensions.
        for (const char* name : {"extensions", "extensions.json", "extension-state", "script-storage"})
            fs::remove_all(profile() / name);
        write_file(profile() / "session.json", "{\"tabs\":[\"" + server_.url("/page") + "\"],\"active\":0}");
    }
    void TearDown() override {
        if (HasFailure()) save_screenshot(artifact(std::string("debian-failed-") + GetParam().package + ".png"));
    }

    static fs::path profile() { return env_path("SF_PROFILE_DIR"); }
    static nlohmann::json listed() {
        const fs::path file = profile() / "extensions.json";
        if (!fs::exists(file)) return nlohmann::json::array();
        auto json = nlohmann::json::parse(read_file(file), nullptr, false);
        return json.is_object() && json.contains("extensions") ? json.at("extensions") : nlohmann::json::array();
    }
    // The last "extension pages" report.
    std::optional<nlohmann::json> pages_where(const std::function<bool(const nlohmann::json&)>& done,
                                              std::chrono::milliseconds timeout = 30s) {
        std::optional<nlohmann::json> last;
        if (auto e = hook_.wait_event("extension pages", [&](const nlohmann::json& d) { return done(d); }, timeout))
            last = e->data;
        return last;
    }
    // The log lines about the extension's own pages.
    std::string page_lines(const std::string& id) const {
        std::istringstream in(browser_->stderr_text());
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.find("background page of " + id + ":") != std::string::npos ||
                line.find("extensions: pop-up:") != std::string::npos)
                out += line + "\n";
        }
        return out;
    }

    TestServer server_;
    WindowHook hook_;
    std::unique_ptr<Process> browser_;
};

TEST_P(DebianExtension, InstallsRunsShowsItsIconAndOpensItsPopup) {
    // Focus moves as a window manager moves it.
    WindowManager window_manager;
    browser_ = std::make_unique<Process>(std::vector<std::string>{kBinary},
                                         std::vector<std::string>{hook_.env(), "SF_LOG=info"});
    ASSERT_TRUE(hook_.wait_event("window")) << browser_->stderr_text();
    ASSERT_TRUE(hook_.wait_event("page loaded"));

    // The unpacked folder through the field.
    ASSERT_TRUE(hook_.show_section("extensions"));
    ASSERT_TRUE(hook_.type_into("extension source", GetParam().folder));
    xdo("key Return");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("extension message").ends_with("."); }, 60s))
        << hook_.window()->text("extension error");
    const nlohmann::json list = listed();
    ASSERT_EQ(list.size(), 1u) << list;
    const std::string id = list[0].at("id");
    const std::string owner = "ext:" + id;

    // Its background page runs and said hello.
    const auto running = pages_where([&](const nlohmann::json& d) {
        const auto& b = d.at("background hellos");
        return std::find(b.begin(), b.end(), owner) != b.end();
    });
    ASSERT_TRUE(running) << browser_->stderr_text();
    EXPECT_EQ(running->at("backgrounds"), nlohmann::json::array({id}));
    EXPECT_TRUE(hook_.widget("extension " + id + " inspect"));
    // Its welcome page is closed again, so that the page of the test is the active tab.
    if (GetParam().welcome_tab) {
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2u && w.active == 1u; }, 60s))
            << browser_->stderr_text();
        ASSERT_TRUE(hook_.click("tab close 1"));
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 1u; }));
    }

    // Its toolbar icon.
    ASSERT_TRUE(hook_.widget("extension " + id));
    EXPECT_EQ(hook_.window()->text("extension " + id), "icon");

    // Its content scripts, from the next load of the page on.
    xdo("key F5");
    const auto hello = pages_where([&](const nlohmann::json& d) { return d.at("hellos").contains(owner); });
    EXPECT_TRUE(hello) << browser_->stderr_text();

    // The pop-up under its button.
    const Box button = *hook_.widget("extension " + id);
    ASSERT_TRUE(hook_.click("extension " + id));
    const auto shown = pages_where([&](const nlohmann::json& d) { return d.at("popup") == owner && !d.at("panel").is_null(); });
    ASSERT_TRUE(shown) << browser_->stderr_text();
    // It grows to its page's size (unless that is the default size).
    std::optional<nlohmann::json> panel = shown->at("panel");
    const int default_width = static_cast<int>(360 * hook_.window()->scale);
    if (const auto grown = pages_where([&](const nlohmann::json& d) {
            return d.at("panel").is_array() && d.at("panel")[2] != default_width;
        }, 8s))
        panel = grown->at("panel");
    const Box box{(*panel)[0], (*panel)[1], (*panel)[2], (*panel)[3]};
    EXPECT_LE(box.right(), button.right() + 1) << *panel;
    EXPECT_GE(box.y, button.bottom()) << *panel;
    save_screenshot(artifact(std::string("debian-") + GetParam().package + "-popup.png"));
    std::set<std::tuple<int, int, int>> colours;
    for (const Pixel& p : hook_.pixels(box.x, box.y, std::min(box.width, 300), std::min(box.height, 300)))
        colours.insert({p.r, p.g, p.b});
    EXPECT_GT(colours.size(), 4u) << "the pop-up shows nothing";

    // A click on its button while it is open: the page loses the focus first, which closes
    // it, and the click's toggle does not open it again.
    ASSERT_TRUE(hook_.click("extension " + id));
    EXPECT_TRUE(hook_.wait_event("popup closed", [](const nlohmann::json& d) { return d.value("name", "") == "extension"; }));
    EXPECT_TRUE(pages_where([](const nlohmann::json& d) { return d.at("panel").is_null() && d.at("popup").is_null(); }));
    EXPECT_FALSE(hook_.wait_event("popup opened", [](const nlohmann::json& d) { return d.value("name", "") == "extension"; },
                                  2s));
    // Opened again, it closes when another tab becomes active.
    ASSERT_TRUE(hook_.click("extension " + id));
    ASSERT_TRUE(pages_where([&](const nlohmann::json& d) { return d.at("popup") == owner; }));
    ASSERT_TRUE(hook_.click("new tab"));
    EXPECT_TRUE(pages_where([](const nlohmann::json& d) { return d.at("panel").is_null(); }));

    const std::string lines = page_lines(id);
    EXPECT_EQ(lines.find("uncaught"), std::string::npos) << lines;
    std::cout << "[ log of its pages ]\n" << lines;
    ::kill(browser_->pid(), SIGTERM);
    EXPECT_EQ(browser_->wait(20s), 0) << browser_->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Shipped, DebianExtension,
                         ::testing::Values(Shipped{"privacy-badger", "/usr/share/webext/privacy-badger", true},
                                           Shipped{"keepassxc-browser", "/usr/share/webext/keepassxc-browser"}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.package;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace sf::test
