// The page-script bundle: declarations in both forms, script files and catalogues, the
// order and worlds of the entries, their configs, and the builder's cache.
#include <gtest/gtest.h>

#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/page_bundle.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::LogCapture;
using test::TempDir;
using test::write_file;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
const std::string kA(32, 'a');
const std::string kB(32, 'b');

json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

domain::InstalledExtension extension(const std::string& id, std::string name, bool enabled = true) {
    return domain::InstalledExtension{id, std::move(name), "2.1", "", std::nullopt, std::nullopt, enabled};
}

domain::UserScript user_script(std::string id, std::string_view header_body, bool enabled = true) {
    auto meta = domain::parse_user_script_header("// ==UserScript==\n" + std::string(header_body) + "// ==/UserScript==\n");
    return domain::UserScript{std::move(id), meta.value(), "https://scripts.example/x.user.js", enabled};
}

TEST(ContentScriptDecl, BothForms) {
    auto manifest = read_content_script_decl(
        parse(R"({"matches":["https://*.example.com/*","bad",7],"exclude_matches":["https://a.example.com/x*"],
                  "exclude_globs":["*private*"],"js":["a.js",1,"b.js"],"css":["s.css"],"run_at":"document_start",
                  "all_frames":true,"excludeMatches":["<all_urls>"],"runAt":"document_end"})"),
        DeclarationForm::ManifestEntry);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->matches.size(), 1u);
    ASSERT_EQ(manifest->excludes.size(), 2u);  // the match pattern, then the glob
    EXPECT_EQ(manifest->excludes[1], domain::MatchPattern(domain::MatchPattern::Glob{"*private*"}));
    EXPECT_EQ(manifest->js, (std::vector<std::string>{"a.js", "b.js"}));
    EXPECT_EQ(manifest->css, std::vector<std::string>{"s.css"});
    EXPECT_EQ(manifest->run_at, domain::RunAt::DocumentStart);
    EXPECT_TRUE(manifest->all_frames);

    auto registered = read_content_script_decl(
        parse(R"({"id":"r1","matches":["https://example.com/*"],"excludeMatches":["https://example.com/no"],
                  "exclude_globs":["*"],"js":["r.js"],"runAt":"document_body","allFrames":"yes","run_at":"document_start"})"),
        DeclarationForm::Registered);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->excludes.size(), 1u);  // globs are a manifest key only
    EXPECT_EQ(registered->run_at, domain::RunAt::DocumentIdle);
    EXPECT_FALSE(registered->all_frames);

    EXPECT_EQ(read_content_script_decl(parse(R"({"matches":["https://x.example/*"],"run_at":"soon"})"),
                                       DeclarationForm::ManifestEntry)->run_at,
              domain::RunAt::DocumentIdle);
    for (std::string_view none : {R"({"matches":["nope"],"js":["a.js"]})", R"({"matches":[]})", R"({"js":["a.js"]})",
                                  R"(["https://x.example/*"])", "null"}) {
        EXPECT_FALSE(read_content_script_decl(parse(none), DeclarationForm::ManifestEntry)) << none;
        EXPECT_FALSE(read_content_script_decl(parse(none), DeclarationForm::Registered)) << none;
    }
}

TEST(ReadScriptFiles, JoinsAndRefusesPathsOutside) {
    TempDir dir;
    write_file(dir / "ext/a.js", "X");
    write_file(dir / "ext/sub/b.js", "Y");
    write_file(dir / "secret.js", "S");
    write_file(dir / "ext/bad.js", "\xff");
    const fs::path folder = dir / "ext";
    using Paths = std::vector<std::string>;
    EXPECT_EQ(read_script_files(folder, Paths{"a.js", "//sub/b.js"}, "\n;\n"), "X\n;\nY\n;\n");
    EXPECT_EQ(read_script_files(folder, Paths{}, "\n"), "");
    for (const Paths& refused : {Paths{"../secret.js"}, Paths{"a.js", "sub/../../secret.js"}, Paths{"sub\\..\\a.js"},
                                 Paths{"missing.js"}, Paths{"bad.js"}, Paths{std::string("a.js\0x", 6)}}) {
        EXPECT_FALSE(read_script_files(folder, refused, "\n")) << refused.back();
    }
    // ".." only as a whole segment.
    write_file(dir / "ext/..a.js", "Z");
    EXPECT_EQ(read_script_files(folder, Paths{"..a.js"}, "\n"), "Z\n");
}

TEST(ExtensionMessages, LowerCasedKeysOfTheDefaultLocale) {
    TempDir dir;
    write_file(dir / "manifest.json", R"({"name":"x","default_locale":"de"})");
    write_file(dir / "_locales/de/messages.json",
               "\xEF\xBB\xBF" R"({"Title":{"message":"Gross"},"title":{"message":"klein"},"ÄRGER":{"message":"a"}})");
    write_file(dir / "_locales/en/messages.json", R"({"en":{"message":"english"}})");
    EXPECT_EQ(json::dump(load_extension_messages(dir.path())),
              R"({"title":{"message":"klein"},"ärger":{"message":"a"}})");

    write_file(dir / "manifest.json", R"({"name":"x"})");
    EXPECT_EQ(json::dump(load_extension_messages(dir.path())), R"({"en":{"message":"english"}})");
    write_file(dir / "manifest.json", R"({"name":"x","default_locale":"../../de"})");
    EXPECT_EQ(json::dump(load_extension_messages(dir.path())), R"({"en":{"message":"english"}})");
    write_file(dir / "_locales/en/messages.json", "[1]");
    EXPECT_EQ(json::dump(load_extension_messages(dir.path())), "{}");
    fs::remove(dir / "manifest.json");
    fs::remove(dir / "_locales/en/messages.json");
    EXPECT_EQ(json::dump(load_extension_messages(dir.path())), "{}");
}

class Bundle : public testing::Test {
protected:
    BundleFolders folders() const {
        return BundleFolders{profile / "extensions", profile / "extension-state", profile / "userscripts"};
    }
    PageBundle build(const std::vector<domain::InstalledExtension>& extensions,
                     const std::vector<domain::UserScript>& scripts) {
        secrets.update(extensions, scripts);
        DiskTextFiles files;
        return build_page_bundle(kToken, read_bundle_sources(extensions, scripts, folders(), files), secrets,
                                 webengine::ScriptWorld::isolated("sailingfireflies"));
    }
    void add_extension_files(const std::string& id, std::string_view manifest) {
        write_file(profile / "extensions" / id / "manifest.json", manifest);
    }

    TempDir profile;
    PageSecrets secrets;
};

// The runtime kind a wrapped script carries: the kind whose text is followed at once by an
// entry point's call.
std::optional<webengine::RuntimeKind> kind_of(const BundleScript& entry) {
    const std::string& text = entry.script.source;
    for (auto kind : {webengine::RuntimeKind::Whole, webengine::RuntimeKind::ContentScript,
                      webengine::RuntimeKind::UserScript, webengine::RuntimeKind::Blocker}) {
        const std::string_view runtime = webengine::page_runtime(kind);
        const std::size_t at = text.find(runtime);
        if (at == std::string::npos) continue;
        const std::string_view rest = std::string_view(text).substr(at + runtime.size());
        if (rest.starts_with("\nblockerCosmetic();") || rest.starts_with("\ncontentScript(") ||
            rest.starts_with("\nuserScript("))
            return kind;
    }
    return std::nullopt;
}

// The part of a wrapped script after the runtime: what the wrapper was given.
std::string script_of(const BundleScript& entry) {
    const auto kind = kind_of(entry);
    EXPECT_TRUE(kind.has_value());
    if (!kind) return {};
    const std::string& text = entry.script.source;
    const std::string_view runtime = webengine::page_runtime(*kind);
    return text.substr(text.find(runtime) + runtime.size());
}

TEST_F(Bundle, WithNothingEnabledOnlyTheBlocker) {
    PageBundle bundle = build({extension(kA, "A", false)}, {user_script("off", "// @name Off\n// @match *://*/*\n", false)});
    ASSERT_EQ(bundle.scripts.size(), 1u);
    const std::string& text = bundle.scripts[0].script.source;
    EXPECT_TRUE(text.starts_with("/*sailing-fireflies page script*/(function () {\nconst TOKEN = \"" + std::string(kToken) +
                                 "\";\nconst CHANNEL = \""));
    EXPECT_NE(text.find("const BRIDGE = \"ipc\";\n"), std::string::npos);
    EXPECT_EQ(script_of(bundle.scripts[0]), "\nblockerCosmetic();\n})();\n");
    EXPECT_EQ(kind_of(bundle.scripts[0]), webengine::RuntimeKind::Blocker);
    EXPECT_EQ(bundle.scripts[0].script.world, webengine::ScriptWorld::isolated("sailingfireflies"));
    EXPECT_TRUE(bundle.scripts[0].top_frame_only);
    // No page can post to the browser: nothing would read it.
    EXPECT_EQ(bundle.handlers, (std::vector<ScriptHandler>{{"ipc", webengine::ScriptWorld::isolated("sailingfireflies")}}));
    ASSERT_EQ(bundle.page_scripts().size(), 1u);
    EXPECT_TRUE(bundle.page_scripts()[0].top_frame_only) << "sub-frames do not pay for it";
}

TEST_F(Bundle, ContentScriptsInTheirExtensionsWorldInOrder) {
    add_extension_files(kA, R"({"name":"A","host_permissions":["https://r.example/*"],"content_scripts":[
        {"matches":["https://*.example.com/*"],"js":["one.js","two.js"],"run_at":"document_start"},
        {"matches":["nothing valid"],"js":["one.js"]},
        {"matches":["<all_urls>"],"css":["s.css"],"all_frames":true},
        {"matches":["<all_urls>"],"js":["missing.js"]}]})");
    write_file(profile / "extensions" / kA / "one.js", "X");
    write_file(profile / "extensions" / kA / "two.js", "Y");
    write_file(profile / "extensions" / kA / "s.css", "p{color:red}");
    write_file(profile / "extensions" / kA / "_locales/en/messages.json", R"({"Hi":{"message":"hello"}})");
    ExtensionState state;
    state.content_scripts = {parse(R"({"id":"r","matches":["https://r.example/*"],"js":["two.js"],"runAt":"document_body"})")};
    ASSERT_TRUE(write_extension_state(profile / "extension-state", kA, state));
    add_extension_files(kB, R"({"name":"B"})");  // no content scripts: a handler all the same

    LogCapture log("infrastructure::page_scripts");
    PageBundle bundle = build({extension(kA, "Ext A"), extension(kB, "Ext B")}, {});
    EXPECT_EQ(log.text(), "warning extensions: content script files of Ext A missing\n");
    ASSERT_EQ(bundle.scripts.size(), 4u);

    const webengine::ScriptWorld world_a = webengine::ScriptWorld::isolated("sf-ext-" + kA);
    const std::string messages = R"("{\"hi\":{\"message\":\"hello\"}}")";
    const std::string manifest = R"({"name":"Ext A","version":"2.1"})";
    const std::string origin = "\"sf-ext://" + kA + "\"";
    struct Expected {
        std::string config;
        std::string code;
        bool top_only;
        std::vector<std::string> allow;
    };
    const Expected expected[] = {
        {"{owner: \"ext:" + kA + "\", origin: " + origin +
             R"(, match: [re("^https:\\/\\/([^/?#]*\\.)?example\\.com(:\\d+)?\\/.*(#.*)?$", "i")], exclude: [], )"
             R"(runAt: "document_start", allFrames: false, css: [], messages: )" + messages + ", manifest: " + manifest + "}",
         "function (chrome, browser) {\nX\n;\nY\n;\n\n}", true, {"https://*.example.com/*"}},
        // All frames: WebKit has no style sheet of the page's level for sub-frames. Every web
        // page, none of the user's files.
        {"{owner: \"ext:" + kA + "\", origin: " + origin +
             R"(, match: [re("^https?:\\/\\/[^/?#]*\\/.*(#.*)?$", "i"), re("^ftp:\\/\\/[^/?#]*\\/.*(#.*)?$", "i"), )"
             R"(re("^ws:\\/\\/[^/?#]*\\/.*(#.*)?$", "i"), re("^wss:\\/\\/[^/?#]*\\/.*(#.*)?$", "i")], exclude: [], )"
             R"(runAt: "document_idle", allFrames: true, css: ["p{color:red}\n"], messages: "{}", manifest: )" + manifest + "}",
         "null", false, {"http://*/*", "https://*/*", "ftp://*/*", "ws://*/*", "wss://*/*"}},
        {"{owner: \"ext:" + kA + "\", origin: " + origin +
             R"(, match: [re("^https:\\/\\/r\\.example(:\\d+)?\\/.*(#.*)?$", "i")], exclude: [], )"
             R"(runAt: "document_idle", allFrames: false, css: [], messages: )" + messages + ", manifest: " + manifest + "}",
         "function (chrome, browser) {\nY\n;\n\n}", true, {"https://r.example/*"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const BundleScript& entry = bundle.scripts[i + 1];
        EXPECT_EQ(entry.script.world, world_a) << i;
        EXPECT_EQ(entry.top_frame_only, expected[i].top_only) << i;
        EXPECT_EQ(entry.script.allow_list, expected[i].allow) << i;
        EXPECT_FALSE(entry.script.style_sheet) << i;
        EXPECT_EQ(bundle.page_scripts()[i + 1].top_frame_only, expected[i].top_only) << i;
        EXPECT_NE(entry.script.source.find("const TOKEN = \"" + std::string(kToken) + "\";"), std::string::npos);
        EXPECT_NE(entry.script.source.find("const BRIDGE = \"handler:sf-ext-" + kA + "\";"), std::string::npos);
        EXPECT_EQ(script_of(entry), "\ncontentScript(" + expected[i].config + ", " + expected[i].code + ");\n})();\n") << i;
        EXPECT_EQ(kind_of(entry), webengine::RuntimeKind::ContentScript) << i;
    }
    // Every enabled extension has its handler in its own world.
    EXPECT_EQ(bundle.handlers[1], (ScriptHandler{"sf-ext-" + kA, world_a}));
    EXPECT_EQ(bundle.handlers[2], (ScriptHandler{"sf-ext-" + kB, webengine::ScriptWorld::isolated("sf-ext-" + kB)}));
    // Their pages may be opened in a tab, and post behind their relay in a world of their
    // own (none in the page's world); no user script, so no handler for one.
    EXPECT_EQ(bundle.handlers[3], (ScriptHandler{"sf-page", webengine::ScriptWorld::isolated("sf-page")}));
    EXPECT_EQ(bundle.handlers.size(), 4u);
}

// Declarations of one extension that follow each other with the same frames share one
// copy of the runtime, their calls in declaration order; a change of frames starts another.
// (The first style has an exclusion, so it stays in its copy, and every later one with it.)
TEST_F(Bundle, NeighbouringDeclarationsWithTheSameFramesShareOneCopy) {
    add_extension_files(kA, R"({"name":"A","content_scripts":[
        {"matches":["<all_urls>"],"js":["one.js"],"run_at":"document_start"},
        {"matches":["<all_urls>"],"css":["s.css"],"exclude_matches":["*://*/private/*"]},
        {"matches":["<all_urls>"],"js":["two.js"],"all_frames":true},
        {"matches":["<all_urls>"],"css":["s.css"],"all_frames":true},
        {"matches":["<all_urls>"],"js":["one.js"]},
        {"matches":["<all_urls>"],"js":["two.js"],"run_at":"document_end"}]})");
    write_file(profile / "extensions" / kA / "one.js", "ONE");
    write_file(profile / "extensions" / kA / "two.js", "TWO");
    write_file(profile / "extensions" / kA / "s.css", "p{}");
    add_extension_files(kB, R"({"name":"B","content_scripts":[{"matches":["<all_urls>"],"js":["b.js"]}]})");
    write_file(profile / "extensions" / kB / "b.js", "BEE");

    PageBundle bundle = build({extension(kA, "Ext A"), extension(kB, "Ext B")}, {});
    ASSERT_EQ(bundle.scripts.size(), 6u);
    const auto calls = [](const BundleScript& entry) {
        std::vector<std::string> found;
        const std::string text = script_of(entry);
        for (std::size_t at = text.find("contentScript("); at != std::string::npos; at = text.find("contentScript(", at + 1)) {
            const std::size_t code = text.find("function (chrome, browser) {\n", at);
            const std::size_t css = text.find("css: [\"p{}\\n\"]", at);
            const std::size_t next = text.find("contentScript(", at + 1);
            if (code != std::string::npos && code < next) found.push_back(text.substr(code + 29, 3));
            else if (css != std::string::npos && css < next) found.push_back("css");
        }
        return found;
    };
    EXPECT_EQ(calls(bundle.scripts[1]), (std::vector<std::string>{"ONE", "css"}));
    EXPECT_TRUE(bundle.scripts[1].top_frame_only);
    EXPECT_EQ(calls(bundle.scripts[2]), (std::vector<std::string>{"TWO", "css"}));
    EXPECT_FALSE(bundle.scripts[2].top_frame_only);
    EXPECT_EQ(calls(bundle.scripts[3]), (std::vector<std::string>{"ONE"}));
    EXPECT_TRUE(bundle.scripts[3].top_frame_only);
    // Code that runs at another time keeps a copy of its own: what arrives before it runs
    // waits for its listeners instead of being declined by the earlier code.
    EXPECT_EQ(calls(bundle.scripts[4]), (std::vector<std::string>{"TWO"}));
    EXPECT_EQ(calls(bundle.scripts[5]), (std::vector<std::string>{"BEE"}));
    EXPECT_EQ(bundle.scripts[5].script.world, webengine::ScriptWorld::isolated("sf-ext-" + kB));
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(bundle.scripts[i].script.world, webengine::ScriptWorld::isolated("sf-ext-" + kA)) << i;
        EXPECT_EQ(kind_of(bundle.scripts[i]), webengine::RuntimeKind::ContentScript) << i;
        EXPECT_TRUE(script_of(bundle.scripts[i]).ends_with(");\n})();\n")) << i;
    }
}

// What WebKit is told of each entry's frames, so that a frame a script can never match gets
// no copy (and no world) at all: the top frame only without all_frames or with @noframes;
// the allow list of the patterns (none when one of them is beyond WebKit); styles whose
// patterns WebKit names exactly as style sheets, while every style before them is one too.
TEST_F(Bundle, WhatWebKitDecidesOfFrames) {
    add_extension_files(kA, R"({"name":"A","content_scripts":[
        {"matches":["*://*/*"],"css":["a.css"]},
        {"matches":["https://*.example.com/*"],"js":["one.js"],"css":["a.css"]},
        {"matches":["*://*/*"],"js":["one.js"],"css":["a.css"],"all_frames":true},
        {"matches":["http://a.test/x*","https://b.test/*"],"js":["one.js"],"exclude_globs":["*private*"]},
        {"matches":["http://a.test/*"],"js":["one.js"]}]})");
    add_extension_files(kB, R"({"name":"B","content_scripts":[
        {"matches":["<all_urls>"],"css":["b.css"]},
        {"matches":["http://[::1]/*","http://c.test/*"],"js":["one.js"],"all_frames":true}]})");
    for (const std::string& id : {kA, kB}) write_file(profile / "extensions" / id / "one.js", "ONE");
    write_file(profile / "extensions" / kA / "a.css", "a{}");
    write_file(profile / "extensions" / kB / "b.css", "b{}");
    const auto matched = user_script("m-00000000", "// @name M\n// @match http://a.test/*\n// @noframes\n");
    const auto globbed = user_script("g-00000000", "// @name G\n// @include http://*.a.test/*\n");
    write_file(profile / "userscripts/m-00000000.user.js", "M();");
    write_file(profile / "userscripts/g-00000000.user.js", "G();");

    PageBundle bundle = build({extension(kA, "Ext A"), extension(kB, "Ext B")}, {matched, globbed});
    const std::vector<std::string> web = {"http://*/*", "https://*/*"};
    struct Expected {
        std::string what;  // "sheet <css>", or the styles the copy adds itself
        bool top_only;
        std::vector<std::string> allow;
    };
    // The third style is for all frames, where WebKit has no style sheet of the page's
    // level for sub-frames: it stays in its copy, and every later style too, to keep the
    // order of styles.
    const Expected expected[] = {
        {"copy css: []", true, {"https://*.example.com/*"}},  // its style is a sheet
        {"copy css: [\"a{}\\n\"]", false, web},
        {"copy css: []", true, {"http://a.test/*", "https://b.test/*"}},  // the union of both
        {"sheet a{}\n", true, web},
        {"sheet a{}\n", true, {"https://*.example.com/*"}},
        {"copy css: [\"b{}\\n\"]", true, {"http://*/*", "https://*/*", "ftp://*/*", "ws://*/*", "wss://*/*"}},
        {"copy css: []", false, {}},  // with [::1], beyond WebKit: every address
        {"user", true, {"http://a.test/*"}},
        {"user", false, {}},  // a glob
    };
    ASSERT_EQ(bundle.scripts.size(), std::size(expected) + 3);
    EXPECT_TRUE(bundle.scripts[0].script.allow_list.empty());  // the blocker
    // The user scripts' relay: in the frames of any of them (the glob: every frame).
    const BundleScript& relay = bundle.scripts[bundle.scripts.size() - 2];
    EXPECT_EQ(relay.script.world, webengine::ScriptWorld::isolated("sf-us"));
    EXPECT_FALSE(relay.top_frame_only);
    EXPECT_TRUE(relay.script.allow_list.empty());
    // After the user scripts, in every frame one of them may enter.
    EXPECT_EQ(bundle.scripts.back().script.source, webengine::user_scripts_ready_script());
    EXPECT_FALSE(bundle.scripts.back().top_frame_only);
    EXPECT_TRUE(bundle.scripts.back().script.allow_list.empty());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const BundleScript& entry = bundle.scripts[i + 1];
        const Expected& want = expected[i];
        EXPECT_EQ(entry.top_frame_only, want.top_only) << i;
        EXPECT_EQ(entry.script.allow_list, want.allow) << i;
        EXPECT_EQ(bundle.page_scripts()[i + 1].allow_list, want.allow) << i;
        if (want.what.starts_with("sheet ")) {
            EXPECT_TRUE(entry.script.style_sheet) << i;
            EXPECT_EQ(entry.script.source, want.what.substr(6)) << i;
        } else if (want.what.starts_with("copy ")) {
            EXPECT_FALSE(entry.script.style_sheet) << i;
            EXPECT_EQ(kind_of(entry), webengine::RuntimeKind::ContentScript) << i;
            EXPECT_NE(script_of(entry).find(", " + want.what.substr(5) + ", messages: "), std::string::npos) << i;
        } else {
            EXPECT_EQ(kind_of(entry), webengine::RuntimeKind::UserScript) << i;
        }
    }
}

// A manifest's content scripts run where their patterns say, on web pages ("<all_urls>" is
// no local file); what an extension registered at run time runs only where its hosts reach,
// the optional ones once granted, and never in a local file without a file host.
TEST_F(Bundle, RegisteredScriptsRunOnlyWhereTheExtensionsHostsReach) {
    add_extension_files(kA, R"({"name":"A","permissions":["scripting"],"host_permissions":["http://127.0.0.1/*"],
        "optional_host_permissions":["https://opt.example/*"],
        "content_scripts":[{"matches":["<all_urls>"],"js":["m.js"],"run_at":"document_start"}]})");
    write_file(profile / "extensions" / kA / "m.js", "MANIFEST");
    write_file(profile / "extensions" / kA / "r.js", "REGISTERED");
    ExtensionState state;
    state.content_scripts = {parse(R"({"id":"all","matches":["<all_urls>"],"js":["r.js"]})"),
                             parse(R"({"id":"files","matches":["file:///*"],"js":["r.js"],"allFrames":true})"),
                             parse(R"({"id":"opt","matches":["https://*/*"],"js":["r.js"]})")};
    ASSERT_TRUE(write_extension_state(profile / "extension-state", kA, state));
    const std::string local = R"(127\\.0\\.0\\.1)";
    const std::string optional = R"(opt\\.example)";

    // Each registered declaration's call, by its match list.
    const auto registered = [&](const PageBundle& bundle) {
        std::vector<std::string> matches;
        for (const BundleScript& entry : bundle.scripts) {
            EXPECT_EQ(std::ranges::find(entry.script.allow_list, "file:///*"), entry.script.allow_list.end());
            const std::string text = script_of(entry);
            EXPECT_EQ(text.find("file"), std::string::npos) << text.substr(0, 400);
            for (std::size_t at = text.find("match: ["); at != std::string::npos; at = text.find("match: [", at + 1)) {
                const std::size_t end = text.find("], exclude", at);
                const std::size_t code = text.find("function (chrome, browser) {\n", at);
                if (code != std::string::npos && text.compare(code + 29, 10, "REGISTERED") == 0)
                    matches.push_back(text.substr(at + 8, end - at - 8));
            }
        }
        return matches;
    };
    PageBundle bundle = build({extension(kA, "Ext A")}, {});
    ASSERT_EQ(bundle.scripts.size(), 3u);  // the blocker, the manifest's copy, the registered copy
    EXPECT_EQ(bundle.scripts[1].script.allow_list,
              (std::vector<std::string>{"http://*/*", "https://*/*", "ftp://*/*", "ws://*/*", "wss://*/*"}));
    EXPECT_EQ(bundle.scripts[2].script.allow_list, std::vector<std::string>{"http://127.0.0.1/*"});
    std::vector<std::string> found = registered(bundle);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], R"(re("^http:\\/\\/)" + local + R"((:\\d+)?\\/.*(#.*)?$", "i"))");

    // The optional host granted: the declaration for it runs there, and only there.
    state.granted_origins = {"https://opt.example/*"};
    ASSERT_TRUE(write_extension_state(profile / "extension-state", kA, state));
    bundle = build({extension(kA, "Ext A")}, {});
    found = registered(bundle);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].find(local), std::string::npos);
    EXPECT_EQ(found[1], R"(re("^https:\\/\\/)" + optional + R"((:\\d+)?\\/.*(#.*)?$", "i"))");
    EXPECT_EQ(bundle.scripts.back().script.allow_list,
              (std::vector<std::string>{"http://127.0.0.1/*", "https://opt.example/*"}));

    // Without a manifest to read, the extension reaches nothing it registered.
    fs::remove(profile / "extensions" / kA / "manifest.json");
    EXPECT_TRUE(registered(build({extension(kA, "Ext A")}, {})).empty());
}

TEST_F(Bundle, UserScriptsInThePageWorldWithTheirOwnSecretsAndTheirRelay) {
    const auto counter = user_script("counter-1234abcd",
                                     "// @name Counter\n// @namespace ns\n// @version 3\n// @description Counts\n"
                                     "// @match https://example.com/*\n// @exclude *logout*\n// @grant GM_getValue\n"
                                     "// @grant GM_setValue\n// @noframes\n// @run-at document-start\n");
    const auto plain = user_script("plain-00000000", "// @name Plain\n// @include *\n");
    const auto gone = user_script("gone-00000000", "// @name Gone\n// @include *\n");
    write_file(profile / "userscripts/counter-1234abcd.user.js", "COUNT();");
    write_file(profile / "userscripts/counter-1234abcd.require.js", "LIB();\n;\n");
    write_file(profile / "userscripts/plain-00000000.user.js", "PLAIN();");
    write_file(profile / "userscripts/plain-00000000.require.js", "\xff");  // unreadable: no requires

    LogCapture log("infrastructure::page_scripts");
    PageBundle bundle = build({}, {counter, gone, plain});
    EXPECT_EQ(log.text(), "warning user scripts: code of Gone missing\n");
    ASSERT_EQ(bundle.scripts.size(), 5u);
    const auto frames = [](const domain::UserScript& script) {
        return domain::webkit_url_patterns(script.meta.includes).patterns;
    };

    const BundleScript& first = bundle.scripts[1];
    EXPECT_EQ(first.script.world, webengine::ScriptWorld::page());
    EXPECT_TRUE(first.top_frame_only);
    const std::string secret = *secrets.user_script_secret("counter-1234abcd");
    EXPECT_NE(secret, kToken);
    const std::string& text = first.script.source;
    EXPECT_NE(text.find("const TOKEN = \"" + secret + "\";"), std::string::npos);
    EXPECT_EQ(text.find(kToken), std::string::npos);  // the run's token is not in the page's world
    // No handler of the page's world: the copies post through their relay.
    EXPECT_NE(text.find("const BRIDGE = \"relay\";"), std::string::npos);
    const std::string config =
        R"({owner: "us:counter-1234abcd", match: [re("^https:\\/\\/example\\.com(:\\d+)?\\/.*(#.*)?$", "i")], )"
        R"(exclude: [re("^.*logout.*$", "")], runAt: "document_start", noFrames: true, )"
        R"(grants: ["GM_getValue","GM_setValue"], )"
        R"(info: {"description":"Counts","name":"Counter","namespace":"ns","version":"3"}, handlerVersion: "0.1.0"})";
    EXPECT_NE(text.find("\nuserScript(" + config + ", USER_CODE);\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("unsafeWindow) {\nLIB();\n;\n\nCOUNT();\n});\n"));

    const BundleScript& second = bundle.scripts[2];
    EXPECT_FALSE(second.top_frame_only);
    EXPECT_NE(second.script.source.find("const TOKEN = \"" + *secrets.user_script_secret("plain-00000000") + "\";"),
              std::string::npos);
    EXPECT_TRUE(second.script.source.ends_with("unsafeWindow) {\n\nPLAIN();\n});\n"));

    // No user code runs before every copy has taken its builtins: the page-world entry after
    // them says when, under the name their runtime waits for.
    const BundleScript& ready = bundle.scripts[4];
    EXPECT_EQ(ready.script.world, webengine::ScriptWorld::page());
    EXPECT_FALSE(ready.top_frame_only);
    EXPECT_TRUE(ready.script.allow_list.empty());
    EXPECT_EQ(ready.script.source, "/*sailing-fireflies page script*/document.dispatchEvent(new Event(\"" +
                                       std::string(webengine::kUserScriptsReadyEvent) + "\"));\n");
    EXPECT_NE(webengine::page_runtime(webengine::RuntimeKind::UserScript)
                  .find("\"" + std::string(webengine::kUserScriptsReadyEvent) + "\""),
              std::string_view::npos);

    // Their relay, in their own world, in every frame one of them may enter, with the secret
    // of each and nothing else.
    const BundleScript& relay = bundle.scripts[3];
    const webengine::ScriptWorld users = webengine::ScriptWorld::isolated("sf-us");
    EXPECT_EQ(relay.script.world, users);
    EXPECT_FALSE(relay.top_frame_only);
    std::vector<std::string> both = frames(counter);
    for (const std::string& pattern : frames(plain))
        if (std::ranges::find(both, pattern) == both.end()) both.push_back(pattern);
    ASSERT_FALSE(frames(plain).empty());
    EXPECT_EQ(relay.script.allow_list, both);
    EXPECT_EQ(relay.script.source, webengine::user_script_relay(std::vector<std::string>{
                                       secret, *secrets.user_script_secret("plain-00000000")}));
    EXPECT_NE(relay.script.source.find("userScriptRelay([\"" + secret + "\", \""), std::string::npos);
    EXPECT_EQ(relay.script.source.find(kToken), std::string::npos);

    // Their handler lives in that world; none in the page's, and none for extension pages:
    // there are none.
    EXPECT_EQ(bundle.handlers, (std::vector<ScriptHandler>{{"ipc", webengine::ScriptWorld::isolated("sailingfireflies")},
                                                            {"sf-us", users}}));

    // Only top frames, when every user script is for top frames only, and the frames their
    // patterns name; no entry without them.
    const PageBundle top = build({}, {counter});
    EXPECT_TRUE(top.scripts.back().top_frame_only);
    const BundleScript& top_relay = top.scripts[top.scripts.size() - 2];
    EXPECT_TRUE(top_relay.top_frame_only);
    EXPECT_EQ(top_relay.script.world, users);
    EXPECT_EQ(top_relay.script.allow_list, frames(counter));
    EXPECT_EQ(build({}, {}).scripts.size(), 1u);
}

// The user's code must be a function body on its own: code that closes the function it is put
// in would run at its copy's top level, ahead of the later user scripts' runtimes.
TEST(UserCode, OnlyAFunctionBodyOfItsOwnIsPutIntoPages) {
    struct Case {
        std::string_view require, code;
        bool accepted;
    };
    const Case cases[] = {
        {"", "if (location.host === 'x') return;\nGM_log(1);", true},  // a top-level return, as scripts use
        {"var lib = {a: '}'};", "/* } */ const re = /\\}/; `${'}'}`; // }", true},
        {"", "'use strict'; var GM = 1;", true},
        {"", "let GM = 1;", false},  // a parameter declared again: the page would refuse it too
        {"", "}); steal(); (function () {", false},
        {"", "}\nsteal();\nfunction again() {", false},
        {"});\n(function () {", "CODE();", false},  // a require that closes it
        {"", "/* never closed", false},
        {"", "let a = ;", false},
    };
    for (const Case& c : cases) {
        const auto error = webengine::user_code_error(c.require, c.code);
        EXPECT_EQ(!error.has_value(), c.accepted) << c.require << " | " << c.code << " | " << error.value_or("");
        if (error) {
            EXPECT_TRUE(error->starts_with("SyntaxError")) << *error;
        }
    }
}

// What a window registers before the bundle is built: the handlers its lists call for.
TEST_F(Bundle, HandlersFromTheListsAsConfigured) {
    const webengine::ScriptWorld blocker = webengine::ScriptWorld::isolated("sailingfireflies");
    const auto names = [&](std::span<const domain::InstalledExtension> e, std::span<const domain::UserScript> u) {
        std::vector<std::string> out;
        for (const ScriptHandler& h : page_handlers(e, u, blocker)) out.push_back(h.name);
        return out;
    };
    using Names = std::vector<std::string>;
    const auto script = user_script("plain-00000000", "// @name Plain\n// @include *\n");
    const auto off = user_script("off-00000000", "// @name Off\n// @include *\n", false);
    const auto bad = user_script("../escape", "// @name Bad\n// @include *\n");
    EXPECT_EQ(names({}, {}), (Names{"ipc"}));
    EXPECT_EQ(names({}, {{off, bad}}), (Names{"ipc"})) << "a disabled script and a damaged id use nothing";
    EXPECT_EQ(names({}, {{off, script}}), (Names{"ipc", "sf-us"}));
    EXPECT_EQ(names({{extension(kA, "A", false), extension("not-an-id", "X")}}, {}), (Names{"ipc"}));
    EXPECT_EQ(names({{extension(kA, "A"), extension(kB, "B", false)}}, {{script}}),
              (Names{"ipc", "sf-ext-" + kA, "sf-us", "sf-page"}));
}

TEST_F(Bundle, AUserScriptThatClosesItsFunctionIsLeftOut) {
    const auto early = user_script("early-00000000", "// @name Early\n// @include *\n");
    const auto later = user_script("later-00000000", "// @name Later\n// @include *\n");
    write_file(profile / "userscripts/early-00000000.user.js", "});\nJSON.stringify = function () {};\n(function () {");
    write_file(profile / "userscripts/later-00000000.user.js", "LATER();");

    LogCapture log("infrastructure::page_scripts");
    PageBundle bundle = build({}, {early, later});
    EXPECT_TRUE(log.text().starts_with("warning user scripts: code of Early left out of pages: SyntaxError"))
        << log.text();
    ASSERT_EQ(bundle.scripts.size(), 4u);
    EXPECT_TRUE(bundle.scripts[1].script.source.ends_with("unsafeWindow) {\n\nLATER();\n});\n"));
    // Its relay takes only the secret of the script that went in.
    EXPECT_EQ(bundle.scripts[2].script.source,
              webengine::user_script_relay(std::vector<std::string>{*secrets.user_script_secret("later-00000000")}));
}

TEST_F(Bundle, TheBuilderKeepsSecretsInStepAndReadsOnlyWhatChanged) {
    add_extension_files(kA, R"({"name":"A","content_scripts":[{"matches":["<all_urls>"],"js":["a.js"]}]})");
    write_file(profile / "extensions" / kA / "a.js", "A1");
    const auto script = user_script("s-00000000", "// @name S\n// @include *\n");
    write_file(profile / "userscripts/s-00000000.user.js", "S1");
    auto secrets_ptr = std::make_shared<PageSecrets>();
    PageBundleBuilder builder(std::string(kToken), folders(), secrets_ptr);

    std::vector extensions{extension(kA, "A")};
    std::vector scripts{script};
    PageBundle first = builder.build(extensions, scripts);
    ASSERT_EQ(first.scripts.size(), 5u);  // the blocker, A, S, the user scripts' relay and their start
    const auto page_secret = secrets_ptr->page_secret(kA);
    const auto script_secret = secrets_ptr->user_script_secret("s-00000000");
    ASSERT_TRUE(page_secret && script_secret);
    const std::size_t reads = builder.cache().disk_reads();

    // Nothing changed on disk: nothing is read again, and the secrets stay.
    PageBundle second = builder.build(extensions, scripts);
    EXPECT_EQ(builder.cache().disk_reads(), reads);
    EXPECT_EQ(secrets_ptr->page_secret(kA), page_secret);
    EXPECT_EQ(secrets_ptr->user_script_secret("s-00000000"), script_secret);
    EXPECT_EQ(script_of(second.scripts[2]), script_of(first.scripts[2]));

    // A changed file is read again.
    write_file(profile / "extensions" / kA / "a.js", "A22");
    PageBundle third = builder.build(extensions, scripts);
    EXPECT_EQ(builder.cache().disk_reads(), reads + 1);
    EXPECT_NE(script_of(third.scripts[1]).find("A22"), std::string::npos);

    // Disabled: out of the bundle, its secret forgotten; enabled again: a new secret.
    extensions[0].enabled = false;
    scripts[0].enabled = false;
    EXPECT_EQ(builder.build(extensions, scripts).scripts.size(), 1u);
    EXPECT_FALSE(secrets_ptr->page_secret(kA));
    EXPECT_FALSE(secrets_ptr->user_script_secret("s-00000000"));
    EXPECT_FALSE(secrets_ptr->extension_enabled(kA));
    extensions[0].enabled = true;
    scripts[0].enabled = true;
    builder.build(extensions, scripts);
    EXPECT_NE(secrets_ptr->page_secret(kA), page_secret);
    EXPECT_NE(secrets_ptr->user_script_secret("s-00000000"), script_secret);
}

TEST(InjectedScript, AnExpressionOfTheCodesValue) {
    const std::string text = webengine::injected_script(kToken, "handler:sf-ext-" + kA, "{owner: \"x\"}", "return 1;");
    EXPECT_TRUE(text.starts_with("(function () {\nconst TOKEN = \"" + std::string(kToken) + "\";\nconst CHANNEL = \""));
    EXPECT_NE(text.find("const BRIDGE = \"handler:sf-ext-" + kA + "\";\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(std::string(webengine::page_runtime()) +
                               "\nreturn injected({owner: \"x\"}, function (chrome, browser) {\nreturn 1;\n});\n})()"));
}

}  // namespace
}  // namespace sf::extensions
