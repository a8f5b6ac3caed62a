// The converted rules against WebKit's own content-filter store, which refuses a whole
// list for one rule it does not take.

#include <sf/blocker/filters/content_rules.hpp>
#include <sf/webengine/content_filter.hpp>

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sf::blocker::filters {
namespace {

// The lists are read from an installed package's directory; the first test skips when they are
// absent.
constexpr const char* kListDir = "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/";

// Compiles a rule list in a fresh store; the refusal's text, or none when WebKit took it.
std::optional<std::string> compile(const std::string& json) {
    // A fresh temporary directory on each call keeps lists compiled by earlier calls out of the
    // store.
    test::TempDir dir;
    webengine::WebKitContentFilterStore store(dir / "store");
    std::optional<std::expected<webengine::ContentFilter, std::string>> compiled;
    // The store answers through a callback on the GLib main context, so the context is iterated
    // until the result arrives; without that the wait would never end.
    store.compile("sf-test", json, [&](auto result) { compiled = std::move(result); });
    while (!compiled) g_main_context_iteration(nullptr, TRUE);
    // A held ContentFilter means WebKit took the list; otherwise the refusal's text is returned.
    if (*compiled) return std::nullopt;
    return compiled->error();
}

// Wraps one rule's JSON in brackets, giving a one-element list the store can compile on its own.
std::string one_rule_list(const ContentRule& rule) {
    std::string json = "[";
    append_content_rule_json(json, rule);
    return json + "]";
}

std::string read_text(const std::filesystem::path& path) { return test::read_file(path); }

TEST(WebKitStore, TakesTheRulesOfEasyListAndEasyPrivacy) {
    const std::filesystem::path dir(kListDir);
    if (!std::filesystem::exists(dir / "easylist.txt") || !std::filesystem::exists(dir / "easyprivacy.txt")) {
        GTEST_SKIP() << "webext-ublock-origin-chromium is not installed (tools/install-deps installs it)";
    }
    // Network-only parsing keeps element-hiding rules out of the set, so only network filters
    // reach the conversion.
    FilterSet set(true);
    const ParseOptions network_only{RuleTypes::NetworkOnly};
    set.add_filter_list(read_text(dir / "easylist.txt"), network_only);
    set.add_filter_list(read_text(dir / "easyprivacy.txt"), network_only);

    ContentRulesJson json;
    std::size_t refused = 0;
    // Each converted rule goes through json.add, and any rule it refuses is counted.
    const auto report = convert_to_content_rules(set, [&](const ContentRule& r) {
        if (!json.add(r)) ++refused;
    });
    EXPECT_EQ(refused, 0u) << "the conversion only hands out rules that pass the check";
    EXPECT_GT(json.count(), 50000u);
    EXPECT_LE(json.count(), 150000u) << "WebKit's limit";
    // Multiplying by 100 avoids division: with 60000 filters, at most 599 may be dropped.
    EXPECT_LT(report.dropped_by_conversion() * 100, report.filters) << "under 1 % dropped for our own reasons";
    EXPECT_EQ(report.dropped[static_cast<std::size_t>(DropReason::InvalidRule)], 0u);
    // Prints sample dropped lines so a run shows what the conversion left out.
    for (const auto& [reason, line] : report.examples) std::printf("dropped (%s): %s\n", to_string(reason).data(), line.c_str());

    // The whole list goes to WebKit in one compile, so a single refused rule fails the test.
    const auto error = compile(std::move(json).finish());
    EXPECT_FALSE(error.has_value()) << *error;
}

TEST(WebKitStore, TakesEveryFormOfConvertedRule) {
    // One filter for each way a filter becomes rules.
    const std::string list =
        "||ads.example^\n"
        "||ads.example/banner/*.gif|\n"
        "|https://x.example/ad^\n"
        "/banner/*/img^\n"
        "/banner^|\n"
        "&ad_type=$script,image,xhr,third-party,match-case\n"
        "/ads/*$~script,~third-party\n"
        "||x.example^$popup\n"
        "||x.example^$subdocument,domain=a.example|b.example\n"
        "||x.example^$font,media,stylesheet,ping,websocket,other,object,domain=~a.example\n"
        "||x.example^$document\n"
        "||x.example^$important\n"
        "||bücher.example/straße?a=(1)&[x]{y}+\n"
        "$popup,domain=x.example\n"
        "/ads\\d{2,4}\\.js/$script\n"
        "/^https?:\\/\\/(35|104)\\.\\w+\\.example\\//\n"
        "/x(a|b|c)+y[^/]*?\\?$/\n"
        "@@||x.example/ok.js\n"
        "@@||site.example^$document\n"
        "@@||site.example/page.html$document,subdocument\n"
        "@@||framed.example^$document,third-party\n"
        "||t.example^$ping,third-party\n"
        "/track?$image,other,ping,script\n"
        "||ws.example^$websocket,xmlhttprequest\n"
        "||x.example^$~xmlhttprequest,~first-party\n"
        "||x.example/ga.js$script,redirect=noop.js,important\n"
        "@@||x.example^$object,subdocument\n";
    // Each line exercises one conversion path: anchors, wildcards, regex literals, type and party
    // options, domain lists, redirects and exceptions. Every line must convert, and the combined
    // list must compile.
    FilterSet set;
    set.add_filter_list(list);
    ContentRulesJson json;
    const auto report = convert_to_content_rules(set, [&](const ContentRule& r) { EXPECT_TRUE(json.add(r)); });
    // converted equal to filters means no line was dropped.
    EXPECT_EQ(report.converted, report.filters);
    const std::string text = std::move(json).finish();
    const auto error = compile(text);
    // The full JSON is printed on failure so the refused rule can be found.
    EXPECT_FALSE(error.has_value()) << *error << "\n" << text;
}

TEST(WebKitStore, TakesEveryResourceTypeName) {
    // Each name alone, so that one WebKit does not know cannot hide behind the others.
    for (ContentResourceTypes bit = 1; (bit & content_resource::all) != 0;
         bit = static_cast<ContentResourceTypes>(bit << 1)) {
        // The loop shifts a single bit up from 1 and stops at the first bit not in
        // content_resource::all.
        ContentRule rule;
        rule.url_filter = "ads";
        rule.resource_types = bit;
        const auto error = compile(one_rule_list(rule));
        EXPECT_FALSE(error.has_value()) << resource_type_name(bit) << ": " << *error;
    }
    // A name WebKit does not know is refused, so the loop above proves something.
    EXPECT_TRUE(compile(R"([{"action":{"type":"block"},"trigger":{"resource-type":["beacon"],"url-filter":"x"}}])")
                    .has_value());
}

TEST(WebKitStore, AgreesWithTheSubsetCheck) {
    // What the check takes, WebKit takes too; what WebKit refuses, the check refuses. (The
    // check is stricter than WebKit in a few corners the conversion never needs.)
    for (std::string_view pattern : {"ads", "^https?://", "a.*b", "[a-z]+", "[^/]+", "(ab)?c", "(?:ab)+c", "x$",
                                     "\\.\\/\\?", ".*", "[^-.%0-9A-Z_a-z]", "a([^-.%]+.*)?$", "[\\]\\\\]", "a b"}) {
        // Each pattern must pass is_content_blocker_regex and then compile in WebKit as a
        // url-filter.
        ASSERT_TRUE(is_content_blocker_regex(pattern)) << pattern;
        ContentRule rule;
        rule.url_filter = std::string(pattern);
        const auto error = compile(one_rule_list(rule));
        EXPECT_FALSE(error.has_value()) << pattern << ": " << *error;
    }
    for (std::string_view pattern : {"a|b", "a{2}", "\\d", "\\bads", "(?=a)b", "a^", "$a", "(a$)b", "*a"}) {
        EXPECT_FALSE(is_content_blocker_regex(pattern)) << pattern;
        // Built by hand around the raw pattern rather than through a ContentRule. The lambda
        // escapes backslashes and quotes for a JSON string, so the pattern \d is written as \\d.
        const std::string json =
            R"([{"action":{"type":"block"},"trigger":{"url-filter":")" +
            [&] {
                std::string escaped;
                for (char c : pattern) {
                    if (c == '\\' || c == '"') escaped.push_back('\\');
                    escaped.push_back(c);
                }
                return escaped;
            }() +
            R"("}}])";
        EXPECT_TRUE(compile(json).has_value()) << pattern << " was expected to be refused";
    }
    // Domains must be lower-case ASCII: the check refuses what WebKit refuses.
    const std::string upper = R"([{"action":{"type":"block"},"trigger":{"if-domain":["*A.com"],"url-filter":"x"}}])";
    // WebKit refuses the upper-case domain, and check_content_rule names the same problem for the
    // same value.
    EXPECT_TRUE(compile(upper).has_value());
    ContentRule rule;
    rule.url_filter = "x";
    rule.condition = ContentCondition::IfDomain;
    rule.condition_values = {"*A.com"};
    EXPECT_EQ(check_content_rule(rule), RuleProblem::DomainNotLowerCaseAscii);
}

}  // namespace
}  // namespace sf::blocker::filters
