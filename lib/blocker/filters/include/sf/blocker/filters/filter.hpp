#pragma once
// One filter line of an EasyList / Adblock Plus list (with the uBlock-compatible extensions
// those lists use), parsed into its parts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sf::blocker::filters {

// Which kinds of filter a parse keeps; the others are refused with ParseError::Excluded.
enum class RuleTypes : std::uint8_t { All, NetworkOnly, CosmeticOnly };

struct ParseOptions {
    RuleTypes rule_types = RuleTypes::All;
};

// The request types a network filter applies to, as bits.
using RequestTypes = std::uint32_t;
namespace request_type {
inline constexpr RequestTypes script = 1u << 0;
inline constexpr RequestTypes image = 1u << 1;
inline constexpr RequestTypes stylesheet = 1u << 2;
inline constexpr RequestTypes object = 1u << 3;
inline constexpr RequestTypes xmlhttprequest = 1u << 4;
inline constexpr RequestTypes subdocument = 1u << 5;
inline constexpr RequestTypes ping = 1u << 6;
inline constexpr RequestTypes media = 1u << 7;
inline constexpr RequestTypes font = 1u << 8;
inline constexpr RequestTypes websocket = 1u << 9;
inline constexpr RequestTypes other = 1u << 10;
inline constexpr RequestTypes document = 1u << 11;
inline constexpr RequestTypes popup = 1u << 12;
// What a filter without type options applies to: everything but whole pages and pop-ups.
inline constexpr RequestTypes defaults = (1u << 11) - 1;
inline constexpr RequestTypes all = (1u << 13) - 1;
}  // namespace request_type

// Element-hiding switches of an exception filter ($elemhide, $generichide, $specifichide).
using CosmeticSwitches = std::uint8_t;
namespace cosmetic_switch {
inline constexpr CosmeticSwitches elemhide = 1u << 0;      // no element hiding at all
inline constexpr CosmeticSwitches generichide = 1u << 1;   // no generic hiding
inline constexpr CosmeticSwitches specifichide = 1u << 2;  // no site-specific hiding
}  // namespace cosmetic_switch

// Options that ask for something other than blocking or allowing a request; a content
// blocker without the matching action cannot carry them out.
using SpecialOptions = std::uint16_t;
namespace special_option {
inline constexpr SpecialOptions csp = 1u << 0;           // $csp, $inline-script, $inline-font
// $redirect, $empty, $mp4: the request is blocked and answered with a stand-in resource.
inline constexpr SpecialOptions redirect = 1u << 1;
inline constexpr SpecialOptions removeparam = 1u << 2;   // $removeparam, $queryprune
inline constexpr SpecialOptions rewrite = 1u << 3;       // $rewrite
inline constexpr SpecialOptions method = 1u << 4;        // $method
inline constexpr SpecialOptions header = 1u << 5;        // $header
inline constexpr SpecialOptions genericblock = 1u << 6;  // $genericblock
inline constexpr SpecialOptions other = 1u << 7;         // $denyallow, $to, $permissions, $replace, ...
// $redirect-rule: a stand-in only for requests that other filters block; it blocks nothing
// by itself.
inline constexpr SpecialOptions redirect_rule = 1u << 8;
}  // namespace special_option

enum class Party : std::uint8_t { Any, First, Third };

// A request filter ("||ads.example^$script,third-party", "@@/banner/*$image").
struct NetworkFilter {
    // Plain filters: the pattern between the anchors ("*" wildcards, "^" separators);
    // regular-expression filters: the expression between the slashes.
    std::string pattern;
    bool is_regex = false;
    bool exception = false;     // "@@"
    bool host_anchor = false;   // "||"
    bool left_anchor = false;   // "|" at the start
    bool right_anchor = false;  // "|" at the end
    bool match_case = false;
    bool important = false;
    bool badfilter = false;
    Party party = Party::Any;
    // The request types the filter applies to; 0 for an exception that only switches
    // element hiding off. $document sets request_type::document.
    RequestTypes types = request_type::defaults;
    // Whether the filter named types it applies to ($script, $subdocument, ...), rather
    // than taking the defaults (perhaps less some, as in $~script).
    bool explicit_types = false;
    CosmeticSwitches cosmetic = 0;
    SpecialOptions special = 0;
    // $domain= entries: lower-case ASCII (punycode) domains, or "name.*" entities.
    std::vector<std::string> domains;
    std::vector<std::string> excluded_domains;

    bool operator==(const NetworkFilter&) const = default;
};

enum class CosmeticKind : std::uint8_t {
    Hide,        // "##selector": plain CSS element hiding
    Procedural,  // "#?#", or "##" with :has-text( and friends
    Scriptlet,   // "##+js(...)", "#%#"
    Html,        // "##^" HTML filtering
    Style,       // "#$#", ":style(" and ":remove(" rules
};

// An element-hiding filter ("example.com,~www.example.com##.ad", "#@#.banner").
struct CosmeticFilter {
    // The CSS selector (Hide) or the text after the separator (the others).
    std::string selector;
    CosmeticKind kind = CosmeticKind::Hide;
    bool exception = false;  // "#@#"
    // Lower-case ASCII (punycode) domains or "name.*" entities; both empty: every site.
    std::vector<std::string> domains;
    std::vector<std::string> excluded_domains;

    bool operator==(const CosmeticFilter&) const = default;
};

using Filter = std::variant<NetworkFilter, CosmeticFilter>;

enum class ParseError : std::uint8_t {
    Blank,       // an empty line
    Comment,     // "! ...", "[Adblock Plus 2.0]", "!#if" and other directives
    Excluded,    // a filter of a kind the parse options leave out
    BadOption,   // an unknown or misplaced $option
    BadDomain,   // a domain list that names no usable domain
    BadPattern,  // an empty or malformed pattern
    BadSelector, // an empty or unsafe CSS selector
};
std::string_view to_string(ParseError e) noexcept;

// Whether the error means the line is not a filter at all (blank, comment, header), as
// opposed to a filter that is refused.
constexpr bool is_not_a_filter(ParseError e) noexcept {
    return e == ParseError::Blank || e == ParseError::Comment;
}

// Parses one line (surrounding blanks and a trailing carriage return are ignored).
// Procedural, scriptlet, HTML and style filters are recognised and returned as
// CosmeticFilters of their kind; the engine sets them aside.
std::expected<Filter, ParseError> parse_filter(std::string_view line, const ParseOptions& options = {});

}  // namespace sf::blocker::filters
