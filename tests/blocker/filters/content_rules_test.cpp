#include <sf/blocker/filters/content_rules.hpp>

#include <sf/base/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sf::blocker::filters {
namespace {

using Strings = std::vector<std::string>;
namespace cr = content_resource;

struct Converted {
    std::vector<ContentRule> rules;
    ConversionReport report;
};

Converted convert(std::string_view list, bool keep_source = false) {
    FilterSet set(keep_source);
    set.add_filter_list(list, ParseOptions{RuleTypes::NetworkOnly});
    Converted out;
    out.report = convert_to_content_rules(set, [&](const ContentRule& r) { out.rules.push_back(r); });
    return out;
}

ContentRule only_rule(std::string_view line) {
    auto c = convert(line);
    EXPECT_EQ(c.rules.size(), 1u) << line;
    return c.rules.empty() ? ContentRule{} : c.rules.front();
}

TEST(ContentBlockerRegex, WebKitSubset) {
    for (std::string_view ok : {"ads", "^https?://", "a.*b", "[a-z]+", "[^/]+", "(ab)?c", "(?:ab)+c", "x$",
                                "\\.\\/\\?", ".*", "[-.%0-9A-Z_a-z]", "[^-.%0-9A-Z_a-z]", "^[^:]+://+([^/]+\\.)?x\\.com",
                                "a([^-.%]+.*)?$", "[\\]\\\\]"}) {
        EXPECT_TRUE(is_content_blocker_regex(ok)) << ok;
    }
    for (std::string_view bad : {"", "a|b", "(a|b)", "a{2}", "a{0,1}", "\\d", "[\\d]", "\\bads", "(?=a)b", "(?!a)",
                                 "a^", "^", "$", "$a", "(a$)", "*a", "a**", "a+?", "(a", "a)", "[]", "[z-a]", "\\1",
                                 "()", "caf\xc3\xa9", "a\tb", "a{", "a]"}) {
        EXPECT_FALSE(is_content_blocker_regex(bad)) << bad;
    }
}

TEST(ContentRules, PlainPatternsBecomeUrlFilters) {
    const std::vector<std::pair<std::string_view, std::string>> cases{
        {"||ads.example.com^", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com[^-.%0-9A-Z_a-z]"},
        {"||ads.example.com/banner", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com/banner"},
        {"||bücher.example^", "^[^:]+://+([^/]+\\.)?xn--bcher-kva\\.example[^-.%0-9A-Z_a-z]"},
        {"||ADS.example.com/Banner$match-case", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com/Banner"},
        {"|https://x.com/a|", "^https://x\\.com/a$"},
        {"/banner/*/img^", "/banner/.*/img([^-.%0-9A-Z_a-z].*)?$"},
        {"/banner^|", "/banner[^-.%0-9A-Z_a-z]?$"},
        {"*ad*", "ad"},
        {"**ad**x", "ad.*x"},
        {"ad*|", "ad"},
        {"/stra\xc3\x9f" "e.js", "/stra%C3%9Fe\\.js"},
        {"?id=(1)&[x]{y}+$script", "\\?id=\\(1\\)&\\[x\\]\\{y\\}\\+"},
        {"$popup,domain=x.com", ".*"},
    };
    for (const auto& [line, url_filter] : cases) {
        const auto rule = only_rule(line);
        EXPECT_EQ(rule.url_filter, url_filter) << line;
        EXPECT_TRUE(is_content_blocker_regex(rule.url_filter)) << line;
    }
}

TEST(ContentRules, RegularExpressionsAreTranslatedIntoTheSubset) {
    const std::vector<std::pair<std::string_view, Strings>> cases{
        {"/ads\\d+\\.js/", {"ads[0-9]+\\.js"}},
        {"/^https?:\\/\\/(35|104)\\.x\\//", {"^https?://35\\.x/", "^https?://104\\.x/"}},
        {"/\\/[a-f0-9]{3}\\/invoke/", {"/[0-9a-f][0-9a-f][0-9a-f]/invoke"}},
        {"/x\\w{2,}y/", {"x[0-9A-Z_a-z][0-9A-Z_a-z]+y"}},
        {"/x(?:ab){1,2}y/", {"x(ab)(ab)?y"}},
        {"/x(a|b|c)+y/", {"x[a-c]+y"}},
        {"/x(ab|cd)?y/", {"xy", "xaby", "xcdy"}},
        {"/x\\sy\\S*?z/", {"x y[^ ]*z"}},
        {"/^(?<name>ad)s$/", {"^ads$"}},
    };
    for (const auto& [line, filters] : cases) {
        const auto c = convert(line);
        Strings got;
        for (const auto& r : c.rules) got.push_back(r.url_filter);
        EXPECT_EQ(got, filters) << line;
    }
    // What no translation fits into WebKit's subset.
    for (std::string_view line : {"/a(?=b)/", "/\\bads\\b/", "/(a)\\1/", "/x(ab|cd)+y/", "/x.{100,}/", "/caf\xc3\xa9/",
                                  "/(a|b)(c|d)(e|f)(g|h)(i|j)(k|l)(m|n)/"}) {
        const auto c = convert(line);
        EXPECT_TRUE(c.rules.empty()) << line;
        EXPECT_EQ(c.report.dropped[static_cast<std::size_t>(DropReason::RegexOutsideSubset)], 1u) << line;
    }
}

TEST(ContentRules, TriggerFields) {
    const auto typed = only_rule("||x.com^$script,image,xhr,third-party,match-case");
    EXPECT_EQ(typed.action, ContentAction::Block);
    EXPECT_EQ(typed.resource_types, cr::script | cr::image | cr::raw);
    EXPECT_EQ(typed.load_types, content_load::third_party);
    EXPECT_TRUE(typed.url_filter_is_case_sensitive);

    EXPECT_EQ(only_rule("||x.com^$~third-party").load_types, content_load::first_party);
    EXPECT_EQ(only_rule("||x.com^$popup").resource_types, cr::popup);
    EXPECT_EQ(only_rule("||x.com^$subdocument").resource_types, cr::document);
    EXPECT_EQ(only_rule("||x.com^$font,media,stylesheet,ping,websocket,other,object").resource_types,
              cr::font | cr::media | cr::style_sheet | cr::raw);
    // Default types: every request but pop-ups; whole frames and pages only for filters
    // tied to a host, so a path filter cannot stop a page from opening.
    EXPECT_EQ(only_rule("||x.com^").resource_types, cr::all & ~cr::popup);
    EXPECT_EQ(only_rule("/ads/*").resource_types, cr::all & ~cr::popup & ~cr::document);
    EXPECT_EQ(only_rule("/ads/*$~script").resource_types,
              cr::image | cr::style_sheet | cr::font | cr::raw | cr::media);

    const auto included = only_rule("/ad.js$domain=a.com|B.com|google.*");
    EXPECT_EQ(included.condition, ContentCondition::IfDomain);
    EXPECT_EQ(included.condition_values, (Strings{"*a.com", "*b.com"}));
    const auto excluded = only_rule("/ad.js$domain=~a.com|~b.com");
    EXPECT_EQ(excluded.condition, ContentCondition::UnlessDomain);
    EXPECT_EQ(excluded.condition_values, (Strings{"*a.com", "*b.com"}));
    // An excluded site outside the included ones adds nothing.
    const auto redundant = only_rule("/ad.js$domain=a.com|~b.com");
    EXPECT_EQ(redundant.condition, ContentCondition::IfDomain);
    EXPECT_EQ(redundant.condition_values, (Strings{"*a.com"}));
}

TEST(ContentRules, ExceptionsComeAfterTheRulesTheyCancel) {
    const auto c = convert(
        "||important.example^$important\n"
        "@@||site.example^$document\n"
        "@@||allowed.example/x.js\n"
        "||blocked.example^\n"
        "@@||frame.example^$document,subdocument\n"
        "||second.example^\n");
    Strings order;
    for (const auto& r : c.rules) {
        order.push_back(r.url_filter == ".*" ? "page " + r.condition_values.front() : r.url_filter);
    }
    const std::string host = "^[^:]+://+([^/]+\\.)?";
    const std::string sep = "[^-.%0-9A-Z_a-z]";
    EXPECT_EQ(order, (Strings{host + "blocked\\.example" + sep, host + "second\\.example" + sep,
                              host + "allowed\\.example/x\\.js", host + "frame\\.example" + sep,
                              host + "important\\.example" + sep, "page *site.example", "page *frame.example"}));
    EXPECT_EQ(c.rules[2].action, ContentAction::IgnorePreviousRules);
    EXPECT_EQ(c.rules[4].action, ContentAction::Block);
    EXPECT_EQ(c.rules[5].action, ContentAction::IgnorePreviousRules);
    EXPECT_EQ(c.rules[5].condition, ContentCondition::IfDomain);
    EXPECT_EQ(c.report.filters, 6u);
    EXPECT_EQ(c.report.converted, 6u);
    EXPECT_EQ(c.report.rules, 7u);

    // A page exception naming more than a site only lets that page itself load.
    const auto path = only_rule("@@||site.example/page.html$document");
    EXPECT_EQ(path.action, ContentAction::IgnorePreviousRules);
    EXPECT_EQ(path.resource_types, cr::document);
    EXPECT_EQ(path.condition, ContentCondition::None);
}

TEST(ContentRules, FiltersWithoutARuleAreCountedByReason) {
    const auto c = convert(
        "||a.com^$csp=script-src 'none'\n"
        "||a.com^$script,redirect=noop.js\n"
        "||a.com^$removeparam=utm\n"
        "||a.com^$rewrite=abp-resource:blank-mp4\n"
        "||a.com^$xhr,method=post\n"
        "||a.com^$header=x:y\n"
        "@@||a.com^$genericblock\n"
        "*$script,denyallow=x.com,domain=y.com\n"
        "/a(?=b)/\n"
        "||a.com^$domain=google.*\n"
        "||a.com^$domain=~google.*\n"
        "||a.com^$domain=a.com|~b.a.com\n"
        "||a.com^$webrtc\n"
        "@@||a.com^$elemhide\n"
        "||gone.com^\n"
        "||gone.com^$badfilter\n"
        "||kept.com^\n",
        true);
    auto dropped = [&](DropReason r) { return c.report.dropped[static_cast<std::size_t>(r)]; };
    EXPECT_EQ(dropped(DropReason::Csp), 1u);
    EXPECT_EQ(dropped(DropReason::Redirect), 1u);
    EXPECT_EQ(dropped(DropReason::Removeparam), 1u);
    EXPECT_EQ(dropped(DropReason::Rewrite), 1u);
    EXPECT_EQ(dropped(DropReason::Method), 1u);
    EXPECT_EQ(dropped(DropReason::Header), 1u);
    EXPECT_EQ(dropped(DropReason::Genericblock), 1u);
    EXPECT_EQ(dropped(DropReason::OtherOption), 2u);
    EXPECT_EQ(dropped(DropReason::RegexOutsideSubset), 1u);
    EXPECT_EQ(dropped(DropReason::EntityDomain), 2u);
    EXPECT_EQ(dropped(DropReason::MixedDomains), 1u);
    EXPECT_EQ(c.report.dropped_total(), 13u);
    EXPECT_EQ(c.report.dropped_by_conversion(), 3u);
    EXPECT_EQ(c.report.cosmetic_only, 1u);
    EXPECT_EQ(c.report.cancelled, 1u);
    EXPECT_EQ(c.report.filters, 14u);
    EXPECT_EQ(c.report.converted, 1u);
    ASSERT_EQ(c.rules.size(), 1u);
    EXPECT_EQ(c.report.examples.size(), 13u);
    EXPECT_EQ(c.report.examples.front(), (std::pair<DropReason, std::string>{DropReason::Csp, "||a.com^$csp=script-src 'none'"}));

    // Without source text there are counts but no examples; element hiding is not converted.
    const auto quiet = convert("||a.com^$csp=x\n##.ad\n");
    EXPECT_TRUE(quiet.report.examples.empty());
    EXPECT_EQ(quiet.report.filters, 1u);
}

TEST(ContentRules, JsonOfARule) {
    ContentRule r;
    r.action = ContentAction::Block;
    r.url_filter = "^https?://x\\.com/\"a\"";
    r.url_filter_is_case_sensitive = true;
    r.resource_types = cr::popup | cr::image | cr::document;
    r.load_types = content_load::first_party | content_load::third_party;
    r.condition = ContentCondition::UnlessDomain;
    r.condition_values = {"*a.com", "b.org"};
    std::string out;
    ASSERT_TRUE(append_content_rule_json(out, r));
    EXPECT_EQ(out,
              "{\"action\":{\"type\":\"block\"},\"trigger\":{\"load-type\":[\"first-party\",\"third-party\"],"
              "\"resource-type\":[\"document\",\"image\",\"popup\"],\"unless-domain\":[\"*a.com\",\"b.org\"],"
              "\"url-filter\":\"^https?://x\\\\.com/\\\"a\\\"\",\"url-filter-is-case-sensitive\":true}}");

    ContentRule hide;
    hide.action = ContentAction::CssDisplayNone;
    hide.selector = ".ad";
    hide.url_filter = ".*";
    hide.condition = ContentCondition::IfDomain;
    hide.condition_values = {"*x.com"};
    out.clear();
    ASSERT_TRUE(append_content_rule_json(out, hide));
    EXPECT_EQ(out, "{\"action\":{\"selector\":\".ad\",\"type\":\"css-display-none\"},"
                   "\"trigger\":{\"if-domain\":[\"*x.com\"],\"url-filter\":\".*\"}}");

    // The text is JSON, its keys in ascending byte order.
    auto value = base::json::parse_value(out);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(base::json::dump(*value), out);
}

TEST(ContentRules, RulesWebKitWouldRefuseAreNotWritten) {
    ContentRule good;
    good.url_filter = "ads";
    struct Case {
        void (*spoil)(ContentRule&);
        RuleProblem problem;
    };
    const std::vector<Case> cases{
        {[](ContentRule& r) { r.url_filter.clear(); }, RuleProblem::EmptyUrlFilter},
        {[](ContentRule& r) { r.url_filter = "a|b"; }, RuleProblem::UrlFilterOutsideSubset},
        {[](ContentRule& r) { r.condition = ContentCondition::IfDomain; }, RuleProblem::EmptyConditionList},
        {[](ContentRule& r) { r.condition_values = {"a.com"}; }, RuleProblem::EmptyConditionList},
        {[](ContentRule& r) {
             r.condition = ContentCondition::IfDomain;
             r.condition_values = {"A.com"};
         },
         RuleProblem::DomainNotLowerCaseAscii},
        {[](ContentRule& r) {
             r.condition = ContentCondition::UnlessDomain;
             r.condition_values = {"b\xc3\xbc" "cher.example"};
         },
         RuleProblem::DomainNotLowerCaseAscii},
        {[](ContentRule& r) {
             r.condition = ContentCondition::IfDomain;
             r.condition_values = {"*"};
         },
         RuleProblem::DomainNotLowerCaseAscii},
        {[](ContentRule& r) {
             r.condition = ContentCondition::IfTopUrl;
             r.condition_values = {"\\d"};
         },
         RuleProblem::BadTopUrl},
        {[](ContentRule& r) { r.action = ContentAction::CssDisplayNone; }, RuleProblem::BadSelector},
        {[](ContentRule& r) { r.selector = ".ad"; }, RuleProblem::BadSelector},
        {[](ContentRule& r) { r.resource_types = 1u << 12; }, RuleProblem::UnknownType},
        {[](ContentRule& r) { r.load_types = 4; }, RuleProblem::UnknownType},
    };
    ASSERT_FALSE(check_content_rule(good).has_value());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ContentRule r = good;
        cases[i].spoil(r);
        EXPECT_EQ(check_content_rule(r), cases[i].problem) << i;
        std::string out = "kept";
        EXPECT_FALSE(append_content_rule_json(out, r)) << i;
        EXPECT_EQ(out, "kept") << i;
    }

    ContentRulesJson json;
    EXPECT_EQ(ContentRulesJson().finish(), "[]");
    ContentRule bad = good;
    bad.url_filter = "a|b";
    EXPECT_TRUE(json.add(good));
    EXPECT_FALSE(json.add(bad));
    EXPECT_TRUE(json.add(good));
    EXPECT_EQ(json.count(), 2u);
    EXPECT_EQ(std::move(json).finish(),
              "[{\"action\":{\"type\":\"block\"},\"trigger\":{\"url-filter\":\"ads\"}},"
              "{\"action\":{\"type\":\"block\"},\"trigger\":{\"url-filter\":\"ads\"}}]");
}

}  // namespace
}  // namespace sf::blocker::filters
