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
//
// A rule never applies to more requests than its filter: each request type of a filter
// becomes WebKit's precise resource type, and a type that WebKit can only name together
// with loads the filter does not apply to is left out (the filter then counts as
// narrowed); a filter with no type left is dropped. So a top-level page is blocked only
// by a $document filter, frames go by "child-document", XMLHttpRequest and fetch() by
// "fetch" alone, and $ping by "ping" (WebKit files navigator.sendBeacon() under "other",
// with whatever has no type of its own, so beacons are only reached by filters that
// also take $other loads).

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

// WebKit's "resource-type" names, as bits. Only the precise names are written: WebKit's
// "document" (pages and frames alike) and "raw" (fetch, websocket, ping and other loads
// alike) would widen what a filter applies to.
using ContentResourceTypes = std::uint16_t;
namespace content_resource {
inline constexpr ContentResourceTypes top_document = 1u << 0;    // the page of a tab or window
inline constexpr ContentResourceTypes child_document = 1u << 1;  // frames, and <object>/<embed> content
inline constexpr ContentResourceTypes image = 1u << 2;
inline constexpr ContentResourceTypes style_sheet = 1u << 3;
inline constexpr ContentResourceTypes script = 1u << 4;
inline constexpr ContentResourceTypes font = 1u << 5;
inline constexpr ContentResourceTypes svg_document = 1u << 6;
inline constexpr ContentResourceTypes media = 1u << 7;
inline constexpr ContentResourceTypes popup = 1u << 8;
inline constexpr ContentResourceTypes fetch = 1u << 9;      // XMLHttpRequest and fetch()
inline constexpr ContentResourceTypes websocket = 1u << 10;
inline constexpr ContentResourceTypes ping = 1u << 11;      // <a ping> auditing
// What no other name covers; WebKit also counts pings and navigator.sendBeacon() here.
inline constexpr ContentResourceTypes other = 1u << 12;
inline constexpr ContentResourceTypes documents = top_document | child_document;
inline constexpr ContentResourceTypes all = (1u << 13) - 1;
}  // namespace content_resource

// The WebKit name of each bit, in bit order.
std::string_view resource_type_name(ContentResourceTypes bit) noexcept;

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
// The same for a rule known to pass check_content_rule (every rule the conversion hands
// out does), without checking it again.
void write_content_rule_json(std::string& out, const ContentRule& rule);

// Streams rules into one JSON array text, the buffer that is finally handed to WebKit.
class ContentRulesJson {
public:
    // `reserve` bytes are set aside at once (json_size_hint): the text then grows in place
    // instead of being copied each time it outgrows its buffer.
    explicit ContentRulesJson(std::size_t reserve = 0);
    // False (and nothing written) for a rule WebKit would refuse.
    bool add(const ContentRule& rule);
    // A rule of the conversion, which has passed the check already.
    void add_converted(const ContentRule& rule);
    // A rule object written by the caller (compact JSON, one object).
    void add_object(std::string_view json_object);
    std::size_t count() const noexcept { return count_; }
    // The finished array ("[]" when no rule was added).
    std::string finish() &&;

private:
    void separate();
    void prepare_ahead();
    std::string text_;
    std::size_t count_ = 0;
    // The part of the text's buffer whose pages are known to be in memory.
    const char* prepared_base_ = nullptr;
    std::size_t prepared_ = 0;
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
    // Converted filters of which some request types have no WebKit name of their own
    // ($object, $other without $ping, the beacons of $ping): those were left out.
    std::size_t narrowed = 0;
    std::array<std::size_t, kDropReasonCount> dropped{};
    // With a set that keeps source text: the first few dropped lines of each reason.
    std::vector<std::pair<DropReason, std::string>> examples;

    std::size_t dropped_total() const noexcept;
    std::size_t dropped_by_conversion() const noexcept;  // reasons that are not WebKit limits
};

// An upper estimate of the JSON text of the set's converted rules, in bytes: what a
// ContentRulesJson reserves so that it never has to move its text.
std::size_t json_size_hint(const FilterSet& set) noexcept;

// Converts the set's request filters (element-hiding filters are not converted) and
// hands each rule to `sink` in list order. The rule passed to `sink` is only valid
// during the call.
ConversionReport convert_to_content_rules(const FilterSet& set,
                                          const std::function<void(const ContentRule&)>& sink);

}  // namespace sf::blocker::filters
