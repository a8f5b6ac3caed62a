// The hub's dispatch of posted texts: who may speak for whom, the storage areas and their
// events, the operation table, events through outstanding requests and later answers.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include <fmt/format.h>

#include "fake_browser_host.hpp"
#include "sf/blocker/filters/filter_set.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_state.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using domain::TabId;
using test::FakeBrowserHost;
using test::TempDir;
using webengine::PageOwner;

// The run's token. Content-script worlds ("sf-ext-<id>") and the blocker's "ipc" handler must
// carry it in "t". Extension pages and user scripts must carry their own secret from PageSecrets
// instead, and the cases below show this token refused on "sf-page" and "sf-us".
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// Extension ids are 32 lower-case letters. The identity cases show that the same letters in
// capitals are refused, both as a handler name and as an owner.
const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');  // installed, disabled
// The one enabled user script. The fixture also registers a disabled script "off", whose requests
// are dropped.
const std::string kU = "hello-world-bf439718";

// Builds an installed extension named "Ext " plus the id's first letter, at version "1.0". The
// enabled flag decides whether PageSecrets gives it a world: kC, built disabled, is refused.
domain::InstalledExtension extension(const std::string& id, bool enabled) {
    return domain::InstalledExtension{id, "Ext " + id.substr(0, 1), "1.0", "", std::nullopt, std::nullopt, enabled};
}

// A request text: the members the runtime writes, then `extra` (",\"name\":value...").
std::string request(std::string_view t, std::string_view owner, std::string_view op, std::string_view extra = "",
                    std::string_view ctx = "content", std::uint64_t id = 1) {
    // The doubled braces are fmt escapes for literal braces. Because `extra` starts with a comma,
    // it appends members. For example, request(kToken, "ext:"+kA, "set", R"(,"items":{"x":1})")
    // gives
    // {"t":…,"ch":"c1","id":1,"owner":"ext:aaa…","ctx":"content","op":"set","items":{"x":1}}.
    // Answers echo "ch" and "id", which is why the expected replies read {"ch":"c1","id":1,…}.
    return fmt::format(R"({{"t":"{}","ch":"c1","id":{},"owner":"{}","ctx":"{}","op":"{}"{}}})", t, id, owner, ctx, op,
                       extra);
}

// Each test gets an empty profile folder and a hub built from the run's token, that folder and a
// PageSecrets shared with the fixture. The secrets know A, B, C (disabled), kU and "off"
// (disabled).
class Hub : public testing::Test {
protected:
    Hub() {
        const std::vector extensions{extension(kA, true), extension(kB, true), extension(kC, false)};
        const std::vector<domain::UserScript> scripts{domain::UserScript{kU, {}, "https://x/u.user.js", true},
                                                      domain::UserScript{"off", {}, "https://x/off.user.js", false}};
        // The secrets are filled before the hub is built. secret_a and secret_u dereference the
        // optional, so they depend on A and kU being enabled here.
        secrets->update(extensions, scripts);
        // The hub holds the same shared PageSecrets. A later secrets->update, as in the
        // style-sheet test, therefore takes effect without rebuilding the hub.
        hub = std::make_unique<ExtensionHub>(std::string(kToken), profile.path(), secrets);
    }

    // A's page secret, which A's extension pages and background page present on "sf-page".
    std::string secret_a() const { return *secrets->page_secret(kA); }
    std::string secret_u() const { return *secrets->user_script_secret(kU); }

    // Posts a text; the reply handle is the next number from 1.
    Disposition post(const PageOwner& page, const std::string& handler, const std::string& text,
                     const std::string& main_frame = "https://site.example/") {
        // Pre-increment makes the first reply handle 1. Tests count their posts to know a handle:
        // the fourth post in a test answers to "reply 4". replies(next_reply) reads the latest
        // post's answers.
        return hub->dispatch(PostedMessage{page, handler, main_frame, text, ++next_reply}, host);
    }
    // The fake host addresses answers to a reply handle as "reply N", and answers through a page's
    // hook as "post Tab(TabId(N))".
    std::vector<std::string> replies(ReplyId reply) const { return host.to("reply " + std::to_string(reply)); }
    // Storage lives in one file per owner and area under script-storage, for example
    // "ext-<id>.local.json" for A's local area.
    fs::path storage_file(const std::string& owner_file) const { return profile / "script-storage" / owner_file; }

    TempDir profile;
    std::shared_ptr<PageSecrets> secrets = std::make_shared<PageSecrets>();
    std::unique_ptr<ExtensionHub> hub;
    FakeBrowserHost host;
    ReplyId next_reply = 0;
    // Two tabs, so a case can tell the tab that posts from the tab that only listens.
    const PageOwner tab1 = PageOwner::tab(TabId{1});
    const PageOwner tab2 = PageOwner::tab(TabId{2});
};

// Each case is a sender's page, the handler it posted on, its main-frame address and the text.
// Answered means it was accepted as the owner it names. A "set" is used so that an accepted
// request leaves a file behind.
TEST_F(Hub, IdentityComesFromWhereTheRequestWasPosted) {
    const std::string set = R"(,"items":{"x":1})";
    // A background page belongs to one extension id. A's secret posted from B's background view is
    // refused.
    const PageOwner background_a = PageOwner::background(*domain::ExtensionId::parse(kA));
    const PageOwner background_b = PageOwner::background(*domain::ExtensionId::parse(kB));
    const std::string page_a = "sf-ext://" + kA + "/options.html";
    struct Case {
        std::string name;
        PageOwner page;
        std::string handler;
        std::string main_frame;
        std::string text;
        bool answered;
    };
    // A content-script world's handler is "sf-ext-" plus the id, and that world may speak only for
    // "ext:" plus the same id.
    const std::string sf_ext_a = "sf-ext-" + kA;
    const Case cases[] = {
        {"content script of A", tab1, sf_ext_a, "https://site.example/", request(kToken, "ext:" + kA, "set", set), true},
        {"no ctx is content", tab1, sf_ext_a, "https://site.example/",
         fmt::format(R"({{"t":"{}","id":1,"owner":"ext:{}","op":"set"{}}})", kToken, kA, set), true},
        {"A's world naming B", tab1, sf_ext_a, "", request(kToken, "ext:" + kB, "set", set), false},
        {"A's world, wrong token", tab1, sf_ext_a, "", request(std::string(32, '0'), "ext:" + kA, "set", set), false},
        {"A's world, page context", tab1, sf_ext_a, "", request(kToken, "ext:" + kA, "set", set, "page"), false},
        {"A's world in a background view", background_a, sf_ext_a, "", request(kToken, "ext:" + kA, "set", set), false},
        {"disabled extension's world", tab1, "sf-ext-" + kC, "", request(kToken, "ext:" + kC, "set", set), false},
        {"upper-case handler", tab1, "sf-ext-" + std::string(32, 'A'), "",
         request(kToken, "ext:" + std::string(32, 'A'), "set", set), false},
        {"owner in capitals", tab1, sf_ext_a, "", request(kToken, "ext:" + std::string(32, 'A'), "set", set), false},
        {"user script", tab1, "sf-us", "", request(secret_u(), "us:" + kU, "set", set), true},
        {"user script with the run's token", tab1, "sf-us", "", request(kToken, "us:" + kU, "set", set), false},
        {"user script naming another", tab1, "sf-us", "", request(secret_u(), "us:other", "set", set), false},
        {"user script naming an extension", tab1, "sf-us", "", request(secret_u(), "ext:" + kA, "set", set), false},
        {"disabled user script", tab1, "sf-us", "", request(secret_u(), "us:off", "set", set), false},
        {"page posting as an extension on sf-us", tab1, "sf-us", "", request(kToken, "ext:" + kA, "set", set), false},
        {"background page of A", background_a, "sf-page", "", request(secret_a(), "ext:" + kA, "set", set, "background"),
         true},
        {"A's secret in B's background", background_b, "sf-page", "",
         request(secret_a(), "ext:" + kA, "set", set, "background"), false},
        {"background claiming page", background_a, "sf-page", "", request(secret_a(), "ext:" + kA, "set", set, "page"),
         false},
        {"A's options page in a tab", tab1, "sf-page", page_a, request(secret_a(), "ext:" + kA, "set", set, "page"), true},
        {"A's page secret on a web page", tab1, "sf-page", "https://evil.example/",
         request(secret_a(), "ext:" + kA, "set", set, "page"), false},
        {"A's page secret on B's origin", tab1, "sf-page", "sf-ext://" + kB + "/x.html",
         request(secret_a(), "ext:" + kA, "set", set, "page"), false},
        {"origin prefix without the slash", tab1, "sf-page", "sf-ext://" + kA + "b/x.html",
         request(secret_a(), "ext:" + kA, "set", set, "page"), false},
        {"A's pop-up", PageOwner::panel(), "sf-page", page_a, request(secret_a(), "ext:" + kA, "set", set, "page"), true},
        {"made-up page secret", tab1, "sf-page", page_a, request(std::string(32, 'f'), "ext:" + kA, "set", set, "page"),
         false},
        {"the run's token on sf-page", tab1, "sf-page", page_a, request(kToken, "ext:" + kA, "set", set, "page"), false},
        {"extension page with content context", tab1, "sf-page", page_a,
         request(secret_a(), "ext:" + kA, "set", set, "content"), false},
        {"blocker", tab1, "ipc", "", request(kToken, "blocker", "blocker.cosmetic"), true},
        {"blocker handler naming an extension", tab1, "ipc", "", request(kToken, "ext:" + kA, "set", set), false},
        {"blocker handler outside tabs", PageOwner::panel(), "ipc", "", request(kToken, "blocker", "blocker.cosmetic"),
         false},
        {"unknown handler", tab1, "sf-other", "", request(kToken, "ext:" + kA, "set", set), false},
    };
    // Every case runs on its own hub and profile. The storage check can then see only this case's
    // write, while the shared secrets keep secret_a and secret_u the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir fresh;
        ExtensionHub scoped(std::string(kToken), fresh.path(), secrets);
        // The host is shared across cases, so its deliveries and released handles are cleared
        // first.
        host.clear();
        // Handles keep counting across cases, so each case's reply handle is distinct.
        const ReplyId reply = ++next_reply;
        const Disposition d = scoped.dispatch(PostedMessage{c.page, c.handler, c.main_frame, c.text, reply}, host);
        // An accepted request is answered exactly once and gives no handle back.
        if (c.answered) {
            EXPECT_EQ(d, Disposition::Answered);
            EXPECT_EQ(host.to("reply " + std::to_string(reply)).size(), 1u);
            EXPECT_TRUE(host.released.empty());
        } else {
            // A refused request gets no delivery at all. Its reply handle is given back through
            // `released`, exactly once, and its "set" never created the storage folder.
            EXPECT_EQ(d, Disposition::Dropped);
            EXPECT_TRUE(host.deliveries.empty());
            EXPECT_EQ(host.released, std::vector<ReplyId>{reply});
            EXPECT_FALSE(fs::exists(fresh / "script-storage"));
        }
    }
}

// Each text is sent on A's world with the run's token. In order: not JSON, not an object, "id"
// given twice, a fraction, exponent form, negative, a string, one past the largest 64-bit unsigned
// value, "id" missing, a non-string area, non-object items, a non-string "ch".
TEST_F(Hub, UnreadableRequestsAreDroppedWithoutAnAnswer) {
    const std::string owner = "ext:" + kA;
    const std::string texts[] = {
        "not json",
        "[1]",
        fmt::format(R"({{"t":"{}","id":1,"id":2,"owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":1.5,"owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":1e0,"owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":-1,"owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":"1","owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":18446744073709551616,"owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","owner":"{}","op":"get"}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":1,"owner":"{}","op":"get","area":5}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":1,"owner":"{}","op":"set","items":[1]}})", kToken, owner),
        fmt::format(R"({{"t":"{}","id":1,"owner":"{}","op":"get","ch":1}})", kToken, owner),
    };
    // The host is cleared per text, so the released count below is this text's handle alone.
    for (const std::string& text : texts) {
        host.clear();
        EXPECT_EQ(post(tab1, "sf-ext-" + kA, text), Disposition::Dropped) << text;
        EXPECT_TRUE(host.deliveries.empty()) << text;
        // Dropping still gives the handle back, so the page's pending reply is let go rather than
        // left open.
        EXPECT_EQ(host.released.size(), 1u) << text;
    }
    // The largest id is a whole number like any other.
    EXPECT_EQ(post(tab1, "sf-ext-" + kA,
                   fmt::format(R"({{"t":"{}","id":18446744073709551615,"owner":"{}","op":"get"}})", kToken, owner)),
              Disposition::Answered);
    // The answer has no "ch" because this request sent none. A "get" on an area never written
    // answers {}.
    EXPECT_EQ(host.deliveries.back().text, R"({"id":18446744073709551615,"result":{}})");
}

// Content scripts of A in tab 1 and A's background page wait for events. A write from tab 2 must
// reach both before tab 2's own answer.
TEST_F(Hub, TheStorageEventReachesTheOwnersPagesBeforeTheReply) {
    const std::string owner = "ext:" + kA;
    const std::string handler = "sf-ext-" + kA;
    // Tab 1: A's content script said hello and waits for events.
    EXPECT_EQ(post(tab1, handler, request(kToken, owner, "hello", R"(,"top":true)")), Disposition::Answered);
    EXPECT_EQ(replies(1), std::vector<std::string>{R"({"ch":"c1","id":1,"result":null})"});
    // An "events" request without "after" has nothing to return yet, so it is kept open: Later,
    // and nothing is sent on reply 2.
    EXPECT_EQ(post(tab1, handler, request(kToken, owner, "events", "", "content", 2)), Disposition::Later);
    EXPECT_TRUE(replies(2).empty());
    // A's background page too.
    const PageOwner background = PageOwner::background(*domain::ExtensionId::parse(kA));
    // Post 3 is the background's hello. Post 4 is its events request, with request id 9.
    post(background, "sf-page", request(secret_a(), owner, "hello", "", "background"));
    post(background, "sf-page", request(secret_a(), owner, "events", "", "background", 9));  // reply 4

    // Tab 2 changes the area.
    host.clear();
    // Post 5, with request id 7.
    EXPECT_EQ(post(tab2, handler, request(kToken, owner, "set", R"(,"items":{"x":1})", "content", 7)),
              Disposition::Answered);
    // Members come out in alphabetical order, as in every expected text here: area, changes,
    // event, owner.
    const std::string event = fmt::format(
        R"({{"area":"local","changes":{{"x":{{"newValue":1}}}},"event":"storage","owner":"{}"}})", owner);
    // Three deliveries in a fixed order: both waiting events requests first, then the writer's
    // answer.
    ASSERT_EQ(host.deliveries.size(), 3u);
    EXPECT_EQ(host.deliveries[0].to, "reply 2");
    // Sequence numbers come from one counter shared by all logs, so tab 1's copy is 1 and the
    // background's copy is 2. The per-page test below shows the same: 20 pages × 4 events take seq
    // 1–80, and page 20's are 77–80.
    EXPECT_EQ(host.deliveries[0].text, fmt::format(R"({{"ch":"c1","id":2,"result":{{"events":[{}],"seq":1}}}})", event));
    EXPECT_EQ(host.deliveries[1].to, "reply 4");
    EXPECT_EQ(host.deliveries[1].text, fmt::format(R"({{"ch":"c1","id":9,"result":{{"events":[{}],"seq":2}}}})", event));
    EXPECT_EQ(host.deliveries[2].to, "reply 5");
    EXPECT_EQ(host.deliveries[2].text, R"({"ch":"c1","id":7,"result":null})");
    // The first write creates the owner's local-area file.
    EXPECT_TRUE(fs::exists(storage_file("ext-" + kA + ".local.json")));

    // The same value again: no event, still an answer.
    host.clear();
    post(tab2, handler, request(kToken, owner, "set", R"(,"items":{"x":1})"));
    ASSERT_EQ(host.deliveries.size(), 1u);
    EXPECT_EQ(host.deliveries[0].text, R"({"ch":"c1","id":1,"result":null})");
}

// A user script stores under its own "us-" file. Operations beyond storage are dropped rather than
// answered with an error.
TEST_F(Hub, UserScriptsKeepTheirOwnValuesAndAskForNothingElse) {
    const std::string owner = "us:" + kU;
    post(tab1, "sf-us", request(secret_u(), owner, "set", R"(,"items":{"count":1})"));
    // The file holds exactly the area's members as JSON.
    EXPECT_EQ(test::read_file(storage_file("us-" + kU + ".local.json")), R"({"count":1})");
    host.clear();
    // Keys null asks for the whole area.
    post(tab1, "sf-us", request(secret_u(), owner, "get", R"(,"keys":null)"));
    EXPECT_EQ(host.deliveries.back().text, R"({"ch":"c1","id":1,"result":{"count":1}})");
    // Contrast with A's content script below, which gets "not permitted" answers. For a user
    // script these operations are dropped outright.
    for (std::string_view op : {"hello", "events", "sendMessage", "tabs.query", "blocker.cosmetic", "net.fetch"}) {
        host.clear();
        EXPECT_EQ(post(tab1, "sf-us", request(secret_u(), owner, op)), Disposition::Dropped) << op;
        EXPECT_TRUE(host.deliveries.empty()) << op;
    }
}

// Each row is a request that passes the identity check but whose operation its sender may not use.
// An expected answer means an error answer. None means dropped, with no delivery.
TEST_F(Hub, WhatEachSenderIsRefused) {
    const std::string a = "ext:" + kA;
    const std::string page_a = "sf-ext://" + kA + "/popup.html";
    struct Case {
        std::string name;
        PageOwner page;
        std::string handler;
        std::string text;
        std::optional<std::string> answer;  // none: dropped
    };
    // Tab, window and fetch calls from a content script get "not permitted". native.connect gets a
    // not-found error text. Another sender's operation (blocker.cosmetic) is dropped. Unknown
    // names answer "X is not supported", except under "windows.", which answers "unknown
    // operation". The blocker gets "unknown operation" for storage. With no blocker installed,
    // cosmetic styles answer "".
    const Case cases[] = {
        {"content script listing tabs", tab1, "sf-ext-" + kA, request(kToken, a, "tabs.query"),
         R"({"ch":"c1","error":"not permitted","id":1})"},
        {"content script opening a window", tab1, "sf-ext-" + kA, request(kToken, a, "windows.create"),
         R"({"ch":"c1","error":"not permitted","id":1})"},
        {"content script fetching", tab1, "sf-ext-" + kA, request(kToken, a, "net.fetch"),
         R"({"ch":"c1","error":"not permitted","id":1})"},
        {"content script starting a native host", tab1, "sf-ext-" + kA, request(kToken, a, "native.connect"),
         R"({"ch":"c1","error":"Specified native messaging host not found.","id":1})"},
        {"content script asking for the blocker's styles", tab1, "sf-ext-" + kA, request(kToken, a, "blocker.cosmetic"),
         std::nullopt},
        {"extension page asking for the blocker's styles", PageOwner::panel(), "sf-page",
         request(secret_a(), a, "blocker.cosmetic", "", "page"), std::nullopt},
        {"extension page's unknown operation", PageOwner::panel(), "sf-page", request(secret_a(), a, "tabs.fly", "", "page"),
         R"({"ch":"c1","error":"tabs.fly is not supported","id":1})"},
        {"unknown windows operation", PageOwner::panel(), "sf-page", request(secret_a(), a, "windows.fly", "", "page"),
         R"({"ch":"c1","error":"unknown operation windows.fly","id":1})"},
        {"operation names are exact", PageOwner::panel(), "sf-page", request(secret_a(), a, "Blur", "", "page"),
         R"({"ch":"c1","error":"Blur is not supported","id":1})"},
        {"the blocker asking for storage", tab1, "ipc", request(kToken, "blocker", "get"),
         R"({"ch":"c1","error":"unknown operation get","id":1})"},
        {"the blocker without a blocker", tab1, "ipc", request(kToken, "blocker", "blocker.cosmetic"),
         R"({"ch":"c1","id":1,"result":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        // Pop-up rows need a main frame under A's origin for the page secret to count. Tab rows
        // use a web address.
        const std::string main_frame =
            std::holds_alternative<PageOwner::Panel>(c.page.value) ? page_a : "https://site.example/";
        const Disposition d = post(c.page, c.handler, c.text, main_frame);
        if (c.answer) {
            EXPECT_EQ(d, Disposition::Answered);
            EXPECT_EQ(replies(next_reply), std::vector<std::string>{*c.answer});
        } else {
            EXPECT_EQ(d, Disposition::Dropped);
            EXPECT_TRUE(host.deliveries.empty());
        }
    }
}

// Installs a blocker built from a single cosmetic filter and checks that a page on that site gets
// the rule back as CSS that hides the selector.
TEST_F(Hub, TheBlockerGetsItsPagesStyles) {
    blocker::Blocker blocker;
    blocker::filters::FilterSet set;
    set.add_filter_list("example.com##.ad\n");
    blocker.install(blocker::LoadedBlocker(blocker::filters::Engine::from_filter_set(set), {}));
    hub->set_blocker(blocker);
    // The "url" member names the page whose styles are wanted.
    post(tab1, "ipc", request(kToken, "blocker", "blocker.cosmetic", R"(,"url":"https://example.com/")"));
    EXPECT_EQ(replies(next_reply), std::vector<std::string>{R"({"ch":"c1","id":1,"result":".ad{display:none!important}"})"});
    // Without a reply handle the answer goes through the page's hook.
    hub->dispatch(PostedMessage{tab1, "ipc", "", request(kToken, "blocker", "blocker.cosmetic"), kNoReply}, host);
    EXPECT_EQ(host.deliveries.back().to, "post Tab(TabId(1))");
    EXPECT_EQ(host.deliveries.back().text, R"({"ch":"c1","id":1,"result":""})");
}

// Calls handle directly, past dispatch's identity checks, as an extension page with a route to the
// pop-up on reply 1. Marked operations such as sendMessage and scripting.executeScript come back
// Never unless the owner is "ext:" with 32 characters. A 31-character id and a user script both
// fail.
TEST_F(Hub, TheExtensionGate) {
    const auto gate = [&](const std::string& owner, const std::string& op) {
        // An empty object stands in the message's raw text. Owner and op are set by hand, as
        // dispatch would after parsing.
        const json::Value raw = json::Value::object();
        IpcMessage message;
        message.owner = owner;
        message.op = op;
        message.raw = raw;
        return hub->handle(HubRequest{ReplyRoute{PageOwner::panel(), 1, std::nullopt, 1}, Identity{SenderKind::ExtensionPage, owner, "page"}, &message}, host);
    };
    EXPECT_EQ(gate("us:script", "sendMessage").kind, HubResult::Kind::Never);
    EXPECT_EQ(gate("ext:" + std::string(31, 'a'), "sendMessage").kind, HubResult::Kind::Never);
    EXPECT_EQ(gate("ext:" + std::string(31, 'a'), "scripting.executeScript").kind, HubResult::Kind::Never);
    // Capitals are an extension owner: with nobody to receive it, the message is answered null.
    auto capitals = gate("ext:" + std::string(32, 'A'), "sendMessage");
    EXPECT_EQ(capitals.kind, HubResult::Kind::Now);
    EXPECT_EQ(capitals.outcome, ReplyOutcome(json::Value(nullptr)));
    // Operations without the mark answer any owner.
    EXPECT_EQ(gate("us:script", "hello").kind, HubResult::Kind::Now);
    // handle returns its result instead of delivering it, so the host sees nothing.
    EXPECT_TRUE(host.deliveries.empty());
}

TEST_F(Hub, HelloAndBlur) {
    const std::string a = "ext:" + kA;
    const std::string b = "ext:" + kB;
    post(tab1, "sf-ext-" + kA, request(kToken, a, "hello", R"(,"top":false)"));
    post(tab1, "sf-ext-" + kA, request(kToken, a, "hello", R"(,"top":true)"));
    post(tab1, "sf-ext-" + kB, request(kToken, b, "hello"));
    // tab_hellos keeps every owner that said hello in a tab, from any frame. top_frame_hellos
    // keeps only those whose hello had "top":true, so B, which sent no "top", is absent.
    EXPECT_EQ(hub->tab_hellos().at(TabId{1}), (std::set<std::string>{a, b}));
    EXPECT_EQ(hub->top_frame_hellos().at(TabId{1}), std::set<std::string>{a});
    // An extension page in a tab says hello as a page: nothing is recorded.
    post(tab2, "sf-page", request(secret_a(), a, "hello", "", "page"), "sf-ext://" + kA + "/options.html");
    EXPECT_FALSE(hub->tab_hellos().contains(TabId{2}));
    EXPECT_EQ(host.deliveries.back().text, R"({"ch":"c1","id":1,"result":null})");

    // A page hello on the panel makes its owner the pop-up's owner. The next one (B) replaces it.
    post(PageOwner::panel(), "sf-page", request(secret_a(), a, "hello", "", "page"), "sf-ext://" + kA + "/popup.html");
    EXPECT_EQ(hub->popup_owner(), a);
    post(PageOwner::panel(), "sf-page", request(*secrets->page_secret(kB), b, "hello", "", "page"),
         "sf-ext://" + kB + "/popup.html");
    EXPECT_EQ(hub->popup_owner(), b);

    // A blur from an extension page in a tab is answered null but does not mark the pop-up.
    post(tab2, "sf-page", request(secret_a(), a, "blur", "", "page"), "sf-ext://" + kA + "/options.html");
    EXPECT_EQ(host.deliveries.back().text, R"({"ch":"c1","id":1,"result":null})");
    EXPECT_FALSE(hub->take_popup_blurred());
    post(PageOwner::panel(), "sf-page", request(*secrets->page_secret(kB), b, "blur", "", "page"),
         "sf-ext://" + kB + "/popup.html");
    // take_popup_blurred reads and clears the mark, so the second call is false.
    EXPECT_TRUE(hub->take_popup_blurred());
    EXPECT_FALSE(hub->take_popup_blurred());

    // page_gone on a tab forgets that tab's hellos. popup_closed forgets the pop-up owner.
    hub->page_gone(tab1, host);
    EXPECT_FALSE(hub->tab_hellos().contains(TabId{1}));
    hub->popup_closed(host);
    EXPECT_FALSE(hub->popup_owner());

    // A background page that stopped (or loads anew) is no longer one that said hello.
    const PageOwner background = PageOwner::background(*domain::ExtensionId::parse(kA));
    post(background, "sf-page", request(secret_a(), a, "hello", "", "background"));
    EXPECT_TRUE(hub->background_hellos().contains(a));
    hub->page_gone(background, host);
    EXPECT_FALSE(hub->background_hellos().contains(a));
}

// Follows one owner's log in tab 1: several waiting requests, events posted while none waits,
// "after" catching up, the log's limit, and release on page_gone.
TEST_F(Hub, EventsWaitInOutstandingRequests) {
    const std::string a = "ext:" + kA;
    const std::string handler = "sf-ext-" + kA;
    post(tab1, handler, request(kToken, a, "hello", R"(,"top":true)"));
    // A bare event for A. post_event delivers it to A's pages as it stands.
    const json::Value event = json::parse_value(R"({"event":"storage","owner":")" + a + R"("})").value();

    // Two frames wait; one event answers both.
    post(tab1, handler, request(kToken, a, "events", "", "content", 10));  // reply 2
    post(tab1, handler, request(kToken, a, "events", "", "content", 20));  // reply 3
    host.clear();
    // One event answers every request waiting for that owner on the page, each with the same seq
    // 1.
    hub->post_event(a, event, host);
    const std::string one = R"({"event":"storage","owner":")" + a + R"("})";
    EXPECT_EQ(replies(2), std::vector<std::string>{R"({"ch":"c1","id":10,"result":{"events":[)" + one + R"(],"seq":1}})"});
    EXPECT_EQ(replies(3), std::vector<std::string>{R"({"ch":"c1","id":20,"result":{"events":[)" + one + R"(],"seq":1}})"});

    // Events while no request waits are kept; a request with `after` gets them at once.
    hub->post_event(a, event, host);
    hub->post_event(a, event, host);
    host.clear();
    // The disposition is still Later, because the answer goes out through the host rather than
    // being returned. "after":1 gets seq 2 and 3 at once, and "seq" tells the frame where to
    // continue.
    EXPECT_EQ(post(tab1, handler, request(kToken, a, "events", R"(,"after":1)", "content", 30)), Disposition::Later);
    EXPECT_EQ(replies(4), std::vector<std::string>{R"({"ch":"c1","id":30,"result":{"events":[)" + one + "," + one +
                                                   R"(],"seq":3}})"});
    // Up to date: it waits.
    post(tab1, handler, request(kToken, a, "events", R"(,"after":3)", "content", 31));
    EXPECT_TRUE(replies(5).empty());
    EXPECT_EQ(hub->events().waiting(), 1u);

    // Only the last 256 events are kept: an older `after` learns that some were lost.
    for (int i = 0; i < 300; ++i) hub->post_event(a, event, host);
    host.clear();
    post(tab1, handler, request(kToken, a, "events", R"(,"after":3)", "content", 32));
    auto answer = json::parse_value(replies(6).at(0)).value();
    EXPECT_EQ(answer["result"]["events"].size(), 256u);
    EXPECT_EQ(answer["result"]["seq"], 303u);
    EXPECT_EQ(answer["result"]["lost"], true);

    // A page that goes away lets go of what waits.
    post(tab1, handler, request(kToken, a, "events", "", "content", 33));
    host.clear();
    hub->page_gone(tab1, host);
    EXPECT_EQ(host.released, std::vector<ReplyId>{7});
    EXPECT_EQ(hub->events().waiting(), 0u);
}

// The 257th waiting request from tab 1 for A pushes out the oldest. That one is answered with an
// empty list and seq 0, since no event was ever posted.
TEST_F(Hub, AtMost256RequestsWaitPerPageAndOwner) {
    const std::string a = "ext:" + kA;
    for (int i = 0; i < 257; ++i) post(tab1, "sf-ext-" + kA, request(kToken, a, "events", "", "content", 1000 + i));
    EXPECT_EQ(hub->events().waiting(), 256u);
    // The oldest was answered with no events and the counter.
    EXPECT_EQ(replies(1), std::vector<std::string>{R"({"ch":"c1","id":1000,"result":{"events":[],"seq":0}})"});
}

// A storage change of `bytes` of text, as the hub posts it.
json::Value storage_change(std::size_t bytes) {
    json::Value event = json::Value::object();
    event["event"] = "storage";
    event["owner"] = "ext:a";
    event["area"] = "local";
    event["changes"]["k"]["newValue"] = std::string(bytes, 'x');
    return event;
}

// The answer of the events request that went out with reply handle `reply`.
json::Value events_answer(const FakeBrowserHost& host, ReplyId reply) {
    // Returns null when there is not exactly one answer on that handle, so a caller can tell "no
    // answer yet" from an answer. Otherwise it returns the answer's "result".
    const auto texts = host.to("reply " + std::to_string(reply));
    if (texts.size() != 1) return nullptr;
    return json::parse_value(texts[0]).value()["result"];
}

// Fills one page's log with 1 MiB events, then asks from seq 0.
TEST(EventLogs, EachLogIsBoundedInBytesAndAFrameThatMissedEventsLearnsIt) {
    FakeBrowserHost host;
    EventQueues queues;
    const PageOwner tab = PageOwner::tab(TabId{1});
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    for (int i = 0; i < 300; ++i) queues.post(tab, "ext:a", storage_change(kMiB), host);
    // After 300 events of 1 MiB, the log holds six or seven. Its limit is in bytes, not in a count
    // like the 256 above.
    EXPECT_LE(queues.logged_bytes(), EventQueues::kLogBytes);
    EXPECT_GE(queues.logged(), 6u);
    EXPECT_LT(queues.logged(), 8u);
    // Asking after 0 returns what is left, with seq 300 and "lost", because the earliest events
    // are gone.
    queues.request(ReplyRoute{tab, 1, "c", 1}, "ext:a", 0, host);
    const json::Value answer = events_answer(host, 1);
    EXPECT_EQ(answer["lost"], true);
    EXPECT_EQ(answer["seq"], 300u);
    EXPECT_EQ(answer["events"].size(), queues.logged());

    // An event larger than a log's bound reaches the frame that waits for it, and stays as
    // the log's only event for frames that ask later.
    queues.request(ReplyRoute{tab, 2, "c", 2}, "ext:a", std::nullopt, host);
    // A 9 MiB event is more than the log's bound. The waiting frame still gets it, and it replaces
    // the log's contents, leaving it the only event.
    queues.post(tab, "ext:a", storage_change(9 * kMiB), host);
    EXPECT_EQ(events_answer(host, 2)["events"].size(), 1u);
    EXPECT_EQ(queues.logged(), 1u);
    // Asking after 300 returns that event (seq 301). Nothing newer than 300 was missed, so there
    // is no "lost".
    queues.request(ReplyRoute{tab, 3, "c", 3}, "ext:a", 300, host);
    EXPECT_EQ(events_answer(host, 3)["events"][0]["changes"]["k"]["newValue"].get_ref<const std::string&>().size(),
              9 * kMiB);
    EXPECT_FALSE(events_answer(host, 3).contains("lost"));
}

// Twenty pages each log four 1 MiB events, 80 MiB in all, to check the bound on all logs together.
TEST(EventLogs, AllLogsOfTheWindowTogetherAreBoundedOldestEventsFirst) {
    FakeBrowserHost host;
    EventQueues queues;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // 20 pages with 4 MiB each: more than the window keeps.
    for (std::uint64_t page = 1; page <= 20; ++page) {
        for (int i = 0; i < 4; ++i) queues.post(PageOwner::tab(TabId{page}), "ext:a", storage_change(kMiB), host);
    }
    // The total stays under kTotalBytes and within 2 MiB of it, so only as much as needed was
    // dropped.
    EXPECT_LE(queues.logged_bytes(), EventQueues::kTotalBytes);
    EXPECT_GE(queues.logged_bytes(), EventQueues::kTotalBytes - 2 * kMiB);
    // The first page's events went first: with its next event it learns that it missed
    // some; the last page's are all there.
    queues.request(ReplyRoute{PageOwner::tab(TabId{1}), 1, "c", 1}, "ext:a", 0, host);
    queues.post(PageOwner::tab(TabId{1}), "ext:a", storage_change(10), host);
    EXPECT_EQ(events_answer(host, 1)["lost"], true);
    EXPECT_EQ(events_answer(host, 1)["events"].size(), 1u);
    // Pages 1–20 took seq 1–80, four each. After 76, page 20 gets all four of seq 77–80, none
    // lost.
    queues.request(ReplyRoute{PageOwner::tab(TabId{20}), 2, "c", 2}, "ext:a", 76, host);
    EXPECT_EQ(events_answer(host, 2)["events"].size(), 4u);
    EXPECT_FALSE(events_answer(host, 2).contains("lost"));

    // An event larger than the whole bound still reaches the frame that waits for it, then
    // leaves its log alone; a page that goes takes its share of the total with it.
    const std::size_t logged = queues.logged();
    const std::size_t bytes = queues.logged_bytes();
    queues.request(ReplyRoute{PageOwner::tab(TabId{21}), 3, "c", 3}, "ext:a", std::nullopt, host);
    // An event larger than the total bound is delivered to page 21's waiting request but never
    // logged, so both counts stay as they were.
    queues.post(PageOwner::tab(TabId{21}), "ext:a", storage_change(EventQueues::kTotalBytes + kMiB), host);
    EXPECT_EQ(events_answer(host, 3)["events"].size(), 1u);
    EXPECT_EQ(queues.logged(), logged);
    EXPECT_EQ(queues.logged_bytes(), bytes);
    // Dropping page 20 removes its four logged events from the counts.
    queues.drop_page(PageOwner::tab(TabId{20}), host);
    EXPECT_EQ(queues.logged(), logged - 4);
    for (std::uint64_t page = 1; page <= 19; ++page) queues.drop_page(PageOwner::tab(TabId{page}), host);
    EXPECT_EQ(queues.logged(), 0u);
    EXPECT_EQ(queues.logged_bytes(), 0u);
}

// A message for the page's scripts, as the hub posts it.
json::Value message_event(std::uint64_t rid, std::size_t bytes = 1) {
    json::Value event = json::Value::object();
    event["event"] = "message";
    event["owner"] = "ext:a";
    event["rid"] = rid;
    event["payload"] = std::string(bytes, 'x');
    return event;
}

// The rids of the messages in an events answer, and the number to ask after next.
std::vector<std::uint64_t> message_rids(const json::Value& answer, std::uint64_t& after) {
    std::vector<std::uint64_t> rids;
    for (const json::Value& event : answer["events"])
        if (event["event"] == "message") rids.push_back(event["rid"].get<std::uint64_t>());
    after = answer["seq"].get<std::uint64_t>();
    return rids;
}

// A busy page (it asks for nothing) holds only so many untaken messages in its log: the
// rest wait in its line, in order, and reach it as it asks again; none is let go while
// the line has room. What it takes from a sub-frame's request it has not taken.
TEST(EventLogs, MessagesForABusyPageWaitInItsLineAndReachItInOrder) {
    // A background page gets 1000 messages without asking for any, so the log fills and the rest
    // line up.
    FakeBrowserHost host;
    EventQueues queues;
    const PageOwner background = PageOwner::background(*domain::ExtensionId::parse(std::string(32, 'a')));
    constexpr std::uint64_t kCount = 1000;
    for (std::uint64_t rid = 1; rid <= kCount; ++rid) queues.post(background, "ext:a", message_event(rid), host);
    // Other events are not held back: they go into the log past the messages in line.
    queues.post(background, "ext:a", storage_change(10), host);
    // take_unheard is empty: no message was let go, because the line had room for all of them.
    EXPECT_TRUE(queues.take_unheard().empty());
    // The log holds kMessagesInLog messages plus the storage event, which went in past them. The
    // rest are in the line.
    EXPECT_EQ(queues.logged(), EventQueues::kMessagesInLog + 1);
    EXPECT_EQ(queues.lined_up(), kCount - EventQueues::kMessagesInLog);

    ReplyId reply = 0;
    std::uint64_t after = 0;
    // A sub-frame takes no message: the line stays as it was.
    queues.request(ReplyRoute{background, ++reply, "c", reply}, "ext:a", after, host, false);
    message_rids(events_answer(host, reply), after);
    EXPECT_EQ(queues.lined_up(), kCount - EventQueues::kMessagesInLog);
    // Reset to 0 so the main frame starts from the beginning of the log.
    after = 0;
    std::vector<std::uint64_t> got;
    // Each request returns the log past `after`. Messages taken this way make room for lined-up
    // ones, which the next request returns.
    while (got.size() < kCount) {
        queues.request(ReplyRoute{background, ++reply, "c", reply}, "ext:a", after, host);
        const json::Value answer = events_answer(host, reply);
        // Guards the loop: without an answer, `got` would never grow.
        ASSERT_FALSE(answer.is_null()) << "no answer after " << got.size();
        EXPECT_FALSE(answer.contains("lost"));
        for (std::uint64_t rid : message_rids(answer, after)) got.push_back(rid);
    }
    std::vector<std::uint64_t> expected(kCount);
    std::iota(expected.begin(), expected.end(), 1);
    // All 1000 messages arrive exactly once, in posting order, with nothing lost or let go.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(queues.lined_up(), 0u);
    EXPECT_EQ(queues.lined_up_bytes(), 0u);
    EXPECT_TRUE(queues.take_unheard().empty());
}

// Checks the line's bounds: by count, by one page's bytes, and by all pages' bytes together.
TEST(EventLogs, ALinesRoomIsBoundedAndAMessagePastItIsLetGoAtOnce) {
    FakeBrowserHost host;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const PageOwner tab = PageOwner::tab(TabId{1});
    {
        SCOPED_TRACE("by number");
        EventQueues queues;
        // Enough to fill both the log and the line, so the next message, count + 1, has no room.
        const std::uint64_t count = EventQueues::kMessagesInLog + EventQueues::kMaxLinedMessages;
        for (std::uint64_t rid = 1; rid <= count + 1; ++rid) queues.post(tab, "ext:a", message_event(rid), host);
        const auto unheard = queues.take_unheard();
        ASSERT_EQ(unheard.size(), 1u);
        // The message past the line is let go at once. Its seq of 0 shows it never entered a log.
        EXPECT_EQ(unheard[0].event["rid"], count + 1);
        EXPECT_EQ(unheard[0].seq, 0u);
        EXPECT_EQ(queues.lined_up(), EventQueues::kMaxLinedMessages);
        // A page that goes takes its line with it.
        queues.drop_page(tab, host);
        EXPECT_EQ(queues.lined_up(), 0u);
        EXPECT_EQ(queues.lined_up_bytes(), 0u);
    }
    {
        SCOPED_TRACE("by size, a page's and the window's");
        EventQueues queues;
        // Fills the log with small messages, so later ones go to the line.
        for (std::uint64_t rid = 1; rid <= EventQueues::kMessagesInLog; ++rid) queues.post(tab, "ext:a", message_event(rid), host);
        std::uint64_t rid = 1000;
        while (queues.take_unheard().empty()) queues.post(tab, "ext:a", message_event(++rid, kMiB), host);
        // The line's bytes stay within kLineBytes and within 2 MiB of it.
        EXPECT_LE(queues.lined_up_bytes(), EventQueues::kLineBytes);
        EXPECT_GE(queues.lined_up_bytes(), EventQueues::kLineBytes - 2 * kMiB);
        // Pages 2–99 each fill their log and line one 1 MiB message. That exceeds the window's
        // bound on lines, so some are let go.
        for (std::uint64_t page = 2; page < 100; ++page) {
            const PageOwner other = PageOwner::tab(TabId{page});
            for (std::uint64_t i = 0; i < EventQueues::kMessagesInLog; ++i) queues.post(other, "ext:a", message_event(++rid), host);
            queues.post(other, "ext:a", message_event(++rid, kMiB), host);
        }
        EXPECT_LE(queues.lined_up_bytes(), EventQueues::kTotalLineBytes);
        EXPECT_FALSE(queues.take_unheard().empty());
    }
}

// A pending executeScript run named by nonce "n1" belongs to A's world in tab 1. Its answer goes
// back to the panel's request 42 on channel "ch9", reply handle 77.
TEST_F(Hub, ScriptResultsComeOnlyFromTheRunsOwnWorldAndTab) {
    hub->add_pending_script("n1", PendingScript{ReplyRoute{PageOwner::panel(), 42, "ch9", 77}, kA, TabId{1}});
    // The result text carries no token or owner. Only the handler and the tab it came from tie it
    // to the run.
    const std::string result = R"({"op":"scriptResult","nonce":"n1","value":5})";
    // Rejected in turn: B's world, the right world in tab 2, and a user script. Each is dropped
    // and leaves the run pending.
    EXPECT_EQ(post(tab1, "sf-ext-" + kB, result), Disposition::Dropped);
    EXPECT_EQ(post(tab2, "sf-ext-" + kA, result), Disposition::Dropped);
    EXPECT_EQ(post(tab1, "sf-us", result), Disposition::Dropped);
    EXPECT_TRUE(host.deliveries.empty());
    EXPECT_TRUE(hub->has_pending_script("n1"));
    post(tab1, "sf-ext-" + kA, result);
    // A's world in tab 1 completes the run. The value is wrapped as a list of frame results with
    // frameId 0.
    EXPECT_EQ(host.to("reply 77"), std::vector<std::string>{R"({"ch":"ch9","id":42,"result":[{"frameId":0,"result":5}]})"});
    EXPECT_FALSE(hub->has_pending_script("n1"));
    host.clear();
    // The nonce was consumed, so a repeat is dropped.
    post(tab1, "sf-ext-" + kA, result);  // late or forged
    EXPECT_TRUE(host.deliveries.empty());
}

TEST_F(Hub, LaterAnswersAndScriptCompletions) {
    // A route without a channel gives an answer without "ch", as "reply 50" shows.
    hub->later_answers().send(LaterAnswer{ReplyRoute{tab1, 5, std::nullopt, 50}, ReplyError{"boom"}});
    hub->add_pending_script("n2", PendingScript{ReplyRoute{tab2, 6, "c", 60}, kA, TabId{2}});
    hub->add_pending_script("n3", PendingScript{ReplyRoute{tab2, 7, "c", 70}, kA, TabId{2}});
    int woken = 0;
    // The wake hook runs for every completion, even one with an unknown nonce, which is why the
    // count is 3.
    hub->set_wake(base::RepaintHook([&] { ++woken; }));
    // The script's text result is parsed as JSON, so {"a":[1]} arrives as an object, not a string.
    hub->script_done("n2")(webengine::ScriptResult(R"({"a":[1]})"));
    // A failed run answers with its error text in "error".
    hub->script_done("n3")(webengine::ScriptResult(std::unexpected(std::string("page went away"))));
    hub->script_done("unknown")(webengine::ScriptResult(""));
    EXPECT_EQ(woken, 3);
    // Completions and later answers wait in the queue. Nothing reaches the host until
    // drain_later_answers.
    EXPECT_TRUE(host.deliveries.empty());
    hub->drain_later_answers(host);
    EXPECT_EQ(host.to("reply 50"), std::vector<std::string>{R"({"error":"boom","id":5})"});
    EXPECT_EQ(host.to("reply 60"), std::vector<std::string>{R"({"ch":"c","id":6,"result":[{"frameId":0,"result":{"a":[1]}}]})"});
    EXPECT_EQ(host.to("reply 70"), std::vector<std::string>{R"({"ch":"c","error":"page went away","id":7})"});

    // A completion that outlives the hub does nothing.
    auto done = hub->script_done("n4");
    hub.reset();
    done(webengine::ScriptResult("1"));
}

// A style the page's policy refused becomes a user style sheet of the tab, for every frame
// at the address the request names: only an address within what the asker reaches (the
// frame that asked is one), and one whose sheet reaches no further. WebKit's pattern takes
// the host on every port, so a grant naming a port holds none of it; a "*" in the address
// would be a wildcard.
TEST_F(Hub, AStyleSheetGoesOnlyToFramesItsOwnerReaches) {
    // Writes an extension's manifest where the hub reads it, under profile/extensions/<id>/.
    const auto write = [&](const std::string& id, const std::string& manifest) {
        fs::create_directories(profile / "extensions" / id);
        std::ofstream(profile / "extensions" / id / "manifest.json") << manifest;
    };
    write(kA, R"({"name":"A","version":"1","host_permissions":["http://127.0.0.1/*","*://*.granted.example/*"],
                  "optional_host_permissions":["https://opt.example/*","https://later.example/*"],
                  "content_scripts":[{"matches":["https://cs.example/app/*"],"css":["a.css"]}]})");
    write(kB, R"({"name":"B","version":"1","host_permissions":["http://127.0.0.1:8080/*"]})");
    // Of A's two optional hosts only opt.example is granted, so later.example stays out of reach.
    ExtensionState granted;
    granted.granted_origins = {"https://opt.example/*"};
    ASSERT_TRUE(write_extension_state(profile.path() / domain::kExtensionStateFolder, kA, granted));
    domain::UserScript user{kU, {}, "https://x/u.user.js", true};
    // One @match pattern, then three @include forms: a glob naming the host with no port, a host
    // followed by "*", and a regular expression.
    user.meta.includes.push_back(*domain::parse_match_pattern("https://us.example/*"));
    for (const std::string_view pattern :
         {"http://glob.example/*", "*://anyport.example*", R"(/^https:\/\/re\.example\//)"})
        user.meta.includes.push_back(*domain::parse_include_pattern(pattern));
    // Replaces the fixture's scripts with this user script, seen by the hub through the shared
    // secrets.
    secrets->update(std::vector{extension(kA, true), extension(kB, true)}, std::vector{user});

    const std::string cs_a = "sf-ext-" + kA;
    const std::string cs_b = "sf-ext-" + kB;
    struct Case {
        std::string who;  // the handler it comes on
        std::string url;  // the request's `url` member as JSON
        std::string pattern;  // the sheet's pattern; "" when refused
        std::string main_frame = "https://site.example/news?id=1";
    };
    const Case cases[] = {
        // A content script (or executeScript code, or a registered script: one world) of A.
        {cs_a, R"("http://127.0.0.1:8000/login?x=1#top")", "http://127.0.0.1/login*"},
        {cs_a, R"("http://127.0.0.1")", "http://127.0.0.1/*"},
        {cs_a, R"("HTTP://user:pw@127.0.0.1/Up")", "http://127.0.0.1/Up*"},
        {cs_a, R"("http://127.0.0.1/%2A")", "http://127.0.0.1/%2A*"},
        {cs_a, R"("https://a.granted.example/x")", "https://a.granted.example/x*"},
        {cs_a, R"("https://cs.example/app/page")", "https://cs.example/app/page*"},
        {cs_a, R"("https://opt.example/")", "https://opt.example/*"},
        {cs_a, R"("http://localhost/*")", ""},
        {cs_a, R"("http://localhost/")", ""},
        {cs_a, R"("http://localhost:8000/pay")", ""},
        {cs_a, R"("https://127.0.0.1/")", ""},
        {cs_a, R"("http://127.0.0.1/*")", ""},
        {cs_a, R"("http://127.0.0.1/a*b")", ""},
        {cs_a, R"("https://*.granted.example/")", ""},
        {cs_a, R"("https://cs.example/other")", ""},
        {cs_a, R"("https://later.example/")", ""},
        {cs_a, R"("file:///etc/passwd")", ""},
        {cs_a, R"("about:blank")", ""},
        {cs_a, R"("data:text/html,<p>x</p>")", ""},
        {cs_a, R"("blob:http://127.0.0.1/0c1d")", ""},
        {cs_a, "\"sf-ext://" + kA + "/page.html\"", ""},
        {cs_a, "\"sf-ext://" + kB + "/popup.html\"", ""},
        {cs_a, R"("not an address")", ""},
        {cs_a, R"("")", ""},
        {cs_a, R"("http://127.0.0.1:99999/")", ""},
        {cs_a, "7", ""},
        // B's only host names a port; the sheet would reach every port of the host.
        {cs_b, R"("http://127.0.0.1:8080/x")", ""},
        // A user script: its @match and @include patterns.
        {"sf-us", R"("https://us.example/p?q")", "https://us.example/p*"},
        {"sf-us", R"("http://anyport.example/p")", "http://anyport.example/p*"},
        {"sf-us", R"("https://other.example/")", ""},
        {"sf-us", R"("https://us.example/*")", ""},
        {"sf-us", R"("http://glob.example/p")", ""},  // the glob names no other port
        {"sf-us", R"("https://re.example/")", ""},    // an expression is not read
        {"sf-us", R"("http://127.0.0.1/")", ""},
        // The blocker: the page its tab shows.
        {"ipc", R"("https://site.example/news?id=2#c")", "https://site.example/news*"},
        {"ipc", R"("https://site.example/other")", ""},
        {"ipc", R"("http://127.0.0.1/")", ""},
        {"ipc", R"("https://site.example/news")", "", "about:blank"},
    };
    for (const Case& c : cases) {
        host.styles.clear();
        host.clear();
        const std::string extra = R"(,"css":"p{color:red}","url":)" + c.url;
        // Picks the identity each handler needs: the blocker with the run's token, the user script
        // with its secret, or the extension named by the handler's id after "sf-ext-".
        const std::string text = c.who == "ipc"     ? request(kToken, "blocker", "style.fallback", extra)
                                 : c.who == "sf-us" ? request(secret_u(), "us:" + kU, "style.fallback", extra)
                                                    : request(kToken, "ext:" + c.who.substr(7), "style.fallback", extra);
        // Refused rows are answered null just like accepted ones. Only the host's list of styles
        // shows the difference.
        EXPECT_EQ(post(tab2, c.who, text, c.main_frame), Disposition::Answered) << c.who << " " << c.url;
        EXPECT_EQ(replies(next_reply), std::vector<std::string>{R"({"ch":"c1","id":1,"result":null})"});
        if (c.pattern.empty()) {
            EXPECT_TRUE(host.styles.empty()) << c.who << " " << c.url;
        } else {
            // One sheet for tab 2, with the request's CSS and the expected pattern.
            EXPECT_EQ(host.styles, (std::vector{FakeBrowserHost::StyleFallback{TabId{2}, "p{color:red}", c.pattern}}))
                << c.who << " " << c.url;
        }
    }
    // Extension pages have their own documents to style: theirs is dropped unanswered.
    host.styles.clear();
    // Same request from A's options page through "sf-page": dropped unanswered, with no sheet.
    const std::string from_page =
        request(secret_a(), "ext:" + kA, "style.fallback", R"(,"css":"p{}","url":"http://127.0.0.1/")", "page");
    EXPECT_EQ(post(tab1, "sf-page", from_page, "sf-ext://" + kA + "/options.html"), Disposition::Dropped);
    EXPECT_TRUE(host.styles.empty());
}

// operation_changes_window sorts operation names. Page-only operations are false; tab, window,
// pop-up, rule, script and grant operations are true. Any name not on the quiet list counts as
// changing the window, as the empty name, "Set", "storage.set" and "native.postx" show.
TEST(HubOperations, OnlyOperationsThatTouchPagesAloneGoUndrawn) {
    struct Case {
        std::string_view op;
        bool changes_window;
    };
    const Case cases[] = {
        // Storage, messaging, ports, fetches, native hosts, event queues: answers to pages.
        {"get", false}, {"set", false}, {"remove", false}, {"clear", false},
        {"hello", false}, {"events", false}, {"sendMessage", false}, {"respond", false},
        {"tabs.sendMessage", false}, {"port.connect", false}, {"port.post", false}, {"port.disconnect", false},
        {"net.fetch", false}, {"native.connect", false}, {"native.post", false}, {"native.disconnect", false},
        {"blocker.cosmetic", false}, {"style.fallback", false},
        {"dnr.getRules", false}, {"dnr.getEnabledRulesets", false}, {"scripting.getRegisteredContentScripts", false},
        {"permissions.origins", false}, {"webRequest.listen", false},
        // The tab strip, windows, the pop-up, rules and scripts in tabs, granted hosts.
        {"tabs.create", true}, {"tabs.update", true}, {"tabs.remove", true}, {"tabs.reload", true},
        {"tabs.get", true}, {"tabs.query", true},
        {"windows.create", true}, {"windows.update", true}, {"windows.remove", true}, {"windows.getAll", true},
        {"blur", true}, {"dnr.updateRules", true}, {"dnr.updateEnabledRulesets", true},
        {"scripting.executeScript", true}, {"scripting.insertCSS", true}, {"scripting.registerContentScripts", true},
        {"permissions.request", true}, {"permissions.remove", true},
        // Names the hub does not know, and near misses of quiet ones.
        {"", true}, {"windows.frobnicate", true}, {"Set", true}, {"storage.set", true}, {"native.postx", true},
    };
    for (const Case& c : cases) EXPECT_EQ(operation_changes_window(c.op), c.changes_window) << c.op;
}

// The repaint hook runs only after an accepted operation that may change the window.
TEST_F(Hub, AsksForADrawnFrameOnlyAfterAnOperationThatMayChangeTheWindow) {
    int repaints = 0;
    hub->set_repaint(base::RepaintHook([&repaints] { ++repaints; }));
    const std::string a = "ext:" + kA;
    // Hello, storage and the blocker's styles touch pages alone: no repaint.
    post(tab1, "sf-ext-" + kA, request(kToken, a, "hello", R"(,"top":true)"));
    post(tab1, "sf-ext-" + kA, request(kToken, a, "set", R"(,"items":{"x":1})"));
    post(tab1, "sf-ext-" + kA, request(kToken, a, "get", R"(,"keys":"x")"));
    post(tab1, "ipc", request(kToken, "blocker", "blocker.cosmetic", R"(,"url":"https://a.example/")"));
    EXPECT_EQ(repaints, 0);
    // Dropped before it could act: a forged owner, a text that is no request.
    post(tab1, "sf-ext-" + kA, request(kToken, "ext:" + kB, "blur"));
    post(tab1, "sf-ext-" + kA, "{");
    EXPECT_EQ(repaints, 0);
    // The pop-up's blur closes it; a background page opens a tab.
    post(PageOwner::panel(), "sf-page", request(secret_a(), a, "blur", "", "page"), "sf-ext://" + kA + "/popup.html");
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(hub->take_popup_blurred());
    // A background page opens a tab. The host records the address, and a second repaint follows.
    post(PageOwner::background(*domain::ExtensionId::parse(kA)), "sf-page",
         request(secret_a(), a, "tabs.create", R"(,"props":{"url":"about:blank"})", "background"));
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(host.opened.back(), "about:blank");
}

// Forgetting A deletes its storage file, drops its hellos and gives back its waiting events
// request (post 3, handle 3).
TEST_F(Hub, ForgettingAnOwner) {
    const std::string a = "ext:" + kA;
    post(tab1, "sf-ext-" + kA, request(kToken, a, "hello", R"(,"top":true)"));
    post(tab1, "sf-ext-" + kA, request(kToken, a, "set", R"(,"items":{"x":1})"));
    post(tab1, "sf-ext-" + kA, request(kToken, a, "events", "", "content", 3));
    ASSERT_TRUE(fs::exists(storage_file("ext-" + kA + ".local.json")));
    host.clear();
    hub->forget_owner(a, host);
    EXPECT_FALSE(fs::exists(storage_file("ext-" + kA + ".local.json")));
    EXPECT_TRUE(hub->tab_hellos().empty());
    EXPECT_EQ(host.released, std::vector<ReplyId>{3});
}

}  // namespace
}  // namespace sf::extensions
