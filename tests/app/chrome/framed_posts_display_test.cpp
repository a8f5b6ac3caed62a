// A web page that an extension's own page frames (its background page, its pop-up, its page
// in a tab) posts all it can to every message handler it reaches, from its own document,
// from a child frame whose address is still loading (its first, empty document gets no
// script of the browser's), from 24 child frames whose load never commits and from 24 that
// loaded a document: an array of a million objects, a text longer than the window reads
// and, from each child, a text of the longest kind it reads (fixtures/framed-posts). WebKit would turn each into a value on
// the window's main thread before the window could look at it. The web page finds no
// handler anywhere, the window's log tells of no posted text, and the extension's own
// pages keep speaking to the window. Nor does such a web page give the extension's own
// private page, framed inside it, the extension's powers.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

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
const fs::path kFixture = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/framed-posts";
constexpr std::string_view kId = "fabcdefghijklmnopabcdefghijklmno";

// The framed web page: what it reaches and posts it reports as /report?place=…&found=…&posted=…
constexpr std::string_view kFlood = R"(<!doctype html><html><head><title>flood</title></head><body><script>
const place = new URLSearchParams(location.search).get("place");
const names = ["sf-page", "sf-console", "sf-us", "ipc", "sf-ext-fabcdefghijklmnopabcdefghijklmno"];
const found = new Set();
let posted = 0;
const post = (w, value) => {
  let handlers;
  try { handlers = w.webkit && w.webkit.messageHandlers; } catch (e) { handlers = undefined; }
  for (const name of names) {
    const handler = handlers && handlers[name];
    if (!handler || typeof handler.postMessage !== "function") continue;
    found.add(name);
    try { handler.postMessage(value); posted++; } catch (e) {}
  }
};
const child = (src) => {
  const frame = document.createElement("iframe");
  frame.src = src;
  document.body.appendChild(frame);
  return frame.contentWindow;
};
post(window, "from the web page");
const slow = child("/slow?place=" + place);
post(slow, Array.from({ length: 1000000 }, (_, i) => ({ i })));
post(slow, "x".repeat(17 * 1024 * 1024));
const longest = "y".repeat(16 * 1024 * 1024);
for (let i = 0; i < 24; i++) post(child("/nothing?" + i), longest);
// And 24 that have loaded a document of their own, each with the browser's scripts in it.
const loaded = [];
for (let i = 0; i < 24; i++) {
  const frame = document.createElement("iframe");
  loaded.push(new Promise((resolve) => frame.addEventListener("load", resolve, { once: true })));
  frame.src = "about:blank";
  document.body.appendChild(frame);
}
Promise.all(loaded).then(() => {
  for (const frame of document.querySelectorAll("iframe[src='about:blank']")) post(frame.contentWindow, longest);
  return fetch("/report?place=" + place + "&found=" + [...found].join("+") + "&posted=" + posted);
}).then(() => parent.postMessage("flooded", "*"));
</script></body></html>)";

void install(const std::string& server) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / std::string(kId);
    fs::create_directories(profile / "extensions");
    fs::copy(kFixture, folder, fs::copy_options::recursive);
    write_file(folder / "config.js", "const SERVER = \"" + server + "\";\n");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Framer","version":"1.0","description":"","enabled":true,"popup":"popup.html","options":null}]})");
}

// The query of the last request of `path` whose query names `place`, as key=value pairs.
std::map<std::string, std::string> asked(const TestServer& server, const std::string& path, const std::string& place) {
    std::map<std::string, std::string> out;
    for (const RecordedRequest& request : server.requests()) {
        if (request.path != path || !request.target.contains("place=" + place)) continue;
        out.clear();
        std::string query = request.target.substr(request.target.find('?') + 1);
        while (!query.empty()) {
            const std::string pair = query.substr(0, query.find('&'));
            const std::size_t equals = pair.find('=');
            out[pair.substr(0, equals)] = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            query.erase(0, pair.size() + (pair.size() < query.size() ? 1 : 0));
        }
    }
    return out;
}

TEST(FramedPosts, AWebPageInAnExtensionsViewsReachesNoHandlerAndTheWindowConvertsNothing) {
    TestServer server;
    std::atomic<bool> released{false};
    server.serve("/start", "<!doctype html><html><head><title>start</title></head><body>start</body></html>");
    server.serve("/flood", std::string(kFlood));
    server.serve("/report", "ok", "text/plain");
    server.serve("/own", "ok", "text/plain");
    server.on("/nothing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // Held until the test ends: the child stays at its first, empty document.
    server.on("/slow", [&released](const httplib::Request&, httplib::Response& res) {
        wait_until([&] { return released.load(); }, 300s);
        res.set_content("late", "text/plain");
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{released};
    install(server.origin());

    WindowHook hook;
    Process browser({kBinary, server.url("/start")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();

    const auto flooded = [&](const std::string& place) {
        EXPECT_TRUE(wait_until([&] { return !asked(server, "/own", place).empty(); }, 120s))
            << place << ": the extension's page did not report\n" << browser.stderr_text();
        const auto report = asked(server, "/report", place);
        EXPECT_EQ(report.count("found") ? report.at("found") : "?", "") << place;
        EXPECT_EQ(report.count("posted") ? report.at("posted") : "?", "0") << place;
        EXPECT_EQ(asked(server, "/own", place)["got"], place) << place;
    };
    // The background page starts with the window.
    flooded("background");
    // The extension's page in the tab.
    ASSERT_TRUE(hook.enter_address("sf-ext://" + std::string(kId) + "/page.html"));
    flooded("page");
    // Its pop-up.
    ASSERT_TRUE(hook.click("extension " + std::string(kId)));
    flooded("popup");

    // Nothing of what the web page posted reached the window to be measured.
    const std::string log = browser.stderr_text();
    EXPECT_EQ(log.find("a posted text longer than"), std::string::npos) << log;
    EXPECT_EQ(log.find("posted texts beyond"), std::string::npos) << log;
    EXPECT_TRUE(browser.running());
    released = true;
    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(60s), 0) << browser.stderr_text();
}

// The same extension's views frame a web page that frames the extension's private page with
// a query of its own (WebKit names the view, never the frame, to the scheme's server, which
// so serves that page with the extension's runtime). That page gets no API there: it neither
// reads nor writes the extension's storage, while the extension's own pages still do.
TEST(FramedPosts, AWebPageInAnExtensionsViewsFramesItsPagesWithoutTheirPowers) {
    TestServer server;
    server.on("/flood", [](const httplib::Request& req, httplib::Response& res) {
        const std::string place = req.get_param_value("place");
        res.set_content("<!doctype html><html><head><title>nest</title></head><body><iframe src=\"sf-ext://" +
                            std::string(kId) + "/private.html?from=web&place=" + place +
                            "\"></iframe><script>parent.postMessage('flooded', '*');</script></body></html>",
                        "text/html; charset=utf-8");
    });
    server.serve("/start", "<!doctype html><html><head><title>start</title></head><body>start</body></html>");
    server.serve("/nested", "ok", "text/plain");
    server.serve("/own", "ok", "text/plain");
    install(server.origin());

    WindowHook hook;
    Process browser({kBinary, server.url("/start")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    const auto framed = [&](const std::string& place) {
        EXPECT_TRUE(wait_until([&] { return !asked(server, "/nested", place).empty(); }, 60s))
            << place << ": the framed page did not report\n" << browser.stderr_text();
        EXPECT_TRUE(wait_until([&] { return !asked(server, "/own", place).empty(); }, 60s))
            << place << ": the extension's page did not report\n" << browser.stderr_text();
        const auto nested = asked(server, "/nested", place);
        EXPECT_EQ(nested.count("chrome") ? nested.at("chrome") : "?", "undefined") << place;
        EXPECT_EQ(nested.count("read"), 0u) << place << " read " << nested.at("read");
        EXPECT_EQ(asked(server, "/own", place)["got"], place) << place;
    };
    framed("background");
    ASSERT_TRUE(hook.enter_address("sf-ext://" + std::string(kId) + "/page.html"));
    framed("page");
    ASSERT_TRUE(hook.click("extension " + std::string(kId)));
    framed("popup");

    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(60s), 0) << browser.stderr_text();
    // The extension's own values, and nothing the framed page wrote.
    const std::string stored =
        read_file(env_path("SF_PROFILE_DIR") / "script-storage" / ("ext-" + std::string(kId) + ".local.json"));
    EXPECT_NE(stored.find("\"popup\""), std::string::npos) << stored;
    EXPECT_EQ(stored.find("nested"), std::string::npos) << stored;
}

}  // namespace
}  // namespace sf::test
