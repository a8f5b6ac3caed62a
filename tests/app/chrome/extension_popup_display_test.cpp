// The extension pop-up in the real program, closed from the window's side: by its own page
// (window.close()), by Escape, by a shortcut that takes the keyboard to the address field,
// and by a press outside it, on the page or on the chrome, also when its page failed to
// load and has no runtime to say that it lost the focus. Keys typed while it has the
// keyboard reach it. And a page in a tab closes its tab with window.close() only when a
// page opened that tab.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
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

// An extension with a pop-up page, put in the profile before the window starts.
void seed_extension(const std::string& id, const std::string& popup,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / id;
    write_file(folder / "manifest.json", R"({"manifest_version":3,"name":"Popper","version":"1.0",
                                             "action":{"default_popup":")" + popup + R"("}})");
    for (const auto& [name, text] : files) write_file(folder / name, text);
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + id +
                   R"(","name":"Popper","version":"1.0","description":"","enabled":true,"popup":")" + popup +
                   R"(","options":null}]})");
}

class PopupClosing : public ::testing::Test {
protected:
    void SetUp() override {
        server_.serve("/one", "<!doctype html><title>One</title><body style='background:#ddd'>one</body>");
        server_.serve("/two", "<!doctype html><title>Two</title><body style='background:#ddd'>two</body>");
    }

    void start() {
        write_file(env_path("SF_PROFILE_DIR") / "session.json",
                   R"({"tabs":[")" + server_.url("/one") + R"(",")" + server_.url("/two") + R"("],"active":0})");
        browser_ = std::make_unique<Process>(std::vector<std::string>{kBinary}, std::vector<std::string>{hook_.env()});
        ASSERT_TRUE(hook_.wait_event("window")) << browser_->stderr_text();
        ASSERT_TRUE(hook_.wait_event("page loaded"));
        ASSERT_TRUE(hook_.widget("extension " + id_));
    }

    // Its rectangle, once it shows (a click on its toolbar button).
    std::optional<Box> open() {
        if (!hook_.click("extension " + id_)) return std::nullopt;
        const auto shown = hook_.wait_event("extension pages", [](const nlohmann::json& d) {
            return d.at("panel").is_array();
        }, 30s);
        if (!shown) return std::nullopt;
        const nlohmann::json& r = shown->data.at("panel");
        return Box{r[0], r[1], r[2], r[3]};
    }

    // The panel's rectangle once it is `height` pixels high (the page's own height).
    std::optional<Box> measured(int height) {
        const auto shown = hook_.wait_event("extension pages", [&](const nlohmann::json& d) {
            if (d.at("panel").is_array()) last_panel_ = d.at("panel").dump();
            return d.at("panel").is_array() && d.at("panel")[3] == height;
        }, 30s);
        if (!shown) return std::nullopt;
        const nlohmann::json& r = shown->data.at("panel");
        return Box{r[0], r[1], r[2], r[3]};
    }

    bool closed() {
        return hook_.wait_event("extension pages", [](const nlohmann::json& d) { return d.at("panel").is_null(); })
            .has_value();
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("popup-closing-failed-") + test->name() + ".png"));
        }
        if (browser_) {
            ::kill(browser_->pid(), SIGTERM);
            EXPECT_EQ(browser_->wait(20s), 0) << browser_->stderr_text();
        }
    }

    const std::string id_ = "pomapomapomapomapomapomapomapoma";
    TestServer server_;
    WindowHook hook_;
    std::unique_ptr<Process> browser_;
    std::string last_panel_;  // the panel's rectangle last reported, for failure messages
};

// A pop-up that works: typed keys reach its field; Escape closes it; its own close button
// (window.close()) closes it; Ctrl+L and Ctrl+W typed in it do what they do in the window.
TEST_F(PopupClosing, ItsPageEscapeAndTheWindowsShortcutsCloseIt) {
    seed_extension(id_, "popup.html",
                   {{"popup.html", "<!doctype html><html><head><script src='popup.js'></script></head>"
                                   "<body style='margin:0;width:260px;height:160px;background:#3060a0'>"
                                   "<input id='field'><p id='out'>typed:</p><p id='size'></p>"
                                   "<button id='close' style='position:fixed;left:0;right:0;bottom:0;height:60px'>"
                                   "close</button></body></html>"},
                    {"popup.js", "addEventListener('DOMContentLoaded', () => {"
                                 "  const field = document.getElementById('field');"
                                 "  field.focus();"
                                 "  const size = () => { document.getElementById('size').textContent = 'height:' + innerHeight; };"
                                 "  addEventListener('resize', size);"
                                 "  size();"
                                 "  field.addEventListener('input', () => {"
                                 "    document.getElementById('out').textContent = 'typed:' + field.value; });"
                                 "  document.getElementById('close').addEventListener('click', () => window.close());"
                                 "});"}});
    start();

    ASSERT_TRUE(open()) << browser_->stderr_text();
    ASSERT_TRUE(hook_.wait_event("popup text", [](const nlohmann::json& e) {
        return e.at("text").get<std::string>().find("typed:") != std::string::npos;
    }));
    xdo("type --delay 30 fireflies");
    EXPECT_TRUE(hook_.wait_event("popup text", [](const nlohmann::json& e) {
        return e.at("text").get<std::string>().find("typed:fireflies") != std::string::npos;
    })) << "the keys went elsewhere";
    xdo("key Escape");
    EXPECT_TRUE(closed()) << "Escape";

    ASSERT_TRUE(open());
    // The button is at the bottom of the page, once the panel has the page's own height
    // and the page has heard of it: its process lays the page out anew a moment after the
    // panel was resized, and a click before that lands where the button is not yet.
    const auto box = measured(160);
    ASSERT_TRUE(box);
    ASSERT_TRUE(hook_.wait_event("popup text", [](const nlohmann::json& e) {
        return e.at("text").get<std::string>().find("height:160") != std::string::npos;
    }));
    hook_.click_at(box->centre_x(), box->bottom() - 20);
    EXPECT_TRUE(closed()) << "window.close()";

    ASSERT_TRUE(open());
    xdo("key ctrl+l");
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; }));
    EXPECT_TRUE(closed()) << "Ctrl+L";
    xdo("key Escape");

    ASSERT_TRUE(open());
    xdo("key ctrl+w");
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 1u && w.tab_url(0) == server_.url("/two");
    }));
    EXPECT_TRUE(closed()) << "Ctrl+W";
}

class PopupSize : public PopupClosing {};

// The panel takes its page's own height, within 40 to 600, whether the page grows or
// shrinks, and also when its root and body are as tall as the view (height: 100%). Each
// click in the pop-up moves its page to the next height.
TEST_F(PopupSize, ItGrowsAndShrinksToItsPagesHeight) {
    seed_extension(id_, "popup.html",
                   {{"popup.html", "<!doctype html><html><head><script src='popup.js'></script></head>"
                                   "<body style='margin:0;background:#3060a0'>"
                                   "<div id='box' style='width:300px;height:120px'>box</div></body></html>"},
                    {"popup.js", "const steps = [[false, 120], [false, 550], [false, 900], [false, 150],"
                                 "               [true, 200], [true, 80], [false, 20]];"
                                 "let step = 0;"
                                 "const show = () => {"
                                 "  const [full, height] = steps[step];"
                                 "  document.documentElement.style.height = full ? '100%' : '';"
                                 "  document.body.style.height = full ? '100%' : '';"
                                 "  document.getElementById('box').style.height = height + 'px';"
                                 "};"
                                 "addEventListener('DOMContentLoaded', () => {"
                                 "  show();"
                                 "  document.addEventListener('click', () => { step = Math.min(step + 1, steps.length - 1); show(); });"
                                 "});"}});
    start();
    ASSERT_TRUE(open()) << browser_->stderr_text();
    // Page heights 120, 550, 900, 150, 200 and 80 (the last two with a root of the view's
    // height), then 20: the panel is never taller than 600 nor shorter than 40.
    const int panel_heights[] = {120, 550, 600, 150, 200, 80, 40};
    for (std::size_t step = 0; step < std::size(panel_heights); ++step) {
        const auto box = measured(panel_heights[step]);
        ASSERT_TRUE(box) << "step " << step << ": the panel never became " << panel_heights[step] << " high, but "
                         << last_panel_;
        EXPECT_EQ(box->width, 300) << "step " << step;
        if (step + 1 < std::size(panel_heights)) hook_.click_at(box->x + 20, box->y + 10);
    }
}

// A pop-up whose page is missing: no runtime, so nothing from the page says it lost the
// focus. A press on the page or on the chrome still closes it, and so do Escape and Ctrl+L.
TEST_F(PopupClosing, APopupWhosePageFailedClosesOnAPressOutsideIt) {
    seed_extension(id_, "missing.html", {});
    start();
    const Box page = *hook_.widget("page");

    ASSERT_TRUE(open()) << browser_->stderr_text();
    hook_.click_at(page.x + 20, page.bottom() - 20);
    EXPECT_TRUE(closed()) << "a press on the page";

    ASSERT_TRUE(open());
    xdo("key Escape");
    EXPECT_TRUE(closed()) << "Escape";

    ASSERT_TRUE(open());
    xdo("key ctrl+l");
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; }));
    EXPECT_TRUE(closed()) << "Ctrl+L";
    xdo("key Escape");

    ASSERT_TRUE(open());
    // Back is off on a page with nothing behind it: the press does nothing else.
    ASSERT_EQ(hook_.window()->text("back"), "disabled");
    ASSERT_TRUE(hook_.click("back"));
    EXPECT_TRUE(closed()) << "a press on the chrome";
    EXPECT_EQ(hook_.window()->tabs.size(), 2u);
}

// window.close() in a tab: the tab a page opened closes; the user's own tab stays.
TEST(PageClosing, APageClosesOnlyATabAPageOpened) {
    TestServer server;
    // A click anywhere: try to close this tab, then open a child, which closes itself on a
    // click. The child's opening comes after the refused close, in the page's own order.
    server.serve("/parent", "<!doctype html><title>Parent</title><body style='margin:0'>"
                            "<div id='all' style='position:fixed;inset:0;background:#2e8b57'>parent</div><script>"
                            "document.getElementById('all').addEventListener('click', () => {"
                            "  window.close(); window.open('/child'); });</script></body>");
    server.serve("/child", "<!doctype html><title>Child</title><body style='margin:0'>"
                           "<div id='all' style='position:fixed;inset:0;background:#8b2e57'>child</div><script>"
                           "document.getElementById('all').addEventListener('click', () => window.close());"
                           "</script></body>");
    write_file(env_path("SF_PROFILE_DIR") / "session.json", R"({"tabs":[")" + server.url("/parent") + R"("],"active":0})");
    WindowHook hook;
    Process browser({kBinary}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_event("page loaded"));
    const Box page = *hook.widget("page");

    hook.click_at(page.centre_x(), page.centre_y());
    ASSERT_TRUE(hook.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 2u && w.tab_url(1) == server.url("/child");
    })) << browser.stderr_text();
    EXPECT_EQ(hook.window()->tab_url(0), server.url("/parent")) << "the user's tab closed";
    ASSERT_TRUE(hook.click("tab 1"));
    ASSERT_TRUE(hook.wait_until([](const HookWindow& w) { return w.active == 1u; }));
    ASSERT_TRUE(hook.wait_event("page loaded", [&](const nlohmann::json& e) { return e.at("url") == server.url("/child"); }));
    hook.click_at(page.centre_x(), page.centre_y());
    EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) {
        return w.tabs.size() == 1u && w.tab_url(0) == server.url("/parent");
    })) << browser.stderr_text();
    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
