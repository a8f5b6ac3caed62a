// The hub's operations beyond storage: tabs and windows, messages and ports, the tab
// events, removing an extension, scripting and the network rules, each through dispatch
// as the pages post them.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fmt/format.h>

#include <fstream>
#include <numeric>

#include "fake_browser_host.hpp"
#include "sf/base/glib.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/web_request.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
namespace glib = base::glib;
using domain::TabId;
using test::FakeBrowserHost;
using test::TempDir;
using webengine::PageOwner;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
const std::string kA(32, 'a');
const std::string kB(32, 'b');

domain::InstalledExtension extension(const std::string& id) {
    return domain::InstalledExtension{id, "Ext " + id.substr(0, 1), "1.0", "", std::nullopt, std::nullopt, true};
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Who posts: the page, the handler it arrives on, the view's main-frame address, the
// secret it carries and its context.
struct Speaker {
    PageOwner page;
    std::string handler;
    std::string main_frame;
    std::string secret;
    std::string ctx;
    std::string owner;
};

class HubOps : public testing::Test {
protected:
    HubOps() {
        secrets->update(std::vector{extension(kA), extension(kB)}, {});
        hub = std::make_unique<ExtensionHub>(std::string(kToken), profile.path(), secrets);
        // Both see every tab and may script every web page, unless a test says otherwise.
        for (const std::string& id : {kA, kB}) {
            write_file(profile / "extensions" / id / "manifest.json",
                       R"({"name":"Ext","version":"1.0","permissions":["tabs"],"host_permissions":["<all_urls>"]})");
        }
        host.strip = {TabInfo{"https://one.example/", "One", TabId{1}, true, false},
                      TabInfo{"https://two.example/p", "Two", TabId{2}, false, false}};
    }

    Speaker background(const std::string& id) const {
        return Speaker{PageOwner::background(*domain::ExtensionId::parse(id)), "sf-page", "", *secrets->page_secret(id),
                       "background", "ext:" + id};
    }
    Speaker popup(const std::string& id) const {
        return Speaker{PageOwner::panel(), "sf-page", "sf-ext://" + id + "/popup.html", *secrets->page_secret(id), "page",
                       "ext:" + id};
    }
    Speaker page_in_tab(std::uint64_t tab, const std::string& id) const {
        return Speaker{PageOwner::tab(TabId{tab}), "sf-page", "sf-ext://" + id + "/page.html", *secrets->page_secret(id),
                       "page", "ext:" + id};
    }
    Speaker content(std::uint64_t tab, const std::string& id) const {
        return Speaker{PageOwner::tab(TabId{tab}), "sf-ext-" + id, "https://site.example/", std::string(kToken), "content",
                       "ext:" + id};
    }

    // Posts op with `extra` members; returns the reply handle it had.
    ReplyId ask(const Speaker& s, std::string_view op, std::string_view extra = "", std::uint64_t id = 1) {
        const ReplyId reply = ++next_reply;
        const std::string text = fmt::format(R"({{"t":"{}","ch":"c1","id":{},"owner":"{}","ctx":"{}","op":"{}"{}}})",
                                             s.secret, id, s.owner, s.ctx, op, extra);
        last = hub->dispatch(PostedMessage{s.page, s.handler, s.main_frame, text, reply}, host);
        return reply;
    }
    // The one answer of a request: its result or "error: <text>"; "" while there is none.
    std::string answer(ReplyId reply) const {
        const auto texts = host.to("reply " + std::to_string(reply));
        if (texts.empty()) return "";
        const json::Value value = json::parse_value(texts.back()).value();
        if (value.contains("error")) return "error: " + value["error"].get<std::string>();
        return json::dump(value["result"]);
    }
    json::Value result(ReplyId reply) const {
        const auto texts = host.to("reply " + std::to_string(reply));
        EXPECT_EQ(texts.size(), 1u);
        if (texts.empty()) return nullptr;
        return json::parse_value(texts.back()).value()["result"];
    }
    std::string call(const Speaker& s, std::string_view op, std::string_view extra = "") { return answer(ask(s, op, extra)); }

    // Every event the speaker's page has for its owner since the last look.
    std::vector<json::Value> events(const Speaker& s) {
        const ReplyId reply = ask(s, "events", fmt::format(R"(,"after":{})", seen[s.page.debug() + s.owner]));
        std::vector<json::Value> out;
        const auto texts = host.to("reply " + std::to_string(reply));
        if (texts.empty()) return out;
        const json::Value value = json::parse_value(texts.back()).value()["result"];
        seen[s.page.debug() + s.owner] = value["seq"].get<std::uint64_t>();
        for (const auto& event : value["events"]) out.push_back(event);
        return out;
    }
    std::vector<std::string> event_names(const Speaker& s) {
        std::vector<std::string> out;
        for (const auto& event : events(s)) {
            std::string name = event["event"].get<std::string>();
            if (event.contains("name")) name += "." + event["name"].get<std::string>();
            out.push_back(name);
        }
        return out;
    }

    // Storage changes of A, for every page of A that said hello.
    void push_storage_events(int count) {
        for (int i = 0; i < count; ++i) {
            json::Value event = json::Value::object();
            event["event"] = "storage";
            event["owner"] = "ext:" + kA;
            event["area"] = "local";
            event["changes"] = json::Value::object();
            hub->post_event("ext:" + kA, event, host);
        }
    }

    TempDir profile;
    std::shared_ptr<PageSecrets> secrets = std::make_shared<PageSecrets>();
    std::unique_ptr<ExtensionHub> hub;
    FakeBrowserHost host;
    ReplyId next_reply = 0;
    Disposition last = Disposition::Dropped;
    std::map<std::string, std::uint64_t> seen;
};

// ---------------------------------------------------------------------------------------
// Tabs and windows

TEST_F(HubOps, TabObjects) {
    const Speaker bg = background(kA);
    const json::Value tab = json::parse_value(call(bg, "tabs.get", R"(,"tabId":2)")).value();
    EXPECT_EQ(json::dump(tab),
              R"({"active":false,"audible":false,"autoDiscardable":true,"discarded":false,"favIconUrl":"",)"
              R"("groupId":-1,"highlighted":false,"id":2,"incognito":false,"index":1,"pendingUrl":"https://two.example/p",)"
              R"("pinned":false,"selected":false,"status":"complete","title":"Two","url":"https://two.example/p","windowId":1})");
    for (std::string_view id : {R"("2")", "-1", "2.0", "99", "null"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call(bg, "tabs.get", fmt::format(R"(,"tabId":{})", id)), "error: No tab with this id.");
    }
}

TEST_F(HubOps, TabQueries) {
    host.strip.push_back(TabInfo{"http://three.example/x", "Three", TabId{3}, false, true});
    const Speaker bg = background(kA);
    struct Case {
        std::string query;
        std::vector<std::uint64_t> ids;
    };
    const Case cases[] = {
        {"", {1, 2, 3}},
        {R"(,"query":{})", {1, 2, 3}},
        {R"(,"query":"x")", {1, 2, 3}},
        {R"(,"query":{"active":true})", {1}},
        {R"(,"query":{"highlighted":false})", {2, 3}},
        {R"(,"query":{"active":"yes"})", {1, 2, 3}},
        {R"(,"query":{"url":"https://*.example/*"})", {1, 2}},
        {R"(,"query":{"url":"not a pattern"})", {1, 2, 3}},
        {R"(,"query":{"url":["not a pattern","*://three.example/*",5]})", {3}},
        {R"(,"query":{"status":"loading"})", {3}},
        {R"(,"query":{"status":"Loading"})", {}},
        {R"(,"query":{"status":"complete"})", {1, 2}},
        {R"(,"query":{"pinned":true})", {}},
        {R"(,"query":{"pinned":false})", {1, 2, 3}},
        {R"(,"query":{"windowId":-2})", {1, 2, 3}},
        {R"(,"query":{"windowId":1})", {1, 2, 3}},
        {R"(,"query":{"windowId":2})", {}},
        {R"(,"query":{"windowType":"normal","title":"nothing"})", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::uint64_t> ids;
        const json::Value tabs = json::parse_value(call(bg, "tabs.query", c.query)).value();
        for (const auto& tab : tabs) ids.push_back(tab["id"].get<std::uint64_t>());
        EXPECT_EQ(ids, c.ids);
    }
}

// What an extension may know of a tab: its address, title and icon only with "tabs", a host
// covering the address, or on its own pages; everything else of the tab always.
TEST_F(HubOps, TabAddressesTitlesAndIconsOnlyForTabsOrAHostOfTheExtension) {
    host.strip.push_back(TabInfo{"sf-ext://" + kA + "/page.html", "A's page", TabId{3}, false, false});
    host.strip.push_back(TabInfo{"file:///home/user/notes.html", "Notes", TabId{4}, false, false});
    host.strip.push_back(TabInfo{"sf-ext://" + kB + "/page.html", "B's page", TabId{5}, false, false});
    const Speaker bg = background(kA);
    const auto shown = [&](std::string_view op, std::string_view extra, std::string_view member) {
        json::Value tabs = json::parse_value(call(bg, op, extra)).value();
        if (tabs.is_object()) tabs = tabs.contains("tabs") ? tabs["tabs"] : json::Value::array({tabs});
        std::vector<std::string> out;
        for (const auto& tab : tabs) out.push_back(tab.contains(member) ? tab[member].get<std::string>() : "-");
        return out;
    };
    const std::string own = "sf-ext://" + kA + "/page.html";
    using Texts = std::vector<std::string>;
    struct Case {
        std::string manifest;
        Texts urls;
    };
    const Case cases[] = {
        {R"({"permissions":["tabs"]})",
         {"https://one.example/", "https://two.example/p", own, "file:///home/user/notes.html", "sf-ext://" + kB + "/page.html"}},
        {R"({"host_permissions":["https://one.example/*"]})", {"https://one.example/", "-", own, "-", "-"}},
        {R"({"permissions":["storage","*://two.example/*"]})", {"-", "https://two.example/p", own, "-", "-"}},
        {R"({"host_permissions":["<all_urls>"]})", {"https://one.example/", "https://two.example/p", own, "-", "-"}},
        {R"({"host_permissions":["file:///*"]})", {"-", "-", own, "file:///home/user/notes.html", "-"}},
        {R"({"optional_host_permissions":["https://two.example/*"]})", {"-", "-", own, "-", "-"}},
        {R"({"permissions":["activeTab"]})", {"-", "-", own, "-", "-"}},
        {"not json", {"-", "-", own, "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        write_file(profile / "extensions" / kA / "manifest.json", c.manifest);
        EXPECT_EQ(shown("tabs.query", "", "url"), c.urls);
        EXPECT_EQ(shown("windows.get", R"(,"windowId":1,"info":{"populate":true})", "url"), c.urls);
        Texts pending, titles, icons;
        for (std::size_t i = 0; i < c.urls.size(); ++i) {
            const bool visible = c.urls[i] != "-";
            pending.push_back(c.urls[i]);
            titles.push_back(visible ? host.strip[i].title : "-");
            icons.push_back(visible ? "" : "-");
        }
        EXPECT_EQ(shown("tabs.query", "", "pendingUrl"), pending);
        EXPECT_EQ(shown("tabs.query", "", "title"), titles);
        EXPECT_EQ(shown("tabs.query", "", "favIconUrl"), icons);
        EXPECT_EQ(shown("tabs.get", R"(,"tabId":2)", "url"), Texts{c.urls[1]});
        EXPECT_EQ(shown("tabs.update", R"(,"tabId":2,"props":{})", "title"), Texts{titles[1]});
        // The rest of a tab is no secret; a page the extension may not see never matches a
        // filter on addresses.
        EXPECT_EQ(shown("tabs.query", "", "status"), Texts(5, "complete"));
        EXPECT_EQ(json::parse_value(call(bg, "tabs.get", R"(,"tabId":2)")).value()["index"], 1);
        Texts visible;
        std::ranges::copy_if(c.urls, std::back_inserter(visible), [](const std::string& url) { return url != "-"; });
        EXPECT_EQ(shown("tabs.query", R"(,"query":{"url":"<all_urls>"})", "url"), visible);
    }
    // The granted optional host counts once granted.
    write_file(profile / "extensions" / kA / "manifest.json", R"({"optional_host_permissions":["https://two.example/*"]})");
    write_file(profile.path() / domain::kExtensionStateFolder / (kA + ".json"), R"({"grantedOrigins":["https://two.example/*"]})");
    EXPECT_EQ(shown("tabs.get", R"(,"tabId":2)", "url"), Texts{"https://two.example/p"});
}

// Tab events tell each extension only what it may see: an update of nothing but the address
// or title of a page it may not see is no event for it.
TEST_F(HubOps, TabEventsKeepPagesFromExtensionsThatMayNotSeeThem) {
    write_file(profile / "extensions" / kB / "manifest.json", R"({"host_permissions":["https://one.example/*"]})");
    const Speaker a = background(kA), b = background(kB);
    ask(a, "hello");
    ask(b, "hello");
    hub->emit_tab_events(host);
    const auto created = events(b);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0]["args"][0]["url"], "https://one.example/");
    EXPECT_FALSE(created[1]["args"][0].contains("url"));
    EXPECT_FALSE(created[1]["args"][0].contains("title"));
    EXPECT_EQ(events(a).size(), 2u);

    host.strip[1].title = "Renamed";
    hub->emit_tab_events(host);
    EXPECT_TRUE(events(b).empty());
    EXPECT_EQ(json::dump(events(a)[0]["args"][1]), R"({"title":"Renamed"})");

    host.strip[1].loading = true;
    host.strip[1].url = "https://two.example/next";
    hub->emit_tab_events(host);
    auto got = events(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::dump(got[0]["args"][1]), R"({"status":"loading"})");
    EXPECT_FALSE(got[0]["args"][2].contains("url"));
    EXPECT_EQ(json::dump(events(a)[0]["args"][1]), R"({"status":"loading","url":"https://two.example/next"})");

    // Into a page it may see: the address is its to know.
    host.strip[1].url = "https://one.example/moved";
    hub->emit_tab_events(host);
    got = events(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::dump(got[0]["args"][1]), R"({"url":"https://one.example/moved"})");
    EXPECT_EQ(got[0]["args"][2]["title"], "Renamed");
}

TEST_F(HubOps, OpeningUpdatingClosingAndReloadingTabs) {
    const Speaker bg = background(kA);
    const json::Value made = json::parse_value(call(bg, "tabs.create", R"(,"props":{"url":"/options.html"})")).value();
    EXPECT_EQ(host.opened.back(), "sf-ext://" + kA + "/options.html");
    EXPECT_EQ(made["id"], 100);
    EXPECT_EQ(made["index"], 2);
    EXPECT_EQ(made["active"], true);
    call(bg, "tabs.create", R"(,"props":{"url":"page.html","active":false})");
    EXPECT_EQ(host.opened.back(), "sf-ext://" + kA + "/page.html");
    EXPECT_TRUE(host.strip[2].active);
    for (std::string_view url : {"about:blank", "data:text/plain,x", "https://x.example/"}) {
        call(bg, "tabs.create", fmt::format(R"(,"props":{{"url":"{}"}})", url));
        EXPECT_EQ(host.opened.back(), url);
    }
    host.refuse_open = true;
    EXPECT_EQ(call(bg, "tabs.create"), "null");
    host.refuse_open = false;

    EXPECT_EQ(json::parse_value(call(bg, "tabs.update", R"(,"tabId":1,"props":{"url":"x.html"})")).value()["url"],
              "sf-ext://" + kA + "/x.html");
    EXPECT_EQ(call(bg, "tabs.update", R"(,"tabId":77)"), "null");

    call(bg, "tabs.remove", R"(,"tabIds":[2,"1",-1,1.5])");
    EXPECT_EQ(host.closed, std::vector<TabId>{TabId{2}});
    call(bg, "tabs.reload");
    ASSERT_EQ(host.reloaded.size(), 1u);  // the active tab

    // No tab named and none active: no answer at all.
    for (auto& tab : host.strip) tab.active = false;
    const ReplyId silent = ask(bg, "tabs.update", R"(,"props":{}")");
    EXPECT_EQ(answer(silent), "");
    EXPECT_EQ(call(bg, "tabs.reload"), "null");
}

// A's requests never put B's page in a tab: in a tab it has B's powers (its storage, its
// tabs, its hosts) and its address, query and all, would be A's choice. Only B itself or the
// user opens it, unless B shares it with A by id; what B shares with web pages does not count.
TEST_F(HubOps, NoExtensionOpensAnotherExtensionsPage) {
    write_file(profile / "extensions" / kB / "manifest.json",
               R"({"name":"B","version":"1.0","web_accessible_resources":[)"
               R"({"resources":["shared.html"],"extension_ids":[")" + kA + R"("]},)"
               R"({"resources":["web.html"],"matches":["<all_urls>"]},"listed.html"]})");
    const Speaker a = background(kA);
    const std::string b = "sf-ext://" + kB;
    const std::string refusal = "error: " + std::string(kForeignExtensionPage);
    for (const std::string& url : {b + "/private.html?x=1", "SF-EXT://" + std::string(32, 'B') + "/private.html",
                                   " " + b + "/private.html", b + "/%70rivate.html", b + "/web.html", b + "/listed.html",
                                   b + "/sub/../private.html", std::string("sf-ext://not-an-extension/page.html")}) {
        SCOPED_TRACE(url);
        const std::string props = fmt::format(R"(,"props":{{"url":{}}})", json::quote(url));
        EXPECT_EQ(call(a, "tabs.create", props), refusal);
        EXPECT_EQ(call(a, "tabs.update", R"(,"tabId":1)" + props), refusal);
        EXPECT_EQ(call(a, "tabs.update", props), refusal);  // the active tab
        EXPECT_EQ(call(a, "windows.create", fmt::format(R"(,"data":{{"url":[{}]}})", json::quote(url))), refusal);
    }
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(host.strip[0].url, "https://one.example/");
    EXPECT_EQ(json::parse_value(call(a, "windows.getAll")).value().size(), 1u);

    // What B shares with A by id, A's own pages, and B's own request for its page.
    EXPECT_NE(call(a, "tabs.create", R"(,"props":{"url":")" + b + R"(/shared.html?x=1"})"), refusal);
    EXPECT_NE(call(a, "tabs.create", R"(,"props":{"url":"own.html"})"), refusal);
    EXPECT_NE(call(background(kB), "tabs.update", R"(,"tabId":1,"props":{"url":")" + b + R"(/private.html"})"),
              refusal);
    EXPECT_EQ(host.opened, (std::vector<std::optional<std::string>>{b + "/shared.html?x=1", "sf-ext://" + kA + "/own.html"}));
    EXPECT_EQ(host.strip[0].url, b + "/private.html");
}

TEST_F(HubOps, OnlyExtensionPagesReachTabsAndWindows) {
    EXPECT_EQ(call(content(1, kA), "tabs.query"), "error: not permitted");
    EXPECT_EQ(call(content(1, kA), "windows.getAll"), "error: not permitted");
    EXPECT_NE(call(page_in_tab(2, kA), "tabs.query"), "");
    EXPECT_NE(call(popup(kA), "windows.getCurrent"), "");
}

TEST_F(HubOps, PseudoWindows) {
    const Speaker bg = background(kA);
    const auto ids = [&](std::string_view op, std::string_view extra = "") {
        std::vector<std::uint64_t> out;
        const json::Value windows = json::parse_value(call(bg, op, extra)).value();
        for (const auto& w : windows) out.push_back(w["id"].get<std::uint64_t>());
        return out;
    };
    EXPECT_EQ(ids("windows.getAll"), std::vector<std::uint64_t>{1});
    const json::Value made =
        json::parse_value(call(bg, "windows.create", R"(,"data":{"url":["a.html","b.html"],"focused":false,"type":"popup"})"))
            .value();
    EXPECT_EQ(host.opened.back(), "sf-ext://" + kA + "/a.html");
    EXPECT_EQ(made["id"], 2);
    EXPECT_EQ(made["focused"], false);
    EXPECT_EQ(made["type"], "popup");
    EXPECT_EQ(made["width"], 1280);
    ASSERT_EQ(made["tabs"].size(), 1u);
    EXPECT_EQ(made["tabs"][0]["windowId"], 2);
    EXPECT_TRUE(host.strip[0].active);
    call(bg, "windows.create");
    EXPECT_EQ(ids("windows.getAll"), (std::vector<std::uint64_t>{1, 2, 3}));
    const json::Value popups = json::parse_value(call(bg, "tabs.query", R"(,"query":{"windowType":"popup"})")).value();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0]["id"], 100);

    const json::Value focused = json::parse_value(call(bg, "windows.update", R"(,"windowId":2,"info":{"focused":true})")).value();
    EXPECT_EQ(focused["focused"], true);
    EXPECT_FALSE(focused.contains("tabs"));
    EXPECT_EQ(json::parse_value(call(bg, "windows.get", R"(,"windowId":1,"info":{"populate":true})")).value()["tabs"].size(),
              2u);

    struct Case {
        std::string op, extra, expected;
    };
    const Case cases[] = {
        {"windows.get", R"(,"windowId":9)", "error: No window with id: 9."},
        {"windows.update", R"(,"windowId":9,"info":{"focused":true})", "error: No window with id: 9."},
        {"windows.remove", R"(,"windowId":9)", "error: No window with id: 9."},
        {"windows.remove", R"(,"windowId":1)", "null"},
        {"windows.fly", "", "error: unknown operation windows.fly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op + c.extra);
        EXPECT_EQ(call(bg, c.op, c.extra), c.expected);
    }
    EXPECT_TRUE(host.closed.empty());
    EXPECT_EQ(call(bg, "windows.remove", R"(,"windowId":2)"), "null");
    EXPECT_EQ(host.closed, std::vector<TabId>{TabId{100}});
    host.refuse_open = true;
    EXPECT_EQ(call(bg, "windows.create"), "error: The window could not be created.");
    // A tab of a made window sees it as its current window.
    EXPECT_EQ(json::parse_value(call(page_in_tab(101, kA), "windows.getCurrent")).value()["id"], 3);
}

// ---------------------------------------------------------------------------------------
// Messages and ports

TEST_F(HubOps, SendMessageReachesTheBackgroundThenThePopupNeverTabs) {
    const Speaker bg = background(kA), pop = popup(kA), cs = content(1, kA);
    for (const Speaker& s : {bg, pop, cs}) ask(s, "hello", R"(,"top":true)");
    const ReplyId asked = ask(cs, "sendMessage", R"(,"payload":{"ping":1})", 7);
    EXPECT_EQ(last, Disposition::Later);
    ASSERT_EQ(hub->pending_answers().size(), 1u);
    EXPECT_EQ(hub->pending_answers().begin()->second.waiting, (std::vector<PageOwner>{bg.page, pop.page}));
    const auto got = events(bg);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["event"], "message");
    EXPECT_EQ(got[0]["rid"], 1);
    EXPECT_EQ(got[0]["payload"], json::parse_value(R"({"ping":1})").value());
    EXPECT_EQ(got[0]["sender"]["id"], kA);
    EXPECT_EQ(got[0]["sender"]["url"], "https://one.example/");
    EXPECT_EQ(got[0]["sender"]["origin"], "https://one.example");
    EXPECT_EQ(got[0]["sender"]["frameId"], 0);
    EXPECT_EQ(got[0]["sender"]["tab"]["id"], 1);
    EXPECT_EQ(events(pop).size(), 1u);
    EXPECT_TRUE(events(cs).empty());

    // One declines, the other answers.
    ask(pop, "respond", R"(,"rid":1,"none":true)");
    EXPECT_EQ(answer(asked), "");
    ask(bg, "respond", R"(,"rid":1,"payload":{"pong":1})");
    EXPECT_EQ(answer(asked), R"({"pong":1})");
    EXPECT_TRUE(hub->pending_answers().empty());

    // The background page asking with no pop-up reaches nobody: null at once, no rid taken.
    hub->popup_closed(host);
    EXPECT_EQ(call(bg, "sendMessage", R"(,"payload":1)"), "null");
    ask(cs, "sendMessage");
    EXPECT_EQ(hub->pending_answers().begin()->first, 2u);
}

TEST_F(HubOps, OnlyAReceiverOfTheMessageAnswersItForItsOwnerOnce) {
    const Speaker bg = background(kA), pop = popup(kA), cs = content(1, kA);
    ask(bg, "hello");
    ask(pop, "hello");
    const ReplyId asked = ask(cs, "sendMessage", R"(,"payload":1)");
    // A tab that got nothing, another extension's background page and a content script of
    // the asker's own extension cannot answer it.
    ask(content(2, kA), "respond", R"(,"rid":1,"payload":"forged")");
    ask(background(kB), "respond", R"(,"rid":1,"payload":"forged")");
    ask(cs, "respond", R"(,"rid":1,"payload":"forged")");
    EXPECT_EQ(answer(asked), "");
    // A receiver declining twice counts once.
    ask(bg, "respond", R"(,"rid":1,"none":true)");
    ask(bg, "respond", R"(,"rid":1,"none":true)");
    EXPECT_EQ(answer(asked), "");
    ask(pop, "respond", R"(,"rid":1,"none":true)");
    EXPECT_EQ(answer(asked), "null");
    // Malformed rids get nothing.
    for (std::string_view rid : {R"("1")", "-1", "1.0"}) {
        ask(bg, "respond", fmt::format(R"(,"rid":{})", rid));
        EXPECT_EQ(last, Disposition::Dropped);
    }
}

TEST_F(HubOps, AMessageWhoseReceiversAllWentIsAnsweredNull) {
    const Speaker bg = background(kA), pop = popup(kA), cs = content(1, kA);
    ask(bg, "hello");
    ask(pop, "hello");
    const ReplyId asked = ask(cs, "sendMessage", R"(,"payload":1)");
    hub->popup_closed(host);
    EXPECT_EQ(answer(asked), "");
    hub->page_gone(bg.page, host);
    EXPECT_EQ(answer(asked), "null");
    EXPECT_TRUE(hub->pending_answers().empty());
    // An asker that went away leaves nothing behind either: not even the reply handle,
    // which holds on to the script context of the page it left.
    ask(bg, "hello");
    const ReplyId left = ask(cs, "sendMessage");
    hub->page_gone(cs.page, host);
    EXPECT_TRUE(hub->pending_answers().empty());
    EXPECT_EQ(host.released, std::vector<ReplyId>{left});
    // Nor does a question of an extension that was removed.
    const ReplyId removed = ask(content(2, kA), "sendMessage");
    hub->forget_owner("ext:" + kA, host);
    EXPECT_TRUE(hub->pending_answers().empty());
    EXPECT_EQ(host.released, (std::vector<ReplyId>{left, removed}));
}

// A message that leaves its receiver's event log before the receiver's top frame took it
// can never be answered: its sender hears so at once, instead of waiting for good.
TEST_F(HubOps, AMessageTheReceiversLogLetGoUnheardIsAnsweredWithAnError) {
    const std::string too_many = "error: " + std::string(kTooManyMessages);
    struct Case {
        std::string name;
        std::string taken_by;  // the background's events request that was handed it, if any
        std::string answer;
    };
    const Case cases[] = {
        {"nobody asked for it", "", too_many},
        {"only a sub-frame took it", R"(,"top":false)", too_many},
        {"the top frame took it", R"(,"top":true)", ""},
        {"a request that does not say took it", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Speaker bg = background(kA), cs = content(1, kA);
        ask(bg, "hello");
        ask(cs, "hello", R"(,"top":true)");
        if (c.name != "nobody asked for it")
            ask(bg, "events", fmt::format(R"(,"after":{}{})", hub->events().counter(), c.taken_by));
        const ReplyId asked = ask(cs, "sendMessage", R"(,"payload":1)");
        // Storage changes the background does not fetch push the message out of its log.
        push_storage_events(300);
        EXPECT_EQ(answer(asked), c.answer);
        EXPECT_EQ(hub->pending_answers().size(), c.answer.empty() ? 1u : 0u);
        hub->page_gone(bg.page, host);
        hub->page_gone(cs.page, host);
        host.clear();
    }
}

TEST_F(HubOps, AMessageTheLogsLetGoAtSomeReceiversOnlyIsAnsweredAsTheOthersSay) {
    const Speaker bg = background(kA), pop = popup(kA), cs = content(1, kA);
    for (const Speaker& s : {bg, pop, cs}) ask(s, "hello", R"(,"top":true)");
    ask(pop, "events", fmt::format(R"(,"after":{})", hub->events().counter()));
    const ReplyId asked = ask(cs, "sendMessage", R"(,"payload":1)");
    push_storage_events(300);
    // The background never got it; the pop-up did and may still answer.
    EXPECT_EQ(answer(asked), "");
    ask(pop, "respond", R"(,"rid":1,"none":true)");
    EXPECT_EQ(answer(asked), "null");
}

TEST_F(HubOps, APageWithTooManyMessagesWaitingForAnswersIsRefusedMore) {
    const Speaker bg = background(kA), cs = content(1, kA);
    ask(bg, "hello");
    // The background takes each message (and keeps it open).
    for (std::size_t i = 0; i < ExtensionHub::kMaxPendingAnswers; ++i) {
        ask(bg, "events", fmt::format(R"(,"after":{},"top":true)", hub->events().counter()));
        ask(cs, "sendMessage", R"(,"payload":1)");
        ASSERT_EQ(last, Disposition::Later);
    }
    ask(bg, "events", fmt::format(R"(,"after":{},"top":true)", hub->events().counter()));
    EXPECT_EQ(call(cs, "sendMessage", R"(,"payload":1)"), "error: " + std::string(kTooManyMessages));
    // Another page is not held to this one's count.
    ask(content(2, kA), "sendMessage", R"(,"payload":1)");
    EXPECT_EQ(last, Disposition::Later);
    // An answer makes room.
    ask(bg, "respond", R"(,"rid":1,"payload":2)");
    ask(bg, "events", fmt::format(R"(,"after":{},"top":true)", hub->events().counter()));
    ask(cs, "sendMessage", R"(,"payload":1)");
    EXPECT_EQ(last, Disposition::Later);
}

// Eight content scripts each with as many messages on their way as the runtime lets one
// have, into a background page that is busy meanwhile (it asks for no events): none is
// refused, and each reaches the page in its sender's order once it asks again.
TEST_F(HubOps, ManySendersIntoABusyBackgroundPageAllWaitAndArriveInOrder) {
    constexpr std::uint64_t kSenders = 8;
    constexpr std::uint64_t kEach = 64;
    const Speaker bg = background(kA);
    ask(bg, "hello");
    std::map<ReplyId, std::pair<std::uint64_t, std::uint64_t>> asked;  // reply → sender, number
    for (std::uint64_t n = 0; n < kEach; ++n) {
        for (std::uint64_t sender = 1; sender <= kSenders; ++sender) {
            const Speaker cs = content(sender, kA);
            if (n == 0) ask(cs, "hello", R"(,"top":true)");
            const ReplyId reply = ask(cs, "sendMessage", fmt::format(R"(,"payload":{{"from":{},"n":{}}})", sender, n), n + 2);
            ASSERT_EQ(last, Disposition::Later);
            asked.emplace(reply, std::pair{sender, n});
        }
    }
    for (const auto& [reply, message] : asked) ASSERT_EQ(answer(reply), "") << "answered while the page was busy";
    // The page asks again and again, answering each message as it comes.
    std::map<std::uint64_t, std::vector<std::uint64_t>> arrived;
    for (int round = 0; round < 100 && hub->pending_answers().size() > 0; ++round) {
        for (const json::Value& event : events(bg)) {
            if (event["event"] != "message") continue;
            arrived[event["payload"]["from"].get<std::uint64_t>()].push_back(event["payload"]["n"].get<std::uint64_t>());
            ask(bg, "respond", fmt::format(R"(,"rid":{},"payload":{})", event["rid"].get<std::uint64_t>(), json::dump(event["payload"])));
        }
    }
    std::vector<std::uint64_t> in_order(kEach);
    std::iota(in_order.begin(), in_order.end(), 0);
    for (std::uint64_t sender = 1; sender <= kSenders; ++sender) EXPECT_EQ(arrived[sender], in_order) << sender;
    for (const auto& [reply, message] : asked)
        EXPECT_EQ(answer(reply), fmt::format(R"({{"from":{},"n":{}}})", message.first, message.second));
    EXPECT_TRUE(hub->pending_answers().empty());
    EXPECT_EQ(hub->events().lined_up(), 0u);
}

// What a page sends to its extension's background page while that page starts (the window
// runs it, but it has not said hello yet) waits for it: a message and a connection, from a
// content script, an extension page in a tab and the pop-up. What follows: the page says
// hello (each reaches it, in order), the page stops (each is answered as when no page can
// receive), it waits too long (the same), the asker goes (nothing is answered, the handle
// is let go), the extension is removed (the same).
TEST_F(HubOps, WhatIsSentToAStartingBackgroundPageWaitsForItsHello) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    const std::string none = "error: Could not establish connection. Receiving end does not exist.";
    struct Asker {
        std::string name;
        Speaker speaker;
    };
    const Asker askers[] = {{"content script", content(1, kA)}, {"page in a tab", page_in_tab(2, kA)}, {"pop-up", popup(kA)}};
    enum class Then { hello, stops, too_long, asker_goes, removed };
    for (const Asker& a : askers) {
        for (Then then : {Then::hello, Then::stops, Then::too_long, Then::asker_goes, Then::removed}) {
            SCOPED_TRACE(a.name + " " + std::to_string(static_cast<int>(then)));
            hub = std::make_unique<ExtensionHub>(std::string(kToken), profile.path(), secrets);
            host = FakeBrowserHost{};
            seen.clear();
            const Speaker bg = background(kA), s = a.speaker;
            ask(s, "hello", R"(,"top":true)");
            // No page runs: no wait, as before.
            EXPECT_EQ(call(s, "sendMessage", R"(,"payload":0)"), "null");
            EXPECT_EQ(call(s, "port.connect", R"(,"name":"early")"), none);
            // The page starts.
            host.backgrounds.insert(kA);
            const ReplyId first = ask(s, "sendMessage", R"(,"payload":1)");
            EXPECT_EQ(last, Disposition::Later);
            const ReplyId port = ask(s, "port.connect", R"(,"name":"p")");
            EXPECT_EQ(last, Disposition::Later);
            const ReplyId second = ask(s, "sendMessage", R"(,"payload":2)");
            EXPECT_EQ(hub->awaiting_background(), 3u);
            // Another extension's page is not waited for; nor does a tab connection wait.
            EXPECT_EQ(call(content(1, kB), "sendMessage", R"(,"payload":9)"), "null");
            EXPECT_EQ(call(s, "port.connect", R"(,"name":"t","tabId":7)"), none);
            EXPECT_EQ(hub->settle_awaiting(host, t0), ExtensionHub::kBackgroundWait);
            for (ReplyId reply : {first, port, second}) EXPECT_EQ(answer(reply), "");
            switch (then) {
                case Then::hello: {
                    ask(bg, "hello");
                    EXPECT_EQ(hub->awaiting_background(), 0u);
                    EXPECT_EQ(answer(port), "1");
                    std::vector<std::string> got;
                    for (const json::Value& event : events(bg)) {
                        got.push_back(event["event"].get<std::string>() + " " + json::dump(event.contains("payload") ? event["payload"] : event["name"]));
                    }
                    EXPECT_EQ(got, (std::vector<std::string>{"message 1", "connect \"p\"", "message 2"}));
                    ask(bg, "respond", R"(,"rid":1,"payload":"one")");
                    ask(bg, "respond", R"(,"rid":2,"payload":"two")");
                    EXPECT_EQ(answer(first), R"("one")");
                    EXPECT_EQ(answer(second), R"("two")");
                    EXPECT_FALSE(hub->settle_awaiting(host, t0 + std::chrono::seconds(1)).has_value());
                    break;
                }
                case Then::stops:
                    host.backgrounds.clear();
                    EXPECT_FALSE(hub->settle_awaiting(host, t0 + std::chrono::seconds(1)).has_value());
                    EXPECT_EQ(answer(first), "null");
                    EXPECT_EQ(answer(port), none);
                    EXPECT_EQ(answer(second), "null");
                    break;
                case Then::too_long:
                    EXPECT_EQ(hub->settle_awaiting(host, t0 + ExtensionHub::kBackgroundWait - std::chrono::seconds(1)),
                              std::chrono::seconds(1));
                    EXPECT_EQ(answer(first), "");
                    EXPECT_FALSE(hub->settle_awaiting(host, t0 + ExtensionHub::kBackgroundWait).has_value());
                    EXPECT_EQ(answer(first), "null");
                    EXPECT_EQ(answer(port), none);
                    EXPECT_EQ(answer(second), "null");
                    break;
                case Then::asker_goes:
                    hub->page_gone(s.page, host);
                    ask(bg, "hello");
                    for (ReplyId reply : {first, port, second}) EXPECT_EQ(answer(reply), "");
                    EXPECT_EQ(host.released, (std::vector<ReplyId>{first, port, second}));
                    EXPECT_TRUE(events(bg).empty());
                    break;
                case Then::removed:
                    hub->forget_owner("ext:" + kA, host);
                    for (ReplyId reply : {first, port, second}) EXPECT_EQ(answer(reply), "");
                    EXPECT_EQ(host.released, (std::vector<ReplyId>{first, port, second}));
                    break;
            }
            EXPECT_EQ(hub->awaiting_background(), 0u);
        }
    }
}

TEST_F(HubOps, WhatWaitsForAStartingBackgroundPageIsBounded) {
    host.backgrounds.insert(kA);
    const Speaker bg = background(kA), cs = content(1, kA);
    for (std::size_t i = 0; i < ExtensionHub::kMaxAwaitingBackground; ++i) {
        ask(cs, "sendMessage", R"(,"payload":1)");
        ASSERT_EQ(last, Disposition::Later);
    }
    // One more goes on as if no page were starting.
    EXPECT_EQ(call(cs, "sendMessage", R"(,"payload":1)"), "null");
    EXPECT_EQ(hub->awaiting_background(), ExtensionHub::kMaxAwaitingBackground);
    // The background page itself never waits for itself, and once it said hello nothing
    // waits for it.
    EXPECT_EQ(call(bg, "sendMessage", R"(,"payload":1)"), "null");
    ask(bg, "hello");
    EXPECT_EQ(hub->awaiting_background(), 0u);
    EXPECT_EQ(hub->pending_answers().size(), ExtensionHub::kMaxPendingAnswers);
}

TEST_F(HubOps, AConnectionTheReceiversLogLetGoUnheardEndsWithAnError) {
    const Speaker bg = background(kA), cs = content(1, kA);
    ask(bg, "hello");
    ask(cs, "hello", R"(,"top":true)");
    EXPECT_EQ(call(cs, "port.connect", R"(,"name":"n")"), "1");
    push_storage_events(300);
    EXPECT_TRUE(hub->ports().empty());
    std::vector<json::Value> ends;
    for (const json::Value& event : events(cs))
        if (event["event"] == "portDisconnect") ends.push_back(event);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["port"], 1);
    EXPECT_EQ(ends[0]["error"], kTooManyMessages);
}

TEST_F(HubOps, TabsSendMessage) {
    const Speaker bg = background(kA);
    ask(content(1, kA), "hello", R"(,"top":true)");
    ask(content(2, kA), "hello", R"(,"top":false)");
    ask(content(2, kB), "hello", R"(,"top":true)");
    const std::string none = "error: Could not establish connection. Receiving end does not exist.";
    for (std::string_view extra : {R"(,"tabId":999999)", R"(,"tabId":"1")", R"(,"tabId":2)", ""}) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(call(bg, "tabs.sendMessage", extra), none);
    }
    EXPECT_TRUE(hub->pending_answers().empty());
    const ReplyId asked = ask(bg, "tabs.sendMessage", R"(,"tabId":1,"payload":"hi")");
    const auto got = events(content(1, kA));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::dump(got[0]["sender"]), json::dump(json::parse_value(R"({"id":")" + kA + R"(","origin":""})").value()));
    ask(content(1, kA), "respond", R"(,"rid":1,"payload":"back")");
    EXPECT_EQ(answer(asked), R"("back")");
}

TEST_F(HubOps, Ports) {
    const Speaker bg = background(kA), cs = content(1, kA), pop = popup(kA);
    const std::string none = "error: Could not establish connection. Receiving end does not exist.";
    ask(bg, "hello");
    // Nobody but the background page itself.
    EXPECT_EQ(call(bg, "port.connect", R"(,"name":"x")"), none);
    ask(cs, "hello", R"(,"top":true)");
    EXPECT_EQ(call(bg, "port.connect", R"(,"tabId":1,"name":"to-tab")"), "1");
    const auto connect = events(cs);
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0]["event"], "connect");
    EXPECT_EQ(connect[0]["name"], "to-tab");
    EXPECT_EQ(connect[0]["sender"]["origin"], "sf-ext://" + kA);
    EXPECT_EQ(connect[0]["sender"]["url"], "sf-ext://" + kA + "/");

    // A content script's port reaches the background page and the pop-up.
    ask(pop, "hello");
    EXPECT_EQ(call(cs, "port.connect", R"(,"name":"n")"), "2");
    EXPECT_EQ(events(bg).size(), 1u);
    EXPECT_EQ(events(pop).size(), 1u);
    // A message is answered once every page it went to took it.
    const ReplyId hi = ask(cs, "port.post", R"(,"port":2,"msg":"hi")");
    EXPECT_EQ(events(bg)[0]["msg"], "hi");
    EXPECT_EQ(answer(hi), "");
    EXPECT_EQ(events(pop)[0]["msg"], "hi");
    EXPECT_EQ(answer(hi), "null");
    const ReplyId back = ask(bg, "port.post", R"(,"port":2,"msg":"back")");
    EXPECT_EQ(events(cs)[0]["msg"], "back");
    EXPECT_EQ(answer(back), "null");
    EXPECT_TRUE(events(pop).empty());

    const std::string gone = "error: Attempting to use a disconnected port object";
    EXPECT_EQ(call(content(2, kA), "port.post", R"(,"port":2,"msg":1)"), gone);
    EXPECT_EQ(call(background(kB), "port.post", R"(,"port":2,"msg":1)"), gone);
    EXPECT_EQ(call(bg, "port.post", R"(,"port":9,"msg":1)"), gone);

    // One endpoint leaves: nobody is told, the port still joins the other two.
    EXPECT_EQ(call(pop, "port.disconnect", R"(,"port":2)"), "null");
    EXPECT_TRUE(events(cs).empty());
    const ReplyId still = ask(cs, "port.post", R"(,"port":2,"msg":"still")");
    EXPECT_EQ(events(bg)[0]["msg"], "still");
    EXPECT_EQ(answer(still), "null");
    // The tab navigates: the background page hears both its ports close.
    hub->page_gone(cs.page, host);
    const auto closed = events(bg);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0]["event"], "portDisconnect");
    EXPECT_EQ(closed[0]["port"], 1);
    EXPECT_EQ(closed[1]["port"], 2);
    EXPECT_TRUE(hub->ports().empty());
}

// A port's messages are numbered on their way and answered to their sender only once taken,
// so that the sender goes no faster than its receiver; where one is lost all the same, the
// port ends with an error on both ends, and nothing is dropped silently.
TEST_F(HubOps, PortMessagesAreAnsweredWhenTakenAndALostOneEndsThePortOnBothEnds) {
    const Speaker bg = background(kA), cs = content(1, kA);
    const std::string overflow = "error: " + std::string(kPortOverflow);
    ask(bg, "hello");
    ask(cs, "hello", R"(,"top":true)");
    ASSERT_EQ(call(cs, "port.connect", R"(,"name":"n")"), "1");
    events(bg);

    // Taken later, or at once by a request that waits for it.
    const ReplyId first = ask(cs, "port.post", R"(,"port":1,"msg":"a")");
    EXPECT_EQ(last, Disposition::Later);
    EXPECT_EQ(answer(first), "");
    const auto taken = events(bg);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["msg"], "a");
    EXPECT_EQ(taken[0]["n"], 1);
    EXPECT_EQ(answer(first), "null");
    const ReplyId kept = ask(bg, "events", R"(,"after":)" + std::to_string(hub->events().counter()));
    const ReplyId second = ask(cs, "port.post", R"(,"port":1,"msg":"b")");
    EXPECT_EQ(answer(second), "null");
    EXPECT_EQ(result(kept)["events"][0]["n"], 2);
    seen[bg.page.debug() + bg.owner] = hub->events().counter();
    // Each way has its own numbers.
    ask(bg, "port.post", R"(,"port":1,"msg":"x")");
    EXPECT_EQ(events(cs)[0]["n"], 1);

    // The receiver's log lets a message go before its page took it: the port ends, the
    // sender's messages are answered with the error, and both ends hear it.
    const ReplyId lost = ask(cs, "port.post", R"(,"port":1,"msg":"c")");
    const ReplyId after = ask(cs, "port.post", R"(,"port":1,"msg":"d")");
    push_storage_events(static_cast<int>(EventQueues::kLogSize));
    EXPECT_EQ(answer(lost), overflow);
    EXPECT_EQ(answer(after), overflow);
    EXPECT_TRUE(hub->ports().empty());
    EXPECT_TRUE(hub->pending_posts().empty());
    for (const Speaker& end : {bg, cs}) {
        SCOPED_TRACE(end.owner + " " + end.page.debug());
        const auto got = events(end);
        const auto ended = std::ranges::find_if(got, [](const json::Value& e) { return e["event"] == "portDisconnect"; });
        ASSERT_NE(ended, got.end());
        EXPECT_EQ((*ended)["port"], 1);
        EXPECT_EQ((*ended)["error"], kPortOverflow);
    }
    EXPECT_EQ(call(cs, "port.post", R"(,"port":1,"msg":"e")"), "error: Attempting to use a disconnected port object");
    // The runtime closes a port on this very text, and ends it with it when it finds one missing.
    EXPECT_NE(webengine::page_runtime(webengine::RuntimeKind::ContentScript).find('"' + std::string(kPortOverflow) + '"'),
              std::string_view::npos);
}

TEST_F(HubOps, APortsWaitingMessagesSettleWhenItsEndsGo) {
    const Speaker bg = background(kA), cs = content(1, kA), pop = popup(kA);
    ask(bg, "hello");
    ask(pop, "hello");
    ask(cs, "hello", R"(,"top":true)");

    // One receiver leaves before it took the message, the other takes it: answered.
    ASSERT_EQ(call(cs, "port.connect"), "1");
    const ReplyId both = ask(cs, "port.post", R"(,"port":1,"msg":1)");
    ask(pop, "port.disconnect", R"(,"port":1)");
    EXPECT_EQ(answer(both), "");
    events(bg);
    EXPECT_EQ(answer(both), "null");
    // The receiver disconnects: what waits for it is answered.
    const ReplyId pending = ask(cs, "port.post", R"(,"port":1,"msg":2)");
    ask(bg, "port.disconnect", R"(,"port":1)");
    EXPECT_EQ(answer(pending), "null");
    EXPECT_TRUE(hub->pending_posts().empty());

    // The receiving end found a message missing: both ends hear the error.
    ASSERT_EQ(call(cs, "port.connect"), "2");
    events(bg);
    events(pop);
    const ReplyId unanswered = ask(cs, "port.post", R"(,"port":2,"msg":3)");
    EXPECT_EQ(call(bg, "port.disconnect", R"(,"port":2,"lost":true)"), "null");
    EXPECT_EQ(answer(unanswered), "error: " + std::string(kPortOverflow));
    for (const Speaker& end : {cs, pop}) {
        const auto got = events(end);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back()["error"], kPortOverflow);
    }

    // The sender goes: its waiting messages' handles are let go of; a sender of another
    // extension cannot end the port with an error.
    ASSERT_EQ(call(cs, "port.connect"), "3");
    const ReplyId orphan = ask(cs, "port.post", R"(,"port":3,"msg":4)");
    EXPECT_EQ(call(background(kB), "port.disconnect", R"(,"port":3,"lost":true)"), "null");
    EXPECT_EQ(hub->ports().size(), 1u);
    hub->page_gone(cs.page, host);
    EXPECT_EQ(answer(orphan), "");
    EXPECT_EQ(std::ranges::count(host.released, orphan), 1);
    EXPECT_TRUE(hub->pending_posts().empty());

    // A port whose messages pile up untaken ends once its receiver's log lets one go: the
    // hub holds no more of them than that log does.
    const Speaker cs2 = content(2, kA);
    ASSERT_EQ(call(cs2, "port.connect"), "4");
    events(bg);
    events(pop);
    std::vector<ReplyId> posts;
    for (std::size_t i = 0; i <= EventQueues::kLogSize; ++i) posts.push_back(ask(cs2, "port.post", R"(,"port":4,"msg":0)"));
    for (const ReplyId post : posts) EXPECT_EQ(answer(post), "error: " + std::string(kPortOverflow));
    EXPECT_EQ(call(cs2, "port.post", R"(,"port":4,"msg":0)"), "error: Attempting to use a disconnected port object");
    EXPECT_TRUE(hub->ports().empty());
    EXPECT_TRUE(hub->pending_posts().empty());
}

// What comes back to an opener in a sub-frame is taken by a request of any of the page's
// frames; to one in the top frame, only by the top frame's.
TEST_F(HubOps, WhatComesBackToAPortsOpenerIsTakenWhereTheOpenerSaidItWas) {
    const Speaker bg = background(kA), cs = content(1, kA);
    ask(bg, "hello");
    ask(cs, "hello", R"(,"top":true)");
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top);
        const std::string port = call(cs, "port.connect", top ? R"(,"top":true)" : R"(,"top":false)");
        events(bg);
        const ReplyId sub = ask(cs, "events", R"(,"top":false,"after":)" + std::to_string(hub->events().counter()));
        const ReplyId back = ask(bg, "port.post", R"(,"port":)" + port + R"(,"msg":1)");
        EXPECT_EQ(result(sub)["events"].size(), 1u);
        EXPECT_EQ(answer(back), top ? "" : "null");
        events(cs);
        EXPECT_EQ(answer(back), "null");
    }
}

// ---------------------------------------------------------------------------------------
// Tab events and removal

TEST_F(HubOps, TabEventsReachTheBackgroundPagesThatSaidHello) {
    const Speaker a = background(kA), b = background(kB);
    ask(a, "hello");
    ask(b, "hello");
    hub->emit_tab_events(host);
    EXPECT_EQ(event_names(a), (std::vector<std::string>{"tabs.onCreated", "tabs.onCreated"}));
    // Unchanged: nothing.
    hub->emit_tab_events(host);
    EXPECT_TRUE(events(a).empty());

    host.strip[1].loading = true;
    host.strip[1].url = "https://two.example/next";
    hub->emit_tab_events(host);
    auto got = events(a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::dump(got[0]["args"][1]), R"({"status":"loading","url":"https://two.example/next"})");
    host.strip[1].title = "Next";
    hub->emit_tab_events(host);
    host.strip[1].loading = false;
    hub->emit_tab_events(host);
    got = events(a);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(json::dump(got[0]["args"][1]), R"({"title":"Next"})");
    EXPECT_EQ(json::dump(got[1]["args"][1]), R"({"status":"complete"})");

    host.strip[0].active = false;
    host.strip[1].active = true;
    hub->emit_tab_events(host);
    got = events(a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["name"], "onActivated");
    EXPECT_EQ(json::dump(got[0]["args"]), R"([{"tabId":2,"windowId":1}])");

    call(a, "windows.create", R"(,"data":{"focused":false})");
    hub->emit_tab_events(host);
    EXPECT_EQ(event_names(a), std::vector<std::string>{"tabs.onCreated"});
    host.strip.erase(host.strip.begin());  // tab 1
    host.strip.pop_back();                 // the made window's tab
    hub->emit_tab_events(host);
    got = events(a);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(json::dump(got[0]["args"]), R"([1,{"isWindowClosing":false,"windowId":1}])");
    EXPECT_EQ(json::dump(got[1]["args"]), R"([100,{"isWindowClosing":true,"windowId":2}])");
    EXPECT_EQ(got[2]["event"], "windows");
    EXPECT_EQ(json::dump(got[2]["args"]), "[2]");
    EXPECT_TRUE(hub->windows().empty());
    // The other extension heard all of it too, under its own owner.
    const auto other = events(b);
    EXPECT_EQ(other.size(), 10u);
    EXPECT_EQ(other.back()["owner"], "ext:" + kB);
}

TEST_F(HubOps, AClosedTabsPortsAndScriptsEnd) {
    const Speaker bg = background(kA), cs = content(2, kA);
    ask(bg, "hello");
    ask(cs, "hello", R"(,"top":true)");
    hub->emit_tab_events(host);
    call(bg, "port.connect", R"(,"tabId":2)");
    const ReplyId run = ask(bg, "scripting.executeScript", R"(,"tabId":2,"code":"1")");
    events(bg);
    host.strip.pop_back();
    hub->emit_tab_events(host);
    const auto got = events(bg);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["event"], "portDisconnect");
    EXPECT_EQ(got[1]["name"], "onRemoved");
    EXPECT_EQ(answer(run).rfind("error: ", 0), 0u);
    EXPECT_EQ(hub->pending_script_count(), 0u);
}

TEST_F(HubOps, ForgettingAnExtension) {
    const Speaker bg = background(kA), cs = content(1, kA);
    const fs::path state = profile.path() / domain::kExtensionStateFolder;
    write_file(state / (kA + ".json"), "{}");
    write_file(state / (kB + ".json"), "{}");
    write_file(state / "versions.json", R"({")" + kA + R"(":"1.0",")" + kB + R"(":"2.0"})");
    ask(bg, "hello");
    ask(cs, "hello", R"(,"top":true)");
    call(cs, "port.connect");
    events(bg);
    hub->forget_owner("ext:" + kA, host);
    EXPECT_FALSE(fs::exists(state / (kA + ".json")));
    EXPECT_TRUE(fs::exists(state / (kB + ".json")));
    std::ifstream versions(state / "versions.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(versions), {}), R"({")" + kB + R"(":"2.0"})");
    EXPECT_TRUE(hub->ports().empty());
    EXPECT_TRUE(hub->background_hellos().empty());
    // A user script's removal leaves extension state alone.
    hub->forget_owner("us:some-script", host);
    EXPECT_TRUE(fs::exists(state / (kB + ".json")));
}

// ---------------------------------------------------------------------------------------
// Scripting

TEST_F(HubOps, ExecuteScriptRunsInTheExtensionsWorldAndTakesItsResultFromThere) {
    const Speaker bg = background(kA);
    const ReplyId run = ask(bg, "scripting.executeScript", R"(,"tabId":2,"code":"1 + 1")", 5);
    EXPECT_EQ(last, Disposition::Later);
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.scripts[0].tab, TabId{2});
    EXPECT_EQ(host.scripts[0].world, "sf-ext-" + kA);
    const std::string& script = host.scripts[0].script;
    EXPECT_NE(script.find(R"(return eval("1 + 1");)"), std::string::npos);
    EXPECT_NE(script.find(R"(window.webkit.messageHandlers["sf-ext-)" + kA + "\"]"), std::string::npos);
    const auto at = script.find("nonce: \"");
    ASSERT_NE(at, std::string::npos);
    const std::string nonce = script.substr(at + 8, 32);
    const auto result = [&](const PageOwner& page, const std::string& handler, const std::string& n) {
        hub->dispatch(PostedMessage{page, handler, "https://two.example/p",
                                    R"({"op":"scriptResult","nonce":")" + n + R"(","value":2})", ++next_reply},
                      host);
    };
    result(PageOwner::tab(TabId{1}), "sf-ext-" + kA, nonce);  // another tab
    result(PageOwner::tab(TabId{2}), "sf-us", nonce);         // the page's world
    result(PageOwner::tab(TabId{2}), "sf-ext-" + kB, nonce);  // another extension
    result(PageOwner::tab(TabId{2}), "sf-ext-" + kA, std::string(32, '0'));
    EXPECT_EQ(answer(run), "");
    result(PageOwner::tab(TabId{2}), "sf-ext-" + kA, nonce);
    EXPECT_EQ(answer(run), R"([{"frameId":0,"result":2}])");
    // A script that could not run answers its error; a finished run's completion is ignored.
    host.scripts[0].done(webengine::ScriptResult("{}"));
    hub->drain_later_answers(host);
    EXPECT_EQ(host.to("reply " + std::to_string(run)).size(), 1u);
    const ReplyId broken = ask(bg, "scripting.executeScript", R"(,"code":"(")");
    EXPECT_EQ(host.scripts.back().tab, TabId{1});  // the active tab
    host.scripts.back().done(webengine::ScriptResult(std::unexpected(std::string("SyntaxError"))));
    hub->drain_later_answers(host);
    EXPECT_EQ(answer(broken), "error: SyntaxError");
}

TEST_F(HubOps, ExecuteScriptFilesAndInsertCss) {
    const fs::path folder = profile / "extensions" / kA;
    write_file(folder / "one.js", "first()");
    write_file(folder / "two.js", "second()");
    write_file(folder / "b.css", "b{}");
    write_file(profile / "extensions" / "x.js", "outside()");
    const Speaker bg = background(kA);
    ask(bg, "scripting.executeScript", R"(,"tabId":1,"files":["/one.js",3,"two.js"])");
    ASSERT_EQ(host.scripts.size(), 1u);
    const std::string& script = host.scripts[0].script;
    EXPECT_LT(script.find("(function () {\nfirst()\n})();\n(function () {\nsecond()\n})();"), script.size());
    for (std::string_view bad : {"../x.js", "a/../../x.js", "a\\\\..\\\\x.js", "missing.js"}) {
        SCOPED_TRACE(bad);
        const std::string shown = bad == "a\\\\..\\\\x.js" ? std::string("a\\..\\x.js") : std::string(bad);
        EXPECT_EQ(call(bg, "scripting.executeScript", fmt::format(R"(,"tabId":1,"files":["one.js","{}"])", bad)),
                  "error: Could not load file: '" + shown + "'.");
    }
    EXPECT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(call(bg, "scripting.insertCSS", R"(,"tabId":1,"css":"a{}","files":["b.css","../x.js"])"), "null");
    EXPECT_EQ(host.scripts.back().world, "sf-ext-" + kA);
    EXPECT_NE(host.scripts.back().script.find(R"(s.textContent = "a{}b{}";)"), std::string::npos);
    EXPECT_EQ(hub->pending_script_count(), 1u);
}

TEST_F(HubOps, CodeAndStylesNeverReachAnotherExtensionsPages) {
    // A's code in B's page could read B's page and fetch B's runtime, which carries B's
    // page secret; its styles could restyle B's prompts.
    host.strip.push_back(TabInfo{"sf-ext://" + kB + "/options.html", "B", TabId{3}, false, false});
    host.strip.push_back(TabInfo{"SF-EXT://" + std::string(32, 'B') + "/x.html", "B", TabId{4}, false, false});
    host.strip.push_back(TabInfo{"sf-ext://" + kA + "/page.html", "A", TabId{5}, false, false});
    const Speaker bg = background(kA);
    for (std::uint64_t tab : {3, 4}) {
        SCOPED_TRACE(tab);
        const std::string target = fmt::format(R"(,"tabId":{})", tab);
        EXPECT_EQ(call(bg, "scripting.executeScript", target + R"(,"code":"document.body.innerHTML")"),
                  "error: Cannot access a sf-ext:// URL of a different extension");
        EXPECT_EQ(call(bg, "scripting.insertCSS", target + R"(,"css":"a{}")"),
                  "error: Cannot access a sf-ext:// URL of a different extension");
    }
    EXPECT_TRUE(host.scripts.empty());
    EXPECT_EQ(hub->pending_script_count(), 0u);
    // The active tab when none is named, and the extension's own pages, are as before.
    host.strip[0].url = "sf-ext://" + kB + "/popup.html";
    EXPECT_EQ(call(bg, "scripting.insertCSS", R"(,"css":"a{}")"),
              "error: Cannot access a sf-ext:// URL of a different extension");
    EXPECT_EQ(call(bg, "scripting.insertCSS", R"(,"tabId":5,"css":"a{}")"), "null");
    ask(bg, "scripting.executeScript", R"(,"tabId":2,"code":"1")");
    EXPECT_EQ(last, Disposition::Later);
    EXPECT_EQ(host.scripts.size(), 2u);
}

// Code and styles go only into pages a host of the extension covers: never the user's files
// without "file:///*", never the browser's own pages; the refusal is the text extensions
// expect, and nothing runs.
TEST_F(HubOps, CodeAndStylesNeedAHostOfTheExtension) {
    host.strip.push_back(TabInfo{"file:///home/user/notes.html", "Notes", TabId{3}, false, false});
    host.strip.push_back(TabInfo{"about:blank", "", TabId{4}, false, false});
    host.strip.push_back(TabInfo{"data:text/html,<p>x", "", TabId{5}, false, false});
    host.strip.push_back(TabInfo{"http://nas.lan/", "NAS", TabId{6}, false, false});
    host.strip.push_back(TabInfo{"sf-ext://" + kA + "/page.html", "A", TabId{7}, false, false});
    const Speaker bg = background(kA);
    const std::string refused =
        "error: Cannot access contents of the page. Extension manifest must request permission to access the respective host.";
    // For each tab 1 to 7, whether code and styles may go there.
    struct Case {
        std::string manifest, granted;
        std::vector<bool> allowed;
    };
    const Case cases[] = {
        {R"({"permissions":["tabs","scripting"]})", "", {false, false, false, false, false, false, true}},
        {R"({"host_permissions":["https://one.example/*"]})", "", {true, false, false, false, false, false, true}},
        {R"({"host_permissions":["<all_urls>"]})", "", {true, true, false, false, false, true, true}},
        {R"({"host_permissions":["*://*/*"]})", "", {true, true, false, false, false, true, true}},
        {R"({"permissions":["http://*/*","https://*/*"]})", "", {true, true, false, false, false, true, true}},
        {R"({"host_permissions":["file:///*"]})", "", {false, false, true, false, false, false, true}},
        {R"({"host_permissions":["file:///home/other/*"]})", "", {false, false, false, false, false, false, true}},
        {R"({"optional_host_permissions":["http://nas.lan/*"]})", "", {false, false, false, false, false, false, true}},
        {R"({"optional_host_permissions":["http://nas.lan/*"]})", R"({"grantedOrigins":["http://nas.lan/*"]})",
         {false, false, false, false, false, true, true}},
    };
    const fs::path state = profile.path() / domain::kExtensionStateFolder / (kA + ".json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest + c.granted);
        write_file(profile / "extensions" / kA / "manifest.json", c.manifest);
        write_file(state, c.granted.empty() ? "{}" : c.granted);
        for (std::uint64_t tab = 1; tab <= 7; ++tab) {
            SCOPED_TRACE(tab);
            const std::size_t scripts = host.scripts.size();
            const std::string target = fmt::format(R"(,"tabId":{})", tab);
            const ReplyId run = ask(bg, "scripting.executeScript", target + R"(,"code":"document.title")");
            const std::string css = call(bg, "scripting.insertCSS", target + R"(,"css":"a{}")");
            if (c.allowed[tab - 1]) {
                EXPECT_EQ(answer(run), "");
                EXPECT_EQ(css, "null");
                EXPECT_EQ(host.scripts.size(), scripts + 2);
            } else {
                EXPECT_EQ(answer(run), refused);
                EXPECT_EQ(css, refused);
                EXPECT_EQ(host.scripts.size(), scripts);
            }
        }
    }
    // The active tab when none is named; a tab that is not there.
    EXPECT_EQ(call(bg, "scripting.insertCSS", R"(,"css":"a{}")"), refused);
    EXPECT_EQ(call(bg, "scripting.executeScript", R"(,"tabId":99,"code":"1")"), "error: No tab with id: 99.");
    EXPECT_EQ(call(bg, "scripting.insertCSS", R"(,"tabId":99,"css":"a{}")"), "error: No tab with id: 99.");
    // A content script asks with its extension's hosts, as a page of it does.
    write_file(profile / "extensions" / kA / "manifest.json", R"({"content_scripts":[{"matches":["<all_urls>"],"js":["c.js"]}]})");
    EXPECT_EQ(call(content(1, kA), "scripting.insertCSS", R"(,"tabId":2,"css":"a{}")"), refused);
}

// activeTab: the user's click on the extension's button hands it the page of the tab that was
// active, for as long as that tab stays on that page.
TEST_F(HubOps, ActiveTabHandsOverTheClickedTabsPageUntilItNavigates) {
    write_file(profile / "extensions" / kA / "manifest.json", R"({"permissions":["activeTab","scripting"]})");
    write_file(profile / "extensions" / kB / "manifest.json", R"({"permissions":["scripting"]})");
    host.strip.push_back(TabInfo{"file:///home/user/notes.html", "Notes", TabId{3}, false, false});
    const Speaker a = background(kA), b = background(kB);
    const auto may = [&](const Speaker& s, std::uint64_t tab) {
        const std::string target = fmt::format(R"(,"tabId":{})", tab);
        const bool css = call(s, "scripting.insertCSS", target + R"(,"css":"a{}")") == "null";
        const bool sees = json::parse_value(call(s, "tabs.get", target)).value().contains("url");
        EXPECT_EQ(css, sees) << tab;
        return css;
    };
    const auto id = [](const std::string& text) { return *domain::ExtensionId::parse(text); };
    EXPECT_FALSE(may(a, 2));

    hub->grant_active_tab(id(kA), TabId{2}, host);
    hub->grant_active_tab(id(kB), TabId{2}, host);  // no "activeTab": nothing
    hub->grant_active_tab(id(kA), TabId{3}, host);  // the user's files stay behind "file:///*"
    hub->grant_active_tab(id(kA), TabId{9}, host);  // no such tab
    EXPECT_TRUE(may(a, 2));
    EXPECT_FALSE(may(a, 1));
    EXPECT_FALSE(may(a, 3));
    EXPECT_FALSE(may(b, 2));

    // Same page at a fragment: still granted. Another page (a load on its way): not any
    // more, even before the old page goes.
    host.strip[1].url = "https://two.example/p#part";
    EXPECT_TRUE(may(a, 2));
    host.strip[1].url = "https://elsewhere.example/";
    EXPECT_FALSE(may(a, 2));
    host.strip[1].url = "https://two.example/p";
    EXPECT_TRUE(may(a, 2));
    // The tab's page goes: so does the grant, also for the next page of the same site.
    hub->page_gone(PageOwner::tab(TabId{2}), host);
    EXPECT_FALSE(may(a, 2));

    hub->grant_active_tab(id(kA), TabId{1}, host);
    EXPECT_TRUE(may(a, 1));
    hub->forget_owner("ext:" + kA, host);
    write_file(profile / "extensions" / kA / "manifest.json", R"({"permissions":["activeTab","scripting"]})");
    EXPECT_FALSE(may(a, 1));
    // A closed tab's grant goes with it.
    hub->grant_active_tab(id(kA), TabId{1}, host);
    hub->emit_tab_events(host);
    host.strip.erase(host.strip.begin());
    hub->emit_tab_events(host);
    host.strip.insert(host.strip.begin(), TabInfo{"https://one.example/", "One", TabId{1}, true, false});
    EXPECT_FALSE(may(a, 1));
}

// A bare JavaScript context whose document has the given address, origin, scheme and host
// (`location.protocol` and `location.host`), as a script the hub runs sees it.
glib::Ref<JSCContext> document_context(std::string_view href, std::string_view origin, std::string_view protocol,
                                       std::string_view host) {
    auto context = glib::Ref<JSCContext>::adopt(jsc_context_new());
    const std::string setup = fmt::format(
        "var self = {{ origin: {} }}; var location = {{ href: {}, protocol: {}, host: {} }}; var added = 0;"
        "var document = {{ createElement() {{ return {{}}; }}, head: {{ appendChild() {{ added += 1; }} }} }};"
        "var window = {{ webkit: {{ messageHandlers: new Proxy({{}}, {{ get() {{ return {{ postMessage() {{}} }}; }} }}) }} }};",
        json::quote(origin), json::quote(href), json::quote(protocol), json::quote(host));
    glib::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), setup.c_str(), -1));
    return context;
}

// Runs an insertCSS script there; gives how many style elements it added.
int styles_added(const std::string& script, std::string_view href, std::string_view origin, std::string_view protocol,
                 std::string_view host) {
    const auto context = document_context(href, origin, protocol, host);
    glib::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
    const auto added = glib::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), "added", -1));
    return jsc_value_to_int32(added.get());
}

// Runs an executeScript script there; gives what it threw ("" when nothing).
std::string thrown_by(const std::string& script, std::string_view href, std::string_view protocol,
                      std::string_view host) {
    const auto context = document_context(href, "", protocol, host);
    glib::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
    JSCException* exception = jsc_context_get_exception(context.get());
    return exception ? std::string(jsc_exception_get_message(exception)) : std::string();
}

TEST_F(HubOps, StylesCheckThePageTheyLandInWhateverTheTabsAddressSaid) {
    // A load on its way has given the tab its new address while the page shown is still
    // another: the script itself looks at the document it runs in, which must be on the
    // site that was checked and no other extension's page.
    host.strip.push_back(TabInfo{"sf-ext://" + kA + "/page.html", "A", TabId{5}, false, false});
    const Speaker bg = background(kA);
    struct Case {
        std::uint64_t tab;
        std::string href, origin, protocol, host;
        int added;
    };
    const std::string b_origin = "sf-ext://" + kB;
    for (const Case& c : {Case{2, "https://two.example/p", "https://two.example", "https:", "two.example", 1},
                          Case{2, "https://two.example/other?q", "https://two.example", "https:", "two.example", 1},
                          Case{2, "https://site.test/", "https://site.test", "https:", "site.test", 0},
                          Case{2, "http://two.example/p", "http://two.example", "http:", "two.example", 0},
                          Case{2, "https://two.example:8443/p", "https://two.example:8443", "https:", "two.example:8443", 0},
                          Case{2, "sf-ext://" + kB + "/options.html", b_origin, "sf-ext:", kB, 0},
                          Case{2, "blob:" + b_origin + "/0f0e", b_origin, "blob:", "", 0},
                          Case{2, "about:blank", b_origin, "about:", "", 0},
                          Case{5, "sf-ext://" + kA + "/page.html", "sf-ext://" + kA, "sf-ext:", kA, 1},
                          Case{5, "sf-ext://" + kB + "/options.html", b_origin, "sf-ext:", kB, 0},
                          Case{5, "about:blank", b_origin, "about:", "", 0}}) {
        SCOPED_TRACE(c.href);
        ASSERT_EQ(call(bg, "scripting.insertCSS", fmt::format(R"(,"tabId":{},"css":"a{{}}")", c.tab)), "null");
        ASSERT_FALSE(host.scripts.empty());
        EXPECT_EQ(styles_added(host.scripts.back().script, c.href, c.origin, c.protocol, c.host), c.added);
    }
}

// The same for code: the run throws the refusal before anything of the extension runs, and
// the asking page hears that refusal, whatever WebKit makes of the exception's text.
TEST_F(HubOps, CodeChecksThePageItLandsInWhateverTheTabsAddressSaid) {
    const Speaker bg = background(kA);
    const std::string refusal =
        "Cannot access contents of the page. Extension manifest must request permission to access the respective host.";
    const ReplyId run = ask(bg, "scripting.executeScript", R"(,"tabId":2,"code":"1")");
    ASSERT_EQ(host.scripts.size(), 1u);
    const std::string& script = host.scripts[0].script;
    EXPECT_EQ(thrown_by(script, "https://two.example/p", "https:", "two.example"), "");
    EXPECT_EQ(thrown_by(script, "file:///home/user/notes.html", "file:", ""), refusal);
    EXPECT_EQ(thrown_by(script, "https://bank.example/", "https:", "bank.example"), refusal);
    host.scripts[0].done(webengine::ScriptResult(std::unexpected("Error: " + refusal)));
    hub->drain_later_answers(host);
    EXPECT_EQ(answer(run), "error: " + refusal);
}

TEST_F(HubOps, RegisteredContentScripts) {
    const Speaker bg = background(kA);
    struct Step {
        std::string op, extra, expected;
        int refreshes;
    };
    const Step steps[] = {
        {"registerContentScripts", R"(,"scripts":[{"id":"s1","matches":["*://*/*"],"runAt":"document_end"}])", "null", 1},
        {"registerContentScripts", R"(,"scripts":[{"id":"s2"},{"id":"s2"}])", "error: Duplicate script ID 's2'", 1},
        {"registerContentScripts", R"(,"scripts":[{"id":"s1"}])", "error: Duplicate script ID 's1'", 1},
        {"registerContentScripts", R"(,"scripts":[{"js":["x.js"]}])", "error: a content script needs an id", 1},
        {"updateContentScripts", R"(,"scripts":[{"id":"s1","runAt":"document_start"}])", "null", 2},
        {"updateContentScripts", R"(,"scripts":[{"id":"zz"}])", "error: No script with ID 'zz'", 2},
        {"getRegisteredContentScripts", R"(,"ids":["s1"])",
         R"([{"id":"s1","matches":["*://*/*"],"runAt":"document_start"}])", 2},
        {"registerContentScripts", R"(,"scripts":[{"id":"s3"}])", "null", 3},
        {"unregisterContentScripts", R"(,"ids":[])", "null", 4},
        {"getRegisteredContentScripts", "", R"([{"id":"s1","matches":["*://*/*"],"runAt":"document_start"},{"id":"s3"}])", 4},
        {"unregisterContentScripts", R"(,"ids":["s1"])", "null", 5},
        {"getRegisteredContentScripts", R"(,"ids":null)", R"([{"id":"s3"}])", 5},
        {"unregisterContentScripts", R"(,"ids":null)", "null", 6},
        {"getRegisteredContentScripts", "", "[]", 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.op + step.extra);
        EXPECT_EQ(call(bg, "scripting." + step.op, step.extra), step.expected);
        EXPECT_EQ(host.refreshes, step.refreshes);
    }
}

// Registered content scripts run only where the extension's hosts reach (the bundle reads
// them anew): a grant of an optional host, or taking one back, rebuilds the bundle, while
// an extension that registered nothing leaves it alone.
TEST_F(HubOps, GrantsOfOptionalHostsRebuildWhatTheExtensionRegistered) {
    write_file(profile / "extensions" / kA / "manifest.json",
               R"({"name":"A","version":"1","permissions":["scripting"],"optional_host_permissions":["https://o.example/*"]})");
    const Speaker bg = background(kA);
    const std::string origins = R"(,"origins":["https://o.example/*"])";
    EXPECT_EQ(call(bg, "permissions.request", origins), "true");
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(call(bg, "scripting.registerContentScripts", R"(,"scripts":[{"id":"s","matches":["<all_urls>"],"js":["s.js"]}])"),
              "null");
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(call(bg, "permissions.remove", origins), "true");
    EXPECT_EQ(host.refreshes, 2);
    EXPECT_EQ(call(bg, "permissions.remove", origins), "false");  // nothing changed
    EXPECT_EQ(host.refreshes, 2);
    EXPECT_EQ(call(bg, "permissions.request", origins), "true");
    EXPECT_EQ(host.refreshes, 3);
}

// ---------------------------------------------------------------------------------------
// Network rules

TEST_F(HubOps, NetworkRules) {
    write_file(profile / "extensions" / kA / "manifest.json",
               R"({"name":"A","version":"1","manifest_version":3,"declarative_net_request":{"rule_resources":[)"
               R"({"id":"one","enabled":true,"path":"one.json"},{"id":"two","enabled":false,"path":"two.json"}]}})");
    const Speaker bg = background(kA);
    struct Step {
        std::string op, extra, expected;
    };
    const std::string rule5 = R"({"action":{"type":"block"},"condition":{"urlFilter":"x"},"id":5})";
    const Step steps[] = {
        {"getEnabledRulesets", "", R"(["one"])"},
        {"updateRules", R"(,"options":{"addRules":[{"id":5},{"id":5}]})", "error: Rule with id 5 does not have a unique ID."},
        {"getRules", "", "[]"},
        {"updateRules", R"(,"options":{"addRules":[)" + rule5 + "]}", "null"},
        {"updateRules", R"(,"options":{"removeRuleIds":[5],"addRules":[{"id":5}]})", "null"},
        {"getRules", "", R"([{"id":5}])"},
        {"updateRules", R"(,"options":{"addRules":[{"id":3.0}]})", "error: a rule needs an id"},
        {"updateRules", R"(,"options":{"addRules":[{"id":"3"}]})", "error: a rule needs an id"},
        {"updateRules", R"(,"kind":"session","options":{"addRules":[{"id":7}]})", "null"},
        {"getRules", R"(,"kind":"session")", R"([{"id":7}])"},
        {"getRules", R"(,"kind":"Session")", R"([{"id":5}])"},
        {"getRules", R"(,"ids":[])", "[]"},
        {"getRules", R"(,"ids":null)", R"([{"id":5}])"},
        {"updateEnabledRulesets", R"(,"options":{"enableRulesetIds":["two","three"]})", "error: Invalid ruleset id: three."},
        {"getEnabledRulesets", "", R"(["one"])"},
        {"updateEnabledRulesets", R"(,"options":{"disableRulesetIds":["one"],"enableRulesetIds":["two","one"]})", "null"},
        {"getEnabledRulesets", "", R"(["two","one"])"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.op + step.extra);
        EXPECT_EQ(call(bg, "dnr." + step.op, step.extra), step.expected);
    }
    EXPECT_EQ(host.refreshes, 4);
    const ExtensionState state = load_extension_state(profile.path() / domain::kExtensionStateFolder, kA);
    EXPECT_EQ(state.enabled_rulesets, (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(state.dynamic_rules.size(), 1u);
    // The extension's content scripts read the same rules.
    EXPECT_EQ(call(content(1, kA), "dnr.getRules"), R"([{"id":5}])");
}

// ---------------------------------------------------------------------------------------
// webRequest

webengine::ResourceLoad resource(webengine::ResourceLoad::Stage stage, std::string url, bool main = false) {
    webengine::ResourceLoad load;
    load.stage = stage;
    load.id = 7;
    load.url = std::move(url);
    load.method = "GET";
    load.main_resource = main;
    load.time_ms = 1000.5;
    load.request_headers = {{"Accept", "image/png,*/*"}};
    load.response_headers = {{"Content-Type", "image/png"}};
    load.status = 200;
    return load;
}

TEST_F(HubOps, WebRequestListenersAndWhatTheyHear) {
    using Stage = webengine::ResourceLoad::Stage;
    // A: every http host and the page of tab 1; B: one host, but no "webRequest" permission.
    write_file(profile / "extensions" / kA / "manifest.json",
               R"({"name":"A","version":"1","permissions":["webRequest","http://*/*","https://one.example/*"]})");
    write_file(profile / "extensions" / kB / "manifest.json",
               R"({"name":"B","version":"1","permissions":["http://*/*"]})");
    const Speaker a = background(kA);
    const Speaker b = background(kB);
    call(a, "hello");
    call(b, "hello");
    hub->emit_tab_events(host);
    EXPECT_FALSE(hub->wants_web_requests());

    // Heard only from a background page of an extension with the permission.
    EXPECT_EQ(call(b, "webRequest.listen", R"(,"events":["onBeforeRequest"])"), "error: not permitted");
    EXPECT_EQ(call(content(1, kA), "webRequest.listen", R"(,"events":["onBeforeRequest"])"), "error: not permitted");
    EXPECT_EQ(call(popup(kA), "webRequest.listen", R"(,"events":["onBeforeRequest"])"), "error: not permitted");
    EXPECT_FALSE(hub->wants_web_requests());
    EXPECT_EQ(call(a, "webRequest.listen", R"(,"events":["onBeforeRequest","onCompleted","onMadeUp"])"), "null");
    EXPECT_TRUE(hub->wants_web_requests());
    (void)events(a);
    (void)events(b);

    hub->web_request(TabId{1}, resource(Stage::Started, "http://ads.example/p.png"), host);
    hub->web_request(TabId{1}, resource(Stage::Response, "http://ads.example/p.png"), host);  // nobody listens
    hub->web_request(TabId{1}, resource(Stage::Finished, "http://ads.example/p.png"), host);
    hub->web_request(TabId{1}, resource(Stage::Started, "https://secure.example/x.js"), host);  // no host permission
    hub->web_request(TabId{2}, resource(Stage::Started, "http://two.example/", true), host);
    // Tab 2 shows https://two.example/p, which A may not see: neither may it see what that
    // page loads, nor learn the page's address from the details.
    hub->web_request(TabId{2}, resource(Stage::Started, "http://ads.example/q.png"), host);
    webengine::ResourceLoad hop = resource(Stage::Redirected, "http://ads.example/r");
    hop.redirect_url = "http://cdn.example/q.png";
    hub->web_request(TabId{2}, hop, host);
    const auto heard = events(a);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(json::dump(heard[0]["names"]), R"(["onBeforeRequest"])");
    const json::Value& details = heard[0]["details"];
    EXPECT_EQ(json::dump(details),
              R"({"documentUrl":"https://one.example/","frameId":0,"fromCache":false,"initiator":"https://one.example",)"
              R"("method":"GET","originUrl":"https://one.example/","parentFrameId":0,)"
              R"("requestHeaders":[{"name":"Accept","value":"image/png,*/*"}],"requestId":"7","tabId":1,)"
              R"("timeStamp":1000.5,"type":"image","url":"http://ads.example/p.png"})");
    EXPECT_EQ(json::dump(heard[1]["names"]), R"(["onCompleted"])");
    EXPECT_EQ(heard[1]["details"]["statusCode"], 200);
    EXPECT_EQ(heard[1]["details"]["statusLine"], "HTTP/1.1 200 OK");
    EXPECT_EQ(json::dump(heard[1]["details"]["responseHeaders"]), R"([{"name":"Content-Type","value":"image/png"}])");
    EXPECT_EQ(heard[2]["details"]["type"], "main_frame");
    EXPECT_EQ(heard[2]["details"]["parentFrameId"], -1);
    EXPECT_FALSE(heard[2]["details"].contains("initiator"));
    EXPECT_TRUE(events(b).empty());

    // A redirect: the old request's onBeforeRedirect (when listened to), then the new one's start.
    EXPECT_EQ(call(a, "webRequest.listen", R"(,"events":["onBeforeRedirect"])"), "null");
    webengine::ResourceLoad moved = resource(Stage::Redirected, "http://ads.example/r");
    moved.status = 302;
    moved.redirect_url = "http://cdn.example/p.png";
    hub->web_request(TabId{1}, moved, host);
    const auto redirect = events(a);
    ASSERT_EQ(redirect.size(), 2u);
    EXPECT_EQ(redirect[0]["details"]["redirectUrl"], "http://cdn.example/p.png");
    EXPECT_EQ(redirect[0]["details"]["statusLine"], "HTTP/1.1 302 Found");
    EXPECT_EQ(json::dump(redirect[1]["names"]), R"(["onBeforeRequest"])");
    EXPECT_EQ(redirect[1]["details"]["url"], "http://cdn.example/p.png");

    // The page's listeners go with the page.
    hub->page_gone(a.page, host);
    EXPECT_FALSE(hub->wants_web_requests());
}

TEST_F(HubOps, WebRequestHostsFollowTheGrantsOfOptionalHosts) {
    using Stage = webengine::ResourceLoad::Stage;
    write_file(profile / "extensions" / kA / "manifest.json",
               R"({"name":"A","version":"1","permissions":["webRequest","https://*/*"],)"
               R"("optional_host_permissions":["http://ads.example/*"]})");
    const Speaker a = background(kA);
    call(a, "hello");
    hub->emit_tab_events(host);
    // Granted before the page listens, then taken back, granted again.
    EXPECT_EQ(call(a, "permissions.request", R"(,"origins":["http://ads.example/*"])"), "true");
    EXPECT_EQ(call(a, "webRequest.listen", R"(,"events":["onBeforeRequest"])"), "null");
    (void)events(a);
    const auto heard = [&] {
        hub->web_request(TabId{1}, resource(Stage::Started, "http://ads.example/p.png"), host);
        return events(a).size();
    };
    struct Step {
        std::string op;
        std::size_t heard;
    };
    for (const Step& step : {Step{"", 1}, Step{"permissions.remove", 0}, Step{"permissions.request", 1}}) {
        SCOPED_TRACE(step.op);
        if (!step.op.empty()) {
            EXPECT_NE(call(a, step.op, R"(,"origins":["http://ads.example/*"])"), "false");
        }
        EXPECT_EQ(heard(), step.heard);
    }
}

TEST(WebRequestType, FromTheMainResourceTheAcceptHeaderOrTheAddress) {
    using Stage = webengine::ResourceLoad::Stage;
    struct Case {
        std::string url;
        std::string accept;
        bool main;
        std::string_view type;
    };
    const Case cases[] = {
        {"http://a.example/", "text/html,*/*", true, "main_frame"},
        {"http://a.example/frame", "text/html,application/xhtml+xml", false, "sub_frame"},
        {"http://a.example/s", "text/css,*/*;q=0.1", false, "stylesheet"},
        {"http://a.example/i", "image/webp,*/*", false, "image"},
        {"http://a.example/v", "video/*", false, "media"},
        {"http://a.example/x.JS?v=1", "*/*", false, "script"},
        {"http://a.example/f.woff2", "", false, "font"},
        {"http://a.example/api", "*/*", false, "other"},
        {"not a url", "", false, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        webengine::ResourceLoad load = resource(Stage::Started, c.url, c.main);
        load.request_headers = {{"accept", c.accept}};
        EXPECT_EQ(web_request_type(load), c.type);
    }
}

}  // namespace
}  // namespace sf::extensions
