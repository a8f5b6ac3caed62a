#include "sf/domain/page_scripts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "sf/base/json.hpp"
#include "sf/url/url.hpp"

namespace sf::domain {
namespace {

using M = MatchPattern::Match;

ScriptMeta header_of(std::string_view text) {
    auto meta = parse_user_script_header(text);
    EXPECT_TRUE(meta.has_value()) << text;
    return meta.value_or(ScriptMeta{});
}

TEST(UserScriptHeader, NoHeader) {
    const std::string_view cases[] = {
        "",
        "// @name No block\n",
        "// ==/UserScript==\n// ==UserScript==\n// @name Late\n",  // end marker first ends parsing
        "// ==UserScript==\n// @version 1\n// ==/UserScript==\n",
        "// ==UserScript==\n// @name\n// @name    \n// ==/UserScript==\n",
        "//==UserScript==\n// @name Tight\n",  // the marker needs its blank
    };
    for (const auto text : cases) EXPECT_FALSE(parse_user_script_header(text).has_value()) << text;
}

TEST(UserScriptHeader, FullBlock) {
    const auto meta = header_of(
        "\xef\xbb\xbf\n"
        "  // ==UserScript== extra words  \r\n"
        "// @name\r\n"
        "// @name   First  name \r\n"
        "//@name Second\n"
        "// @namespace  ns1\n"
        "// @namespace  ns2\n"
        "// @version 1.0\n"
        "// @version\t2.0\n"
        "// @description\n"
        "// @description Does things\n"
        "// @description Ignored\n"
        "// @match *://*.example.com/*\n"
        "// @match not a pattern\n"
        "// @include *\n"
        "// @include /^https?:\\/\\/x\\//\n"
        "// @include //\n"
        "// @exclude https://example.com/private*\n"
        "// @exclude-match https://example.com/admin/*\n"
        "// @grant GM_getValue\n"
        "// @grant none\n"
        "// @grant\n"
        "// @require https://cdn.example/lib.js\n"
        "// @run-at document-start\n"
        "// @run-at Document-End\n"
        "// @noframes\n"
        "// @Name Case matters\n"
        "// @unknown value\n"
        "not a header line\n"
        "// ==/UserScript==\n"
        "// @name After the end\n"
        "// @grant after\n");
    EXPECT_EQ(meta.name, "First  name");
    EXPECT_EQ(meta.namespace_, "ns2");
    EXPECT_EQ(meta.version, "2.0");
    EXPECT_EQ(meta.description, "Does things");
    ASSERT_EQ(meta.includes.size(), 4u);
    EXPECT_EQ(meta.includes[0], MatchPattern(M{std::nullopt, "example.com", true, "/*"}));
    EXPECT_EQ(meta.includes[1], MatchPattern(MatchPattern::AllUrls{}));
    EXPECT_EQ(meta.includes[2], MatchPattern(MatchPattern::Regex{"^https?:\\/\\/x\\/"}));
    EXPECT_EQ(meta.includes[3], MatchPattern(MatchPattern::Glob{"//"}));
    ASSERT_EQ(meta.excludes.size(), 2u);
    EXPECT_EQ(meta.excludes[0], MatchPattern(MatchPattern::Glob{"https://example.com/private*"}));
    EXPECT_EQ(meta.excludes[1], MatchPattern(M{"https", "example.com", false, "/admin/*"}));
    EXPECT_EQ(meta.grants, (std::vector<std::string>{"GM_getValue", "none"}));
    EXPECT_EQ(meta.requires_, (std::vector<std::string>{"https://cdn.example/lib.js"}));
    EXPECT_EQ(meta.run_at, RunAt::DocumentStart);
    EXPECT_TRUE(meta.noframes);
}

TEST(UserScriptHeader, Defaults) {
    const auto meta = header_of("// ==UserScript==\n// @name x");
    EXPECT_EQ(meta.run_at, RunAt::DocumentEnd);
    EXPECT_FALSE(meta.noframes);
    EXPECT_TRUE(meta.includes.empty());
    // A second start marker keeps the block on.
    EXPECT_EQ(header_of("// ==UserScript==\n// ==UserScript==\n// @name y\n").name, "y");
    // White space in the header line before "@"; U+3000 ends the key.
    EXPECT_EQ(header_of("// ==UserScript==\n//   \xe3\x80\x80@name\xe3\x80\x80Wide\n").name, "Wide");
    // A file saved with a byte-order mark has its block on the first line all the same.
    EXPECT_EQ(header_of("\xef\xbb\xbf// ==UserScript==\r\n// @name Marked\r\n// ==/UserScript==\r\n").name, "Marked");
    // Only at the very start: elsewhere the mark is part of the line.
    EXPECT_FALSE(parse_user_script_header("\n\xef\xbb\xbf// ==UserScript==\n// @name Inside\n").has_value());
}

// A file that stops inside its header was cut short; a header without its end marker that
// runs into code is only a sloppy script.
TEST(UserScriptHeader, CutShort) {
    const std::pair<std::string_view, bool> cases[] = {
        {"// ==UserScript==\n// @name Hello\n// @ma", true},
        {"// ==UserScript==\n// @name Hello\n// @match *://*/*\n", true},
        {"// ==UserScript==\n// @name Hello\n\n//\n/", true},
        {"// ==UserScript==\n// @name Hello\n// ==/User", true},
        {"// ==UserScript==\n// @name Hello\n// ==/UserScript==\n", false},
        {"// ==UserScript==\r\n// @name Hello\r\n// ==/UserScript==", false},
        {"// ==UserScript==\n// @name Hello\nalert(1);\n", false},
        {"no header at all", false},
        {"", false},
    };
    for (const auto& [text, cut] : cases) EXPECT_EQ(user_script_header_cut_short(text), cut) << text;
}

TEST(RunAt, ParseAndNames) {
    struct Case {
        std::string_view text;
        std::optional<RunAt> want;
    };
    const Case cases[] = {
        {"document-start", RunAt::DocumentStart}, {" document_end ", RunAt::DocumentEnd},
        {"document-idle", RunAt::DocumentIdle},   {"document-body", RunAt::DocumentIdle},
        {"Document-Start", std::nullopt},         {"", std::nullopt},
        {"start", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_run_at(c.text), c.want) << c.text;
    EXPECT_EQ(run_at_name(RunAt::DocumentStart), "document_start");
    EXPECT_EQ(run_at_name(RunAt::DocumentEnd), "document_end");
    EXPECT_EQ(run_at_name(RunAt::DocumentIdle), "document_idle");
    // A header value that is not recognised leaves the earlier one.
    EXPECT_EQ(header_of("// ==UserScript==\n// @name n\n// @run-at document-idle\n// @run-at soon\n").run_at,
              RunAt::DocumentIdle);
}

TEST(ParseMatchPattern, Table) {
    struct Case {
        std::string_view text;
        std::optional<MatchPattern> want;
    };
    const Case cases[] = {
        {" <all_urls> ", MatchPattern(MatchPattern::AllUrls{})},
        {"*://*/*", MatchPattern(M{std::nullopt, std::nullopt, false, "/*"})},
        {"https://example.com", MatchPattern(M{"https", "example.com", false, "/"})},
        {"http://*.EXAMPLE.com/a?b", MatchPattern(M{"http", "example.com", true, "/a?b"})},
        {"http://*.ex*ample.com/", MatchPattern(M{"http", "ex*ample.com", true, "/"})},
        {"file:///tmp/*", MatchPattern(M{"file", "", false, "/tmp/*"})},
        {"wss://Host:8080/x", MatchPattern(M{"wss", "host:8080", false, "/x"})},
        {"http://ex*ample.com/", std::nullopt},
        {"http://*example.com/", std::nullopt},
        {"chrome://settings/*", std::nullopt},
        {"HTTP://example.com/", std::nullopt},
        {"example.com/*", std::nullopt},
        {"<all_urls>x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_match_pattern(c.text), c.want) << c.text;
}

TEST(ParseIncludePattern, Table) {
    struct Case {
        std::string_view text;
        std::optional<MatchPattern> want;
    };
    const Case cases[] = {
        {"  ", std::nullopt},
        {" * ", MatchPattern(MatchPattern::AllUrls{})},
        {"/a/", MatchPattern(MatchPattern::Regex{"a"})},
        {"/^x$/", MatchPattern(MatchPattern::Regex{"^x$"})},
        {"//", MatchPattern(MatchPattern::Glob{"//"})},
        {"/", MatchPattern(MatchPattern::Glob{"/"})},
        {"https://*.example.com/*", MatchPattern(MatchPattern::Glob{"https://*.example.com/*"})},
        {"**", MatchPattern(MatchPattern::Glob{"**"})},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_include_pattern(c.text), c.want) << c.text;
}

TEST(GlobMatches, Table) {
    struct Case {
        std::string_view pattern, text;
        bool want;
    };
    const Case cases[] = {
        {"/a*b", "/axxb", true}, {"/a*b", "/ab", true},     {"/a*b", "/abx", false}, {"/a*b", "/a", false},
        {"*", "", true},         {"", "", true},           {"", "x", false},        {"**", "abc", true},
        {"a*", "A", false},      {"*.js", "x.js.js", true}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXcYb", false}, {"/p?q", "/p?q", true},  {"*x", "xxxxy", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

TEST(GlobMatches, HostilePatternStaysFast) {
    // Exponential for a recursive matcher; one pass per star position here.
    const std::string text(20000, 'a');
    const std::string pattern = std::string(50, '*') + "a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(glob_matches(pattern, text));
    EXPECT_TRUE(glob_matches(pattern, text + "b"));
}

TEST(Regex, EscapeAndGlobToRegex) {
    EXPECT_EQ(escape_regex("\\^$.|?+()[]{}/*-:a"), "\\\\\\^\\$\\.\\|\\?\\+\\(\\)\\[\\]\\{\\}\\/*-:a");
    EXPECT_EQ(glob_to_regex("https://*.example.com/*"), "https:\\/\\/.*\\.example\\.com\\/.*");
    EXPECT_EQ(glob_to_regex("**"), ".*.*");
    EXPECT_EQ(glob_to_regex(""), "");
}

// The cases the page runtime's tests evaluate (tests/runtime), with their patterns parsed.
struct GoldenCase {
    base::json::Value data;  // name, kind, patterns, regex, matches, rejects
    std::vector<MatchPattern> patterns;
};

std::vector<GoldenCase> golden_cases() {
    std::ifstream file(SF_SOURCE_DIR "/tests/runtime/match_patterns_golden.json");
    std::stringstream text;
    text << file.rdbuf();
    const auto cases = base::json::parse_value(text.str());
    if (!cases) {
        ADD_FAILURE() << "match_patterns_golden.json: " << cases.error().message;
        return {};
    }
    std::vector<GoldenCase> out;
    for (const auto& c : *cases) {
        GoldenCase golden{c, {}};
        for (const auto& p : c.at("patterns")) {
            const std::string source = p.get<std::string>();
            auto parsed = c.at("kind") == "match" ? parse_match_pattern(source) : parse_include_pattern(source);
            if (!parsed) {
                ADD_FAILURE() << "pattern does not parse: " << source;
                continue;
            }
            golden.patterns.push_back(std::move(*parsed));
        }
        out.push_back(std::move(golden));
    }
    return out;
}

// The same cases the page runtime's tests evaluate (tests/runtime): the text here is what
// the runtime gets, and there it must match and reject the listed addresses.
TEST(MatchPatternsRegex, GoldenTexts) {
    const std::vector<GoldenCase> cases = golden_cases();
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        EXPECT_EQ(match_patterns_regex(c.patterns), c.data.at("regex").get<std::string>())
            << c.data.at("name").get<std::string>();
    }
}

TEST(ScriptId, Rules) {
    EXPECT_EQ(parse_script_id("-"), "-");
    EXPECT_EQ(parse_script_id(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_FALSE(parse_script_id(std::string(65, 'a')));
    EXPECT_FALSE(parse_script_id(""));
    EXPECT_FALSE(parse_script_id("Abc"));
    EXPECT_FALSE(parse_script_id("a.b"));
    EXPECT_EQ(parse_script_id("-my-script-2-"), "-my-script-2-");
}

TEST(UserScriptId, SlugAndHash) {
    struct Case {
        std::string_view name, namespace_, id;
    };
    const Case cases[] = {
        {"Hello World", "example", "hello-world-bf439718"},
        {"Hello World", "other", "hello-world-0b74eccc"},  // same name, another namespace
        {"!!! ...", "", "20a939c4"},                       // nothing left of the name
        {"Straße & Co", "ns", "stra-e-co-01ca938e"},       // ß is no ASCII letter
        {"Mörder-Script 2000", "x", "m-rder-script-2000-a88db5c9"},
        {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-9934b3e7"},
    };
    for (const Case& c : cases) {
        const std::string id = user_script_id(c.name, c.namespace_);
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(parse_script_id(id), id);
    }
    // A cut that falls just after a separator keeps it.
    EXPECT_EQ(user_script_id(std::string(39, 'a') + " b", "").substr(0, 41), std::string(39, 'a') + "--");
}

TEST(ScriptAddress, HttpsOrThisComputer) {
    using enum ScriptAddressCheck;
    struct Case {
        std::string_view address;
        std::optional<std::string_view> script;
        ScriptAddressCheck check;
    };
    const Case cases[] = {
        {"https://example.com/a.user.js", std::nullopt, Allowed},
        {"http://127.0.0.1:8080/a.user.js", std::nullopt, Allowed},
        {"http://127.1.2.3/a.user.js", std::nullopt, Allowed},
        {"http://localhost/a.user.js", std::nullopt, Allowed},
        {"http://[::1]:99/a.user.js", std::nullopt, Allowed},
        {"http://example.com/a.user.js", std::nullopt, NotSecure},
        {"http://127.0.0.1.example.com/a.user.js", std::nullopt, NotSecure},
        {"http://10.0.0.1/a.user.js", std::nullopt, NotSecure},
        {"ftp://127.0.0.1/a.user.js", std::nullopt, NotSecure},
        {"file:///tmp/a.user.js", std::nullopt, NotSecure},
        {"not an address", std::nullopt, NotSecure},
        // Required files.
        {"https://cdn.example/lib.js", "https://example.com/a.user.js", Allowed},
        {"https://cdn.example/lib.js", "http://127.0.0.1/a.user.js", Allowed},
        {"http://127.0.0.1/lib.js", "http://127.0.0.1/a.user.js", Allowed},
        {"http://127.0.0.1/lib.js", "https://example.com/a.user.js", InsecureRequire},
        {"http://cdn.example/lib.js", "http://127.0.0.1/a.user.js", NotSecure},
    };
    for (const Case& c : cases) EXPECT_EQ(check_script_address(c.address, c.script), c.check) << c.address;
}

TEST(ExtensionOrigin, Forms) {
    const std::string id(32, 'a');
    EXPECT_EQ(extension_origin(0, id), "sf-ext://" + id);
    EXPECT_EQ(extension_origin(1, id), "https://sf-ext." + id);
    EXPECT_EQ(extension_origin(2, id), "https://" + id + ".sf-ext.invalid");
    EXPECT_EQ(extension_url(0, id, "//popup/index.html"), "sf-ext://" + id + "/popup/index.html");
    EXPECT_EQ(extension_url(0, id, ""), "sf-ext://" + id + "/");
}

TEST(UpsertUserScript, KeepsTheStoredEnabledFlag) {
    std::vector<UserScript> scripts;
    upsert_user_script(scripts, UserScript{"a", {}, "https://x/a.user.js", false});
    upsert_user_script(scripts, UserScript{"b", {}, "https://x/b.user.js", true});
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_FALSE(scripts[0].enabled);  // a first install keeps its own flag

    ScriptMeta meta;
    meta.version = "2";
    upsert_user_script(scripts, UserScript{"a", meta, "https://y/a.user.js", true});
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].id, "a");
    EXPECT_FALSE(scripts[0].enabled);
    EXPECT_EQ(scripts[0].meta.version, "2");
    EXPECT_EQ(scripts[0].source_url, "https://y/a.user.js");
}

}  // namespace
}  // namespace sf::domain

namespace sf::domain {
namespace {

// WebKit's own reading of one of its user-content patterns for a document's address (the
// allow lists of its user scripts and style sheets): the scheme exactly, the host without
// its port (equal, "*" any, "*.name" the name or below it; not compared for file), the path
// without the query as a '*' glob, case counting.
bool webkit_matches(std::string_view pattern, std::string_view address) {
    auto url = url::Url::parse(address);
    if (!url) return false;
    const std::size_t sep = pattern.find("://");
    const std::string_view scheme = pattern.substr(0, sep);
    const std::string_view rest = pattern.substr(sep + 3);
    const std::string_view host = rest.substr(0, rest.find('/'));
    const std::string_view path = rest.substr(host.size());
    if (url->scheme() != scheme) return false;
    if (scheme != "file") {
        const std::string_view actual = url->host().value_or("");
        const bool host_ok = host == "*" || actual == host ||
                             (host.starts_with("*.") && (actual == host.substr(2) || actual.ends_with(host.substr(1))));
        if (!host_ok) return false;
    }
    return glob_matches(path, url->path());
}

bool webkit_admits(const WebKitUrlPatterns& list, std::string_view address) {
    if (list.patterns.empty()) return true;
    return std::ranges::any_of(list.patterns, [&](const std::string& p) { return webkit_matches(p, address); });
}

// What WebKit is told about the frames a declaration's patterns can match: it may skip a
// frame only where the runtime's own check would refuse it too, and decides alone only when
// the two agree on every document address.
TEST(WebKitUrlPatterns, Table) {
    struct Case {
        std::vector<std::string_view> patterns;
        std::vector<std::string_view> webkit;
        bool exact;
    };
    const Case cases[] = {
        {{"<all_urls>"}, {"http://*/*", "https://*/*", "ftp://*/*", "ws://*/*", "wss://*/*", "file:///*"}, true},
        {{"*://*/*"}, {"http://*/*", "https://*/*"}, true},
        {{"https://*.Example.com/*"}, {"https://*.example.com/*"}, true},
        {{"http://127.0.0.1/*", "*://127.0.0.1/*"}, {"http://127.0.0.1/*", "https://127.0.0.1/*"}, true},
        {{"*://example.org/2024/*"}, {"http://example.org/2024/*", "https://example.org/2024/*"}, true},
        // Paths WebKit reads otherwise (case, the query, inner stars): any path, not exact.
        {{"http://127.0.0.1/look*"}, {"http://127.0.0.1/*"}, false},
        {{"*://example.org/path?x=*"}, {"http://example.org/*", "https://example.org/*"}, false},
        {{"http://a.test/*/b*"}, {"http://a.test/*"}, false},
        {{"http://a.test/"}, {"http://a.test/*"}, false},
        {{"http://a.test:8080/*"}, {"http://a.test/*"}, false},  // WebKit names no port
        {{"file:///home/*"}, {"file:///*"}, false},
        {{"ws://a.test/*"}, {"ws://a.test/*"}, true},  // no document has it, either way
        // What WebKit cannot name: every address to WebKit, the runtime decides.
        {{"http://a.test/*", "http://[::1]/*"}, {}, false},
        {{"http://bücher.example/*"}, {}, false},
        {{"http://a.test:x/*"}, {}, false},
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<MatchPattern> patterns;
        for (std::string_view text : c.patterns) patterns.push_back(parse_match_pattern(text).value());
        const WebKitUrlPatterns got = webkit_url_patterns(patterns);
        const std::vector<std::string> want(c.webkit.begin(), c.webkit.end());
        EXPECT_EQ(got.patterns, want) << (c.patterns.empty() ? "none" : c.patterns[0]);
        EXPECT_EQ(got.exact, c.exact) << (c.patterns.empty() ? "none" : c.patterns[0]);
    }
    // Globs and regular expressions of user scripts: WebKit has neither.
    EXPECT_EQ(webkit_url_patterns({*parse_include_pattern("http://example.com/a*b")}), WebKitUrlPatterns{});
    EXPECT_EQ(webkit_url_patterns({*parse_include_pattern("/^https:/"), *parse_match_pattern("http://a.test/*")}),
              WebKitUrlPatterns{});
    EXPECT_EQ(webkit_url_patterns({*parse_include_pattern("*")}).patterns.size(), 6u);
}

// Over the addresses the runtime's tests match and reject (tests/runtime): WebKit, as it
// reads the patterns, admits every address the runtime matches; where the patterns are
// exact it also refuses every address the runtime rejects (of those a document can have).
TEST(WebKitUrlPatterns, NeverSkipWhatTheRuntimeMatches) {
    const std::vector<GoldenCase> cases = golden_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& [c, patterns] : cases) {
        const WebKitUrlPatterns list = webkit_url_patterns(patterns);
        const std::string name = c.at("name").get<std::string>();
        for (const auto& address : c.at("matches")) {
            const auto url = url::Url::parse(address.get<std::string>());
            ASSERT_TRUE(url.has_value()) << name;
            EXPECT_TRUE(webkit_admits(list, url->href())) << name << ": " << url->href();
        }
        if (!list.exact) continue;
        for (const auto& address : c.at("rejects")) {
            const std::string raw = address.get<std::string>();
            const auto url = url::Url::parse(raw);
            if (!url || url->href() != raw) continue;  // no document's address reads so
            EXPECT_FALSE(webkit_admits(list, raw)) << name << ": " << raw;
        }
    }
}

}  // namespace
}  // namespace sf::domain
