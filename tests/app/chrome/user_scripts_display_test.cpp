// User scripts in the real program: three scripts of the kind people install from script
// sites, and their @require files, are installed from a local server through the
// Extensions section's field, then run in pages: one rewrites a page's links (also in its
// iframe), one counts visits with GM_getValue/GM_setValue across loads (top frame only:
// @noframes), one adds a style (also where the page's Content-Security-Policy refuses it)
// and registers a menu command. Install errors show their texts.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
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
const fs::path kFixtures = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/userscripts";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A page whose own script writes what `probe` (a JavaScript expression) gives into the
// title, again and again, so that the title follows what the user scripts did.
std::string probing_page(std::string_view name, std::string_view body, std::string_view probe,
                         std::string_view head = {}) {
    return "<!doctype html><html><head><title>" + std::string(name) + "</title>" + std::string(head) +
           "<script>\nsetInterval(() => {\n  try { document.title = " + std::string(probe) +
           "; } catch (e) { document.title = 'probe failed: ' + e; }\n}, 50);\n</script></head><body>" +
           std::string(body) + "</body></html>";
}

class UserScripts : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripts name their @require files by absolute address, as published ones do.
        for (const char* name : {"direct-links.user.js", "visit-counter.user.js", "night-mode.user.js"}) {
            server_.serve(std::string("/scripts/") + name,
                          replace_all(read_file(kFixtures / name), "{{origin}}", server_.origin()),
                          "text/javascript");
        }
        for (const char* name : {"redirect-targets.js", "night-palette.js"})
            server_.serve(std::string("/lib/") + name, read_file(kFixtures / name), "text/javascript");
        server_.serve("/page", "<!doctype html><title>Page</title><body></body>");
        write_file(profile() / "session.json", "{\"tabs\":[\"" + server_.url("/page") + "\"],\"active\":0}");
    }

    void TearDown() override {
        if (browser_ && browser_->running()) stop();
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("userscripts-failed-") + test->name() + ".png"));
        }
    }

    static fs::path profile() { return env_path("SF_PROFILE_DIR"); }

    // The list file's entries; empty while there is no file.
    static nlohmann::json listed() {
        const fs::path file = profile() / "userscripts.json";
        if (!fs::exists(file)) return nlohmann::json::array();
        auto json = nlohmann::json::parse(read_file(file), nullptr, false);
        if (json.is_object() && json.contains("scripts")) return json.at("scripts");
        return nlohmann::json::array();
    }
    static std::string id_of(std::string_view prefix) {
        for (const auto& entry : listed()) {
            const std::string id = entry.value("id", "");
            if (id.starts_with(prefix)) return id;
        }
        return {};
    }

    void start(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command{kBinary};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // A hook of its own for each run: its window is the hook's first.
        hook_ = std::make_unique<WindowHook>();
        browser_ = std::make_unique<Process>(command, std::vector<std::string>{hook_->env()});
        ASSERT_TRUE(hook_->wait_event("window")) << browser_->stderr_text();
    }

    void open_section(bool empty = true) {
        ASSERT_TRUE(hook_->wait_event("page loaded"));
        xdo("key --delay 60 ctrl+h");
        ASSERT_TRUE(hook_->widget("section extensions"));
        ASSERT_TRUE(hook_->click("section extensions"));
        ASSERT_TRUE(hook_->wait_until([](const HookWindow& w) { return w.section == "extensions"; }));
        if (empty) {
            ASSERT_TRUE(hook_->widget("no scripts"));
        }
    }

    // Types the address into the user-script field and presses Enter; waits until the
    // section shows another outcome than before, and gives it as {message, error}. (An
    // install that fails at once may end before a frame shows it running, so consecutive
    // installs must end differently.)
    std::pair<std::string, std::string> install(const std::string& address) {
        const HookWindow* shown = hook_->window();
        const std::pair<std::string, std::string> before{shown->text("script message"), shown->text("script error")};
        EXPECT_TRUE(hook_->type_into("script source", address, 10));
        xdo("key Return");
        std::pair<std::string, std::string> outcome;
        EXPECT_TRUE(hook_->wait_until([&](const HookWindow& w) {
            outcome = {w.text("script message"), w.text("script error")};
            return w.text("script source").empty() && outcome != before &&
                   (!outcome.first.empty() || !outcome.second.empty());
        })) << "the install of " << address << " did not end";
        return outcome;
    }

    // The active tab's title once it starts with `prefix` and `done` holds for it.
    std::string wait_title(std::string_view prefix, const std::function<bool(const std::string&)>& done = {}) {
        std::string title;
        hook_->wait_until([&](const HookWindow& w) {
            if (w.tabs.empty() || !w.active) return false;
            title = w.tabs[*w.active].value("title", "");
            return title.starts_with(prefix) && (!done || done(title));
        });
        return title;
    }

    void stop() {
        ::kill(browser_->pid(), SIGTERM);
        EXPECT_EQ(browser_->wait(20s), 0) << browser_->stderr_text();
    }

    TestServer server_;
    std::unique_ptr<WindowHook> hook_;
    std::unique_ptr<Process> browser_;
};

TEST_F(UserScripts, ThreeScriptsInstalledFromTheFieldRunInPages) {
    start();
    open_section();
    const std::string origin = server_.origin();
    EXPECT_EQ(install(origin + "/scripts/direct-links.user.js").first,
              "Direct Links 1.4.0 installed: it runs from the next page load.");
    EXPECT_EQ(install("  " + origin + "/scripts/visit-counter.user.js ").first,
              "Visit Counter 2.0.1 installed: it runs from the next page load.");
    EXPECT_EQ(install(origin + "/scripts/night-mode.user.js").first,
              "Night Mode 0.9.2 installed: it runs from the next page load.");
    save_screenshot(artifact("userscripts-installed.png"));

    // The list file, the code files and the joined @require files.
    const nlohmann::json list = listed();
    ASSERT_EQ(list.size(), 3u) << list;
    const std::string links = id_of("direct-links-");
    const std::string counter = id_of("visit-counter-");
    const std::string night = id_of("night-mode-");
    ASSERT_EQ(links.size(), std::string("direct-links-").size() + 8) << list;
    ASSERT_FALSE(counter.empty());
    ASSERT_FALSE(night.empty());
    EXPECT_EQ(list[1].value("source_url", ""), origin + "/scripts/visit-counter.user.js") << "trimmed";
    const fs::path folder = profile() / "userscripts";
    EXPECT_EQ(read_file(folder / (links + ".require.js")), read_file(kFixtures / "redirect-targets.js") + "\n;\n");
    EXPECT_TRUE(fs::exists(folder / (counter + ".user.js")));
    EXPECT_FALSE(fs::exists(folder / (counter + ".require.js"))) << "no @require";
    for (const auto& entry : list) EXPECT_TRUE(entry.value("enabled", false)) << entry;
    for (const std::string& id : {links, counter, night}) {
        EXPECT_EQ(hook_->window()->text("script " + id + " enabled"), "on") << id;
    }
    EXPECT_EQ(hook_->window()->text("script " + night + " name"), "Night Mode 0.9.2");

    // Links: a redirect link, a plain one and one the page adds later, in the page and in
    // its iframe (the script has no @noframes).
    const std::string out = "/out?url=" + std::string("https%3A%2F%2Fexample.com%2Farticle%3Fid%3D7");
    server_.serve("/links-frame", "<!doctype html><body><a href='" + out + "'>framed</a></body>");
    server_.serve("/links",
                  probing_page("Links",
                               "<a href='" + out + "'>first</a> <a href='/plain'>plain</a>"
                               "<iframe src='/links-frame'></iframe>"
                               "<script>setTimeout(() => { const a = document.createElement('a');"
                               " a.href = '/go?u=https%3A%2F%2Fexample.org%2F'; a.textContent = 'late';"
                               " document.body.appendChild(a); }, 200);</script>",
                               "'links:' + [...document.links].map((l) => l.getAttribute('href')).join(' ') +"
                               " ' frame:' + [...document.querySelector('iframe').contentDocument.links]"
                               ".map((l) => l.getAttribute('href')).join(' ')"));
    // Counter: the badge in the page, none in its iframe.
    server_.serve("/counter-frame", "<!doctype html><body>frame</body></html>");
    server_.serve("/counter",
                  probing_page("Counter", "<p>count me</p><iframe src='/counter-frame'></iframe>",
                               "'counter:' + (document.getElementById('visit-counter-badge') || {}).textContent +"
                               " ' frame:' + (document.querySelector('iframe').contentDocument"
                               ".getElementById('visit-counter-badge') ? 'badge' : 'none')"));
    // Style: in the page and its iframe (whose script starts only once its stored values
    // were answered in that frame), the menu command registered.
    const std::string colours = "getComputedStyle(document.body).backgroundColor";
    server_.serve("/styled-frame", "<!doctype html><body>frame</body></html>");
    server_.serve("/styled",
                  probing_page("Styled", "<p>bright</p><iframe src='/styled-frame'></iframe>",
                               "'styled:' + " + colours + " + ' frame:' + "
                               "getComputedStyle(document.querySelector('iframe').contentDocument.body)"
                               ".backgroundColor + ' command:' + document.documentElement.dataset.nightModeCommand"));
    stop();

    start({server_.url("/links")});
    const std::string target = "https://example.com/article?id=7";
    EXPECT_EQ(wait_title("links:",
                         [](const std::string& t) {
                             return t.find("example.org") != std::string::npos && t.find("frame:http") != std::string::npos;
                         }),
              "links:" + target + " /plain https://example.org/ frame:" + target)
        << browser_->stderr_text();
    stop();

    start({server_.url("/counter")});
    EXPECT_EQ(wait_title("counter:", [](const std::string& t) { return t.find("Visits") != std::string::npos; }),
              "counter:Visits: 1 frame:none");
    const fs::path values = profile() / "script-storage" / ("us-" + counter + ".local.json");
    ASSERT_TRUE(wait_until([&] { return fs::exists(values); }, 10s));
    // A second load reads what the first stored.
    hook_->skip();
    ASSERT_TRUE(hook_->click("reload"));
    EXPECT_EQ(wait_title("counter:", [](const std::string& t) { return t.find("Visits: 2") != std::string::npos; }),
              "counter:Visits: 2 frame:none");
    EXPECT_TRUE(wait_until([&] { return read_file(values) == R"({"visits:/counter":2})"; }, 10s)) << read_file(values);
    stop();

    start({server_.url("/styled")});
    EXPECT_EQ(wait_title("styled:", [](const std::string& t) { return t.find("command:0") != std::string::npos &&
                                                                       t.find("frame:rgb(18") != std::string::npos; }),
              "styled:rgb(18, 18, 24) frame:rgb(18, 18, 24) command:0");
    save_screenshot(artifact("userscripts-night-mode.png"));
}

// A page whose Content-Security-Policy refuses inline styles, and which took the
// constructed style sheets away from its window, still gets the script's style: the
// browser adds it to that tab as a user style sheet, until the tab loads another page.
TEST_F(UserScripts, AStyleThePagesPolicyRefusesComesAsAUserStyleSheet) {
    const std::string colours = "getComputedStyle(document.body).backgroundColor";
    const auto refusing = [&](const std::string& name) {
        const std::string probe = fmt::format("'{}:' + {}", name, colours);
        return [page = probing_page(name, "<p>strict</p>", probe,
                                    "<script>window.CSSStyleSheet = undefined;</script>")](
                   const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Security-Policy", "style-src 'none'; script-src 'unsafe-inline'");
            response.set_content(page, "text/html; charset=utf-8");
        };
    };
    server_.on("/styled-strict", refusing("strict"));
    start();
    open_section();
    EXPECT_EQ(install(server_.origin() + "/scripts/night-mode.user.js").first,
              "Night Mode 0.9.2 installed: it runs from the next page load.");
    stop();

    start({server_.url("/styled-strict")});
    EXPECT_EQ(wait_title("strict:", [](const std::string& t) { return t.find("rgb(18") != std::string::npos; }),
              "strict:rgb(18, 18, 24)")
        << browser_->stderr_text();
    // With the script switched off, the next load of the same address is not dark: the
    // sheet went with the page that asked for it.
    open_section(/*empty=*/false);
    const std::string row = "script " + id_of("night-mode-") + " enabled";
    ASSERT_TRUE(hook_->click(row));
    ASSERT_TRUE(hook_->wait_until([&](const HookWindow& w) { return w.text(row) == "off"; }));
    xdo("key ctrl+l");
    ASSERT_TRUE(hook_->wait_until([](const HookWindow& w) { return w.focus == "address"; }));
    const std::string again = server_.url("/styled-strict?again");
    xdo("type --delay 20 '" + again + "'");
    ASSERT_TRUE(hook_->wait_until([&](const HookWindow& w) { return w.text("address") == again; }));
    hook_->skip();
    xdo("key Return");
    ASSERT_TRUE(hook_->wait_event("page loaded"));
    EXPECT_EQ(wait_title("strict:", [](const std::string& t) { return t.find("rgba(") != std::string::npos; }),
              "strict:rgba(0, 0, 0, 0)");
}

TEST_F(UserScripts, InstallErrorsShowTheirTexts) {
    server_.serve("/bad/no-header.user.js", "console.log('no header');\n", "text/javascript");
    server_.serve("/bad/no-match.user.js",
                  "// ==UserScript==\n// @name Nowhere\n// @grant none\n// ==/UserScript==\n", "text/javascript");
    server_.serve("/bad/missing-require.user.js",
                  "// ==UserScript==\n// @name Broken\n// @match *://*/*\n// @require " + server_.origin() +
                      "/lib/gone.js\n// ==/UserScript==\n",
                  "text/javascript");
    server_.serve("/bad/latin1.user.js", std::string("// ==UserScript==\n// @name Caf\xe9\n// ==/UserScript==\n"),
                  "text/javascript");
    start();
    open_section();
    const std::string origin = server_.origin();
    struct Case {
        std::string address;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"hello", "Paste the address of a .user.js script (Greasy Fork, GitHub\u2026)."},
        {"http://example.com/a.user.js",
         "http://example.com/a.user.js: only https addresses, or http ones on this computer, can be installed"},
        {"HTTPS://example.com/a.user.js", "Paste the address of a .user.js script (Greasy Fork, GitHub\u2026)."},
        {origin + "/bad/gone.user.js", origin + "/bad/gone.user.js: http status: 404"},
        {origin + "/bad/latin1.user.js", origin + "/bad/latin1.user.js: not UTF-8 text"},
        {origin + "/bad/no-header.user.js", "not a user script (no ==UserScript== block with a @name)"},
        {origin + "/bad/no-match.user.js", "the script runs on no page (no @match or @include)"},
        {origin + "/bad/missing-require.user.js", origin + "/lib/gone.js: http status: 404"},
    };
    for (const Case& c : cases) {
        const auto [message, error] = install(c.address);
        EXPECT_EQ(error, c.error) << c.address;
        EXPECT_EQ(message, "") << c.address;
    }
    save_screenshot(artifact("userscripts-install-error.png"));
    EXPECT_FALSE(fs::exists(profile() / "userscripts.json"));
    EXPECT_TRUE(hook_->widget("no scripts"));
    EXPECT_EQ(server_.count("/bad/missing-require.user.js"), 1u);
    EXPECT_EQ(server_.count("/lib/gone.js"), 1u);
}

// A script switched off stops running from the next load, and one removed loses its files
// and its stored values.
TEST_F(UserScripts, SwitchedOffAndRemoved) {
    server_.serve("/counter", probing_page("Counter", "<p>count me</p>",
                                           "'counter:' + (document.getElementById('visit-counter-badge') || "
                                           "{textContent: 'none'}).textContent"));
    write_file(profile() / "session.json", "{\"tabs\":[\"" + server_.url("/counter") + "\"],\"active\":0}");
    start();
    open_section();
    EXPECT_EQ(install(server_.origin() + "/scripts/visit-counter.user.js").first,
              "Visit Counter 2.0.1 installed: it runs from the next page load.");
    const std::string id = id_of("visit-counter-");
    ASSERT_FALSE(id.empty()) << listed();
    hook_->skip();
    ASSERT_TRUE(hook_->click("reload"));
    EXPECT_EQ(wait_title("counter:", [](const std::string& t) { return t != "counter:none"; }), "counter:Visits: 1");
    const fs::path values = profile() / "script-storage" / ("us-" + id + ".local.json");
    ASSERT_TRUE(wait_until([&] { return fs::exists(values); }, 10s));

    const std::string row = "script " + id + " ";
    ASSERT_TRUE(hook_->click(row + "enabled"));
    EXPECT_TRUE(hook_->wait_until([&](const HookWindow& w) { return w.text(row + "enabled") == "off"; }));
    EXPECT_TRUE(wait_until([&] {
        const auto l = listed();
        return l.size() == 1 && l[0].value("enabled", true) == false;
    }, 5s)) << listed();
    hook_->skip();
    ASSERT_TRUE(hook_->click("reload"));
    EXPECT_TRUE(hook_->wait_event("page loaded"));
    // The tab keeps the last load's title until the reloaded page's probe has run, and a
    // busy machine can report the load before that.
    EXPECT_EQ(wait_title("counter:", [](const std::string& t) { return t != "counter:Visits: 1"; }), "counter:none");

    ASSERT_TRUE(hook_->click(row + "remove"));
    EXPECT_TRUE(hook_->widget("no scripts"));
    EXPECT_TRUE(wait_until([&] { return listed().empty(); }, 5s)) << listed();
    EXPECT_FALSE(fs::exists(profile() / "userscripts" / (id + ".user.js")));
    EXPECT_FALSE(fs::exists(values)) << "its values go with it";
}

}  // namespace
}  // namespace sf::test
