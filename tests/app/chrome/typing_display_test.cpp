// Typing into the real program under Xvfb while it is busy: addresses typed right after
// Ctrl+T, with the window and its pages on one core that a busy loop shares, all land in
// their new tabs whole; and while a page shows a dialog (HTTP authentication, alert,
// confirm, prompt, leaving the page) what is typed goes to the dialog, never to the
// address field, the history or the session.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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

// A core this process may run on (the last of its set, away from the first ones most
// processes start on).
int some_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    int core = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) core = i;
    }
    return core;
}

class Typing : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        // A search (an address that lost letters) stays on the test's server too.
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") +
                                                 "\"\n\n[search_engine]\nname = \"Local\"\ntemplate = \"" +
                                                 server_.url("/search?q={query}") + "\"\n");
        server_.serve("/home", page("Home"));
        // It tells when it was clicked, so that a test knows the page has the keyboard.
        server_.serve("/start", page("Start", "<script>addEventListener('mousedown', () => fetch('/clicked'));</script>"));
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

// Ctrl+T, a pause, an address and Return, 30 times with 50 ms and 30 times with 400 ms
// between the shortcut and the first letter, the window on one core kept busy by a loop:
// every address opens whole in its own new tab, never the home page in its place.
TEST_F(Typing, AddressesTypedRightAfterCtrlTOnABusyCoreAreNeverLost) {
    seed_session(server_.url("/start"));
    // The home page answers sooner or later than the typed address is asked for.
    std::atomic<int> home_delay{0};
    server_.on("/home", [&](const httplib::Request&, httplib::Response& res) {
        // The server stands for a slow site here: the delay is the page's, not a wait of
        // the test's, which waits on the window's events.
        std::this_thread::sleep_for(std::chrono::milliseconds(home_delay.load()));
        res.set_content(page("Home"), "text/html; charset=utf-8");
    });
    const std::string core = std::to_string(some_core());
    Process busy({"taskset", "-c", core, "sh", "-c", "while :; do :; done"});
    Process browser({"taskset", "-c", core, kBinary}, {hook_.env()});
    ASSERT_TRUE(loaded(server_.url("/start"))) << browser.stderr_text();
    const unsigned long window = hook_.window()->xid;

    std::vector<std::string> wrong;
    int round = 0;
    for (const char* pause : {"0.05", "0.4"}) {
        for (int i = 0; i < 30; ++i, ++round) {
            const std::string address = server_.url("/t/index.html?t=" + std::to_string(round));
            home_delay = (round % 4) * 300;
            // The page has the keyboard, as after reading it.
            const Box area = hook_.widget("page").value_or(Box{});
            const std::size_t clicks = server_.count("/clicked");
            hook_.click_at(area.centre_x(), area.centre_y());
            ASSERT_TRUE(wait_until([&] { return server_.count("/clicked") > clicks; }));
            hook_.skip();
            // (xdotool's type takes every word after it as text: Return is a command of its own.)
            xdo(std::string("key ctrl+t sleep ") + pause + " type --delay 12 " + shell_quoted(address));
            xdo("key Return");
            // The new tab ends on the address, or on something else: the first load it
            // finishes after Return tells.
            const bool ok = hook_.wait_until(
                [&](const HookWindow& w) {
                    return w.tabs.size() == 2 && w.active == 1u && w.tab_url(1) == address &&
                           w.tabs[1].value("title", "") == "Typed /t/index.html" &&
                           !w.tabs[1].value("loading", true);
                },
                WindowHook::kTimeout);
            if (!ok) {
                const HookWindow& w = *hook_.window();
                wrong.push_back(std::string(pause) + " s, round " + std::to_string(round) + ": " +
                                (w.tabs.size() > 1 ? w.tab_url(1) + " titled '" + w.tabs[1].value("title", "") +
                                                         "'" + (w.tabs[1].value("loading", true) ? ", loading" : "")
                                                   : std::string("no new tab")) +
                                " field '" + w.text("address") + "'");
            }
            // Back to the one tab for the next round.
            xdo("key ctrl+w");
            ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 1 && w.active == 0u; }))
                << browser.stderr_text();
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of 60 wrong:\n" << [&] {
        std::string all;
        for (const std::string& w : wrong) all += w + "\n";
        return all;
    }();
    ask_to_close(window);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

// The addresses of quick rounds typed one after another without waiting on the window, each
// typed right after Ctrl+T and followed by Return, as the user goes on typing: the new tabs,
// left open, hold them in order, every one whole and loaded. None went to the next tab, none
// became a search, none lost a letter.
struct Rounds {
    std::vector<std::string> addresses;
    // The whole sequence for the shell: xdotool's type takes every word after it as text, so
    // each key command is one of its own; the pauses are the typist's, not waits of the test.
    std::string script(const std::string& before_typing, const std::string& between) const {
        std::string all;
        for (const std::string& address : addresses) {
            all += "xdotool key ctrl+t " + before_typing + " type --delay 12 " + shell_quoted(address) +
                   " && xdotool key Return sleep " + between + " && ";
        }
        return all + "true";
    }
    // What each new tab (after the first) ended on, where it differs from its address.
    std::vector<std::string> wrong(const HookWindow& w) const {
        std::vector<std::string> found;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const std::string url = i + 1 < w.tabs.size() ? w.tab_url(i + 1) : std::string("no tab");
            if (url != addresses[i]) found.push_back("round " + std::to_string(i) + ": " + url);
        }
        if (w.tabs.size() != addresses.size() + 1) found.push_back(std::to_string(w.tabs.size()) + " tabs");
        return found;
    }
    bool all_loaded(const HookWindow& w) const { return wrong(w).empty() && not_loaded(w).empty(); }
    // The new tabs whose page has not loaded (yet).
    std::vector<std::string> not_loaded(const HookWindow& w) const {
        std::vector<std::string> found;
        for (std::size_t i = 1; i < w.tabs.size(); ++i) {
            const std::string title = w.tabs[i].value("title", "");
            const bool loading = w.tabs[i].value("loading", true);
            if (loading || title != "Typed /typed/round") {
                found.push_back("round " + std::to_string(i - 1) + ": title '" + title + "'" + (loading ? ", loading" : ""));
            }
        }
        return found;
    }
};

// Every address is as long as one of 43 characters on a five-digit port.
Rounds rounds(const TestServer& server, int count) {
    Rounds r;
    for (int i = 0; i < count; ++i) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "/typed/round?n=%02d&p=x", i);
        r.addresses.push_back(server.url(tail));
    }
    return r;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Ctrl+T, an address at 12 ms a key and Return, ten rounds 0.3 s apart, typed in one go
// while the chrome has the keyboard: the address of one round is still arriving when the
// next round's Ctrl+T comes, and must not spill into its tab.
TEST_F(Typing, QuickRoundsOfCtrlTAndAnAddressArriveWholeInTheirTabs) {
    seed_session(server_.url("/start"));
    Process browser({kBinary}, {hook_.env()});
    ASSERT_TRUE(loaded(server_.url("/start"))) << browser.stderr_text();
    const unsigned long window = hook_.window()->xid;
    const Rounds typed = rounds(server_, 10);
    hook_.skip();
    Process typist({"sh", "-c", typed.script("", "0.3")});
    const bool whole = hook_.wait_until([&](const HookWindow& w) { return typed.all_loaded(w); }, 60s);
    EXPECT_TRUE(whole) << listed(typed.wrong(*hook_.window())) << listed(typed.not_loaded(*hook_.window()));
    EXPECT_EQ(typist.wait(60s), 0);
    ask_to_close(window);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

// 24 rounds, each address typed 50 ms after Ctrl+T and the rounds 1 s apart, the tabs left
// open, and the window and its pages' processes on one core that a busy loop shares.
TEST_F(Typing, AddressesAfterCtrlTWithTabsLeftOpenOnABusyCoreArriveWhole) {
    seed_session(server_.url("/start"));
    const std::string core = std::to_string(some_core());
    Process busy({"taskset", "-c", core, "sh", "-c", "while :; do :; done"});
    Process browser({"taskset", "-c", core, kBinary}, {hook_.env()});
    ASSERT_TRUE(loaded(server_.url("/start"))) << browser.stderr_text();
    const unsigned long window = hook_.window()->xid;
    const Rounds typed = rounds(server_, 24);
    hook_.skip();
    Process typist({"sh", "-c", typed.script("sleep 0.05", "1")});
    const bool whole = hook_.wait_until([&](const HookWindow& w) { return typed.all_loaded(w); }, 120s);
    EXPECT_TRUE(whole) << listed(typed.wrong(*hook_.window())) << listed(typed.not_loaded(*hook_.window()));
    EXPECT_EQ(typist.wait(60s), 0);
    ask_to_close(window);
    EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
}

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
