/*
 * Tests the conversion of network filter lists into WebKit content-blocker rules: a list is parsed
 * into a FilterSet, and convert_to_content_rules streams each resulting ContentRule to a callback.
 * It also returns a ConversionReport that counts filters, converted filters, emitted rules and
 * drops by reason. The tests cover the regex subset accepted by is_content_blocker_regex, the
 * url-filter text built from plain patterns and translated regular expressions, and trigger fields
 * such as resource types, load types and domain conditions. They also check the order in which
 * exceptions are emitted and the JSON writers, ending with check_content_rule and
 * ContentRulesJson, where a refused rule leaves the output text untouched.
 */
#include <sf/blocker/filters/content_rules.hpp>

#include <sf/base/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sf::blocker::filters {
namespace {

using Strings = std::vector<std::string>;
namespace cr = content_resource;

// Bundles the rules collected by the callback with the report returned by the same conversion, so
// one call lets a test check both.
struct Converted {
    std::vector<ContentRule> rules;
    ConversionReport report;
};

// Parses the list as network filters only and converts it, keeping every rule in emission order.
// keep_source goes to the FilterSet constructor; the reason-count test passes true and expects
// source lines among the report's examples, while the default false yields counts only.
Converted convert(std::string_view list, bool keep_source = false) {
    FilterSet set(keep_source);
    set.add_filter_list(list, ParseOptions{RuleTypes::NetworkOnly});
    Converted out;
    // The lambda captures out by reference, so rules are appended while conversion runs and the
    // report is assigned once it returns.
    out.report = convert_to_content_rules(set, [&](const ContentRule& r) { out.rules.push_back(r); });
    return out;
}

// Expects exactly one rule; on a mismatch the failure is recorded and an empty ContentRule, or the
// first of several, is returned so the caller's checks still run.
ContentRule only_rule(std::string_view line) {
    auto c = convert(line);
    EXPECT_EQ(c.rules.size(), 1u) << line;
    return c.rules.empty() ? ContentRule{} : c.rules.front();
}

// Accepted patterns use literals, escaped punctuation, dots, bracket classes, groups with ?, + or
// *, and ^ only at the start and $ only at the end.
TEST(ContentBlockerRegex, WebKitSubset) {
    for (std::string_view ok : {"ads", "^https?://", "a.*b", "[a-z]+", "[^/]+", "(ab)?c", "(?:ab)+c", "x$",
                                "\\.\\/\\?", ".*", "[-.%0-9A-Z_a-z]", "[^-.%0-9A-Z_a-z]", "^[^:]+://+([^/]+\\.)?x\\.com",
                                "a([^-.%]+.*)?$", "[\\]\\\\]"}) {
        EXPECT_TRUE(is_content_blocker_regex(ok)) << ok;
    }
    // Refused: empty text, alternation, counted repetition, \\d and \\b shorthands, lookahead,
    // back references, anchors that are misplaced or alone, quantifiers with nothing to repeat or
    // stacked on another, lazy quantifiers, unbalanced or empty groups and classes, a reversed
    // range, non-ASCII bytes and a tab.
    for (std::string_view bad : {"", "a|b", "(a|b)", "a{2}", "a{0,1}", "\\d", "[\\d]", "\\bads", "(?=a)b", "(?!a)",
                                 "a^", "^", "$", "$a", "(a$)", "*a", "a**", "a+?", "(a", "a)", "[]", "[z-a]", "\\1",
                                 "()", "caf\xc3\xa9", "a\tb", "a{", "a]"}) {
        EXPECT_FALSE(is_content_blocker_regex(bad)) << bad;
    }
}

TEST(ContentRules, PlainPatternsBecomeUrlFilters) {
    // || becomes a scheme and optional-subdomain prefix, and ^ becomes one character outside
    // [-.%0-9A-Z_a-z]. A path-final ^ followed by | or * turns optional, while after a host ^*
    // stays required. Outer stars are dropped and inner ones become .*. Metacharacters are escaped
    // and non-ASCII path bytes percent-encoded. Hosts are lower-cased, with match-case keeping the
    // path's case, and a filter without a pattern gets .*. For ||ads.example.com^ the prefix
    // ^[^:]+://+([^/]+\\.)? is followed by the escaped host and one separator class.
    const std::vector<std::pair<std::string_view, std::string>> cases{
        {"||ads.example.com^", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com[^-.%0-9A-Z_a-z]"},
        {"||ads.example.com/banner", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com/banner"},
        {"||bücher.example^", "^[^:]+://+([^/]+\\.)?xn--bcher-kva\\.example[^-.%0-9A-Z_a-z]"},
        {"||ADS.example.com/Banner$match-case", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com/Banner"},
        {"|https://x.com/a|", "^https://x\\.com/a$"},
        {"/banner/*/img^", "/banner/.*/img([^-.%0-9A-Z_a-z].*)?$"},
        {"/banner^|", "/banner[^-.%0-9A-Z_a-z]?$"},
        // Stars after the last "^" leave it free to match the end of the address.
        {"/banner^*", "/banner([^-.%0-9A-Z_a-z].*)?$"},
        {"/banner^**|", "/banner([^-.%0-9A-Z_a-z].*)?$"},
        {"||ads.example.com^*", "^[^:]+://+([^/]+\\.)?ads\\.example\\.com[^-.%0-9A-Z_a-z]"},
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
        // The emitted url-filter must also pass WebKit's subset check itself, not only equal the
        // expected text.
        EXPECT_TRUE(is_content_blocker_regex(rule.url_filter)) << line;
    }
}

TEST(ContentRules, RegularExpressionsAreTranslatedIntoTheSubset) {
    // \\d becomes [0-9] and \\w its class. {3} writes the class three times, {2,} writes it twice
    // with + on the second, and {1,2} gives one copy plus an optional one. Single-character
    // alternatives fold into a sorted range, while multi-character ones split into one rule per
    // branch, the empty branch included. \\s becomes a space, lazy ? is dropped, group names
    // vanish and escaped slashes lose their backslash.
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
        // Each of these filters yields no rule at all and adds exactly one to the
        // RegexOutsideSubset count.
        const auto c = convert(line);
        EXPECT_TRUE(c.rules.empty()) << line;
        // dropped is an array indexed by the DropReason's underlying value.
        EXPECT_EQ(c.report.dropped[static_cast<std::size_t>(DropReason::RegexOutsideSubset)], 1u) << line;
    }
}

TEST(ContentRules, TriggerFields) {
    // xhr maps to WebKit's fetch type, third-party to the third_party load type and match-case to
    // a case-sensitive url-filter.
    const auto typed = only_rule("||x.com^$script,image,xhr,third-party,match-case");
    EXPECT_EQ(typed.action, ContentAction::Block);
    EXPECT_EQ(typed.resource_types, cr::script | cr::image | cr::fetch);
    EXPECT_EQ(typed.load_types, content_load::third_party);
    EXPECT_TRUE(typed.url_filter_is_case_sensitive);

    // ~third-party is expressed as the first_party load type rather than as an exclusion.
    EXPECT_EQ(only_rule("||x.com^$~third-party").load_types, content_load::first_party);
    EXPECT_EQ(only_rule("||x.com^$popup").resource_types, cr::popup);
    EXPECT_EQ(only_rule("||x.com^$subdocument").resource_types, cr::child_document);
    // object adds no bit here: the expected set is exactly the bits of the other six options.
    EXPECT_EQ(only_rule("||x.com^$font,media,stylesheet,ping,websocket,other,object").resource_types,
              cr::font | cr::media | cr::style_sheet | cr::ping | cr::websocket | cr::other);
    // Default types: every request but pop-ups and the page itself, frames included,
    // whether the filter names a host or only a path.
    const ContentResourceTypes defaults = cr::all & ~cr::popup & ~cr::top_document;
    EXPECT_EQ(only_rule("||x.com^").resource_types, defaults);
    EXPECT_EQ(only_rule("/ads/*").resource_types, defaults);
    // Excluding script also clears svg_document from the default set.
    EXPECT_EQ(only_rule("/ads/*$~script").resource_types, defaults & ~cr::script & ~cr::svg_document);
    // $all restores pop-ups and the top document on top of the defaults.
    EXPECT_EQ(only_rule("||x.com^$all").resource_types, cr::all);

    // Domains are lower-cased and prefixed with * so subdomains match; the google.* entry is left
    // out while the rule is still made from the other two.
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

// A rule as "block|ignore [first-party|third-party] type names...", in the writer's order
// of names; "page *domain" for a page-wide exception.
std::string trigger_of(const ContentRule& r) {
    std::string out;
    // A page-wide exception is recognised by an if-domain condition on the catch-all filter, and
    // only its first domain is shown.
    if (r.condition == ContentCondition::IfDomain && r.url_filter == ".*") {
        out = "page ";
        out += r.condition_values.front();
        return out;
    }
    out = r.action == ContentAction::Block ? "block" : "ignore";
    // Only the exact single load-type values add a word, so both bits or none leave the load type
    // out.
    if (r.load_types == content_load::first_party) out += " first-party";
    if (r.load_types == content_load::third_party) out += " third-party";
    // Bits are walked upward from 1 and the loop stops at the first bit outside cr::all, so the
    // names come out in ascending bit order and the types must occupy consecutive low bits.
    for (ContentResourceTypes bit = 1; bit & cr::all; bit = static_cast<ContentResourceTypes>(bit << 1)) {
        if (r.resource_types & bit) {
            out += ' ';
            out += resource_type_name(bit);
        }
    }
    return out;
}

TEST(ContentRules, RequestTypesBecomePreciseWebKitTypesAndNeverWiden) {
    // The default type set in ascending bit order: every type except top-document and popup.
    const std::string every = "child-document image style-sheet script font svg-document media fetch websocket ping other";
    struct Case {
        std::string_view filter;
        Strings rules;
        // Marks the cases whose single filter must raise the report's narrowed count to exactly 1;
        // all other cases expect 0.
        bool narrowed = false;
        std::optional<DropReason> dropped = std::nullopt;
    };
    const std::vector<Case> cases{
        // Pings and sockets are neither XMLHttpRequest nor fetch().
        {"||t.example^$ping,third-party", {"block third-party ping"}, true},  // beacons are WebKit's "other"
        {"/track?$ping,other", {"block ping other"}},
        {"||ws.example^$websocket", {"block websocket"}},
        {"||ws.example^$websocket,xhr", {"block fetch websocket"}},
        {"||x.example^$xmlhttprequest,third-party", {"block third-party fetch"}},
        {"||x.example^$other", {}, false, DropReason::NoResourceType},  // WebKit's "other" takes pings too
        {"||x.example^$object", {}, false, DropReason::NoResourceType},
        {"||x.example^$object,script", {"block script"}, true},
        {"||x.example^$~xmlhttprequest", {"block child-document image style-sheet script font media websocket ping other"}},
        {"||x.example^$~ping", {"block child-document image style-sheet script font media fetch websocket"}, true},
        // Exceptions let through no more than they name.
        {"@@||x.example^$object", {}, false, DropReason::NoResourceType},
        {"@@||x.example^$object,subdocument", {"ignore child-document"}},
        {"@@||x.example^$websocket", {"ignore websocket"}},
        {"@@||x.example^$ping", {"ignore ping"}, true},
        {"@@||x.example^$xhr", {"ignore fetch"}},
        // Frames by "child-document" for path filters too; the page only by $document.
        {"/ads?id=", {"block " + every}},
        {"/ads?id=$subdocument", {"block child-document"}},
        {"||ads.example^", {"block " + every}},
        {"||ads.example^$document", {"block top-document"}},
        {"||ads.example^$document,subdocument", {"block top-document child-document"}},
        {"||ads.example^$popup", {"block popup"}},
        {"@@||site.example^$document", {"page *site.example"}},
        {"@@||site.example/page.html$document", {"ignore top-document child-document"}},
        // A page exception for third-party pages only (the site framed by others) must not
        // turn blocking off on the site itself; one for first-party pages may.
        {"@@||site.example^$document,third-party", {"ignore third-party top-document child-document"}},
        {"@@||site.example/page.html$document,third-party", {"ignore third-party top-document child-document"}},
        {"@@||site.example/page.html$document,first-party", {"ignore first-party top-document child-document"}},
        {"@@||site.example^$document,first-party", {"page *site.example"}},
        // A redirect still blocks; its stand-in resource is what WebKit cannot give.
        {"||x.example/ga.js$script,redirect=noop.js", {"block script"}},
        {"||x.example/ga.js$script,redirect=noop.js,important", {"block script"}},
        {"||x.example/ads.mp4$media,mp4", {"block media"}},
        {"||x.example/ga.js$script,redirect-rule=noop.js", {}, false, DropReason::Redirect},
        {"@@||x.example/ga.js$script,redirect=noop.js", {}, false, DropReason::Redirect},
    };
    for (const auto& c : cases) {
        // Each case holds one filter, so the report must either drop it once for the given reason
        // or count it once as converted.
        const auto converted = convert(c.filter);
        Strings got;
        for (const auto& r : converted.rules) got.push_back(trigger_of(r));
        EXPECT_EQ(got, c.rules) << c.filter;
        EXPECT_EQ(converted.report.narrowed, c.narrowed ? 1u : 0u) << c.filter;
        if (c.dropped) {
            EXPECT_EQ(converted.report.dropped[static_cast<std::size_t>(*c.dropped)], 1u) << c.filter;
        } else {
            EXPECT_EQ(converted.report.converted, 1u) << c.filter;
        }
    }

    // A redirect's exception is no exception to its block.
    const auto both = convert("||x.example/ga.js$script,redirect=noop.js\n@@||x.example/ga.js$redirect=noop.js\n");
    // ASSERT stops the test before front() could be read from an empty vector.
    ASSERT_EQ(both.rules.size(), 1u);
    EXPECT_EQ(both.rules.front().action, ContentAction::Block);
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
        // Page-wide exceptions share the .* filter, so they are labelled by their first domain
        // instead.
        order.push_back(r.url_filter == ".*" ? "page " + r.condition_values.front() : r.url_filter);
    }
    const std::string host = "^[^:]+://+([^/]+\\.)?";
    const std::string sep = "[^-.%0-9A-Z_a-z]";
    // Expected order: plain blocks in list order, then the path exception and the frame
    // exception's child-document rule, then the important block, and finally the page-wide
    // exceptions. Because an ignore rule affects only earlier rules, the important block comes
    // after the ordinary exceptions.
    EXPECT_EQ(order, (Strings{host + "blocked\\.example" + sep, host + "second\\.example" + sep,
                              host + "allowed\\.example/x\\.js", host + "frame\\.example" + sep,
                              host + "important\\.example" + sep, "page *site.example", "page *frame.example"}));
    EXPECT_EQ(c.rules[2].action, ContentAction::IgnorePreviousRules);
    EXPECT_EQ(c.rules[4].action, ContentAction::Block);
    EXPECT_EQ(c.rules[5].action, ContentAction::IgnorePreviousRules);
    EXPECT_EQ(c.rules[5].condition, ContentCondition::IfDomain);
    // All six filters convert, and the document-plus-subdocument exception yields two rules, so
    // seven rules come out.
    EXPECT_EQ(c.report.filters, 6u);
    EXPECT_EQ(c.report.converted, 6u);
    EXPECT_EQ(c.report.rules, 7u);

    // A page exception naming more than a site only lets that page itself load.
    const auto path = only_rule("@@||site.example/page.html$document");
    // With a path, the exception keeps its own url-filter, covers the document types and carries
    // no domain condition.
    EXPECT_EQ(path.action, ContentAction::IgnorePreviousRules);
    EXPECT_EQ(path.resource_types, cr::documents);
    EXPECT_EQ(path.condition, ContentCondition::None);
}

TEST(ContentRules, FiltersWithoutARuleAreCountedByReason) {
    // Seventeen lines: thirteen that cannot become rules, an elemhide exception, a filter
    // cancelled by the following badfilter, and kept.com, the only one that converts.
    const auto c = convert(
        "||a.com^$csp=script-src 'none'\n"
        "||a.com^$script,redirect-rule=noop.js\n"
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
    // Reads the drop count stored for one reason.
    auto dropped = [&](DropReason r) { return c.report.dropped[static_cast<std::size_t>(r)]; };
    EXPECT_EQ(dropped(DropReason::Csp), 1u);
    EXPECT_EQ(dropped(DropReason::Redirect), 1u);
    EXPECT_EQ(dropped(DropReason::Removeparam), 1u);
    EXPECT_EQ(dropped(DropReason::Rewrite), 1u);
    EXPECT_EQ(dropped(DropReason::Method), 1u);
    EXPECT_EQ(dropped(DropReason::Header), 1u);
    EXPECT_EQ(dropped(DropReason::Genericblock), 1u);
    // denyallow and webrtc both fall under OtherOption.
    EXPECT_EQ(dropped(DropReason::OtherOption), 2u);
    EXPECT_EQ(dropped(DropReason::RegexOutsideSubset), 1u);
    // An entity domain drops the filter whether it is included or excluded. a.com|~b.a.com, an
    // exclusion inside the included site, counts as mixed, unlike the redundant exclusion kept as
    // a rule in TriggerFields.
    EXPECT_EQ(dropped(DropReason::EntityDomain), 2u);
    EXPECT_EQ(dropped(DropReason::MixedDomains), 1u);
    EXPECT_EQ(c.report.dropped_total(), 13u);
    EXPECT_EQ(c.report.dropped_by_conversion(), 3u);
    // The elemhide exception counts as cosmetic-only and gone.com as cancelled, leaving fourteen
    // filters: thirteen dropped plus kept.com converted.
    EXPECT_EQ(c.report.cosmetic_only, 1u);
    EXPECT_EQ(c.report.cancelled, 1u);
    EXPECT_EQ(c.report.filters, 14u);
    EXPECT_EQ(c.report.converted, 1u);
    ASSERT_EQ(c.rules.size(), 1u);
    // With keep_source each dropped filter leaves one example pairing its reason with its source
    // line, the first being the csp filter.
    EXPECT_EQ(c.report.examples.size(), 13u);
    EXPECT_EQ(c.report.examples.front(), (std::pair<DropReason, std::string>{DropReason::Csp, "||a.com^$csp=script-src 'none'"}));

    // Without source text there are counts but no examples; element hiding is not converted.
    const auto quiet = convert("||a.com^$csp=x\n##.ad\n");
    EXPECT_TRUE(quiet.report.examples.empty());
    // Only the csp filter is counted; the ##.ad line is not a network filter.
    EXPECT_EQ(quiet.report.filters, 1u);
}

TEST(ContentRules, JsonOfARule) {
    ContentRule r;
    r.action = ContentAction::Block;
    r.url_filter = "^https?://x\\.com/\"a\"";
    r.url_filter_is_case_sensitive = true;
    r.resource_types = cr::popup | cr::image | cr::top_document | cr::fetch;
    r.load_types = content_load::first_party | content_load::third_party;
    r.condition = ContentCondition::UnlessDomain;
    r.condition_values = {"*a.com", "b.org"};
    std::string out;
    ASSERT_TRUE(append_content_rule_json(out, r));
    // Keys come out sorted, with action before trigger and load-type before resource-type before
    // unless-domain before url-filter. The resource types follow bit order rather than the
    // assignment's order, and the quotes and backslash in the url-filter are escaped.
    EXPECT_EQ(out,
              "{\"action\":{\"type\":\"block\"},\"trigger\":{\"load-type\":[\"first-party\",\"third-party\"],"
              "\"resource-type\":[\"top-document\",\"image\",\"popup\",\"fetch\"],\"unless-domain\":[\"*a.com\",\"b.org\"],"
              "\"url-filter\":\"^https?://x\\\\.com/\\\"a\\\"\",\"url-filter-is-case-sensitive\":true}}");

    // A css-display-none action carries its selector inside the action object, and trigger fields
    // left at their defaults are absent from the text.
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
    // Re-dumping the parsed value reproduces the text byte for byte only because the writer
    // already uses the same key order and escaping as base::json::dump.
    EXPECT_EQ(base::json::dump(*value), out);
}

TEST(ContentRules, AWholeListStreamsIntoOneJsonArray) {
    // Enough filters, with quotes, backslashes and every type, that the text outgrows any
    // first buffer; with and without the reserved size the text is the same JSON.
    std::string list;
    // Each pass adds three filters: a quoted, bracketed host block, an image, ping, websocket and
    // other exception, and a regex with a counted repeat. That makes 9000 filters, matching the
    // 9000 rules expected.
    for (int i = 0; i < 3000; ++i) {
        list += "||host" + std::to_string(i) + ".example/a\"b(c)[d]^$~script,third-party,domain=site" +
                std::to_string(i % 7) + ".example\n";
        list += "@@/path" + std::to_string(i) + "/*.gif|$image,ping,websocket,other\n";
        list += "/ads\\d{2}x" + std::to_string(i) + "/$document,subdocument,popup\n";
    }
    FilterSet set;
    set.add_filter_list(list, ParseOptions{RuleTypes::NetworkOnly});
    // reserved is sized from json_size_hint and fed through add_converted, while growing starts
    // without a hint and uses the checked add; each also stores every rule's standalone JSON.
    ContentRulesJson reserved(json_size_hint(set));
    ContentRulesJson growing;
    std::vector<std::string> each;
    const auto report = convert_to_content_rules(set, [&](const ContentRule& r) {
        reserved.add_converted(r);
        EXPECT_TRUE(growing.add(r));
        std::string one;
        write_content_rule_json(one, r);
        each.push_back(std::move(one));
    });
    EXPECT_EQ(report.rules, 9000u);
    const std::string text = std::move(reserved).finish();
    // The hint must be an upper bound on the finished text.
    EXPECT_LE(text.size(), json_size_hint(set));
    EXPECT_EQ(text, std::move(growing).finish());
    auto value = base::json::parse_value(text);
    ASSERT_TRUE(value.has_value());
    ASSERT_TRUE(value->is_array());
    ASSERT_EQ(value->size(), each.size());
    // Samples indices 0, 997, 1994 and so on, ten of the 9000 elements, against their standalone
    // JSON.
    for (std::size_t i = 0; i < each.size(); i += 997) EXPECT_EQ(base::json::dump((*value)[i]), each[i]) << i;
}

TEST(ContentRules, RulesWebKitWouldRefuseAreNotWritten) {
    ContentRule good;
    good.url_filter = "ads";
    struct Case {
        // A capture-less lambda converted to a function pointer, breaking exactly one property of
        // the otherwise valid good rule.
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
             // A lone * is refused as not lower-case ASCII.
             r.condition = ContentCondition::IfDomain;
             r.condition_values = {"*"};
         },
         RuleProblem::DomainNotLowerCaseAscii},
        {[](ContentRule& r) {
             r.condition = ContentCondition::IfTopUrl;
             // An if-top-url value outside the regex subset, such as \\d, gives BadTopUrl.
             r.condition_values = {"\\d"};
         },
         RuleProblem::BadTopUrl},
        {[](ContentRule& r) { r.action = ContentAction::CssDisplayNone; }, RuleProblem::BadSelector},
        {[](ContentRule& r) { r.selector = ".ad"; }, RuleProblem::BadSelector},
        {[](ContentRule& r) { r.resource_types = 1u << 13; }, RuleProblem::UnknownType},
        {[](ContentRule& r) { r.load_types = 4; }, RuleProblem::UnknownType},
    };
    ASSERT_FALSE(check_content_rule(good).has_value());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ContentRule r = good;
        cases[i].spoil(r);
        EXPECT_EQ(check_content_rule(r), cases[i].problem) << i;
        // A refused rule must leave text already in the buffer untouched.
        std::string out = "kept";
        EXPECT_FALSE(append_content_rule_json(out, r)) << i;
        EXPECT_EQ(out, "kept") << i;
    }

    ContentRulesJson json;
    // An empty ContentRulesJson finishes as an empty array.
    EXPECT_EQ(ContentRulesJson().finish(), "[]");
    ContentRule bad = good;
    bad.url_filter = "a|b";
    EXPECT_TRUE(json.add(good));
    // The refused rule is skipped without leaving a stray comma, and count() counts only the two
    // accepted rules.
    EXPECT_FALSE(json.add(bad));
    EXPECT_TRUE(json.add(good));
    EXPECT_EQ(json.count(), 2u);
    EXPECT_EQ(std::move(json).finish(),
              "[{\"action\":{\"type\":\"block\"},\"trigger\":{\"url-filter\":\"ads\"}},"
              "{\"action\":{\"type\":\"block\"},\"trigger\":{\"url-filter\":\"ads\"}}]");
}

}  // namespace
}  // namespace sf::blocker::filters
