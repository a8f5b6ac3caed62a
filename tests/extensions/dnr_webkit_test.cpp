/*
 * Tests how extension network rules, loaded through rule_dto_from_value and rule_from_dto, become
 * WebKit content-blocker JSON. A parameterized suite passes each rule through `converted` and
 * compares the compact dump with expected text built from the shared pieces kAllTypes, kHost and
 * kSep. Further tests check webkit_domain, url_filter_to_regex, and that every produced expression
 * passes is_content_blocker_regex. The last tests run to_webkit_rules over whole lists. They check
 * that left-out rules are counted in a single warning per reason on the safari log channel, and
 * that above kMaxWebKitRules the lowest-priority block rules are dropped first.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sf/blocker/filters/content_rules.hpp"
#include "sf/extensions/dnr_webkit.hpp"
#include "sf/extensions/extension_rules_worker.hpp"
#include "support/log_capture.hpp"

namespace sf::extensions {
namespace {

using base::json::Value;
using domain::ResourceType;
using domain::UrlFilterPattern;
using Kind = RuleAction::Kind;

// The rule as written by an extension, through the loader.
NetworkRule rule(std::string_view json) {
    // Loading takes two steps, JSON into a DTO and then the DTO into a NetworkRule, the same way
    // an extension's rule arrives. Each step reports the offending JSON if it fails.
    auto dto = rule_dto_from_value(Value::parse(json));
    EXPECT_TRUE(dto) << json;
    auto r = rule_from_dto(std::move(*dto));
    EXPECT_TRUE(r) << json;
    return *r;
}

// The WebKit rules as one compact JSON array.
std::string converted(std::string_view json) {
    // Collects every WebKit rule that one input yields. A rule that converts to nothing dumps as
    // "[]", and a rule split per request domain dumps as several objects in order.
    Value out = Value::array();
    for (Value& r : convert_network_rule(rule(json)).rules) out.push_back(std::move(r));
    // The expected strings list trigger keys alphabetically ("if-domain", "load-type",
    // "resource-type", "unless-domain", "url-filter"), so they depend on dump writing keys in that
    // order with no spaces.
    return base::json::dump(out);
}

// The resource types a rule gets when it names none, in sorted order. When main_frame is excluded,
// "document" is replaced by "child-document" (see main_frame_excluded).
const std::string kAllTypes =
    R"(["document","fetch","font","image","media","other","ping","script","style-sheet","svg-document","websocket"])";
// The "||" host anchor as a regex: a scheme, "://", then optional leading labels ending in a dot.
// The backslash is doubled because it is compared against JSON text, where the regex's "\." is
// written "\\.".
const std::string kHost = R"(^[^:]+://([^/]*\\.)?)";  // as JSON writes it
// The "^" separator: any one character that is not an ASCII letter, a digit or one of "_.%-".
const std::string kSep = R"([^a-zA-Z0-9_.%-])";

// One parameterized case: a label, the rule's JSON, and the exact dump the conversion must give.
struct ConversionCase {
    const char* name;
    const char* rule;
    std::string expected;
};
// gtest uses this printer both in failure messages and, through PrintToStringParamName, for the
// case's test name, so every name must be a valid identifier.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public testing::TestWithParam<ConversionCase> {};

// Compares the whole dump as text, so the order of rules, of keys and of array elements all
// matter.
TEST_P(Conversion, GivesTheWebKitRules) { EXPECT_EQ(converted(GetParam().rule), GetParam().expected); }

// Builds the expected array for a single WebKit rule; trigger is the inner text of the trigger
// object. For example, one("block", R"("url-filter":".*")") gives
// [{"action":{"type":"block"},"trigger":{"url-filter":".*"}}].
std::string one(std::string_view action, std::string_view trigger) {
    return R"([{"action":{"type":")" + std::string(action) + R"("},"trigger":{)" + std::string(trigger) + "}}]";
}

// Rules WebKit cannot express exactly give "[]" instead of a wider rule. This covers
// extension-path redirects, excluded request domains, rules with both initiator lists, types that
// would pull in others, non-ASCII or NUL filters and invalid domains. A redirect to a URL becomes
// a plain block.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conversion,
    testing::Values(
        ConversionCase{"plain_block", R"({"action":{"type":"block"}})",
                       one("block", R"("resource-type":)" + kAllTypes + R"(,"url-filter":".*")")},
        ConversionCase{"redirect_gives_nothing",
                       R"({"action":{"type":"redirect","redirect":{"extensionPath":"/x"}}})", "[]"},
        ConversionCase{"redirect_to_url_blocks", R"({"action":{"type":"redirect","redirect":{"url":"https://x/"}}})",
                       one("block", R"("resource-type":)" + kAllTypes + R"(,"url-filter":".*")")},
        ConversionCase{"upgrade", R"({"action":{"type":"upgradeScheme"},"condition":{"resourceTypes":["script"]}})",
                       one("make-https", R"("resource-type":["script"],"url-filter":".*")")},
        ConversionCase{"allow", R"({"action":{"type":"allow"},"condition":{"resourceTypes":["main_frame","sub_frame"]}})",
                       one("ignore-previous-rules", R"("resource-type":["document"],"url-filter":".*")")},
        ConversionCase{"excluded_request_domain",
                       R"({"action":{"type":"block"},"condition":{"excludedRequestDomains":["a.com"]}})", "[]"},
        ConversionCase{"both_initiator_lists",
                       R"({"action":{"type":"block"},"condition":{"initiatorDomains":["a"],"excludedInitiatorDomains":["b"]}})",
                       "[]"},
        // Precise names only: "other" also takes beacons (pings), "document" also frames.
        ConversionCase{"websocket_without_ping_leaves_other_out",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["websocket","other"]}})",
                       one("block", R"("resource-type":["websocket"],"url-filter":".*")")},
        ConversionCase{"ping_and_other",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["ping","other"]}})",
                       one("block", R"("resource-type":["other","ping"],"url-filter":".*")")},
        ConversionCase{"xhr_is_fetch",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["xmlhttprequest"]}})",
                       one("block", R"("resource-type":["fetch"],"url-filter":".*")")},
        ConversionCase{"frames_only",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["sub_frame"]}})",
                       one("block", R"("resource-type":["child-document"],"url-filter":".*")")},
        ConversionCase{"pages_only",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["main_frame","media"]}})",
                       one("block", R"("resource-type":["media","top-document"],"url-filter":".*")")},
        ConversionCase{"allow_exceptions_stay_precise",
                       R"({"action":{"type":"allow"},"condition":{"resourceTypes":["object","websocket"]}})",
                       one("ignore-previous-rules", R"("resource-type":["websocket"],"url-filter":".*")")},
        ConversionCase{"inexpressible_types_give_nothing",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["object","csp_report","other"]}})", "[]"},
        ConversionCase{"main_frame_excluded",
                       R"({"action":{"type":"block"},"condition":{"excludedResourceTypes":["main_frame"]}})",
                       one("block", R"("resource-type":["child-document","fetch","font","image","media","other","ping",)"
                                    R"("script","style-sheet","svg-document","websocket"],"url-filter":".*")")},
        ConversionCase{"empty_types", R"({"action":{"type":"block"},"condition":{"resourceTypes":[]}})", "[]"},
        ConversionCase{"all_types_excluded",
                       R"({"action":{"type":"block"},"condition":{"resourceTypes":["image"],"excludedResourceTypes":["image"]}})",
                       "[]"},
        ConversionCase{"host_anchor",
                       R"({"action":{"type":"block"},"condition":{"urlFilter":"||a.b^","resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":")" + kHost + R"(a\\.b()" + kSep +
                                        R"(.*)?$")")},
        ConversionCase{"start_end_anchor",
                       R"({"action":{"type":"block"},"condition":{"urlFilter":"|abc/x|","resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":"^abc\\/x$")")},
        ConversionCase{"star_and_caret",
                       R"({"action":{"type":"block"},"condition":{"urlFilter":"ab*cd^ef","resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":"ab.*cd)" + kSep + R"(ef")")},
        ConversionCase{"case_insensitive_lowered",
                       R"({"action":{"type":"block"},"condition":{"urlFilter":"ADS","resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":"ads")")},
        ConversionCase{"case_sensitive_kept",
                       R"({"action":{"type":"block"},"condition":{"urlFilter":"ADS","isUrlFilterCaseSensitive":true,
                          "resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":"ADS","url-filter-is-case-sensitive":true)")},
        ConversionCase{"non_ascii_filter", R"({"action":{"type":"block"},"condition":{"urlFilter":"caf\u00e9"}})", "[]"},
        // WebKit reads a NUL as the end of the expression and refuses the whole list for it.
        ConversionCase{"nul_in_filter", R"({"action":{"type":"block"},"condition":{"urlFilter":"ads\u0000x"}})", "[]"},
        ConversionCase{"nul_in_allow_filter",
                       R"({"action":{"type":"allow"},"condition":{"urlFilter":"x\u0000","requestDomains":["a.b"]}})",
                       "[]"},
        ConversionCase{"request_domain_with_word",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["ABC"],"urlFilter":"word",
                          "resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":")" + kHost + R"(abc[/:?#].*word")")},
        ConversionCase{"request_domain_filter_with_star",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["ABC"],"urlFilter":"*word",
                          "resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":")" + kHost + R"(abc[/:?#].*word")")},
        ConversionCase{"request_domain_no_filter",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["a.b"],"resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":")" + kHost + R"(a\\.b[/:?#]")")},
        ConversionCase{"request_domains_anchored_filter",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["a.b"],"urlFilter":"||x"}})", "[]"},
        ConversionCase{"two_request_domains",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["a","b"],"resourceTypes":["font"]}})",
                       R"([{"action":{"type":"block"},"trigger":{"resource-type":["font"],"url-filter":")" + kHost +
                           R"(a[/:?#]"}},{"action":{"type":"block"},"trigger":{"resource-type":["font"],"url-filter":")" +
                           kHost + R"(b[/:?#]"}}])"},
        ConversionCase{"allow_all_request_domain",
                       R"({"action":{"type":"allowAllRequests"},"condition":{"requestDomains":["A.B"],
                          "resourceTypes":["main_frame"],"initiatorDomains":["x"],"domainType":"thirdParty"}})",
                       one("ignore-previous-rules", R"("if-domain":["*a.b"],"url-filter":".*")")},
        ConversionCase{"allow_all_plain_host",
                       R"({"action":{"type":"allowAllRequests"},"condition":{"urlFilter":"||a.b^"}})",
                       one("ignore-previous-rules", R"("if-domain":["*a.b"],"url-filter":".*")")},
        ConversionCase{"allow_all_unanchored", R"({"action":{"type":"allowAllRequests"},"condition":{"urlFilter":"a.b"}})",
                       "[]"},
        ConversionCase{"allow_all_with_path",
                       R"({"action":{"type":"allowAllRequests"},"condition":{"urlFilter":"||a.b/x"}})", "[]"},
        ConversionCase{"initiators_and_third_party",
                       R"({"action":{"type":"block"},"condition":{"initiatorDomains":["X.Y","z.y"],
                          "domainType":"thirdParty","resourceTypes":["image"]}})",
                       one("block", R"("if-domain":["*x.y","*z.y"],"load-type":["third-party"],)"
                                    R"("resource-type":["image"],"url-filter":".*")")},
        ConversionCase{"excluded_initiators_first_party",
                       R"({"action":{"type":"block"},"condition":{"excludedInitiatorDomains":["q.r"],
                          "domainType":"firstParty","resourceTypes":["image"]}})",
                       one("block", R"("load-type":["first-party"],"resource-type":["image"],)"
                                    R"("unless-domain":["*q.r"],"url-filter":".*")")},
        // WebKit takes only lower-case ASCII domains: international ones become punycode...
        ConversionCase{"punycode_initiator",
                       R"({"action":{"type":"block"},"condition":{"initiatorDomains":["B\u00fccher.de"],
                          "resourceTypes":["image"]}})",
                       one("block", R"("if-domain":["*xn--bcher-kva.de"],"resource-type":["image"],"url-filter":".*")")},
        ConversionCase{"punycode_request_domain",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["b\u00fccher.de"],
                          "resourceTypes":["image"]}})",
                       one("block", R"("resource-type":["image"],"url-filter":")" + kHost +
                                        R"(xn--bcher-kva\\.de[/:?#]")")},
        // ...and a domain that cannot be one leaves the whole rule out.
        ConversionCase{"bad_initiator", R"({"action":{"type":"block"},"condition":{"initiatorDomains":["ok.com","a b"]}})",
                       "[]"},
        ConversionCase{"bad_request_domain",
                       R"({"action":{"type":"block"},"condition":{"requestDomains":["ok.com","*.ads.com"]}})", "[]"},
        ConversionCase{"bad_allow_all_domain",
                       R"({"action":{"type":"allowAllRequests"},"condition":{"requestDomains":["x\"y"]}})", "[]"},
        ConversionCase{"empty_domain", R"({"action":{"type":"block"},"condition":{"excludedInitiatorDomains":[""]}})",
                       "[]"}),
    testing::PrintToStringParamName());

// webkit_domain lowercases ASCII and turns international names into punycode. It returns nullopt
// for an empty name or one with a space, a slash, a wildcard or an underscore.
TEST(WebKitRules, DomainForms) {
    EXPECT_EQ(webkit_domain("Example.COM"), "example.com");
    EXPECT_EQ(webkit_domain("b\u00fccher.de"), "xn--bcher-kva.de");
    EXPECT_EQ(webkit_domain("a-b.c1"), "a-b.c1");
    for (const char* bad : {"", "a b", "a/b", "*.a", "a_b"}) EXPECT_EQ(webkit_domain(bad), std::nullopt) << bad;
}

// Each filter token maps to a regex piece. Empty and "*" become ".*", a leading "||" becomes the
// host prefix, a leading "|" becomes "^", and a trailing "|" becomes "$". A trailing "^" becomes
// an optional group that starts with a separator and runs to the end.
TEST(WebKitRules, RegexOfUrlFilters) {
    EXPECT_EQ(url_filter_to_regex(""), ".*");
    EXPECT_EQ(url_filter_to_regex("||"), "^[^:]+://([^/]*\\.)?");
    EXPECT_EQ(url_filter_to_regex("|"), "^");
    EXPECT_EQ(url_filter_to_regex("^"), "([^a-zA-Z0-9_.%-].*)?$");
    EXPECT_EQ(url_filter_to_regex("a|"), "a$");
    EXPECT_EQ(url_filter_to_regex("*"), ".*");
    // Every regex metacharacter and "/" gains one backslash (doubled again in the C++ source).
    // "ok" and the non-ASCII character pass through unchanged.
    EXPECT_EQ(escape_webkit_regex("\\.+?()[]{}|$^*/ok\u00e9"), "\\\\\\.\\+\\?\\(\\)\\[\\]\\{\\}\\|\\$\\^\\*\\/ok\u00e9");
}

// WebKit refuses the whole list for one expression outside its subset, so every url filter
// must give one it takes. A separator right before the end anchor is a separator or the end
// of the address, and then the end.
TEST(WebKitRules, UrlFiltersGiveExpressionsWebKitTakes) {
    // "^|" collapses to one optional separator and "$". This keeps it from becoming the "^" group
    // form, which already ends in "$", followed by a second "$".
    EXPECT_EQ(url_filter_to_regex("abc^|"), "abc[^a-zA-Z0-9_.%-]?$");
    EXPECT_EQ(url_filter_to_regex("||a.b^|"), "^[^:]+://([^/]*\\.)?a\\.b[^a-zA-Z0-9_.%-]?$");
    // Covers the combinations most likely to give an expression WebKit refuses: bare anchors,
    // repeated separators, star before separator, and separators between text and the end anchor.
    for (const char* filter : {"", "||", "*", "^", "^|", "*^|", "a^", "a^|", "a^^|", "|http://a.b^|", "||a.b^", "||a.b^|",
                               "a^b|", "|a*b|", "||a.b/c*^|"}) {
        // The regex is kept in a variable so a failure message can show both the filter and what
        // it became.
        const std::string regex = url_filter_to_regex(filter);
        EXPECT_TRUE(blocker::filters::is_content_blocker_regex(regex)) << filter << " gives " << regex;
    }
}

// Two rules have invalid domains (a space in an initiator, an underscore in a request domain) and
// the third has no condition. Only the third survives, and both dropped rules are counted in one
// warning line.
TEST(WebKitRules, BadDomainsAreCountedOnce) {
    const std::vector<NetworkRule> rules = {rule(R"({"action":{"type":"block"},"condition":{"initiatorDomains":["a b"]}})"),
                                            rule(R"({"action":{"type":"block"},"condition":{"requestDomains":["_x"]}})"),
                                            rule(R"({"action":{"type":"block"}})")};
    test::LogCapture log("infrastructure::extensions::safari");
    EXPECT_EQ(to_webkit_rules(rules).size(), 1u);
    EXPECT_EQ(log.text(), "warning extensions: 2 rules left out: a domain is no valid host name\n");
}

// The object-only block and the csp_report-only allow cannot be typed without widening, and the
// ping block survives. The log holds exactly one line counting 2, so the image rule, whose types
// cancel to none, is dropped without being counted under this reason or any other.
TEST(WebKitRules, RulesWebKitCannotTypeWithoutWideningAreCounted) {
    const std::vector rules{rule(R"({"action":{"type":"block"},"condition":{"resourceTypes":["object"]}})"),
                            rule(R"({"action":{"type":"allow"},"condition":{"resourceTypes":["csp_report"]}})"),
                            rule(R"({"action":{"type":"block"},"condition":{"resourceTypes":["image"],"excludedResourceTypes":["image"]}})"),
                            rule(R"({"action":{"type":"block"},"condition":{"resourceTypes":["ping"]}})")};
    test::LogCapture log("infrastructure::extensions::safari");
    EXPECT_EQ(to_webkit_rules(rules).size(), 1u);
    EXPECT_EQ(log.text(),
              "warning extensions: 2 rules left out: WebKit cannot take their resource types without taking others too\n");
}

// The doubled braces in the format string are literal JSON braces; only the two {} fields are
// filled in.
NetworkRule block_rule(int priority, std::string_view domain) {
    return rule(fmt::format(R"({{"priority":{},"action":{{"type":"block"}},"condition":{{"requestDomains":["{}"]}}}})",
                            priority, domain));
}

// The rules are 1 early allow, 1 priority-1 block, 149,997 priority-2 blocks, then an allow, an
// allowAllRequests and an upgrade. Each gives one WebKit rule, 150,002 in all, which is two over
// the cap. The priority-1 block and one priority-2 block must go.
TEST(WebKitRules, OverTheCapTheLowestPriorityBlockRulesGoFirst) {
    // The order the rules worker hands over: ascending priority, allows after blocks.
    std::vector<NetworkRule> rules;
    rules.push_back(rule(R"({"priority":1,"action":{"type":"allow"},"condition":{"urlFilter":"early"}})"));
    rules.push_back(block_rule(1, "lowest.example"));
    for (int i = 0; i < 149'997; ++i) rules.push_back(block_rule(2, "kept.example"));
    rules.push_back(rule(R"({"priority":3,"action":{"type":"allow"},"condition":{"urlFilter":"ads.js"}})"));
    rules.push_back(rule(R"({"priority":3,"action":{"type":"allowAllRequests"},"condition":{"requestDomains":["a.b"]}})"));
    rules.push_back(rule(R"({"priority":9,"action":{"type":"upgradeScheme"}})"));
    // Puts the list into the order the rules worker hands over, which the output order below
    // relies on.
    sort_network_rules(rules);
    test::LogCapture log("infrastructure::extensions::safari");
    const auto webkit = to_webkit_rules(rules);
    // ASSERT rather than EXPECT, because the indexing below relies on the size.
    ASSERT_EQ(webkit.size(), kMaxWebKitRules);
    EXPECT_EQ(log.text(), "warning extensions: 150002 WebKit rules, only 150000 are kept: the block rules of the "
                          "lowest priorities are left out\n");
    // Every allow and upgrade override stays, even the earliest; two blocks of the lowest
    // priorities went, in their order.
    EXPECT_EQ(webkit[0]["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(webkit[1]["action"]["type"], "block");
    // "kept\\\\.example" in the source is "kept\\.example" in the dump: the regex's escaped dot,
    // with its backslash doubled again by JSON.
    EXPECT_NE(base::json::dump(webkit[1]).find("kept\\\\.example"), std::string::npos) << base::json::dump(webkit[1]);
    // The priority-1 block is gone even though it came before the kept blocks, so rules are
    // dropped by priority and not by position.
    for (const Value& r : webkit) EXPECT_EQ(base::json::dump(r).find("lowest"), std::string::npos);
    // The last three are the priority-3 allow and allowAllRequests (both "ignore-previous-rules")
    // and the priority-9 upgrade, still in their order.
    EXPECT_EQ(webkit[webkit.size() - 3]["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(webkit[webkit.size() - 2]["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(webkit.back()["action"]["type"], "make-https");

    // At the cap nothing goes and nothing is said.
    rules.erase(rules.begin() + 1, rules.begin() + 3);
    // A fresh capture, so text logged by the earlier call is not counted.
    test::LogCapture quiet("infrastructure::extensions::safari");
    EXPECT_EQ(to_webkit_rules(rules).size(), kMaxWebKitRules);
    EXPECT_EQ(quiet.text(), "");
}

// With no block rules to drop, 150,001 rules must lose one, and the priority-1 upgrade is the one
// that goes. The list is not sorted first, and the front rule is then an allow.
TEST(WebKitRules, WithoutBlockRulesTheLowestPrioritiesGo) {
    std::vector<NetworkRule> rules;
    rules.push_back(rule(R"({"priority":1,"action":{"type":"upgradeScheme"},"condition":{"urlFilter":"first"}})"));
    for (int i = 0; i < 150'000; ++i) rules.push_back(rule(R"({"priority":2,"action":{"type":"allow"}})"));
    test::LogCapture log("infrastructure::extensions::safari");
    const auto webkit = to_webkit_rules(rules);
    ASSERT_EQ(webkit.size(), kMaxWebKitRules);
    EXPECT_EQ(webkit.front()["action"]["type"], "ignore-previous-rules");
}

}  // namespace
}  // namespace sf::extensions
