// Messages and ports between an extension's background page and its content scripts in
// the real program (fixtures/messaging): the background page opens a page of the test's
// server and reports what reached it to that server as /report?<key>=<JSON>; the content
// script reports its side the same way. The page's parser waits for /hold.js until the
// background's message to the tab has arrived, so that message reaches the tab after its
// scripts said hello and before the script that answers it has run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "sf/base/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = base::json;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kFixtures = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures";
constexpr std::string_view kId = "mabcdefghijklmnopabcdefghijklmno";

void install_fixture(const std::string& server, const std::string& fixture = "messaging") {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / std::string(kId);
    fs::create_directories(profile / "extensions");
    fs::copy(kFixtures / fixture, folder, fs::copy_options::recursive);
    write_file(folder / "config.js", "const SERVER = \"" + server + "\";\nconst START = \"/race\";\n");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Messaging","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
}

// Every /report the server received, by key (the last one of a key wins).
std::map<std::string, json::Value> reports(const TestServer& server) {
    std::map<std::string, json::Value> out;
    for (const RecordedRequest& request : server.requests()) {
        if (request.path != "/report") continue;
        const std::string query = request.target.substr(request.target.find('?') + 1);
        const std::size_t equals = query.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = httplib::detail::decode_url(query.substr(0, equals), false);
        auto value = json::parse_value(httplib::detail::decode_url(query.substr(equals + 1), false));
        out[key] = value ? *value : json::Value("unreadable: " + query);
        // Each port's departure is a key of its own.
        if (key == "portGone" && value && value->is_string()) out["portGone:" + value->get<std::string>()] = *value;
    }
    return out;
}

TEST(ExtensionMessaging, BackgroundAndContentScriptsTalkBothWaysAndTabEventsReachTheBackground) {
    TestServer server;
    server.serve("/race",
                 "<!doctype html><html><head><title>race</title><script src='/hold.js'></script></head>"
                 "<body>r</body></html>");
    // Held until the early content script saw the background's message (it asks for
    // /release then), so the late script cannot have run before that message arrived.
    server.on("/hold.js", [&server](const httplib::Request&, httplib::Response& res) {
        wait_until([&] { return server.count("/release") > 0; }, 60s);
        res.set_content("document.documentElement.dataset.held = 'done';", "text/javascript");
    });
    server.serve("/release", "ok", "text/plain");
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin());

    WindowHook hook;
    Process browser({kBinary, "about:blank"}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();

    const std::vector<std::string> wanted = {"tabAnswer",   "content", "portMessage", "portGone:closed",
                                             "portGone:kept", "updated", "removed"};
    std::map<std::string, json::Value> got;
    const bool complete = wait_until(
        [&] {
            got = reports(server);
            for (const std::string& key : wanted)
                if (!got.contains(key)) return false;
            return true;
        },
        120s, 50ms);
    std::string seen;
    for (const auto& [key, value] : got) seen += key + "=" + json::dump(value) + "\n";
    ASSERT_TRUE(complete) << seen << browser.stderr_text();

    // Background → tab: answered by the script that ran after the message arrived.
    EXPECT_EQ(json::dump(got["tabAnswer"]), R"({"fromBackground":true,"pong":2})") << seen;
    // Tab → background: a ping answered with the tab as its sender, a message no listener
    // answers resolved with nothing, and a port greeted from the background.
    EXPECT_EQ(json::dump(got["content"]),
              R"({"answer":{"fromTab":true,"pong":1,"url":")" + server.url("/race") +
                  R"("},"hi":"hi closed","kept":"hi kept","silent":"undefined"})")
        << seen;
    EXPECT_EQ(json::dump(got["portMessage"]), R"(["closed","hello background"])");
    // The port the tab closed, and the one that ended with the tab.
    EXPECT_EQ(got["portGone:closed"], "closed");
    EXPECT_EQ(got["portGone:kept"], "kept");
    EXPECT_EQ(json::dump(got["updated"]), R"({"status":"complete","url":"/race"})");
    EXPECT_EQ(json::dump(got["removed"]), R"({"isWindowClosing":false,"windowId":1})");
    // The page's parser went on only after the message had reached the tab.
    EXPECT_EQ(server.count("/release"), 1u);
}

// A load of the tab's main frame that never commits leaves its page, and the page's
// content script, where they were: after a download link, a 204 answer and a load stopped
// midway (fixtures/unfinished-loads), the background page's message still reaches the
// script and so does a change of a stored value. Then the script's 5,000 messages sent at
// once are all answered.
TEST(ExtensionMessaging, ContentScriptsStayReachableAfterLoadsThatNeverCommit) {
    TestServer server;
    server.serve("/stay", "<!doctype html><html><head><title>stay</title></head><body>s</body></html>");
    server.on("/download", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
        res.set_content("some bytes", "application/octet-stream");
    });
    server.on("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    std::atomic<bool> finished = false;
    std::atomic<bool> slow_asked = false;
    // Answered only once the test is over: the page stops the load before.
    server.on("/slow", [&](const httplib::Request&, httplib::Response& res) {
        slow_asked = true;
        wait_until([&] { return finished.load(); }, 60s);
        res.set_content("late", "text/html");
    });
    server.on("/slow-seen", [&](const httplib::Request&, httplib::Response& res) {
        wait_until([&] { return slow_asked.load() || finished.load(); }, 60s);
        res.set_content("ok", "text/plain");
    });
    // The background page goes on with each step only once the test saw its load end.
    std::atomic<int> over = 0;
    const std::vector<std::string> steps = {"download", "nocontent", "stopped"};
    server.on("/over", [&](const httplib::Request& req, httplib::Response& res) {
        const auto step = std::find(steps.begin(), steps.end(), req.target.substr(req.target.find('?') + 1));
        const int index = static_cast<int>(step - steps.begin());
        wait_until([&] { return over.load() > index || finished.load(); }, 60s);
        res.set_content("ok", "text/plain");
    });
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin(), "unfinished-loads");

    WindowHook hook;
    Process browser({kBinary, "about:blank"}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    struct Finish {
        std::atomic<bool>& finished;
        ~Finish() { finished = true; }
    } finish{finished};

    const auto requested = [&] {
        std::string paths;
        for (const RecordedRequest& request : server.requests()) paths += request.target + "\n";
        return paths + (slow_asked ? "slow asked\n" : "");
    };
    // The page's own load first, then one end for each load that never commits (reported
    // at the address the tab went back to).
    const auto on_server = [&](const nlohmann::json& data) {
        return data.value("url", "").starts_with(server.origin());
    };
    ASSERT_TRUE(hook.wait_event("page loaded", on_server, 60s)) << requested() << browser.stderr_text();
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(hook.wait_event("page loaded", on_server, 60s)) << requested() << browser.stderr_text();
        ++over;
    }

    std::vector<std::string> wanted = {"flood"};
    for (const std::string& step : steps) {
        wanted.push_back("answer-" + step);
        wanted.push_back("changed-" + step);
    }
    std::map<std::string, json::Value> got;
    const bool complete = wait_until(
        [&] {
            got = reports(server);
            if (got.contains("failed")) return true;
            for (const std::string& key : wanted)
                if (!got.contains(key)) return false;
            return true;
        },
        120s, 50ms);
    std::string seen;
    for (const auto& [key, value] : got) seen += key + "=" + json::dump(value) + "\n";
    ASSERT_TRUE(complete) << seen << browser.stderr_text();
    EXPECT_FALSE(got.contains("failed")) << seen;
    for (const std::string& step : steps) {
        EXPECT_EQ(json::dump(got["answer-" + step]), R"({"pong":")" + step + R"("})") << seen;
        EXPECT_EQ(got["changed-" + step], true) << seen;
    }
    EXPECT_EQ(json::dump(got["flood"]), R"({"answered":5000,"errors":{}})") << seen;
}

// Bursts far beyond what a page asks for at once (fixtures/bursts), each of which must
// settle: the background page's 6,000 and 20,000 storage reads at once, its 4,000 and 10,000
// short and 100 long messages on a port to a content script (every one arrives, in order),
// and the content script's 20,000 messages at 10,000 a second, while which a tab opened
// meanwhile still gets its message answered, and after which the background page still
// answers.
TEST(ExtensionMessaging, BurstsOfRequestsAndPortMessagesAllSettle) {
    TestServer server;
    server.serve("/burst", "<!doctype html><html><head><title>burst</title></head><body>b</body></html>");
    server.serve("/late", "<!doctype html><html><head><title>late</title></head><body>l</body></html>");
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin(), "bursts");

    WindowHook hook;
    Process browser({kBinary, "about:blank"}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();

    const std::vector<std::string> wanted = {"get-6000", "get-20000", "port-4000", "port-10000", "port-big",
                                             "flood",    "late",      "after",     "background-late"};
    std::map<std::string, json::Value> got;
    const bool complete = wait_until(
        [&] {
            got = reports(server);
            if (got.contains("failed")) return true;
            for (const std::string& key : wanted)
                if (!got.contains(key)) return false;
            return true;
        },
        300s, 100ms);
    std::string seen;
    for (const auto& [key, value] : got) seen += key + "=" + json::dump(value).substr(0, 300) + "\n";
    ASSERT_TRUE(complete) << seen << browser.stderr_text();
    EXPECT_FALSE(got.contains("failed")) << seen;

    EXPECT_EQ(json::dump(got["get-6000"]), R"({"answered":6000,"errors":{}})") << seen;
    EXPECT_EQ(json::dump(got["get-20000"]), R"({"answered":20000,"errors":{}})") << seen;
    EXPECT_EQ(json::dump(got["port-4000"]), R"({"count":4000,"inOrder":true,"lengths":{"10":4000}})") << seen;
    EXPECT_EQ(json::dump(got["port-10000"]), R"({"count":10000,"inOrder":true,"lengths":{"10":10000}})") << seen;
    EXPECT_EQ(json::dump(got["port-big"]), R"({"count":100,"inOrder":true,"lengths":{"1048576":100}})") << seen;
    EXPECT_FALSE(got.contains("port-disconnected")) << seen;
    EXPECT_FALSE(got.contains("content-port-disconnected")) << seen;
    EXPECT_EQ(json::dump(got["flood"]), R"({"answered":20000,"errors":{},"wrong":0})") << seen;
    EXPECT_EQ(json::dump(got["late"]), R"({"late":"answered"})") << seen;
    EXPECT_EQ(json::dump(got["after"]), R"({"after":"answered"})") << seen;
}

// A tab restored at start whose content script talks to its background page before that
// page has started (fixtures/late-background: the background page goes no further than
// its first script until the script in the tab has sent, so the window's start, which
// holds the first tabs while background pages load, gives up waiting for it). Its message
// and its connection wait for the page and reach it once it runs: the message is answered,
// the port greeted.
TEST(ExtensionMessaging, AContentScriptReachesABackgroundPageThatStartsAfterIt) {
    TestServer server;
    server.serve("/early", "<!doctype html><html><head><title>early</title></head><body>e</body></html>");
    std::atomic<bool> sent = false;
    std::atomic<bool> finished = false;
    server.on("/sent", [&](const httplib::Request&, httplib::Response& res) {
        sent = true;
        res.set_content("ok", "text/plain");
    });
    server.on("/slow", [&](const httplib::Request&, httplib::Response& res) {
        wait_until([&] { return sent.load() || finished.load(); }, 60s);
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("ok", "text/plain");
    });
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin(), "late-background");
    write_file(env_path("SF_PROFILE_DIR") / "session.json", "{\"tabs\":[\"" + server.url("/early") + "\"],\"active\":0}");

    WindowHook hook;
    Process browser({kBinary}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    struct Finish {
        std::atomic<bool>& finished;
        ~Finish() { finished = true; }
    } finish{finished};

    std::map<std::string, json::Value> got;
    const bool complete = wait_until(
        [&] {
            got = reports(server);
            return got.contains("answer") && (got.contains("port") || got.contains("portGone"));
        },
        120s, 50ms);
    std::string seen;
    for (const auto& [key, value] : got) seen += key + "=" + json::dump(value) + "\n";
    ASSERT_TRUE(complete) << seen << browser.stderr_text();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(json::dump(got["answer"]), R"({"pong":1})") << seen;
    EXPECT_EQ(got["port"], "welcome early") << seen;
    EXPECT_FALSE(got.contains("portGone")) << seen;
}

// Eight senders into one busy background page (fixtures/many-senders): the content script
// in each of eight frames of one tab sends 300 messages at once, while the background page
// is busy (a synchronous request this server holds until every frame has sent). Each
// script keeps as many of its messages on their way as the runtime lets it, together far
// more than a page's event log holds: none is refused, each is answered with its own
// answer, and each sender's messages reach the background page in the order sent.
TEST(ExtensionMessaging, ManySendersIntoOneBusyBackgroundPageAreAllAnsweredInOrder) {
    constexpr int kSenders = 8;
    TestServer server;
    std::string frames;
    for (int i = 1; i <= kSenders; ++i) frames += "<iframe src='/sender?i=" + std::to_string(i) + "'></iframe>";
    server.serve("/many", "<!doctype html><html><head><title>many</title></head><body>" + frames + "</body></html>");
    server.serve("/sender", "<!doctype html><html><head><title>sender</title></head><body>s</body></html>");
    std::atomic<int> sent = 0;
    std::atomic<bool> finished = false;
    server.on("/sent", [&](const httplib::Request&, httplib::Response& res) {
        ++sent;
        res.set_content("ok", "text/plain");
    });
    server.on("/busy", [&](const httplib::Request&, httplib::Response& res) {
        wait_until([&] { return sent.load() == kSenders || finished.load(); }, 60s);
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("ok", "text/plain");
    });
    server.serve("/report", "ok", "text/plain");
    install_fixture(server.origin(), "many-senders");

    WindowHook hook;
    Process browser({kBinary, "about:blank"}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    struct Finish {
        std::atomic<bool>& finished;
        ~Finish() { finished = true; }
    } finish{finished};

    std::vector<std::string> wanted = {"order"};
    for (int i = 1; i <= kSenders; ++i) wanted.push_back("sender-" + std::to_string(i));
    std::map<std::string, json::Value> got;
    // The order comes once every message reached the background page: not at all when some
    // were refused.
    const auto refused = [&] {
        for (int i = 1; i <= kSenders; ++i) {
            const json::Value& outcome = got["sender-" + std::to_string(i)];
            if (outcome.is_object() && !outcome["errors"].empty()) return true;
        }
        return false;
    };
    const bool complete = wait_until(
        [&] {
            got = reports(server);
            for (const std::string& key : wanted)
                if (!got.contains(key) && !(key == "order" && refused())) return false;
            return true;
        },
        180s, 100ms);
    std::string seen = "sent: " + std::to_string(sent.load()) + "\n";
    for (const auto& [key, value] : got) seen += key + "=" + json::dump(value).substr(0, 300) + "\n";
    ASSERT_TRUE(complete) << seen << browser.stderr_text();
    for (int i = 1; i <= kSenders; ++i)
        EXPECT_EQ(json::dump(got["sender-" + std::to_string(i)]), R"({"answered":300,"errors":{},"wrong":0})") << seen;
    std::string in_order = "{";
    for (int i = 1; i <= kSenders; ++i) in_order += (i > 1 ? ",\"" : "\"") + std::to_string(i) + "\":true";
    EXPECT_EQ(json::dump(got["order"]), in_order + "}") << seen;
}

}  // namespace
}  // namespace sf::test
