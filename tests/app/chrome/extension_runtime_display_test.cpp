// The extension runtime in the real program: an unpacked extension's content script writes
// and reads chrome.storage.local through its own world's handler, and the page's own
// scripts, posting on every handler they can reach with the extension's owner, get no
// answer and write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kFixture = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/storage-title";
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

// The page posts, before any content script runs, a storage request naming the extension on
// each handler of its own world, and one on the extension's handler (absent in its world);
// what each gave back goes into data-forged.
std::string forging_page() {
    const std::string request =
        R"({"t":"00000000000000000000000000000000","id":1,"owner":"ext:)" + std::string(kId) +
        R"(","ctx":"content","op":"set","items":{"forged":1}})";
    return "<!doctype html><html><head><title>Forger</title><script>\n"
           "const request = " + std::string("'") + request + "';\n"
           "const post = (name) => {\n"
           "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];\n"
           "  if (!h) return Promise.resolve('absent');\n"
           "  return h.postMessage(request).then((r) => String(r), () => 'rejected');\n"
           "};\n"
           "Promise.all([post('sf-us'), post('sf-page'), post('sf-ext-" + std::string(kId) + "'), post('ipc')])\n"
           "  .then((answers) => { document.documentElement.dataset.forged = answers.join(','); });\n"
           "</script></head><body>forger</body></html>";
}

// A fixture extension, installed and enabled in the test's profile (the only one listed).
fs::path install_fixture(const fs::path& fixture = kFixture, std::string_view id = kId,
                         std::string_view name = "Storage title") {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    fs::create_directories(profile / "extensions");
    fs::copy(fixture, profile / "extensions" / std::string(id), fs::copy_options::recursive);
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
                   R"(","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
    return profile;
}

// The first tab title the window reports that starts with `prefix`; empty after the time-out.
std::string wait_title(WindowHook& hook, std::string_view prefix) {
    std::string title;
    hook.wait_until([&](const HookWindow& w) {
        for (const auto& tab : w.tabs) {
            const std::string t = tab.value("title", "");
            if (t.starts_with(prefix)) {
                title = t;
                return true;
            }
        }
        return false;
    });
    return title;
}

TEST(ExtensionRuntime, ContentScriptStorageAndForgedOwners) {
    TestServer server;
    server.serve("/forger", forging_page());
    const fs::path profile = install_fixture();

    WindowHook hook;
    Process browser({kBinary, server.url("/forger")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    const std::string title = wait_title(hook, "stored:");
    ASSERT_FALSE(title.empty()) << browser.stderr_text();
    // The content script's own requests were answered; the page found nothing to post its
    // forged ones to: its world has no handler of the extension's world, and the extension
    // pages' handler only while the tab shows one of them.
    EXPECT_EQ(title, "stored:hello/2 forged:absent,absent,absent,absent");

    const fs::path area = profile / "script-storage" / ("ext-" + std::string(kId) + ".local.json");
    ASSERT_TRUE(fs::exists(area));
    const std::string stored = read_file(area);
    EXPECT_NE(stored.find("\"greeting\":\"hello\""), std::string::npos) << stored;
    EXPECT_EQ(stored.find("forged"), std::string::npos) << stored;
}

// With no extension and no user script a page has nothing to post to: whatever it sends
// never reaches the browser's process.
TEST(ExtensionRuntime, WithNothingInstalledAPageHasNoHandlerToPostTo) {
    TestServer server;
    std::string page = forging_page();
    page.replace(page.find("document.documentElement.dataset.forged = answers.join(',');"),
                 std::string_view("document.documentElement.dataset.forged = answers.join(',');").size(),
                 "document.title = 'forged:' + answers.join(',');");
    server.serve("/forger", page);

    WindowHook hook;
    Process browser({kBinary, server.url("/forger")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    EXPECT_EQ(wait_title(hook, "forged:"), "forged:absent,absent,absent,absent") << browser.stderr_text();
}

// With an extension and a user script installed a web page still has nothing to post to:
// the extension pages' handler is a tab's only while it shows one of them, and the user
// scripts and extension pages post through relays in worlds of their own. The user script
// keeps its values all the same, and the extension's page opened in that tab has its
// runtime, and no handler in its own world either.
TEST(ExtensionRuntime, WithAnExtensionAndAUserScriptAWebPageHasNoHandlerToPostTo) {
    TestServer server;
    std::string page = forging_page();
    const std::string_view done = "document.documentElement.dataset.forged = answers.join(',');";
    page.replace(page.find(done), done.size(),
                 "const shown = () => document.documentElement.dataset.user === undefined ? setTimeout(shown, 20)\n"
                 "  : (document.title = 'forged:' + answers.join(',') + ' user:' + document.documentElement.dataset.user);\n"
                 "shown();");
    server.serve("/forger", page);
    const fs::path profile = install_fixture();
    const fs::path folder = profile / "extensions" / std::string(kId);
    write_file(folder / "page.html", "<!doctype html><html><head><title>page</title><script src='page.js'></script></head>"
                                     "<body>page</body></html>");
    write_file(folder / "page.js",
               "chrome.storage.local.set({ page: 1 }).then(() => chrome.storage.local.get('page')).then((v) => {\n"
               "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
               "  document.title = 'ext page:' + v.page + ' handler:' + typeof (handlers && handlers['sf-page']);\n"
               "});\n");
    constexpr std::string_view script = "counter-1234abcd";
    write_file(profile / "userscripts" / (std::string(script) + ".user.js"),
               "// ==UserScript==\n// @name Counter\n// @match http://127.0.0.1/*\n// @grant GM_setValue\n"
               "// @grant GM_getValue\n// ==/UserScript==\n"
               "GM_setValue('visits', (GM_getValue('visits', 0) || 0) + 1);\n"
               "document.documentElement.dataset.user = String(GM_getValue('visits'));\n");
    write_file(profile / "userscripts.json", R"({"scripts":[{"id":")" + std::string(script) +
                                                 R"(","source_url":"http://127.0.0.1/counter.user.js","enabled":true}]})");

    WindowHook hook;
    Process browser({kBinary, server.url("/forger")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    EXPECT_EQ(wait_title(hook, "forged:"), "forged:absent,absent,absent,absent user:1") << browser.stderr_text();

    ASSERT_TRUE(hook.enter_address("sf-ext://" + std::string(kId) + "/page.html"));
    EXPECT_EQ(wait_title(hook, "ext page:"), "ext page:1 handler:undefined") << browser.stderr_text();

    // Back on a web page in the same tab: the handler went with the extension's page.
    ASSERT_TRUE(hook.enter_address(server.url("/forger")));
    EXPECT_EQ(wait_title(hook, "forged:"), "forged:absent,absent,absent,absent user:2") << browser.stderr_text();
    const std::string values = read_file(profile / "script-storage" / ("us-" + std::string(script) + ".local.json"));
    EXPECT_NE(values.find("\"visits\":2"), std::string::npos) << values;
}

// Replies go to the frame that posted: a content script in an iframe gets its storage
// answers (evaluating a script would reach only the top frame).
TEST(ExtensionRuntime, AContentScriptInAnIframeGetsItsStorageAnswer) {
    TestServer server;
    server.serve("/framed", "<!doctype html><html><head><title>Framed</title></head><body>"
                            "<iframe src='/inner'></iframe></body></html>");
    server.serve("/inner", "<!doctype html><html><body>inner</body></html>");
    const fs::path profile = install_fixture();

    WindowHook hook;
    Process browser({kBinary, server.url("/framed")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    EXPECT_EQ(wait_title(hook, "frame:"), "frame:answered") << browser.stderr_text();
    const std::string stored = read_file(profile / "script-storage" / ("ext-" + std::string(kId) + ".local.json"));
    EXPECT_NE(stored.find("\"frame\":\"answered\""), std::string::npos) << stored;
}

// Content scripts as declared: a CSS-only declaration colours the page, a script at
// document_idle runs once the document is no longer loading and reads the message
// catalogue by lower-cased names, and an all_frames script runs in the iframe too.
TEST(ExtensionRuntime, DeclaredContentScriptsRunWhenAndWhereTheySay) {
    TestServer server;
    server.serve("/look", "<!doctype html><html><head><title>Look</title></head><body>"
                          "<p class='look'>coloured</p><iframe src='/look-frame'></iframe></body></html>");
    server.serve("/look-frame", "<!doctype html><html><body>frame</body></html>");
    install_fixture(fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/page-look", "ponmlkjihgfedcbaponmlkjihgfedcba",
                    "Page look");

    WindowHook hook;
    Process browser({kBinary, server.url("/look")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    std::string title;
    hook.wait_until([&](const HookWindow& w) {
        title = w.tabs.empty() ? std::string() : w.tabs[0].value("title", "");
        return title.find(" frame:") != std::string::npos;
    });
    EXPECT_EQ(title, "idle:ready i18n:Hello World!/lower-case key colour:rgb(12, 34, 56) frame:yes")
        << browser.stderr_text();
}

// Frames a declaration cannot reach get nothing of it: a script without all_frames stays out
// of an iframe its patterns match, an all_frames one runs there, one for another site runs
// nowhere, and an about:blank frame gets none. Declared styles follow the same frames; they
// are the page's level and come before its own rules, which win a tie with them but not
// against a more specific selector.
TEST(ExtensionRuntime, DeclarationsReachOnlyTheFramesTheyName) {
    TestServer server;
    server.serve("/reach", "<!doctype html><html><head><title>Reach</title><style>p.tie { color: rgb(200, 0, 0); }"
                           " p { background-color: rgb(9, 9, 9); }</style></head><body><p class='top'>top</p><p class='tie'>tie</p>"
                           "<iframe class='reach' src='/reach-frame'></iframe><iframe class='blank'></iframe>"
                           "</body></html>");
    server.serve("/reach-frame",
                 "<!doctype html><html><body><p class='top'>top</p><p class='every'>every</p></body></html>");
    install_fixture(fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/frame-reach", "ponmlkjihgfedcbaabcdefghijklmnop",
                    "Frame reach");

    WindowHook hook;
    Process browser({kBinary, server.url("/reach")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    EXPECT_EQ(wait_title(hook, "top:"),
              "top:ran/top frame:none/frame blank:none/none never:none "
              "css:rgb(1, 2, 3)/rgb(0, 0, 0)/rgb(4, 5, 6) tie:rgb(200, 0, 0) specific:rgb(1, 1, 1)")
        << browser.stderr_text();
}

// `chrome` and `browser` are globals of each extension's own world and of nothing else: a
// content script finds its own extension's API there (the WebExtension polyfill looks for
// it as globalThis.chrome.runtime.id), also when the page has elements with those ids
// (which only the page's world sees through window.chrome), another extension's world has
// its own, and the page's own scripts find no API at all.
TEST(ExtensionRuntime, ChromeAndBrowserAreGlobalsOfTheExtensionsOwnWorldOnly) {
    const std::string first = "aaaabbbbccccddddeeeeffffgggghhhh";
    const std::string second = "ppppoooonnnnmmmmllllkkkkjjjjiiii";
    TestServer server;
    server.serve("/globals",
                 "<!doctype html><html><head><title>Globals</title></head><body>"
                 "<div id='chrome'>an element</div><div id='browser'>another</div><script>"
                 "const timer = setInterval(() => {"
                 "  const seen = (id) => document.documentElement.getAttribute('data-seen-' + id);"
                 "  const a = seen('" + first + "'), b = seen('" + second + "');"
                 "  if (!a || !b) return;"
                 "  clearInterval(timer);"
                 "  const page = [window.chrome instanceof HTMLElement, window.browser instanceof HTMLElement,"
                 "                typeof window.chrome.runtime, typeof globalThis.browser.runtime];"
                 "  document.title = 'globals first:' + a + ' second:' + b + ' page:' + page.join(',');"
                 "}, 20);</script></body></html>");
    const fs::path profile = env_path("SF_PROFILE_DIR");
    std::string listed;
    for (const std::string& id : {first, second}) {
        const fs::path folder = profile / "extensions" / id;
        write_file(folder / "manifest.json",
                   R"({"manifest_version":3,"name":"Globals","version":"1.0","content_scripts":[)"
                   R"({"matches":["http://127.0.0.1/globals*"],"js":["content.js"],"run_at":"document_end"}]})");
        write_file(folder / "content.js",
                   "'use strict';\n"
                   "const seen = [typeof globalThis.chrome, globalThis.chrome === chrome, window.browser === chrome,\n"
                   "              self.chrome.runtime.id === chrome.runtime.id, chrome.runtime.id];\n"
                   "document.documentElement.setAttribute('data-seen-' + chrome.runtime.id, seen.join('/'));\n");
        if (!listed.empty()) listed += ",";
        listed += R"({"id":")" + id + R"(","name":"Globals","version":"1.0","description":"","enabled":true,"popup":null,"options":null})";
    }
    write_file(profile / "extensions.json", R"({"extensions":[)" + listed + "]}");

    WindowHook hook;
    Process browser({kBinary, server.url("/globals")}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    EXPECT_EQ(wait_title(hook, "globals "), "globals first:object/true/true/true/" + first +
                                                " second:object/true/true/true/" + second +
                                                " page:true,true,undefined,undefined")
        << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
