// What an extension without the "tabs" permission reaches in the real program: the address
// and title of the tabs its hosts cover, none of the user's files, and, after the user
// clicked its toolbar button, the page of the tab that was active, until that tab goes to
// another page. Its pop-up asks first; its background page then sends that tab on, asks
// again once the tab has loaded, and opens a tab whose address carries every answer.
// Beside it: where content scripts run (registered ones only on the extension's hosts, none
// in a local file), and that no extension opens another extension's page.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/url/url.hpp"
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
constexpr std::string_view kId = "accdeffhijklmnopaccdeffhijklmnop";
constexpr std::string_view kRefusal =
    "Cannot access contents of the page. Extension manifest must request permission to access the respective host.";

void install_extension(const std::string& next, const std::string& report) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / std::string(kId);
    write_file(folder / "manifest.json",
               R"({"manifest_version":3,"name":"Access","version":"1.0","permissions":["activeTab","scripting"],
                   "host_permissions":["http://127.0.0.1/*"],"background":{"service_worker":"bg.js"},
                   "action":{"default_popup":"popup.html"}})");
    write_file(folder / "popup.html",
               "<!doctype html><html><head><script src=\"popup.js\"></script></head><body>access</body></html>");
    write_file(folder / "popup.js", R"js(
const title = async (tabId) => {
  try {
    return (await chrome.scripting.executeScript({target: {tabId}, func: () => document.title}))[0].result;
  } catch (e) {
    return "error: " + e.message;
  }
};
(async () => {
  const tabs = await chrome.tabs.query({});
  const active = tabs.find((t) => t.active);
  const report = {
    urls: tabs.map((t) => (t.url === undefined ? null : t.url)),
    titles: tabs.map((t) => (t.title === undefined ? null : t.title)),
    active: await title(active.id),
    file: await title(tabs[1].id),
    fileQuery: (await chrome.tabs.query({url: "file:///*"})).length,
  };
  chrome.runtime.sendMessage({report, tabId: active.id});
})();
)js");
    write_file(folder / "bg.js", "const NEXT = " + json::quote(next) + "; const REPORT = " + json::quote(report) + ";" +
                                     R"js(
chrome.runtime.onMessage.addListener(({report, tabId}) => {
  let loading = false;
  report.changes = [];
  const listener = async (id, change) => {
    if (id !== tabId) return;
    report.changes.push(...Object.keys(change));
    if (change.status === "loading") loading = true;
    if (!loading || change.status !== "complete") return;
    chrome.tabs.onUpdated.removeListener(listener);
    const after = await chrome.tabs.get(tabId);
    report.afterUrl = after.url === undefined ? null : after.url;
    try {
      report.afterExec = (await chrome.scripting.executeScript({target: {tabId}, func: () => document.title}))[0].result;
    } catch (e) {
      report.afterExec = "error: " + e.message;
    }
    chrome.tabs.create({url: REPORT + "?" + encodeURIComponent(JSON.stringify(report))});
  };
  chrome.tabs.onUpdated.addListener(listener);
  chrome.tabs.update(tabId, {url: NEXT});
});
)js");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Access","version":"1.0","description":"","enabled":true,"popup":"popup.html","options":null}]})");
}

TEST(ExtensionAccess, PagesReachOnlyTheHostsOfTheExtensionAndTheTabItsButtonWasClickedOn) {
    TestServer server;
    server.serve("/other", "<!doctype html><title>Other</title><body>other</body>");
    server.serve("/other-next", "<!doctype html><title>Other next</title><body>next</body>");
    server.serve("/allowed", "<!doctype html><title>Allowed</title><body>allowed</body>");
    server.serve("/report", "<!doctype html><title>Report</title><body>report</body>");
    TempDir files;
    write_file(files / "notes.html", "<!doctype html><title>Notes</title><body>private notes</body>");
    const std::string notes = "file://" + (files / "notes.html").string();
    // Another name of this computer than the extension's host.
    const std::string other = "http://localhost:" + std::to_string(server.port()) + "/other";
    install_extension("http://localhost:" + std::to_string(server.port()) + "/other-next", server.url("/report"));
    write_file(env_path("SF_PROFILE_DIR") / "session.json",
               R"({"tabs":[")" + other + R"(",")" + notes + R"(",")" + server.url("/allowed") + R"("],"active":0})");

    WindowHook hook;
    Process browser({kBinary}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_event("extension pages", [](const nlohmann::json& d) {
        const auto& hellos = d.at("background hellos");
        return std::find(hellos.begin(), hellos.end(), "ext:" + std::string(kId)) != hellos.end();
    }, 60s)) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_until([](const HookWindow& w) {
        return !w.tabs.empty() && w.tabs[0].value("title", "") == "Other" && !w.tabs[0].value("loading", true);
    }));
    ASSERT_TRUE(hook.click("extension " + std::string(kId)));

    const std::string prefix = server.url("/report") + "?";
    std::string address;
    ASSERT_TRUE(hook.wait_until(
        [&](const HookWindow& w) {
            for (const auto& tab : w.tabs) {
                const std::string url = tab.value("url", "");
                if (url.starts_with(prefix)) address = url;
            }
            return !address.empty();
        },
        90s))
        << browser.stderr_text();
    const auto report = json::parse_value(url::percent_decode(address.substr(prefix.size())));
    ASSERT_TRUE(report) << address;
    const json::Value& r = *report;
    const std::string refused = "error: " + std::string(kRefusal);
    // The host of the extension, and the tab whose button was clicked; not the user's file.
    EXPECT_EQ(json::dump(r["urls"]), json::dump(json::Value::array({other, nullptr, server.url("/allowed")})));
    // (A restored tab that was never shown has no title yet, but it has one to see.)
    EXPECT_EQ(json::dump(r["titles"]), R"(["Other",null,""])");
    EXPECT_EQ(r["active"], "Other");
    EXPECT_EQ(r["file"], refused);
    EXPECT_EQ(r["fileQuery"], 0);
    // Once the tab went on to another page, that page is not the extension's.
    EXPECT_EQ(r["afterUrl"], nullptr);
    EXPECT_EQ(r["afterExec"], refused);
    for (const auto& key : r["changes"]) EXPECT_EQ(key, "status");
    EXPECT_EQ(server.count("/other-next"), 1u);
}

// An extension whose manifest names one host and a content script on "<all_urls>", and
// which registers, at its install, content scripts on "<all_urls>" and on "file:///*".
// Every script tells the background page where it ran and what the page said.
constexpr std::string_view kReach = "codeinpagecodeinpagecodeinpageco";

void install_reaching_extension(const fs::path& profile) {
    const fs::path folder = profile / "extensions" / std::string(kReach);
    write_file(folder / "manifest.json",
               R"({"manifest_version":3,"name":"Reach","version":"1.0","permissions":["scripting","storage"],
                   "host_permissions":["http://127.0.0.1/*"],"background":{"service_worker":"bg.js"},
                   "content_scripts":[{"matches":["<all_urls>"],"js":["manifest.js"]}]})");
    for (const std::string who : {"manifest", "registered"}) {
        write_file(folder / (who + ".js"), "chrome.runtime.sendMessage({who: \"" + who +
                                               "\", url: location.href, text: document.body ? document.body.innerText : \"\"});");
    }
    write_file(folder / "bg.js", R"js(
chrome.runtime.onInstalled.addListener(() => chrome.scripting.registerContentScripts([
  {id: "everywhere", matches: ["<all_urls>"], js: ["registered.js"]},
  {id: "files", matches: ["file:///*"], js: ["registered.js"]},
]));
const seen = [];
chrome.runtime.onMessage.addListener((message) => {
  seen.push(message);
  chrome.storage.local.set({seen});
});
)js");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kReach) +
                   R"(","name":"Reach","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
}

// What the extension's scripts reported, once `done` holds for it.
std::optional<json::Value> reports(const fs::path& profile, const std::function<bool(const json::Value&)>& done) {
    const fs::path area = profile / "script-storage" / ("ext-" + std::string(kReach) + ".local.json");
    std::optional<json::Value> seen;
    const bool came = wait_until([&] {
        if (!fs::exists(area)) return false;
        auto stored = json::parse_value(read_file(area));
        if (!stored || !stored->contains("seen")) return false;
        seen = (*stored)["seen"];
        return done(*seen);
    }, 60s);
    if (!came) return std::nullopt;
    return seen;
}

// A content script registered at run time runs only where the extension's hosts reach: its
// "<all_urls>" reads the page of the one host, not another site's and not a local file,
// and its "file:///*" no file at all. The manifest's own content script runs where its
// patterns say on web pages, but "<all_urls>" is no local file either.
TEST(ExtensionAccess, ContentScriptsReachNoPageTheExtensionWasNotGrantedAndNoLocalFile) {
    TestServer server;
    server.serve("/page", "<!doctype html><title>Web</title><body>web page</body>");
    server.serve("/start", "<!doctype html><title>Start</title><body>start</body>");
    TempDir files;
    write_file(files / "hostname.html", "<!doctype html><title>Local</title><body>local secret</body>");
    const std::string local = "file://" + (files / "hostname.html").string();
    const std::string other = "http://localhost:" + std::to_string(server.port()) + "/page";
    const fs::path profile = env_path("SF_PROFILE_DIR");
    install_reaching_extension(profile);

    WindowHook hook;
    {
        // The first run installs the extension, which registers its scripts.
        Process browser({kBinary}, {hook.env()});
        ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
        const fs::path state = profile / "extension-state" / (std::string(kReach) + ".json");
        ASSERT_TRUE(wait_until([&] { return fs::exists(state) && read_file(state).find("file:///*") != std::string::npos; },
                               60s))
            << browser.stderr_text();
        ::kill(browser.pid(), SIGTERM);
        ASSERT_EQ(browser.wait(20s), 0) << browser.stderr_text();
    }
    // The next one starts with them in its pages. Its tabs are shown one after the other
    // once the background page listens: the local file first.
    const std::vector<std::string> pages = {local, other, server.url("/page")};
    write_file(profile / "session.json", R"({"tabs":[")" + server.url("/start") + R"(",")" + pages[0] + R"(",")" +
                                             pages[1] + R"(",")" + pages[2] + R"("],"active":0})");
    Process browser({kBinary}, {hook.env()});
    const long pid = browser.pid();
    ASSERT_TRUE(hook.wait_event("window", {}, WindowHook::kTimeout, pid)) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_event("extension pages", [](const nlohmann::json& d) {
        const auto& hellos = d.at("background hellos");
        return std::find(hellos.begin(), hellos.end(), "ext:" + std::string(kReach)) != hellos.end();
    }, 60s, pid)) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_until([&](const HookWindow& w) { return w.tabs.size() == 4; }, WindowHook::kTimeout, pid));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i]);
        ASSERT_TRUE(hook.click("tab " + std::to_string(i + 1), 1, pid));
        ASSERT_TRUE(hook.wait_event("page loaded", [&](const nlohmann::json& e) { return e.at("url") == pages[i]; },
                                    WindowHook::kTimeout, pid));
    }
    // The last page's registered script reports after everything the earlier pages sent.
    const auto seen = reports(profile, [&](const json::Value& list) {
        return std::ranges::any_of(list, [&](const json::Value& m) {
            return m["who"] == "registered" && m["url"] == server.url("/page");
        });
    });
    ASSERT_TRUE(seen) << browser.stderr_text();
    const auto ran = [&](std::string_view who, const std::string& url) {
        return std::ranges::count_if(*seen, [&](const json::Value& m) { return m["who"] == who && m["url"] == url; });
    };
    EXPECT_EQ(ran("registered", server.url("/page")), 1);
    EXPECT_EQ(ran("registered", other), 0);
    EXPECT_EQ(ran("registered", local), 0);
    EXPECT_EQ(ran("manifest", server.url("/page")), 1);
    EXPECT_EQ(ran("manifest", other), 1);
    EXPECT_EQ(ran("manifest", local), 0);
    for (const json::Value& m : *seen) {
        EXPECT_FALSE(m["url"].get<std::string>().starts_with("file:")) << json::dump(m);
        EXPECT_EQ(m["text"].get<std::string>().find("local secret"), std::string::npos);
    }
}

// A content script of an extension granted only this computer's 127.0.0.1 asks, as the
// runtime does when a page's policy refused its styles, for user style sheets: for the
// login frame another name of this computer puts into its page (by the frame's address, and
// by a pattern over that host) and for its own page. Only its own page gets one.
constexpr std::string_view kStyling = "headfoodheadfoodheadfoodheadfood";

TEST(ExtensionAccess, AContentScriptStylesNoFrameOfAHostItWasNotGranted) {
    TestServer server;
    const std::string frame = "http://localhost:" + std::to_string(server.port()) + "/login";
    server.serve("/login", "<!doctype html><title>Login</title><body>login<script>"
                           "addEventListener('message', (e) => { const s = getComputedStyle(document.body);"
                           " e.source.postMessage(s.color + ' ' + s.backgroundColor, '*'); });</script></body>");
    server.serve("/dressed",
                 "<!doctype html><title>Dressed</title><body>page<iframe src=\"" + frame + "\"></iframe><script>"
                 "let loaded = false;"
                 "document.querySelector('iframe').onload = () => { loaded = true; };"
                 "addEventListener('message', (e) => { document.title = 'frame:' + e.data; });"
                 "const timer = setInterval(() => {"
                 "  if (!loaded || getComputedStyle(document.body).color !== 'rgb(1, 2, 3)') return;"
                 "  clearInterval(timer);"
                 "  frames[0].postMessage('colours?', '*');"
                 "}, 20);</script></body>");
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const fs::path folder = profile / "extensions" / std::string(kStyling);
    write_file(folder / "manifest.json",
               R"({"manifest_version":3,"name":"Styling","version":"1.0","host_permissions":["http://127.0.0.1/*"],
                   "content_scripts":[{"matches":["http://127.0.0.1/*"],"js":["styles.js"],"run_at":"document_end"}]})");
    write_file(folder / "styles.js", R"js(
const ask = (id, url, css) => webkit.messageHandlers["sf-ext-" + chrome.runtime.id].postMessage(JSON.stringify(
  {t: TOKEN, ch: CHANNEL, id, owner: "ext:" + chrome.runtime.id, ctx: "content", op: "style.fallback", css, url}));
const frame = document.querySelector("iframe").src;
ask(90001, frame, "body { color: rgb(9, 9, 9) !important; }");
ask(90002, new URL(frame).origin + "/*", "body { background-color: rgb(8, 8, 8) !important; }");
ask(90003, location.href, "body { color: rgb(1, 2, 3) !important; }");
)js");
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kStyling) +
                   R"(","name":"Styling","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");

    WindowHook hook;
    Process browser({kBinary, server.url("/dressed")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    std::string title;
    ASSERT_TRUE(hook.wait_until([&](const HookWindow& w) {
        for (const auto& tab : w.tabs) {
            if (tab.value("title", "").starts_with("frame:")) title = tab.value("title", "");
        }
        return !title.empty();
    }, 60s)) << browser.stderr_text();
    EXPECT_EQ(title, "frame:rgb(0, 0, 0) rgba(0, 0, 0, 0)");
}

// An extension without any permission asks to open another extension's page, not one that
// extension shares: tabs.create, tabs.update and windows.create are refused, and the page
// never loads with its extension's powers; the asking extension's own page opens.
constexpr std::string_view kAsking = "hijackhijackhijackhijackhijackhi";
constexpr std::string_view kHidden = "hiddenpagehiddenpagehiddenpagehi";

TEST(ExtensionAccess, AnExtensionOpensNoPageOfAnotherExtension) {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    const std::string hidden = "sf-ext://" + std::string(kHidden) + "/private.html";
    const fs::path asking = profile / "extensions" / std::string(kAsking);
    write_file(asking / "manifest.json",
               R"({"manifest_version":3,"name":"Asking","version":"1.0","background":{"service_worker":"bg.js"}})");
    write_file(asking / "bg.js", "const HIDDEN = " + json::quote(hidden) + ";" + R"js(
const attempt = async (open) => { try { await open(); return "opened"; } catch (e) { return e.message; } };
(async () => {
  const results = {};
  results.create = await attempt(() => chrome.tabs.create({url: HIDDEN + "?x=create"}));
  const [tab] = await chrome.tabs.query({active: true});
  results.update = await attempt(() => chrome.tabs.update(tab.id, {url: HIDDEN + "?x=update"}));
  results.window = await attempt(() => chrome.windows.create({url: HIDDEN + "?x=window"}));
  await chrome.storage.local.set({results});
  await chrome.tabs.create({url: "own.html"});
})();
)js");
    write_file(asking / "own.html", "<!doctype html><title>Own</title><script src=\"own.js\"></script>");
    write_file(asking / "own.js", "chrome.storage.local.set({own: location.href});");
    const fs::path other = profile / "extensions" / std::string(kHidden);
    write_file(other / "manifest.json", R"({"manifest_version":3,"name":"Hidden","version":"1.0"})");
    write_file(other / "private.html", "<!doctype html><title>Private</title><script src=\"private.js\"></script>");
    write_file(other / "private.js", "chrome.storage.local.set({opened: location.href});");
    const auto entry = [](std::string_view id, std::string_view name) {
        return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
               R"(","version":"1.0","description":"","enabled":true,"popup":null,"options":null})";
    };
    write_file(profile / "extensions.json",
               R"({"extensions":[)" + entry(kAsking, "Asking") + "," + entry(kHidden, "Hidden") + "]}");

    WindowHook hook;
    Process browser({kBinary}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    const fs::path area = profile / "script-storage" / ("ext-" + std::string(kAsking) + ".local.json");
    std::optional<json::Value> stored;
    ASSERT_TRUE(wait_until([&] {
        if (!fs::exists(area)) return false;
        auto read = json::parse_value(read_file(area));
        if (!read) return false;
        stored = std::move(*read);
        return stored->contains("own") && stored->contains("results");
    }, 60s)) << browser.stderr_text();
    const std::string refusal = "Cannot access a sf-ext:// URL of a different extension";
    EXPECT_EQ(json::dump((*stored)["results"]),
              json::dump(json::Value{{"create", refusal}, {"update", refusal}, {"window", refusal}}));
    EXPECT_EQ((*stored)["own"], "sf-ext://" + std::string(kAsking) + "/own.html");
    EXPECT_FALSE(fs::exists(profile / "script-storage" / ("ext-" + std::string(kHidden) + ".local.json")));
    for (const auto& tab : hook.window()->tabs)
        EXPECT_EQ(tab.value("url", "").find(std::string(kHidden)), std::string::npos) << tab.dump();
}

}  // namespace
}  // namespace sf::test
