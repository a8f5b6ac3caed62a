// The blocker's shared state and the element-hiding style sheet of a page.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "sf/blocker/blocker.hpp"
#include "sf/blocker/filters/filter_set.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/posted_texts.hpp"

using namespace sf::webengine;
using namespace sf::blocker;

namespace {

// The declaration block that ends every hiding rule hiding_css writes.
constexpr std::string_view kHide = "{display:none!important}";

// Builds a LoadedBlocker from one filter-list text, with a default-constructed load time.
LoadedBlocker loaded_from(std::string_view list) {
    sf::blocker::filters::FilterSet set;
    set.add_filter_list(list);
    return LoadedBlocker(sf::blocker::filters::Engine::from_filter_set(set), LoadedBlocker::Time{});
}

// Zero-padded to four digits (".s0000" to ".s1199"), so byte order matches numeric order for these
// counts.
std::vector<std::string> numbered_selectors(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(fmt::format(".s{:04}", i));
    return out;
}

TEST(HidingCss, SortsAndGroupsFiveHundredSelectorsPerRule) {
    EXPECT_EQ(hiding_css({}), "");
    // Selectors come out in ascending byte order: '#' (0x23) sorts before '.' (0x2e), so "#b"
    // precedes ".a".
    EXPECT_EQ(hiding_css({".a", "#b"}), "#b,.a{display:none!important}");

    struct Case {
        int selectors;
        std::vector<std::size_t> groups;
    };
    // Rules hold at most 500 selectors each, so 1200 selectors split into 500, 500 and 200.
    for (const Case& c : {Case{500, {500}}, Case{501, {500, 1}}, Case{1200, {500, 500, 200}}}) {
        const auto owned = numbered_selectors(c.selectors);
        // The selectors are passed in reverse, so the output order can only come from sorting.
        std::vector<std::string_view> selectors(owned.rbegin(), owned.rend());
        const std::string css = hiding_css(selectors);
        std::vector<std::size_t> groups;
        std::string_view rest = css;
        std::string rebuilt;
        // Splits the CSS into lines and strips kHide from each line. It counts the selectors on a
        // line as commas plus one, and joins the lines back into one comma list to compare with
        // the sorted input.
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            ASSERT_TRUE(line.ends_with(kHide)) << line;
            line.remove_suffix(kHide.size());
            groups.push_back(static_cast<std::size_t>(std::ranges::count(line, ',')) + 1);
            if (!rebuilt.empty()) rebuilt += ',';
            rebuilt += line;
            // The last line has no newline: find returns npos, which empties rest and ends the
            // loop.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        EXPECT_EQ(groups, c.groups) << c.selectors;
        EXPECT_FALSE(css.ends_with("\n"));
        std::string sorted;
        for (const auto& s : owned) sorted += (sorted.empty() ? "" : ",") + s;
        EXPECT_EQ(rebuilt, sorted) << "ascending byte order, each once";
    }
}

// A new Blocker has generation 0, no engine, an empty allowlist and the blocker on. A copy shares
// its state, so an install or a settings change made through the copy shows in the original.
TEST(Blocker, InstallsCountGenerationsAndCopiesShareTheState) {
    Blocker blocker;
    EXPECT_EQ(blocker.generation(), 0u);
    EXPECT_FALSE(blocker.engine());
    EXPECT_EQ(blocker.settings(), (BlockerSettings{{}, true}));

    Blocker copy = blocker;
    copy.install(loaded_from("example.com##.ad\n"));
    EXPECT_EQ(blocker.generation(), 1u);
    auto first = blocker.engine();
    ASSERT_TRUE(first);
    // The same lists again are still a new install.
    copy.install(loaded_from("example.com##.ad\n"));
    EXPECT_EQ(blocker.generation(), 2u);
    // Every install counts as a new generation and brings a new engine object, even when the lists
    // are identical.
    EXPECT_NE(blocker.engine(), first);
    // The engine taken before the second install remains usable and unchanged, because readers
    // hold their own reference to it.
    EXPECT_EQ(first->engine().selector_count(), 1u) << "a reader keeps the engine it holds";

    copy.set_settings(BlockerSettings{{"b.org", "a.org"}, false});
    EXPECT_EQ(blocker.settings(), (BlockerSettings{{"b.org", "a.org"}, false}));
    // The allowlist is kept as given, not sorted, and settings equality depends on its order.
    EXPECT_NE(blocker.settings(), (BlockerSettings{{"a.org", "b.org"}, false})) << "order counts";
}

TEST(Blocker, CosmeticCssOfAPage) {
    Blocker blocker;
    // No engine is installed yet, so every page gets an empty sheet.
    EXPECT_EQ(blocker.cosmetic_css("https://example.com/"), "") << "before the first install";
    blocker.install(loaded_from("##.everywhere\n"
                                "example.com##.site-ad\n"
                                "example.com###banner\n"
                                "example.com##.everywhere\n"
                                "badexample.com##.bad-ad\n"
                                "other.org##.other\n"
                                "other.org#@#.other\n"));

    struct Case {
        std::string_view page;
        std::string css;
    };
    // Only the site-specific selectors for example.com are written, in byte order. .everywhere is
    // left out even though example.com names it too.
    const std::string site = fmt::format("#banner,.site-ad{}", kHide);
    const Case cases[] = {
        {"https://example.com/news", site},
        {"https://sub.example.com/", site},
        {"https://badexample.com/", fmt::format(".bad-ad{}", kHide)},
        {"https://unknown.net/", ""},  // only generic selectors apply there
        {"https://other.org/", ""},    // its own selector is excepted
        {"file:///home/a/page.html", ""},
        {"not an address", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(blocker.cosmetic_css(c.page), c.css) << c.page;

    // www.example.com allowlisted (as written, not normalised): example.com and its
    // subdomains get nothing, badexample.com still does.
    blocker.set_settings(BlockerSettings{{"www.example.com"}, true});
    EXPECT_EQ(blocker.cosmetic_css("https://sub.example.com/"), "");
    EXPECT_EQ(blocker.cosmetic_css("https://example.com/"), "");
    // The allowlist does not reach badexample.com, which keeps its own selector.
    EXPECT_EQ(blocker.cosmetic_css("https://badexample.com/"), fmt::format(".bad-ad{}", kHide));

    blocker.set_settings(BlockerSettings{{}, false});
    EXPECT_EQ(blocker.cosmetic_css("https://example.com/"), "") << "blocker off";
}

// A wrapped script consists of the marker, an IIFE, TOKEN, a 32-digit lowercase-hex CHANNEL and
// BRIDGE, followed by the whole runtime, the entry call and the closing line. CHANNEL differs
// between two calls that are given the same token.
TEST(PageScripts, WrapsEachScriptWithItsOwnChannel) {
    const std::string a = wrap_page_script("tok", false, "blockerCosmetic();");
    const std::string b = wrap_page_script("tok", true, "x();");
    const std::string head = std::string(kPageScriptMarker) + "(function () {\nconst TOKEN = \"tok\";\nconst CHANNEL = \"";
    ASSERT_TRUE(a.starts_with(head));
    ASSERT_TRUE(b.starts_with(head));
    const std::string channel_a = a.substr(head.size(), 32);
    const std::string channel_b = b.substr(head.size(), 32);
    EXPECT_NE(channel_a, channel_b);
    EXPECT_TRUE(std::ranges::all_of(channel_a, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    // The 25 characters are: quote, semicolon, newline, `const BRIDGE = "ipc";` and a newline.
    // "android" is four characters longer than "ipc", which gives 29.
    EXPECT_EQ(a.substr(head.size() + 32, 25), "\";\nconst BRIDGE = \"ipc\";\n");
    EXPECT_EQ(b.substr(head.size() + 32, 29), "\";\nconst BRIDGE = \"android\";\n");
    EXPECT_NE(a.find(std::string(page_runtime()) + "\nblockerCosmetic();\n})();\n"), std::string::npos);
    EXPECT_TRUE(a.ends_with("\nblockerCosmetic();\n})();\n"));

    // Without extensions and user scripts the bundle is the blocker's entry alone.
    PageScriptRuntime runtime("tok");
    const auto world = ScriptWorld::isolated("w");
    // With no extensions and no user scripts, the bundle holds one script in the given world, and
    // that script ends by calling blockerCosmetic.
    const auto bundle = runtime.build_page_scripts({}, {}, world);
    ASSERT_EQ(bundle.size(), 1u);
    EXPECT_EQ(bundle[0].world, world);
    EXPECT_TRUE(bundle[0].source.ends_with("\nblockerCosmetic();\n})();\n"));
}

TEST(PageScripts, HandlerBridgesAndNames) {
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    // An extension's world and its message handler share the same "sf-ext-" name. handler_bridge
    // prefixes that name with "handler:".
    EXPECT_EQ(extension_world_name(id), "sf-ext-" + id);
    EXPECT_EQ(extension_handler_name(id), "sf-ext-" + id);
    EXPECT_EQ(handler_bridge(extension_handler_name(id)), "handler:sf-ext-" + id);
    EXPECT_EQ(extension_page_world_name(), "sf-page");
    const std::string wrapped = wrap_page_script_with_bridge("tok", kExtensionPageBridge, "extensionPage({});");
    const std::string head = std::string(kPageScriptMarker) + "(function () {\nconst TOKEN = \"tok\";\nconst CHANNEL = \"";
    ASSERT_TRUE(wrapped.starts_with(head));
    // The extension-page bridge is the string "page-relay", and these pages carry the whole
    // runtime.
    EXPECT_EQ(wrapped.substr(head.size() + 32),
              "\";\nconst BRIDGE = \"page-relay\";\n" + std::string(page_runtime()) + "\nextensionPage({});\n})();\n");
}

// Each kind of script carries the parts of the runtime its entry point needs, in the order
// of the whole text; extension pages and executeScript code carry all of it.
TEST(PageScripts, EachKindCarriesOnlyThePartsItCalls) {
    // Reports whether the runtime text for a kind contains the given string.
    const auto has = [](RuntimeKind kind, std::string_view what) {
        return page_runtime(kind).find(what) != std::string_view::npos;
    };
    EXPECT_EQ(page_runtime(RuntimeKind::Whole), page_runtime());
    for (auto kind : {RuntimeKind::Whole, RuntimeKind::Blocker, RuntimeKind::ContentScript, RuntimeKind::UserScript}) {
        // Every kind begins with the core.js part and includes blockerCosmetic.
        EXPECT_TRUE(page_runtime(kind).starts_with("/*sf-runtime-part core.js*/\n")) << static_cast<int>(kind);
        EXPECT_TRUE(has(kind, "function blockerCosmetic(")) << static_cast<int>(kind);
    }
    // Shows which kinds contain each entry function: the Blocker kind has none of them, and only
    // Whole has extensionPage.
    const struct {
        std::string_view function;
        bool whole, blocker, content, user;
    } cases[] = {
        {"function makeChrome(", true, false, true, false},
        {"function contentScript(", true, false, true, false},
        {"function injected(", true, false, true, false},
        {"function extensionPage(", true, false, false, false},
        {"function userScript(", true, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has(RuntimeKind::Whole, c.function), c.whole) << c.function;
        EXPECT_EQ(has(RuntimeKind::Blocker, c.function), c.blocker) << c.function;
        EXPECT_EQ(has(RuntimeKind::ContentScript, c.function), c.content) << c.function;
        EXPECT_EQ(has(RuntimeKind::UserScript, c.function), c.user) << c.function;
    }
    // The content scripts' runtime is the whole text's beginning: its parts come first.
    EXPECT_TRUE(page_runtime().starts_with(page_runtime(RuntimeKind::ContentScript)));
}

// The user's code is a sibling of the runtime's function, not inside it (the Node tests
// run this same form and check what the code can reach).
TEST(PageScripts, WrapsAUserScriptBesideTheRuntime) {
    // The user's code becomes a separate function argument whose parameters are named after the GM
    // API and unsafeWindow. Its requires run before its code, and the runtime passes it on through
    // userScript(metadata, USER_CODE) in strict mode over the "relay" bridge.
    const std::string wrapped = wrap_user_script("secret", "{owner: \"us:x\"}", "req();", "code();");
    const std::string head =
        std::string(kPageScriptMarker) + "(function (USER_CODE) {\n\"use strict\";\nconst TOKEN = \"secret\";\nconst CHANNEL = \"";
    ASSERT_TRUE(wrapped.starts_with(head));
    EXPECT_EQ(wrapped.substr(head.size() + 32),
              "\";\nconst BRIDGE = \"relay\";\n" + std::string(page_runtime(RuntimeKind::UserScript)) +
                  "\nuserScript({owner: \"us:x\"}, USER_CODE);\n})(function (GM, GM_info, GM_addStyle, GM_getValue, "
                  "GM_setValue, GM_deleteValue, GM_listValues, GM_xmlhttpRequest, GM_openInTab, GM_setClipboard, "
                  "GM_registerMenuCommand, GM_unregisterMenuCommand, GM_notification, GM_log, unsafeWindow) {\nreq();\ncode();\n});\n");
}

// What the window answers a refused text with is what the runtime and the extension pages'
// relay read, and the relay is given the window's bounds and handlers.
TEST(PageScripts, TheRuntimeAndTheRelayNameTheRefusalsAsTheWindowAnswersThem) {
    // Each refusal string must appear quoted both in the blocker runtime and in the relay, so both
    // can compare against the window's answer.
    for (const std::string_view refusal : {kPostedBusy, kPostedTooLong}) {
        const std::string quoted = '"' + std::string(refusal) + '"';
        EXPECT_NE(page_runtime(RuntimeKind::Blocker).find(quoted), std::string_view::npos) << refusal;
        EXPECT_NE(extension_page_relay().find(quoted), std::string::npos) << refusal;
    }
    // The relay receives, in order: the page world name, the console handler name, the text size
    // limit, the texts-per-second and units-per-second rates, the console line count and the
    // per-line units.
    EXPECT_NE(extension_page_relay().find("extensionPageRelay(\"sf-page\", \"sf-console\", " +
                                          std::to_string(kMaxPostedText) + ", " + std::to_string(kRelayTextsPerSecond) +
                                          ", " + std::to_string(kRelayUnitsPerSecond) + ", " +
                                          std::to_string(kConsoleLines) + ", " + std::to_string(kConsoleLineUnits) + ");"),
              std::string::npos);
    // The console script receives the per-line unit limit and one more than the line count.
    EXPECT_NE(extension_page_console_script().find("extensionPageConsole(" + std::to_string(kConsoleLineUnits) + ", " +
                                                   std::to_string(kConsoleLines + 1) + ");"),
              std::string::npos);
    // The runtime's POSTED_MAX constant must equal the window's kMaxPostedText.
    EXPECT_NE(page_runtime().find("const POSTED_MAX = " + std::to_string(kMaxPostedText) + ";"), std::string_view::npos);
}

}  // namespace
