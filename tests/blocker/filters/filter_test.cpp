/*
 * Tests parse_filter, which turns one list line into a NetworkFilter for requests, a
 * CosmeticFilter for element hiding, or a ParseError saying why the line is no filter.
 * Table-driven cases cover anchors and patterns, request-type and party options, special options
 * kept for the content-rule converter, and domain normalisation. They also cover refused lines,
 * element-hiding kinds, selectors that would break joined CSS, and ParseOptions that leave a kind
 * out. The helpers record a failure instead of aborting, so one bad case does not stop the rest of
 * its table.
 */
#include <sf/blocker/filters/filter.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sf::blocker::filters {
namespace {

using Strings = std::vector<std::string>;
namespace rt = request_type;

// Parses a line that must be a request filter. On an error or an element-hiding result it records
// a failure and returns a default NetworkFilter, so the caller's field checks still run and report
// each mismatch.
NetworkFilter network(std::string_view line) {
    auto f = parse_filter(line);
    // to_string(f.error()) is evaluated only when f holds an error; on success an empty string is
    // streamed.
    EXPECT_TRUE(f.has_value()) << line << ": " << (f ? "" : to_string(f.error()));
    if (!f || !std::holds_alternative<NetworkFilter>(*f)) {
        ADD_FAILURE() << line << " is not a request filter";
        return {};
    }
    return std::get<NetworkFilter>(*f);
}

// Same as network, for lines that must give an element-hiding filter.
CosmeticFilter cosmetic(std::string_view line) {
    auto f = parse_filter(line);
    EXPECT_TRUE(f.has_value()) << line << ": " << (f ? "" : to_string(f.error()));
    if (!f || !std::holds_alternative<CosmeticFilter>(*f)) {
        ADD_FAILURE() << line << " is not an element-hiding filter";
        return {};
    }
    return std::get<CosmeticFilter>(*f);
}

TEST(FilterParse, LinesThatAreNoFilters) {
    const std::vector<std::pair<std::string_view, ParseError>> cases{
        {"", ParseError::Blank},
        {" \t\r", ParseError::Blank},
        {"! Title: EasyList", ParseError::Comment},
        {"[Adblock Plus 2.0]", ParseError::Comment},
        {"!#if ext_ublock", ParseError::Comment},
    };
    // Whitespace-only lines, ! comments, bracketed headers and !#if directives all give errors
    // that is_not_a_filter accepts.
    for (const auto& [line, error] : cases) {
        auto f = parse_filter(line);
        ASSERT_FALSE(f.has_value()) << line;
        EXPECT_EQ(f.error(), error) << line;
        EXPECT_TRUE(is_not_a_filter(f.error()));
    }
}

TEST(FilterParse, RequestFilterAnchorsAndPatterns) {
    struct Case {
        std::string_view line;
        std::string pattern;
        bool host, left, right, regex, exception;
    };
    // ||example.com/#ad stays a request filter although it holds a #. The padded case shows that
    // leading spaces and a trailing CR are trimmed before parsing.
    const std::vector<Case> cases{
        {"||ads.example.com^", "ads.example.com^", true, false, false, false, false},
        {"|https://x.com/ad|", "https://x.com/ad", false, true, true, false, false},
        {"@@/banner/*/img^", "/banner/*/img^", false, false, false, false, true},
        {"/ads[0-9]+\\.js/", "ads[0-9]+\\.js", false, false, false, true, false},
        // A "$" inside an expression is not the start of options...
        {"/ad$/", "ad$", false, false, false, true, false},
        // ...but one after the closing slash is.
        {"/ad$/$script", "ad$", false, false, false, true, false},
        {"||example.com/#ad", "example.com/#ad", true, false, false, false, false},
        {"  ||padded.example^\r", "padded.example^", true, false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto f = network(c.line);
        EXPECT_EQ(f.pattern, c.pattern) << c.line;
        EXPECT_EQ(f.host_anchor, c.host) << c.line;
        EXPECT_EQ(f.left_anchor, c.left) << c.line;
        EXPECT_EQ(f.right_anchor, c.right) << c.line;
        EXPECT_EQ(f.is_regex, c.regex) << c.line;
        EXPECT_EQ(f.exception, c.exception) << c.line;
    }
}

TEST(FilterParse, RequestFilterOptions) {
    struct Case {
        std::string_view line;
        RequestTypes types;
        Party party;
    };
    // rt::defaults is what a filter with no type option covers. A negated type removes from the
    // defaults, while positive types replace them, so $popup gives only popup. When a type and its
    // negation both appear they cancel and the other positive types remain. With nothing left, the
    // line is refused, as RefusedRequestFilters shows. Short names such as xhr, frame, css, doc,
    // beacon, object-subrequest, 3p and 1p map to the full types and parties, and ~first-party
    // means third party.
    const std::vector<Case> cases{
        {"||x.com^", rt::defaults, Party::Any},
        {"||x.com^$script,image", rt::script | rt::image, Party::Any},
        {"||x.com^$xhr,frame,css,doc,beacon,object-subrequest",
         rt::xmlhttprequest | rt::subdocument | rt::stylesheet | rt::document | rt::ping | rt::object, Party::Any},
        {"||x.com^$~script", rt::defaults & ~rt::script, Party::Any},
        {"||x.com^$script,~script,image", rt::image, Party::Any},
        {"||x.com^$popup", rt::popup, Party::Any},
        {"||x.com^$all", rt::all, Party::Any},
        {"||x.com^$third-party", rt::defaults, Party::Third},
        {"||x.com^$3p", rt::defaults, Party::Third},
        {"||x.com^$~third-party", rt::defaults, Party::First},
        {"||x.com^$1p", rt::defaults, Party::First},
        {"||x.com^$~first-party", rt::defaults, Party::Third},
        {"$popup,domain=x.com", rt::popup, Party::Any},
        // Switching element hiding off concerns no request.
        {"@@||x.com^$generichide", 0, Party::Any},
        {"@@||x.com^$document", rt::document, Party::Any},
    };
    for (const auto& c : cases) {
        const auto f = network(c.line);
        EXPECT_EQ(f.types, c.types) << c.line;
        EXPECT_EQ(f.party, c.party) << c.line;
    }

    const auto page = network("@@||whole.example^$document");
    EXPECT_EQ(page.cosmetic, cosmetic_switch::elemhide) << "a page-wide exception also stops hiding";
    // ghide and shide are the short names of generichide and specifichide, and their bits combine.
    EXPECT_EQ(network("@@||x.com^$ghide,shide").cosmetic, cosmetic_switch::generichide | cosmetic_switch::specifichide);

    const auto flags = network("||x.com^$match-case,important");
    EXPECT_TRUE(flags.match_case);
    EXPECT_TRUE(flags.important);
    EXPECT_TRUE(network("||x.com^$script,badfilter").badfilter);
    // Uppercase SCRIPT is read as script and sets explicit_types, which marks that a type option
    // named the types.
    EXPECT_TRUE(network("||x.com^$SCRIPT").explicit_types) << "option names ignore case";
}

TEST(FilterParse, SpecialOptionsAreKeptForTheConverterToJudge) {
    const std::vector<std::pair<std::string_view, SpecialOptions>> cases{
        {"||x.com^$csp=script-src 'none'", special_option::csp},
        {"||x.com^$inline-script", special_option::csp},
        {"||x.com^$script,redirect=noop.js", special_option::redirect},
        {"||x.com^$redirect-rule=noop.js", special_option::redirect_rule},
        {"||x.com^$removeparam=utm_source", special_option::removeparam},
        {"||x.com^$rewrite=abp-resource:blank-mp4", special_option::rewrite},
        {"||x.com^$xhr,method=post", special_option::method},
        {"||x.com^$header=via:1.1 google", special_option::header},
        {"@@||x.com^$genericblock", special_option::genericblock},
        {"*$script,denyallow=x.com,domain=y.com", special_option::other},
    };
    // Each case sets one bit. inline-script shares the csp bit, and denyallow falls under other.
    for (const auto& [line, bits] : cases) EXPECT_EQ(network(line).special, bits) << line;
}

TEST(FilterParse, DomainOptionIsNormalised) {
    // Sites are lowercased, converted to ASCII punycode and stripped of a trailing dot, while a
    // wildcard suffix like google.* is kept as is. Entries starting with ~ go, normalised the same
    // way, into excluded_domains.
    const auto f = network("||x.com^$domain=Bücher.example|EXAMPLE.org.|google.*|~Sub.Example.org");
    EXPECT_EQ(f.domains, (Strings{"xn--bcher-kva.example", "example.org", "google.*"}));
    EXPECT_EQ(f.excluded_domains, (Strings{"sub.example.org"}));
    // "from=" is another name for it; an unusable entry next to a usable one is skipped.
    EXPECT_EQ(network("||x.com^$from=a.com|*.bad|b.com").domains, (Strings{"a.com", "b.com"}));
}

TEST(FilterParse, RefusedRequestFilters) {
    // Refused options here are: an empty option list, an empty entry between commas, a negated
    // important, a type pair that cancels to nothing, and an empty domain=. Refused patterns are
    // an empty expression, a bare || or @@, text with spaces, and a hosts-file line.
    const std::vector<std::pair<std::string_view, ParseError>> cases{
        {"||x.com^$unknown-option", ParseError::BadOption},
        {"||x.com^$", ParseError::BadOption},
        {"||x.com^$script,,image", ParseError::BadOption},
        {"||x.com^$elemhide", ParseError::BadOption},  // only exceptions switch hiding off
        {"||x.com^$~important", ParseError::BadOption},
        {"||x.com^$script,~script", ParseError::BadOption},
        {"||x.com^$domain=", ParseError::BadOption},
        // A site-specific filter whose sites are all unusable must not apply everywhere.
        {"||x.com^$domain=*.foo|a..b", ParseError::BadDomain},
        {"//", ParseError::BadPattern},
        {"||", ParseError::BadPattern},
        {"@@", ParseError::BadPattern},
        {"ads banner", ParseError::BadPattern},
        {"0.0.0.0 ads.example", ParseError::BadPattern},
    };
    for (const auto& [line, error] : cases) {
        auto f = parse_filter(line);
        ASSERT_FALSE(f.has_value()) << line;
        EXPECT_EQ(f.error(), error) << line;
    }
}

TEST(FilterParse, ElementHidingFilters) {
    struct Case {
        std::string_view line;
        CosmeticKind kind;
        bool exception;
        std::string selector;
        Strings domains;
        Strings excluded;
    };
    // Site lists before the separator are lowercased and punycoded like domain=, and a lone *
    // leaves domains empty, as for a generic filter. #@# marks an exception. #?# and :has-text
    // give Procedural, but plain :has stays Hide. ##+js( and #%# give Scriptlet, ##^ gives Html,
    // and #$#, a trailing { } block or :style( give Style. The selector keeps the text after the
    // separator unchanged, and a { inside a quoted attribute value is not read as a style block.
    const std::vector<Case> cases{
        {"##.ad", CosmeticKind::Hide, false, ".ad", {}, {}},
        {"###banner", CosmeticKind::Hide, false, "#banner", {}, {}},
        {"*##.ad", CosmeticKind::Hide, false, ".ad", {}, {}},
        {"example.com,~www.example.com##.ad", CosmeticKind::Hide, false, ".ad", {"example.com"}, {"www.example.com"}},
        {"Example.COM#@#.ad", CosmeticKind::Hide, true, ".ad", {"example.com"}, {}},
        {"google.*##.ad", CosmeticKind::Hide, false, ".ad", {"google.*"}, {}},
        {"bücher.example##div[data-x=\"{\"]", CosmeticKind::Hide, false, "div[data-x=\"{\"]", {"xn--bcher-kva.example"}, {}},
        {"x.com##.ad:has(> img)", CosmeticKind::Hide, false, ".ad:has(> img)", {"x.com"}, {}},
        {"x.com#?#.ad:-abp-has(.b)", CosmeticKind::Procedural, false, ".ad:-abp-has(.b)", {"x.com"}, {}},
        {"x.com##.ad:has-text(Sponsored)", CosmeticKind::Procedural, false, ".ad:has-text(Sponsored)", {"x.com"}, {}},
        {"x.com##+js(abort-on-property-read, ads)", CosmeticKind::Scriptlet, false, "+js(abort-on-property-read, ads)", {"x.com"}, {}},
        {"x.com#%#window.ads = 0;", CosmeticKind::Scriptlet, false, "window.ads = 0;", {"x.com"}, {}},
        {"x.com##^script:has-text(ads)", CosmeticKind::Html, false, "^script:has-text(ads)", {"x.com"}, {}},
        {"x.com#$#.ad { display: none; }", CosmeticKind::Style, false, ".ad { display: none; }", {"x.com"}, {}},
        {"x.com##.ad {remove:true;}", CosmeticKind::Style, false, ".ad {remove:true;}", {"x.com"}, {}},
        {"x.com##.ad:style(height: 0)", CosmeticKind::Style, false, ".ad:style(height: 0)", {"x.com"}, {}},
    };
    for (const auto& c : cases) {
        const auto f = cosmetic(c.line);
        EXPECT_EQ(f.kind, c.kind) << c.line;
        EXPECT_EQ(f.exception, c.exception) << c.line;
        EXPECT_EQ(f.selector, c.selector) << c.line;
        EXPECT_EQ(f.domains, c.domains) << c.line;
        EXPECT_EQ(f.excluded_domains, c.excluded) << c.line;
    }
}

TEST(FilterParse, SelectorsThatWouldSpoilAStyleSheetAreRefused) {
    // Selectors are joined into CSS rules; each of these would end the rule early, open
    // another one, or comment out what follows.
    for (std::string_view line : {"x.com##", "x.com##a{}body", "##.a}body{", "##.a /* x", "##@import url(x)",
                                  "##.a;b", "##.a(", "##.a]", "##[title=\"x]", "##.a\\", "##.a !important"}) {
        auto f = parse_filter(line);
        ASSERT_FALSE(f.has_value()) << line;
        EXPECT_EQ(f.error(), ParseError::BadSelector) << line;
    }
    // A site list whose entries are all unusable is refused as BadDomain, like the same case in
    // domain= on request filters.
    auto bad_domains = parse_filter("*.x.com,a..b##.ad");
    ASSERT_FALSE(bad_domains.has_value());
    EXPECT_EQ(bad_domains.error(), ParseError::BadDomain);
}

TEST(FilterParse, ParseOptionsLeaveKindsOut) {
    const ParseOptions network_only{RuleTypes::NetworkOnly};
    const ParseOptions cosmetic_only{RuleTypes::CosmeticOnly};
    // The kind left out gives Excluded, not a parse failure, and the same line passes under the
    // other option.
    EXPECT_EQ(parse_filter("##.ad", network_only).error(), ParseError::Excluded);
    EXPECT_TRUE(parse_filter("||x.com^", network_only).has_value());
    EXPECT_EQ(parse_filter("||x.com^", cosmetic_only).error(), ParseError::Excluded);
    EXPECT_TRUE(parse_filter("##.ad", cosmetic_only).has_value());
}

}  // namespace
}  // namespace sf::blocker::filters
