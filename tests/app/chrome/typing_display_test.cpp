// Typing into the real program under Xvfb: while a page shows a dialog (HTTP
// authentication, alert, confirm, prompt, leaving the page) what is typed goes to the
// dialog, never to the address field, the history or the session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

std::string page(const std::string& title, const std::string& body = {}) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + title + body + "</body></html>";
}

class Typing : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") + "\"\n");
        server_.serve("/home", page("Home"));
        server_.serve("/start", page("Start"));
        server_.otherwise([](const httplib::Request& req, httplib::Response& res) {
            res.set_content(page("Typed " + req.path), "text/html; charset=utf-8");
        });
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("typing-failed-") + test->name() + ".png"));
        }
    }

    void seed_session(const std::string& address) {
        write_file(env_path("SF_PROFILE_DIR") / "session.json", "{\"tabs\":[\"" + address + "\"],\"active\":0}");
    }

    bool loaded(const std::string& address, std::chrono::milliseconds timeout = WindowHook::kTimeout) {
        return hook_
            .wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == address; }, timeout)
            .has_value();
    }

    TestServer server_;
    WindowHook hook_;
};

// A page's dialog shows after its address was typed into the field (the chrome has the
// keyboard): what is typed at once goes to the dialog, for each kind of dialog, and none of
// it reaches the address field, the history or the session.
TEST_F(Typing, APagesDialogTakesTheKeyboardAndKeepsTheSecretOutOfTheChrome) {
    // user:s3cretpw
    const std::string credentials = "Basic dXNlcjpzM2NyZXRwdw==";
    server_.on("/auth", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == credentials) {
            res.set_content(page("Welcome"), "text/html; charset=utf-8");
            return;
        }
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        res.set_content("who are you?", "text/plain");
    });
    // Each page opens its dialog once loaded and tells the server how it ended.
    const auto dialog_page = [](const std::string& title, const std::string& script) {
        return page(title, "<script>addEventListener('load', () => setTimeout(() => {" + script + "}, 50));</script>");
    };
    server_.serve("/alert", dialog_page("Alert", "alert('Hello'); fetch('/answer/alert');"));
    server_.serve("/confirm",
                  dialog_page("Confirm", "const ok = confirm('Sure?'); fetch('/answer/confirm?' + ok);"));
    server_.serve("/prompt", dialog_page("Prompt", "const v = prompt('Secret?');"
                                                   " fetch('/answer/prompt?' + encodeURIComponent(v));"));
    server_.serve("/leave", page("Leave", "<script>addEventListener('beforeunload', (e) => {"
                                          " e.preventDefault(); e.returnValue = ''; });</script>"));
    const auto answered = [&](const std::string& path) {
        std::string target;
        wait_until([&] {
            for (const RecordedRequest& r : server_.requests()) {
                if (r.path == path) target = r.target;
            }
            return !target.empty();
        });
        return target;
    };

    seed_session(server_.url("/start"));
    Process browser({kBinary}, {hook_.env()});
    ASSERT_TRUE(loaded(server_.url("/start"))) << browser.stderr_text();
    const unsigned long window = hook_.window()->xid;
    const auto dialog_shown = [&](const std::string& kind) {
        return hook_.wait_event("page dialog", [&](const nlohmann::json& e) { return e.value("kind", "") == kind; })
            .has_value();
    };
    const auto field_is_clean = [&](const std::string& secret) {
        const std::string field = hook_.window()->text("address");
        EXPECT_EQ(field.find(secret), std::string::npos) << field;
    };

    // HTTP authentication: the user name, Tab, the password, Return.
    ASSERT_TRUE(hook_.enter_address(server_.url("/auth")));
    ASSERT_TRUE(dialog_shown("authentication"));
    xdo("type --delay 15 user");
    xdo("key Tab");
    xdo("type --delay 15 s3cretpw");
    xdo("key Return");
    EXPECT_TRUE(loaded(server_.url("/auth"))) << browser.stderr_text();
    EXPECT_TRUE(hook_.wait_until(
        [](const HookWindow& w) { return !w.tabs.empty() && w.tabs[0].value("title", "") == "Welcome"; }));
    field_is_clean("s3cretpw");

    // Alert: typing goes to the dialog, Return closes it.
    ASSERT_TRUE(hook_.enter_address(server_.url("/alert")));
    ASSERT_TRUE(dialog_shown("alert"));
    xdo("type --delay 15 alertsecret");
    xdo("key Return");
    EXPECT_EQ(answered("/answer/alert"), "/answer/alert");
    field_is_clean("alertsecret");

    // Confirm: Return takes its default answer.
    ASSERT_TRUE(hook_.enter_address(server_.url("/confirm")));
    ASSERT_TRUE(dialog_shown("confirm"));
    xdo("type --delay 15 confirmsecret");
    xdo("key Return");
    EXPECT_EQ(answered("/answer/confirm"), "/answer/confirm?true");
    field_is_clean("confirmsecret");

    // Prompt: the typed value is the page's answer.
    ASSERT_TRUE(hook_.enter_address(server_.url("/prompt")));
    ASSERT_TRUE(dialog_shown("prompt"));
    xdo("type --delay 15 promptsecret");
    xdo("key Return");
    EXPECT_EQ(answered("/answer/prompt"), "/answer/prompt?promptsecret");
    field_is_clean("promptsecret");

    // Leaving a page that asks first (it may ask once the user used it): typed into the field.
    ASSERT_TRUE(hook_.enter_address(server_.url("/leave")));
    ASSERT_TRUE(loaded(server_.url("/leave")));
    const Box area = hook_.widget("page").value_or(Box{});
    hook_.click_at(area.centre_x(), area.centre_y());
    xdo("type --delay 15 x");
    ASSERT_TRUE(hook_.enter_address(server_.url("/start")));
    ASSERT_TRUE(dialog_shown("before unload"));
    xdo("type --delay 15 leavesecret");
    xdo("key Return");
    hook_.skip();
    EXPECT_TRUE(loaded(server_.url("/start")));
    field_is_clean("leavesecret");

    ask_to_close(window);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
    const fs::path profile = env_path("SF_PROFILE_DIR");
    for (const char* file : {"history.json", "session.json"}) {
        const std::string text = fs::exists(profile / file) ? read_file(profile / file) : std::string();
        for (const char* secret : {"s3cretpw", "alertsecret", "confirmsecret", "promptsecret", "leavesecret"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << file << ": " << text;
        }
    }
    // Nothing typed went out as an address or a search.
    for (const RecordedRequest& r : server_.requests()) {
        if (r.path.starts_with("/answer/")) continue;
        for (const char* secret : {"s3cretpw", "alertsecret", "confirmsecret", "leavesecret"}) {
            EXPECT_EQ(r.target.find(secret), std::string::npos) << r.target;
        }
    }
}

}  // namespace
}  // namespace sf::test
