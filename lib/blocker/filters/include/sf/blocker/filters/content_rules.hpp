#pragma once
// Conversion of a filter set's request filters into WebKit content-blocker rules, and the
// rules' JSON form.
//
// WebKit refuses a whole rule list when a single rule is invalid, so every rule the
// conversion hands out has passed check_content_rule, and a filter that cannot be
// expressed is dropped and counted by reason instead. Rules come out in the order WebKit
// needs: blocking rules first, then the exceptions ("ignore-previous-rules" cancels only
// the rules before it), then $important blocking rules, which exceptions must not
// cancel, then page-wide exceptions ($document), which cancel everything for their site.
// Conditions are only ever "if-domain" / "unless-domain": WebKit refuses lists that mix
// them with "if-top-url" / "unless-top-url".

#include <sf/blocker/filters/filter_set.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sf::blocker::filters {

enum class ContentAction : std::uint8_t { Block, BlockCookies, CssDisplayNone, IgnorePreviousRules, MakeHttps };

// The trigger's one condition (WebKit takes at most one per rule).
enum class ContentCondition : std::uint8_t { None, IfDomain, UnlessDomain, IfTopUrl, UnlessTopUrl };

// WebKit's "resource-type" names, as bits.
using ContentResourceTypes = std::uint16_t;
namespace content_resource {
inline constexpr ContentResourceTypes document = 1u << 0;
inline constexpr ContentResourceTypes image = 1u << 1;
inline constexpr ContentResourceTypes style_sheet = 1u << 2;
inline constexpr ContentResourceTypes script = 1u << 3;
inline constexpr ContentResourceTypes font = 1u << 4;
inline constexpr ContentResourceTypes raw = 1u << 5;
inline constexpr ContentResourceTypes svg_document = 1u << 6;
inline constexpr ContentResourceTypes media = 1u << 7;
inline constexpr ContentResourceTypes popup = 1u << 8;
inline constexpr ContentResourceTypes all = (1u << 9) - 1;
}  // namespace content_resource

// WebKit's "load-type" names, as bits.
using ContentLoadTypes = std::uint8_t;
namespace content_load {
inline constexpr ContentLoadTypes first_party = 1u << 0;
inline constexpr ContentLoadTypes third_party = 1u << 1;
}  // namespace content_load

struct ContentRule {
    ContentAction action = ContentAction::Block;
    std::string selector;  // css-display-none only
    std::string url_filter;
    bool url_filter_is_case_sensitive = false;  // written only when true
    ContentResourceTypes resource_types = 0;    // 0: no "resource-type" key (every type)
    ContentLoadTypes load_types = 0;            // 0: no "load-type" key
    ContentCondition condition = ContentCondition::None;
    // Domains for if-domain / unless-domain (lower-case ASCII, a leading "*" for the
    // domain and its subdomains), url-filter expressions for the top-url conditions.
    std::vector<std::string> condition_values;

    bool operator==(const ContentRule&) const = default;
};

// What WebKit would refuse in a rule.
enum class RuleProblem : std::uint8_t {
    EmptyUrlFilter,
    UrlFilterOutsideSubset,   // not in the regular-expression subset WebKit compiles
    EmptyConditionList,       // a condition with no values, or values without one
    DomainNotLowerCaseAscii,  // an empty domain, or one with upper-case or non-ASCII text
    BadTopUrl,                // a top-url value outside the subset
    BadSelector,              // css-display-none without a selector, or a selector elsewhere
    UnknownType,              // resource or load type bits WebKit has no name for
};
std::string_view to_string(RuleProblem p) noexcept;

std::optional<RuleProblem> check_content_rule(const ContentRule& rule);

// Whether WebKit's content-blocker compiler takes `pattern` as a url-filter: ASCII;
// literal characters (escaped where special), ".", character classes of characters and
// ranges, groups, the quantifiers "?", "*" and "+", "^" only at the very start and "$"
// only at the very end. No "|", "{m,n}", "\d"-like classes, "\b", back-references or
// look-around.
bool is_content_blocker_regex(std::string_view pattern);

// Appends the rule as a compact JSON object with its keys in ascending byte order; false,
// with nothing appended, when check_content_rule finds a problem.
bool append_content_rule_json(std::string& out, const ContentRule& rule);

// Streams rules into one JSON array text.
class ContentRulesJson {
public:
    ContentRulesJson();
    // False (and nothing written) for a rule WebKit would refuse.
    bool add(const ContentRule& rule);
    std::size_t count() const noexcept { return count_; }
    // The finished array ("[]" when no rule was added).
    std::string finish() &&;

private:
    std::string text_;
    std::size_t count_ = 0;
};

// Why a request filter has no rule.
enum class DropReason : std::uint8_t {
    // WebKit has no trigger or action for these.
    Csp,
    Redirect,
    Removeparam,
    Rewrite,
    Method,
    Header,
    Genericblock,
    OtherOption,         // $denyallow, $to, $permissions, $replace, $webrtc, ...
    RegexOutsideSubset,  // a regular expression no translation fits into WebKit's subset
    // Limits of this conversion.
    EntityDomain,        // a $domain= list that only names entities ("name.*")
    MixedDomains,        // included and excluded sites that one condition cannot hold
    NoResourceType,      // only request types WebKit has no name for
    Untranslatable,      // a pattern with no url-filter form (non-ASCII host text, ...)
    InvalidRule,         // a produced rule failed check_content_rule (a conversion fault)
};
inline constexpr std::size_t kDropReasonCount = 14;
std::string_view to_string(DropReason r) noexcept;
// Whether the reason is a limit of WebKit's rule format rather than of this conversion.
constexpr bool is_webkit_limit(DropReason r) noexcept { return r <= DropReason::RegexOutsideSubset; }

struct ConversionReport {
    std::size_t filters = 0;        // request filters looked at
    std::size_t converted = 0;      // filters that gave at least one rule
    std::size_t rules = 0;          // rules handed to the sink
    std::size_t cancelled = 0;      // filters cancelled by $badfilter
    std::size_t cosmetic_only = 0;  // exceptions that only switch element hiding off
    std::array<std::size_t, kDropReasonCount> dropped{};
    // With a set that keeps source text: the first few dropped lines of each reason.
    std::vector<std::pair<DropReason, std::string>> examples;

    std::size_t dropped_total() const noexcept;
    std::size_t dropped_by_conversion() const noexcept;  // reasons that are not WebKit limits
};

// Converts the set's request filters (element-hiding filters are not converted) and
// hands each rule to `sink` in list order. The rule passed to `sink` is only valid
// during the call.
ConversionReport convert_to_content_rules(const FilterSet& set,
                                          const std::function<void(const ContentRule&)>& sink);

}  // namespace sf::blocker::filters
