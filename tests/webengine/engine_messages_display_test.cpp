// Page messages with reply in the real WebKit under Xvfb: the reply handles the engine
// keeps, on every path that lets them go, and what a view takes in of the texts its pages
// post.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "engine_fixture.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "support/log_capture.hpp"

using namespace sf::webengine;
using namespace std::chrono_literals;
using sf::domain::TabId;
using sf::test::EngineTest;
using sf::test::pump_for;
using sf::test::pump_until;

namespace {

constexpr TabId kA{1};
constexpr TabId kB{2};

// A bundle with one handler with reply in the page's world, as the user scripts' is: the
// page's own scripts post to it.
class PageWorldRuntime : public PageRuntime {
public:
    SchemeResponse serve(const SchemeRequest&) override { return SchemeResponse::not_found(); }
    void set_extensions(const std::vector<sf::domain::InstalledExtension>&) override {}
    std::vector<PageScript> build_page_scripts(const std::vector<sf::domain::InstalledExtension>&,
                                               const std::vector<sf::domain::UserScript>&,
                                               const ScriptWorld&) override {
        return {};
    }
    std::vector<MessageHandler> message_handlers() const override { return {{"probe", ScriptWorld::page()}}; }
};

// The page posts `count` texts to "probe" and writes every answer into the title.
std::string posting_page(int count) {
    return fmt::format(R"(<title>posting</title><script>
        window.answers = [];
        // An answer arrives as the message the promise rejects with.
        const take = (answer) => {{
          if (typeof answer !== 'string') return;
          window.answers.push(answer);
          document.title = window.answers.join(',');
        }};
        for (let i = 0; i < {}; i++)
          window.webkit.messageHandlers.probe.postMessage('ask ' + i).then(take, (e) => take(e && e.message));
        </script>)",
                       count);
}

class PageMessages : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WebEngineConfig config;
        config.runtime = std::make_shared<PageWorldRuntime>();
        make_engine(std::move(config));
        engine->set_user_scripts({});
    }

    // The reply numbers of the texts the page of `owner` posted so far.
    std::vector<std::uint64_t> replies_of(const PageOwner& owner) {
        drain();
        std::vector<std::uint64_t> out;
        for (const auto& m : all<EngineEvent::PageMessage>())
            if (m.owner == owner && m.handler == "probe") out.push_back(m.reply);
        return out;
    }

    bool posted(const PageOwner& owner, std::size_t count) {
        return pump_until([&] { return replies_of(owner).size() >= count; });
    }
};

// Every path that lets kept handles go: answered, released, the tab closed, its view
// replaced, the engine destroyed with handles of two tabs still kept. Between them WebKit
// drops and makes anew the context its posted values live in (after ten idle seconds):
// a handle that held the old one tore its virtual machine down when it went, which
// JavaScriptCore did not survive.
TEST_F(PageMessages, KeptRepliesGoOnEveryPathAndOutliveWebKitsContexts) {
    server.serve("/", posting_page(3));
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    ASSERT_TRUE(posted(PageOwner::tab(kA), 3));
    const auto first = replies_of(PageOwner::tab(kA));
    EXPECT_EQ(engine->replies_kept(), 3u);

    // Idle long enough for WebKit to let its context go.
    pump_for(11500ms);
    ASSERT_TRUE(engine->create_view(kB, server.url("/")));
    ASSERT_TRUE(posted(PageOwner::tab(kB), 3));
    EXPECT_EQ(engine->replies_kept(), 6u);

    // The handles of before answer after WebKit made its new context.
    engine->reply(first[0], "one");
    engine->release(first[1]);
    engine->reply(first[1], "too late");
    EXPECT_EQ(engine->replies_kept(), 4u);
    EXPECT_TRUE(pump_until([&] { return eval(kA, "document.title") == "\"one\""; }));

    // A replaced view takes its handles along; the new one posts its own.
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    EXPECT_EQ(engine->replies_kept(), 3u);
    ASSERT_TRUE(posted(PageOwner::tab(kA), 6));
    EXPECT_EQ(engine->replies_kept(), 6u);
    engine->reply(first[2], "to the old view");
    EXPECT_EQ(engine->replies_kept(), 6u);

    engine->close_view(kB);
    EXPECT_EQ(engine->replies_kept(), 3u);
    pump_for(11500ms);
    engine->reply(replies_of(PageOwner::tab(kA)).back(), "last");
    EXPECT_TRUE(pump_until([&] { return eval(kA, "document.title") == "\"last\""; }));

    // The engine goes with two handles of the tab still kept.
    EXPECT_EQ(engine->replies_kept(), 2u);
    engine.reset();
    pump_for(100ms);
}

TEST_F(PageMessages, TextsOverTheBoundAndOtherValuesAreDroppedBeforeTheyAreRead) {
    server.serve("/", R"(<title>t</title><script>
        const post = (v) => window.webkit.messageHandlers.probe.postMessage(v);
        window.post = post;
        window.postBig = (n) => { post('x'.repeat(n)); };
        window.postValues = () => { post({ op: 'object' }); post(42); post(['array']); post('after'); };
        </script>)");
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));

    sf::test::LogCapture log("infrastructure::web_engine");
    // Only the text arrives; the others get their undefined answer without being read.
    engine->run_script(kA, "postValues()", ScriptWorld::page());
    ASSERT_TRUE(posted(PageOwner::tab(kA), 1));
    pump_for(200ms);
    auto bodies = [&] {
        std::vector<std::string> out;
        for (const auto& m : all<EngineEvent::PageMessage>())
            if (m.handler == "probe") out.push_back(m.body);
        return out;
    };
    drain();
    EXPECT_EQ(bodies(), std::vector<std::string>{"after"});

    // One unit over the bound: dropped unread, and logged once for the page; the page's
    // next text comes through. (The bound itself is the unit tests'.)
    engine->run_script(kA, fmt::format("postBig({}); postBig({}); post('small')", kMaxPostedText + 1,
                                       kMaxPostedText + 2),
                       ScriptWorld::page());
    ASSERT_TRUE(posted(PageOwner::tab(kA), 2));
    pump_for(200ms);
    drain();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"after", "small"}));
    const std::string logged = log.text();
    std::size_t told = 0;
    for (auto at = logged.find("posted text longer than"); at != std::string::npos;
         at = logged.find("posted text longer than", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << logged;
    EXPECT_EQ(engine->replies_kept(), 2u);
}

// Beyond the bounds a text is answered, not let go: the runtime waits and posts again, or
// fails the request, and so no request of an extension's page is lost to them.
TEST_F(PageMessages, TextsBeyondTheBoundsAreAnsweredBusyOrTooLong) {
    server.serve("/", fmt::format(R"(<title>t</title><script>
        window.kinds = {{}};
        const note = (answer) => {{ const kind = String(answer); window.kinds[kind] = (window.kinds[kind] || 0) + 1; }};
        const post = (text) => window.webkit.messageHandlers.probe.postMessage(text).then(note, (e) => note(e.message));
        window.burst = () => {{
          for (let i = 0; i < {}; i++) post('t');
          post('x'.repeat({}));
        }};
        </script>)",
                                  kPostedTextsPerSecond + 200, kMaxPostedText + 1));
    ASSERT_TRUE(engine->create_view(kA, server.url("/")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/")));
    engine->run_script(kA, "burst()", ScriptWorld::page());
    // What was taken waits for its answer; the rest were answered at once.
    EXPECT_TRUE(pump_until([&] { return eval(kA, "JSON.stringify(window.kinds)") ==
                                        R"("{\"sf-posted:busy\":200,\"sf-posted:too-long\":1}")"; }))
        << eval(kA, "JSON.stringify(window.kinds)");
    drain();
    EXPECT_EQ(replies_of(PageOwner::tab(kA)).size(), kPostedTextsPerSecond);
}

// A runtime that serves every sf-ext address a page with an empty frame, and gives tabs the
// extension pages' handler in their own world, as the window does while an extension is
// enabled.
class ExtensionPagesRuntime : public PageRuntime {
public:
    SchemeResponse serve(const SchemeRequest&) override {
        return SchemeResponse{200, "text/html", {}, "<!doctype html><title>extension page</title><iframe></iframe>"};
    }
    void set_extensions(const std::vector<sf::domain::InstalledExtension>&) override {}
    std::vector<PageScript> build_page_scripts(const std::vector<sf::domain::InstalledExtension>&,
                                               const std::vector<sf::domain::UserScript>&,
                                               const ScriptWorld&) override {
        return {};
    }
    std::vector<MessageHandler> message_handlers() const override {
        return {{std::string(kExtensionPageHandler), ScriptWorld::isolated(extension_page_world_name())}};
    }
};

class DocumentHandler : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WebEngineConfig config;
        config.runtime = std::make_shared<ExtensionPagesRuntime>();
        make_engine(std::move(config));
        engine->set_user_scripts({});
    }
};

// No page's own world has a handler, also while a tab shows an extension's page. There the
// extension pages' relay hands on what the page's own scripts give it, from the extension's
// document alone: not from a frame in it, and not in a web page, where the handler is gone.
TEST_F(DocumentHandler, ATabShowingAnExtensionsPageGetsItsRelayAndNoHandlerInThePagesWorld) {
    server.serve("/web", "<title>web</title><iframe src='/inner'></iframe>");
    server.serve("/inner", "<title>inner</title>");
    const std::string page = "sf-ext://abcdefghijklmnopabcdefghijklmnop/page.html";
    const std::string reach = R"((() => {
        const h = window.webkit && window.webkit.messageHandlers;
        return h && h['sf-page'] && typeof h['sf-page'].postMessage === 'function' ? 'handler' : 'none';
      })())";
    const ScriptWorld relay_world = ScriptWorld::isolated(extension_page_world_name());
    // Hands `text` to the relay of the document of `target` as an extension page's runtime
    // does; gives whether the relay met it.
    const auto hand = [](const std::string& target, const std::string& text) {
        return R"((() => {
            const doc = )" + target + R"(;
            const element = doc.createElement('sf-page-relay');
            let met = false;
            element.addEventListener('sf-page-relay-ready', () => { met = true; });
            doc.dispatchEvent(new MouseEvent('sf-page-relay-hello', { relatedTarget: element }));
            element.dispatchEvent(new CustomEvent('sf-page-relay-request', { detail: )" + text + R"( }));
            return met ? 'met' : 'alone';
          })())";
    };

    ASSERT_TRUE(engine->create_view(kA, server.url("/web")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/web")));
    EXPECT_EQ(eval(kA, reach), "\"none\"");
    EXPECT_EQ(eval(kA, reach, relay_world), "\"none\"");
    EXPECT_EQ(eval(kA, hand("document", "'from the web'")), "\"alone\"");

    ASSERT_TRUE(engine->load_url(kA, page));
    ASSERT_TRUE(wait_loaded(kA, page));
    EXPECT_EQ(eval(kA, reach), "\"none\"");
    EXPECT_EQ(eval(kA, "(() => { const w = document.querySelector('iframe').contentWindow; "
                       "const h = w.webkit && w.webkit.messageHandlers; return h && h['sf-page'] ? 'handler' : 'none'; })()"),
              "\"none\"");
    EXPECT_EQ(eval(kA, reach, relay_world), "\"handler\"");
    // The frame's empty document has no relay; the extension's document has.
    EXPECT_EQ(eval(kA, hand("document.querySelector('iframe').contentDocument", "'from the frame'")), "\"alone\"");
    EXPECT_EQ(eval(kA, hand("document", "'a text'")), "\"met\"");
    EXPECT_TRUE(pump_until([&] {
        drain();
        const auto messages = all<EngineEvent::PageMessage>();
        return std::ranges::any_of(messages, [](const auto& m) { return m.handler == "sf-page" && m.body == "a text"; });
    }));
    pump_for(200ms);
    drain();
    for (const auto& m : all<EngineEvent::PageMessage>()) EXPECT_EQ(m.body, "a text");

    ASSERT_TRUE(engine->load_url(kA, server.url("/web?again")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/web?again")));
    EXPECT_EQ(eval(kA, reach), "\"none\"");
    EXPECT_EQ(eval(kA, reach, relay_world), "\"none\"");
}

}  // namespace
