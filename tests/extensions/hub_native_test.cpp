// Native messaging through the hub: requests as pages post them, events through the pages'
// outstanding "events" requests, and the hosts of pages and extensions that went away.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fake_browser_host.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;
using domain::TabId;
using test::FakeBrowserHost;
using test::TempDir;
using test::wait_until;
using webengine::PageOwner;

// Upper bound for each wait on a real host process to appear, answer or exit; the polls below
// check every 5 ms until it passes.
constexpr auto kDeadline = 30s;
// The hub's token. A content script's request carries it in "t" instead of a page secret, as the
// first refusal case does.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
const std::string kA(32, 'a');  // asks for native messaging
const std::string kB(32, 'b');  // does not

// Builds a posted request's text; `extra` is spliced in right after "op", so it must start with a
// comma. For example, request("s", "ext:x", "events", "", "background", 1) gives
// {"t":"s","id":1,"owner":"ext:x","ctx":"background","op":"events"}. The doubled braces are fmt
// escapes.
std::string request(std::string_view t, std::string_view owner, std::string_view op, std::string_view extra,
                    std::string_view ctx, std::uint64_t id) {
    return fmt::format(R"({{"t":"{}","id":{},"owner":"{}","ctx":"{}","op":"{}"{}}})", t, id, owner, ctx, op, extra);
}

class HubNative : public testing::Test {
protected:
    HubNative() {
        const std::vector<domain::InstalledExtension> extensions{
            domain::InstalledExtension{kA, "A", "1.0", "", std::nullopt, std::nullopt, true},
            domain::InstalledExtension{kB, "B", "1.0", "", std::nullopt, std::nullopt, true}};
        // Must run before any ask_* call, because those dereference page_secret(kA) without
        // checking it.
        secrets->update(extensions, std::vector<domain::UserScript>{});
        write(profile / "extensions" / kA / "manifest.json",
              R"({"name":"A","version":"1.0","manifest_version":3,"permissions":["nativeMessaging"]})");
        write(profile / "extensions" / kB / "manifest.json", R"({"name":"B","version":"1.0","manifest_version":3})");
        fs::create_directories(hosts / "bin");
        // The manifests name the binary as "bin/echo-host", relative to the hosts folder it is
        // copied into here.
        fs::copy_file(SF_NATIVE_ECHO_HOST, hosts / "bin" / "echo-host");
        write(hosts / "com.example.echo.json", manifest("com.example.echo", {kA, kB}));
        // Allows only an id that no installed extension has, so A's connect to it is refused with
        // kNativeHostForbidden.
        write(hosts / "com.example.locked.json", manifest("com.example.locked", {std::string(32, 'c')}));
        NativeHostOptions options;
        options.manifest_folders = std::vector<fs::path>{hosts};
        options.close_grace = 200ms;
        hub = std::make_unique<ExtensionHub>(std::string(kToken), profile.path(), secrets, options);
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        test::write_file(path, text);
    }
    static std::string manifest(const std::string& name, const std::vector<std::string>& ids) {
        json::Value m = {{"name", name}, {"path", "bin/echo-host"}, {"type", "stdio"}};
        m["allowed_origins"] = json::Value::array();
        for (const auto& id : ids) m["allowed_origins"].push_back("chrome-extension://" + id + "/");
        return m.dump();
    }

    // A's pages: its background page, and its options page in a tab.
    std::string ask_background(std::string_view op, std::string_view extra = "") {
        // The pre-increment gives each request a fresh id: the first ask after construction
        // carries id 1, so the test's second request answers with "id":2.
        return ask(background_a, "sf-page", "", request(*secrets->page_secret(kA), "ext:" + kA, op, extra, "background", ++id));
    }
    std::string ask_tab(std::string_view op, std::string_view extra = "") {
        return ask(tab1, "sf-page", "sf-ext://" + kA + "/options.html",
                   request(*secrets->page_secret(kA), "ext:" + kA, op, extra, "page", ++id));
    }
    // The answer's text, "" when there is none (yet).
    std::string ask(const PageOwner& page, const std::string& handler, const std::string& main_frame,
                    const std::string& text) {
        // Clearing first means host.to sees only what this dispatch produced. Incrementing `reply`
        // keeps every reply handle distinct across the test.
        host.clear();
        hub->dispatch(PostedMessage{page, handler, main_frame, text, ++reply}, host);
        const auto answers = host.to("reply " + std::to_string(reply));
        // Stays "" when the hub deferred the request (an "events" request with nothing to return)
        // or dropped it.
        return answers.empty() ? "" : answers.front();
    }

    // Drains the hosts' events frame by frame until the waiting "events" request of reply
    // `waiting` is answered; its events.
    json::Value events_for(ReplyId waiting) {
        std::vector<std::string> answers;
        const bool answered = wait_until(
            [&] {
                // Pulls whatever the host processes wrote into events. Only then can the
                // outstanding "events" request be answered.
                hub->drain_native(host);
                answers = host.to("reply " + std::to_string(waiting));
                return !answers.empty();
            },
            kDeadline, 5ms);
        if (answered) return json::Value::parse(answers.front())["result"]["events"];
        ADD_FAILURE() << "no events";
        // A null return makes the caller's comparison fail instead of crashing.
        return nullptr;
    }

    // -1 when the registry has no process for the port; callers assert a positive pid before
    // waiting on it.
    pid_t pid_of(std::uint64_t port) { return hub->native().registry().host_pid(port).value_or(-1); }

    TempDir profile;
    fs::path hosts = profile / "hosts";
    std::shared_ptr<PageSecrets> secrets = std::make_shared<PageSecrets>();
    std::unique_ptr<ExtensionHub> hub;
    FakeBrowserHost host;
    ReplyId reply = 0;
    std::uint64_t id = 0;
    const PageOwner tab1 = PageOwner::tab(TabId{1});
    // Dereferences the parse result on the assumption that kA is a well-formed id.
    const PageOwner background_a = PageOwner::background(*domain::ExtensionId::parse(kA));
};

TEST_F(HubNative, ABackgroundPageTalksToItsHostAndHearsItEnd) {
    // Nothing has happened yet, so this request stays outstanding. Its reply handle is kept and
    // later answered by the first native event.
    ask_background("events");
    const ReplyId events = reply;
    // Ports are numbered from 1 in connect order.
    EXPECT_EQ(ask_background("native.connect", R"(,"app":"com.example.echo")"), R"({"id":2,"result":1})");
    // The echo host sends {"x":1} back, and it reaches the page as a "native" event on port 1.
    EXPECT_EQ(ask_background("native.post", R"(,"port":1,"msg":{"x":1})"), R"({"id":3,"result":null})");
    const std::string owner = "ext:" + kA;
    EXPECT_EQ(json::dump(events_for(events)),
              fmt::format(R"([{{"event":"native","msg":{{"x":1}},"owner":"{}","port":1}}])", owner));

    // Two messages, then the host exits: two events and a clean end, kept for the page's
    // next "events" request.
    ask_background("native.post", R"(,"port":1,"msg":{"cmd":"send","count":2})");
    // The port list empties only after the host's exit has been drained. Waiting for that ensures
    // the disconnect event exists before the next "events" request.
    wait_until(
        [&] {
            hub->drain_native(host);
            return hub->native().ports().empty();
        },
        kDeadline, 5ms);
    // "after":1 skips the echo event already delivered, leaving exactly the two messages and the
    // disconnect.
    const json::Value got = json::Value::parse(ask_background("events", R"(,"after":1)"))["result"]["events"];
    ASSERT_EQ(got.size(), 3u) << got.dump();
    EXPECT_EQ(got[0]["msg"], json::Value({{"n", 0}}));
    EXPECT_EQ(got[1]["msg"], json::Value({{"n", 1}}));
    EXPECT_EQ(json::dump(got[2]), fmt::format(R"({{"error":null,"event":"nativeDisconnect","owner":"{}","port":1}})", owner));
    EXPECT_TRUE(hub->native().ports().empty());
    const std::string after_end = ask_background("native.post", R"(,"port":1,"msg":1)");
    // `id` is the id of this last request; a port that ended answers with kNativePortDisconnected.
    EXPECT_EQ(after_end, fmt::format(R"({{"error":"{}","id":{}}})", kNativePortDisconnected, id));
}

TEST_F(HubNative, WhatConnectsAreRefusedWith) {
    struct Case {
        std::string name;
        PageOwner page;
        std::string handler;
        std::string main_frame;
        std::string text;
        std::string_view error;
    };
    const std::string echo = R"(,"app":"com.example.echo")";
    const std::string secret_a = *secrets->page_secret(kA);
    // A content script is refused with the same kNativeHostNotFound as an unknown host, even
    // though com.example.echo exists and allows A.
    const Case cases[] = {
        {"content script, the host exists", tab1, "sf-ext-" + kA, "https://site.example/",
         request(kToken, "ext:" + kA, "native.connect", echo, "content", 1), kNativeHostNotFound},
        {"no nativeMessaging permission", PageOwner::background(*domain::ExtensionId::parse(kB)), "sf-page", "",
         request(*secrets->page_secret(kB), "ext:" + kB, "native.connect", echo, "background", 1), kNativeHostNotFound},
        {"invalid host name", background_a, "sf-page", "",
         request(secret_a, "ext:" + kA, "native.connect", R"(,"app":"Com.example")", "background", 1),
         kNativeHostNameInvalid},
        {"host name not a text", background_a, "sf-page", "",
         request(secret_a, "ext:" + kA, "native.connect", R"(,"app":7)", "background", 1), kNativeHostNameInvalid},
        {"unknown host", background_a, "sf-page", "",
         request(secret_a, "ext:" + kA, "native.connect", R"(,"app":"com.example.nothing")", "background", 1),
         kNativeHostNotFound},
        {"origin not allowed", background_a, "sf-page", "",
         request(secret_a, "ext:" + kA, "native.connect", R"(,"app":"com.example.locked")", "background", 1),
         kNativeHostForbidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case posts id 1, so each refusal carries "id":1.
        EXPECT_EQ(ask(c.page, c.handler, c.main_frame, c.text), fmt::format(R"({{"error":"{}","id":1}})", c.error));
    }
    // No refused connect leaves a port behind, neither in the hub's list nor in the registry.
    EXPECT_TRUE(hub->native().ports().empty());
    EXPECT_TRUE(hub->native().registry().ports().empty());

    // A port that is not a whole number gets no answer at all; its reply handle is let go.
    ask_background("native.connect", R"(,"app":"com.example.echo")");
    // A port given as the string "1" is dropped without any answer.
    EXPECT_EQ(ask_background("native.post", R"(,"port":"1","msg":1)"), "");
    EXPECT_EQ(host.released, std::vector<ReplyId>{reply});
    // Another extension cannot use or close A's port.
    const std::string b_says = request(*secrets->page_secret(kB), "ext:" + kB, "native.disconnect", R"(,"port":1)",
                                       "background", 9);
    // B's disconnect is answered null like a success, yet A's port 1 keeps running.
    EXPECT_EQ(ask(PageOwner::background(*domain::ExtensionId::parse(kB)), "sf-page", "", b_says),
              R"({"id":9,"result":null})");
    EXPECT_TRUE(hub->native().registry().is_running(1));
}

TEST_F(HubNative, HostsEndWithThePagesAndTheExtensionThatOpenedThem) {
    const std::string echo = R"(,"app":"com.example.echo")";
    // Ports 1, 2 and 3 are numbered across pages; each belongs to the page that opened it.
    ask_tab("native.connect", echo);          // 1: the options page in tab 1
    ask_background("native.connect", echo);   // 2: the background page
    ask_background("native.connect", echo);   // 3
    const pid_t tab_host = pid_of(1);
    const pid_t background_host = pid_of(2);
    ASSERT_GT(tab_host, 0);

    // The tab closed (or its page went on elsewhere): its host ends, the others run on.
    hub->page_gone(tab1, host);
    // test::gone waits up to the deadline for the process to exit.
    EXPECT_TRUE(test::gone(tab_host, kDeadline));
    EXPECT_EQ(hub->native().registry().ports(), (std::vector<std::uint64_t>{2, 3}));

    // The background page went away: its hosts end, and no event tells anyone.
    hub->page_gone(background_a, host);
    EXPECT_TRUE(test::gone(background_host, kDeadline));
    EXPECT_TRUE(hub->native().ports().empty());
    EXPECT_TRUE(hub->native().registry().ports().empty());

    // Disabled, then removed: the extension's hosts end either way.
    ask_background("native.connect", echo);
    // Numbers are not reused after ports close, so the next connect gets 4.
    const pid_t before_disable = pid_of(4);
    // Ends the extension's hosts directly by id, whereas forget_owner below goes by the owner
    // text.
    hub->end_native_hosts(*domain::ExtensionId::parse(kA));
    EXPECT_TRUE(test::gone(before_disable, kDeadline));
    ask_background("native.connect", echo);
    const pid_t before_removal = pid_of(5);
    hub->forget_owner("ext:" + kA, host);
    EXPECT_TRUE(test::gone(before_removal, kDeadline));
    EXPECT_TRUE(hub->native().ports().empty());

    // The pop-up's ports close with it.
    ask(PageOwner::panel(), "sf-page", "sf-ext://" + kA + "/popup.html",
        request(*secrets->page_secret(kA), "ext:" + kA, "native.connect", echo, "page", 1));
    const pid_t popup_host = pid_of(6);
    ASSERT_GT(popup_host, 0);
    // Ends port 6, the one the panel opened.
    hub->popup_closed(host);
    EXPECT_TRUE(test::gone(popup_host, kDeadline));
}

}  // namespace
}  // namespace sf::extensions
