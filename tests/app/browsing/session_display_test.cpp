// The session of the real program under Xvfb, waited on through the window's test hook:
// restored tabs that have not loaded are saved all the same, only the active one of them
// loads at start and the others when first shown, an address typed right after Ctrl+T is
// kept and visited, and two windows of one profile leave the lock holder's session.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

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

std::string page(const std::string& title) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + title + "</body></html>";
}

// Answers held requests only once released (or after a minute), so that their pages stay
// unloaded as long as a test needs.
class Gate {
public:
    void hold(const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, 60s, [&] { return open_; });
        res.set_content(page("Late"), "text/html");
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        ready_.notify_all();
    }
    ~Gate() { open(); }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool open_ = false;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = env_path("SF_PROFILE_DIR");
        fs::create_directories(profile_);
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") + "\"\n");
        for (const char* name : {"home", "one", "two", "three", "p1", "p2", "p3", "p4", "p5", "p6"}) {
            std::string title = name;
            title[0] = static_cast<char>(std::toupper(title[0]));
            server_.serve(std::string("/") + name, page(title));
        }
        server_.on("/held-a", [this](const httplib::Request& q, httplib::Response& r) { gate_.hold(q, r); });
        server_.on("/held-b", [this](const httplib::Request& q, httplib::Response& r) { gate_.hold(q, r); });
        server_.on("/held-c", [this](const httplib::Request& q, httplib::Response& r) { gate_.hold(q, r); });
    }

    void TearDown() override {
        gate_.open();
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("session-failed-") + test->name() + ".png"));
        }
    }

    std::string session_text(const std::vector<std::string>& paths, std::optional<int> active) const {
        std::string text = "{\"tabs\":[";
        for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ",\"" : "\"") + server_.url(paths[i]) + "\"";
        return text + "],\"active\":" + (active ? std::to_string(*active) : std::string("null")) + "}";
    }

    std::string session_file() const {
        const fs::path file = profile_ / "session.json";
        return fs::exists(file) ? read_file(file) : std::string("<missing>");
    }

    std::unique_ptr<Process> start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), kBinary);
        return std::make_unique<Process>(arguments, std::vector<std::string>{hook_.env()});
    }

    // The window of `pid` once it is shown.
    unsigned long window_of(const Process& browser) {
        if (!hook_.wait_until([](const HookWindow& w) { return w.xid != 0; }, WindowHook::kTimeout, browser.pid())) {
            ADD_FAILURE() << "no window\n" << browser.stderr_text();
            return 0;
        }
        return hook_.window(browser.pid())->xid;
    }

    bool loaded(const std::string& path, long pid = 0) {
        const std::string want = server_.url(path);
        return hook_
            .wait_event("page loaded", [&](const nlohmann::json& e) { return e.value("url", "") == want; },
                        WindowHook::kTimeout, pid)
            .has_value();
    }

    void close(unsigned long window, Process& browser) {
        ask_to_close(window);
        EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
    }

    fs::path profile_;
    Gate gate_;
    WindowHook hook_;
    // Last, so that it stops (and its held handlers return) before the gate goes.
    TestServer server_;
};

// Closing the window while none of the restored pages has answered keeps every tab.
TEST_F(Session, ClosingBeforeRestoredTabsLoadKeepsThemAll) {
    const std::string saved = session_text({"/held-a", "/held-b", "/held-c"}, 1);
    write_file(profile_ / "session.json", saved);
    auto browser = start();
    const unsigned long window = window_of(*browser);
    ASSERT_TRUE(wait_until([&] { return server_.count("/held-b") == 1; }, 20s));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 3; }));
    close(window, *browser);
    EXPECT_EQ(session_file(), saved);
}

// A page opened from the address field before the first page of the window answered
// is saved while it loads: a kill loses no tab.
TEST_F(Session, APeriodicSaveHoldsTabsThatHaveNotLoaded) {
    write_file(profile_ / "session.json", session_text({"/held-a", "/one"}, 0));
    auto browser = start();
    window_of(*browser);
    // Something changes (a tab closes), so the periodic save writes; the held tab is in it.
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2; }));
    hook_.click("tab 1", 2);
    const std::string want = session_text({"/held-a"}, 0);
    EXPECT_TRUE(wait_until([&] { return session_file() == want; }, 20s)) << session_file();
    ::kill(browser->pid(), SIGKILL);
    browser->wait(20s);
    EXPECT_EQ(session_file(), want);
}

// Only the active tab's page starts; the others keep their address and the title the
// history knows, and load when clicked.
TEST_F(Session, RestoredBackgroundTabsLoadWhenFirstShown) {
    write_file(profile_ / "session.json", session_text({"/one", "/two", "/three"}, 0));
    write_file(profile_ / "history.json", "{\"visits\":[{\"url\":\"" + server_.url("/two") +
                                              "\",\"title\":\"Two from before\",\"at\":1700000000}]}");
    auto browser = start();
    const unsigned long window = window_of(*browser);
    ASSERT_TRUE(loaded("/one"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 3; }));
    const HookWindow& w = *hook_.window();
    EXPECT_EQ(w.tab_url(1), server_.url("/two"));
    EXPECT_EQ(w.tabs[1].value("title", ""), "Two from before");
    EXPECT_EQ(w.tab_url(2), server_.url("/three"));
    EXPECT_EQ(server_.count("/two"), 0u);
    EXPECT_EQ(server_.count("/three"), 0u);

    ASSERT_TRUE(hook_.click("tab 1"));
    ASSERT_TRUE(loaded("/two"));
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& shown) { return shown.title == "Two — Sailing Fireflies"; }));
    EXPECT_EQ(server_.count("/two"), 1u);
    EXPECT_EQ(server_.count("/three"), 0u);
    close(window, *browser);
    EXPECT_EQ(session_file(), session_text({"/one", "/two", "/three"}, 1));
}

// An address typed within 100 ms of Ctrl+T, several times in a row: every page shows in
// its own tab, each is a visit, and every tab is in the session.
TEST_F(Session, AnAddressTypedRightAfterCtrlTIsKeptAndVisited) {
    // Each new tab's home page answers only once the address typed into it was asked for, as
    // on a machine that types faster than the home page loads; a busy machine could otherwise
    // show the home page first, and then it is rightly a visit.
    const auto typed = [this] {
        std::size_t n = 0;
        for (int i = 1; i <= 6; ++i) n += server_.count("/p" + std::to_string(i));
        return n;
    };
    server_.on("/home", [typed](const httplib::Request&, httplib::Response& r) {
        const std::size_t before = typed();
        wait_until([&] { return typed() > before; }, 20s);
        r.set_content(page("Home"), "text/html; charset=utf-8");
    });
    auto browser = start({server_.url("/one")});
    const unsigned long window = window_of(*browser);
    ASSERT_TRUE(loaded("/one"));
    command_output("xdotool mousemove --window " + std::to_string(window) + " 640 12 click 1");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.frame > 0; }));
    std::vector<std::string> paths{"/one"};
    for (int i = 1; i <= 6; ++i) {
        const std::string path = "/p" + std::to_string(i);
        hook_.skip();
        command_output("xdotool key ctrl+t");
        // Typed as soon as the new tab's field has the keyboard, while its page starts.
        ASSERT_TRUE(hook_.wait_event("tab opened"));
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; }));
        command_output("xdotool type --delay 1 '" + server_.url(path) + "'; xdotool key Return");
        ASSERT_TRUE(loaded(path)) << path << "\n" << browser->stderr_text();
        paths.push_back(path);
    }
    const std::string want = session_text(paths, static_cast<int>(paths.size()) - 1);
    EXPECT_TRUE(wait_until([&] { return session_file() == want; }, 20s)) << session_file();
    close(window, *browser);
    EXPECT_EQ(session_file(), want);
    const std::string history = read_file(profile_ / "history.json");
    for (const std::string& path : paths) EXPECT_NE(history.find(server_.url(path)), std::string::npos) << path;
    EXPECT_EQ(history.find(server_.url("/home")), std::string::npos) << history;
}

// Two windows of one profile: the first holds the lock, and its session is the one saved,
// whichever closes first.
TEST_F(Session, TheLockHoldersSessionSurvivesEitherClosingOrder) {
    // A page that moves on to /three once the test says so, so that the first window's
    // session changes after the second window started, without input.
    std::atomic<bool> go{false};
    server_.on("/go", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(go ? "go" : "wait", "text/plain");
    });
    server_.serve("/waiter", page("Waiter") +
                                 "<script>(async function poll() {"
                                 " const answer = await (await fetch('/go', {cache: 'no-store'})).text();"
                                 " if (answer === 'go') location.href = '/three'; else setTimeout(poll, 100);"
                                 "})();</script>");
    for (bool second_closes_first : {true, false}) {
        SCOPED_TRACE(second_closes_first ? "second window closes first" : "first window closes first");
        go = false;
        fs::remove(profile_ / "session.json");
        hook_.skip();
        auto first = start({server_.url("/waiter")});
        const unsigned long first_window = window_of(*first);
        ASSERT_TRUE(loaded("/waiter", first->pid()));
        EXPECT_TRUE(wait_until([&] { return session_file() == session_text({"/waiter"}, 0); }, 20s)) << session_file();

        auto second = start({server_.url("/two")});
        const unsigned long second_window = window_of(*second);
        ASSERT_TRUE(loaded("/two", second->pid()));
        go = true;
        ASSERT_TRUE(loaded("/three", first->pid()));
        const std::string want = session_text({"/three"}, 0);
        EXPECT_TRUE(wait_until([&] { return session_file() == want; }, 20s)) << session_file();

        if (second_closes_first) {
            close(second_window, *second);
            close(first_window, *first);
        } else {
            close(first_window, *first);
            close(second_window, *second);
        }
        EXPECT_EQ(session_file(), want);
    }
}

}  // namespace
}  // namespace sf::test
