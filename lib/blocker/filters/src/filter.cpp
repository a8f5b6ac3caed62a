/*
 * Parses one line of an adblock-style filter list into either a cosmetic (element-hiding) filter
 * or a network (request) filter. parse_filter trims the line and turns away blanks and "!" or
 * "[...]" comment lines. It then tries split_cosmetic: a "#" separator preceded only by
 * domain-list characters makes the line cosmetic, and parse_cosmetic handles it. Any other line
 * goes to parse_network, which reads an "@@" exception prefix, the "$" options through
 * apply_option, and the pattern's anchors. Both paths share parse_domain_list, which appends
 * normalised entries to the filter's included and excluded domain vectors, and failures come back
 * as ParseError values that to_string names.
 */
#include <sf/blocker/filters/filter.hpp>

#include "domains.hpp"

#include <array>
#include <optional>

namespace sf::blocker::filters {
namespace {

// Only ASCII whitespace counts; a byte of a UTF-8 sequence never equals one of these, so non-ASCII
// text is never trimmed.
bool is_ascii_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Returns a narrower view into the caller's text, so the result is only valid while that text
// lives.
std::string_view trim_blanks(std::string_view s) noexcept {
    while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
    return s;
}

// ---- element hiding ---------------------------------------------------------------

struct Separator {
    // The marker exactly as it follows the domain list; its length is cut off to find the body.
    std::string_view text;
    // Set for the "@" forms, which un-hide instead of hiding.
    bool exception;
    CosmeticKind kind;
};

// Longest first, so "#@#" is not read as "#" + "@#".
constexpr std::array<Separator, 10> kSeparators{{
    {"#@$?#", true, CosmeticKind::Style},
    {"#$?#", false, CosmeticKind::Style},
    {"#@?#", true, CosmeticKind::Procedural},
    {"#?#", false, CosmeticKind::Procedural},
    {"#@$#", true, CosmeticKind::Style},
    {"#$#", false, CosmeticKind::Style},
    {"#@%#", true, CosmeticKind::Scriptlet},
    {"#%#", false, CosmeticKind::Scriptlet},
    {"#@#", true, CosmeticKind::Hide},
    {"##", false, CosmeticKind::Hide},
}};

// The characters a domain list before the separator may hold. Anything else ("/", "|",
// "$", "^", "=", ...) marks a request pattern that merely contains a "#".
bool is_domain_list_char(char c) noexcept {
    // Bytes at or above 0x80 are let through so that non-ASCII (internationalised) domains reach
    // normalize_list_domain.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == '~' || c == ',' || c == '*';
}

// Views into the parsed line, so a split must not outlive the line it came from.
struct CosmeticSplit {
    std::string_view domains;
    std::string_view body;
    Separator separator;
};

// Example: "example.com,~foo.com##.ad" has its first "#" at 20, so rest is "##.ad", which matches
// "##", giving domains "example.com,~foo.com" and body ".ad". In "||ads.com^#x" the "|" before the
// "#" makes the result none, and the line is read as a request filter. A "#" that starts no
// separator, as in "foo#bar", also gives none.
std::optional<CosmeticSplit> split_cosmetic(std::string_view line) {
    // Only the first "#" can start a separator: a later one would leave a "#" in the
    // domain part, which no domain list holds.
    const std::size_t p = line.find('#');
    if (p == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(p);
    for (const auto& sep : kSeparators) {
        if (!rest.starts_with(sep.text)) continue;
        for (std::size_t i = 0; i < p; ++i) {
            // The domain part is only checked once a separator has matched; one bad character
            // turns the whole line into a request filter rather than a refused cosmetic one.
            if (!is_domain_list_char(line[i])) return std::nullopt;
        }
        return CosmeticSplit{line.substr(0, p), rest.substr(sep.text.size()), sep};
    }
    return std::nullopt;
}

// Substrings that mark extended selector syntax. They are matched anywhere in the body, so the
// bare prefixes ":-abp-" and ":matches-" and ":has-text" without "(" also catch variants not
// spelled out, and the order of the list does not matter.
constexpr std::array<std::string_view, 27> kProceduralMarkers{{
    ":has-text(", ":-abp-has(", ":-abp-contains(", ":-abp-properties(", ":contains(", ":xpath(",
    ":upward(", ":nth-ancestor(", ":matches-css(", ":matches-css-before(", ":matches-css-after(",
    ":matches-path(", ":matches-attr(", ":matches-prop(", ":matches-media(", ":min-text-length(",
    ":watch-attr(", ":watch-attrs(", ":others(", ":shadow(", ":if(", ":if-not(", ":properties(",
    ":spath(", ":has-text", ":-abp-", ":matches-",
}};
// Markers of filters that restyle or remove elements and attributes. parse_cosmetic checks these
// before the procedural markers, so a body holding both kinds is filed as Style.
constexpr std::array<std::string_view, 4> kStyleMarkers{{":style(", ":remove(", ":remove-attr(", ":remove-class("}};

// A plain substring search that returns at the first marker found; a marker inside a string or
// attribute value counts too.
bool contains_any(std::string_view text, auto const& markers) {
    for (auto m : markers) {
        if (text.find(m) != std::string_view::npos) return true;
    }
    return false;
}

// A selector is put into style sheets in groups: one that could close the rule, open a
// new one, start an at-rule or a comment would spoil (or take over) the whole group, so
// only plain selector text is accepted.
bool is_safe_selector(std::string_view s) noexcept {
    // An empty selector would put a bare declaration block into the sheet.
    if (s.empty()) return false;
    // Open "(" and "[" brackets, at most 64 deep; deeper nesting is refused at the push below.
    char stack[64];
    std::size_t depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        // Control characters, including newlines, are never accepted.
        if (u < 0x20 || u == 0x7f) return false;
        // A backslash makes the next character literal, so "\{" passes; a backslash at the very
        // end is refused because it would escape whatever follows the selector in the sheet.
        if (c == '\\') {
            if (i + 1 >= s.size()) return false;
            ++i;
            continue;
        }
        // Inside quotes only the matching quote ends the string, so brackets and braces in values
        // are fine: in a[title="x)"] the ")" is skipped and "]" closes the "[".
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
            case '"':
            case '\'':
                quote = c;
                break;
            case '(':
            case '[':
                // Refusing here keeps the push within the 64-slot array.
                if (depth == sizeof stack) return false;
                stack[depth++] = c;
                break;
            case ')':
                // Brackets must close in order: "a[b)" fails because the top of the stack is "[".
                if (depth == 0 || stack[depth - 1] != '(') return false;
                --depth;
                break;
            case ']':
                if (depth == 0 || stack[depth - 1] != '[') return false;
                --depth;
                break;
            case '{':
            case '}':
            case ';':
            case '@':
            case '<':
            case '!':
                // These are refused anywhere outside quotes; "a{color:red}" fails at "{".
                return false;
            case '/':
                if (i + 1 < s.size() && s[i + 1] == '*') return false;
                break;
            default:
                break;
        }
    }
    // Unclosed brackets or quotes fail: "a[href" ends with depth 1.
    return depth == 0 && quote == 0;
}

// Splits a domain list at `sep` into included and excluded domains. An entry that names
// no host is skipped; a list whose included entries are all unusable is refused, so that
// a site-specific filter never turns into one for every site.
bool parse_domain_list(std::string_view list, char sep, std::vector<std::string>& included,
                       std::vector<std::string>& excluded) {
    // Set by any positive entry written, even one that normalises to nothing, so the return value
    // can tell "no sites given" from "only unusable sites given".
    bool wanted_included = false;
    std::size_t start = 0;
    // The "<=" reads the entry after the last separator; an empty list reads one empty entry,
    // skips it, and stops when start reaches 1.
    while (start <= list.size()) {
        std::size_t end = list.find(sep, start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = trim_blanks(list.substr(start, end - start));
        // Entries are appended, not replaced, so a second $domain= option adds to the sites of the
        // first.
        start = end + 1;
        if (entry.empty()) continue;
        const bool negated = entry.front() == '~';
        if (negated) entry.remove_prefix(1);
        // "~*" is skipped in the same way, as it names no single site.
        if (entry == "*") continue;  // "every site", the same as no entry
        if (!negated) wanted_included = true;
        auto normalized = detail::normalize_list_domain(entry);
        if (!normalized) continue;
        (negated ? excluded : included).push_back(std::move(*normalized));
    }
    // "example.com,~foo.com" gives included [example.com] and excluded [foo.com] and succeeds; "*"
    // alone succeeds with nothing included, which leaves the filter generic; "a..b" alone fails
    // because a site was wanted but none survived. Unusable excluded entries never cause a
    // failure.
    return !(wanted_included && included.empty());
}

// The kind starts from the separator, and only "##"/"#@#" bodies are reclassified by content, in
// this order: "+js(" makes a scriptlet, a leading "^" an HTML filter, style markers or a trailing
// "{...}" block a style filter, and procedural markers a procedural one. Only the plain selectors
// left over must pass is_safe_selector; other kinds are kept without that check.
std::expected<Filter, ParseError> parse_cosmetic(const CosmeticSplit& split) {
    CosmeticFilter f;
    f.exception = split.separator.exception;
    f.kind = split.separator.kind;
    std::string_view body = trim_blanks(split.body);
    // "example.com##" has an empty body after trimming.
    if (body.empty()) return std::unexpected(ParseError::BadSelector);
    if (f.kind == CosmeticKind::Hide) {
        if (body.starts_with("+js(")) {
            f.kind = CosmeticKind::Scriptlet;
        } else if (body.front() == '^') {
            f.kind = CosmeticKind::Html;
        } else if (contains_any(body, kStyleMarkers) ||
                   (body.back() == '}' && body.find('{') != std::string_view::npos)) {
            // ":style(...)" and "selector { declarations }" inject styles.
            f.kind = CosmeticKind::Style;
        } else if (contains_any(body, kProceduralMarkers)) {
            f.kind = CosmeticKind::Procedural;
        } else if (!is_safe_selector(body)) {
            // The selector checks come before the domain list, so a line with both problems
            // reports BadSelector.
            return std::unexpected(ParseError::BadSelector);
        }
    }
    if (!parse_domain_list(split.domains, ',', f.domains, f.excluded_domains)) {
        return std::unexpected(ParseError::BadDomain);
    }
    // The stored selector is the trimmed body.
    f.selector.assign(body);
    return f;
}

// ---- request filters ----------------------------------------------------------------

struct TypeName {
    std::string_view name;
    RequestTypes bits;
};

// Several names share one bit ("css" and "stylesheet", "frame" and "subdocument", "popunder" and
// "popup"); look-up is by exact name, so callers lower-case first.
constexpr std::array<TypeName, 21> kTypeNames{{
    {"script", request_type::script},
    {"image", request_type::image},
    {"stylesheet", request_type::stylesheet},
    {"css", request_type::stylesheet},
    {"object", request_type::object},
    {"object-subrequest", request_type::object},
    {"xmlhttprequest", request_type::xmlhttprequest},
    {"xhr", request_type::xmlhttprequest},
    {"subdocument", request_type::subdocument},
    {"frame", request_type::subdocument},
    {"ping", request_type::ping},
    {"beacon", request_type::ping},
    {"media", request_type::media},
    {"font", request_type::font},
    {"websocket", request_type::websocket},
    {"other", request_type::other},
    {"document", request_type::document},
    {"doc", request_type::document},
    {"popup", request_type::popup},
    {"popunder", request_type::popup},
    {"all", request_type::all},
}};

// Collects the type options of one filter; parse_network combines them only after every option has
// been read, so option order does not change the result.
struct OptionState {
    // Types named without "~".
    RequestTypes positive = 0;
    // Types named with "~".
    RequestTypes negative = 0;
    // Cleared by any type option and by options that set a special bit through the special helper;
    // party, match-case, important, badfilter, domain and the cosmetic switches leave it set.
    bool switches_only = true;  // only $elemhide-like switches so far
};

std::optional<RequestTypes> type_bits(std::string_view name) {
    for (const auto& t : kTypeNames) {
        if (t.name == name) return t.bits;
    }
    return std::nullopt;
}

// BadDomain is kept apart so parse_network can report a domain-list failure as such.
enum class OptionResult : std::uint8_t { Ok, BadOption, BadDomain };

// Splits "~name=value" into negation, name and value. Only the name is lower-cased; the value is
// kept as written. The first rule that recognises the name decides the result. Examples: "~script"
// adds the script bit to the negative set, and "Domain=a.com|~b.com" reads the value with "|" as
// separator.
OptionResult apply_option(std::string_view option, NetworkFilter& f, OptionState& st) {
    using R = OptionResult;
    bool negated = false;
    if (!option.empty() && option.front() == '~') {
        negated = true;
        option.remove_prefix(1);
    }
    std::string_view value;
    bool has_value = false;
    // Only the first "=" splits, so the value may hold further "=" signs.
    if (auto eq = option.find('='); eq != std::string_view::npos) {
        value = option.substr(eq + 1);
        option = option.substr(0, eq);
        has_value = true;
    }
    std::string name(option);
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    // Type names count only without a value: "script=1" reaches no other rule and ends as
    // BadOption.
    if (!has_value) {
        if (auto bits = type_bits(name)) {
            // "~all" would leave no type at all, so it is refused.
            if (negated && name == "all") return R::BadOption;
            st.switches_only = false;
            (negated ? st.negative : st.positive) |= *bits;
            return R::Ok;
        }
    }
    // A plain switch: no value, and "~" only where it means something.
    const bool plain = !has_value;
    const bool plain_positive = plain && !negated;
    // On success marks the special bit and stops the filter from counting as a pure switch filter.
    auto special = [&](bool valid, SpecialOptions bit) {
        if (!valid) return R::BadOption;
        st.switches_only = false;
        f.special |= bit;
        return R::Ok;
    };
    // Cosmetic switches are accepted only as plain, positive options on exception filters:
    // "@@||a.com^$generichide" is fine, while "||a.com^$elemhide" is refused.
    auto cosmetic = [&](CosmeticSwitches bit) {
        if (!plain_positive || !f.exception) return R::BadOption;
        f.cosmetic |= bit;
        return R::Ok;
    };

    // "~third-party" means first-party and the other way round; the strict forms are read the same
    // as the plain ones.
    if (name == "third-party" || name == "3p" || name == "strict3p") {
        if (!plain) return R::BadOption;
        f.party = negated ? Party::First : Party::Third;
        return R::Ok;
    }
    if (name == "first-party" || name == "1p" || name == "strict1p") {
        if (!plain) return R::BadOption;
        f.party = negated ? Party::Third : Party::First;
        return R::Ok;
    }
    if (name == "match-case") {
        if (!plain) return R::BadOption;
        f.match_case = !negated;
        return R::Ok;
    }
    if (name == "important") {
        if (!plain_positive) return R::BadOption;
        f.important = true;
        return R::Ok;
    }
    if (name == "badfilter") {
        if (!plain_positive) return R::BadOption;
        f.badfilter = true;
        return R::Ok;
    }
    if (name == "domain" || name == "from") {
        // The value is required and the option cannot be negated; a list with no usable included
        // site returns BadDomain.
        if (negated || !has_value || value.empty()) return R::BadOption;
        return parse_domain_list(value, '|', f.domains, f.excluded_domains) ? R::Ok : R::BadDomain;
    }
    if (name == "elemhide" || name == "ehide") return cosmetic(cosmetic_switch::elemhide);
    if (name == "generichide" || name == "ghide") return cosmetic(cosmetic_switch::generichide);
    if (name == "specifichide" || name == "shide") return cosmetic(cosmetic_switch::specifichide);
    // Same rules as the cosmetic switches but recorded among the special options, and it leaves
    // switches_only set.
    if (name == "genericblock") {
        if (!plain_positive || !f.exception) return R::BadOption;
        f.special |= special_option::genericblock;
        return R::Ok;
    }
    if (name == "webrtc") {
        if (!plain) return R::BadOption;
        if (negated) return R::Ok;  // leaving out a type no content blocker knows changes nothing
        return special(true, special_option::other);
    }
    // "csp" may come with or without a value; only "~csp" is refused.
    if (name == "csp") return special(!negated, special_option::csp);
    if (name == "inline-script" || name == "inline-font") return special(plain_positive, special_option::csp);
    // "redirect" and "redirect-rule" need a value, while "empty" and "mp4" are plain switches
    // filed under the same redirect bit.
    if (name == "redirect") return special(!negated && !value.empty(), special_option::redirect);
    if (name == "redirect-rule") return special(!negated && !value.empty(), special_option::redirect_rule);
    if (name == "empty" || name == "mp4") return special(plain_positive, special_option::redirect);
    if (name == "rewrite") return special(!negated && !value.empty(), special_option::rewrite);
    // "removeparam" is accepted with or without a value.
    if (name == "removeparam" || name == "queryprune") return special(!negated, special_option::removeparam);
    if (name == "method") return special(!negated && !value.empty(), special_option::method);
    if (name == "header") return special(!negated && !value.empty(), special_option::header);
    if (name == "denyallow" || name == "to" || name == "permissions" || name == "replace" ||
        name == "urltransform" || name == "uritransform" || name == "urlskip" || name == "sitekey" ||
        name == "ipaddress") {
        // All of these need a non-empty value and are recorded together under the `other` bit.
        return special(!negated && !value.empty(), special_option::other);
    }
    if (name == "cname") return special(plain_positive, special_option::other);
    // Any other name, a misspelled one included, refuses the whole filter.
    return R::BadOption;
}

// Where the options begin ("$" position), or npos. A "$" inside a regular expression
// ("/ads$/") or one followed by text that cannot be options is part of the pattern.
std::size_t options_start(std::string_view body) {
    // The last "$" is taken, so an earlier "$" stays in the pattern: "a$b$script" has options
    // "script". For "/ads$/" the text before the "$" does not end in "/", so npos is returned and
    // the whole line is the expression.
    const std::size_t dollar = body.rfind('$');
    if (dollar == std::string_view::npos) return dollar;
    if (body.size() >= 2 && body.front() == '/' && body.back() == '/' && dollar != 0) {
        // "/re$/": the last "/" comes after the "$", so there are no options.
        const std::string_view before = body.substr(0, dollar);
        if (!(before.size() >= 2 && before.back() == '/')) return std::string_view::npos;
    }
    return dollar;
}

// Order: strip "@@", cut off and apply the options, read the pattern's form (expression or
// anchors), check its characters and emptiness, then derive the request types from the options.
std::expected<Filter, ParseError> parse_network(std::string_view body) {
    NetworkFilter f;
    if (body.starts_with("@@")) {
        f.exception = true;
        body.remove_prefix(2);
    }
    std::string_view pattern = body;
    bool has_options = false;
    OptionState st;
    if (const std::size_t dollar = options_start(body); dollar != std::string_view::npos) {
        pattern = body.substr(0, dollar);
        std::string_view options = body.substr(dollar + 1);
        // A trailing "$" with nothing after it is refused.
        if (options.empty()) return std::unexpected(ParseError::BadOption);
        has_options = true;
        std::size_t start = 0;
        // The "<=" reads the piece after a trailing comma, so "script," yields an empty last
        // option, which is refused below.
        while (start <= options.size()) {
            std::size_t end = options.find(',', start);
            if (end == std::string_view::npos) end = options.size();
            const std::string_view option = trim_blanks(options.substr(start, end - start));
            start = end + 1;
            // "$script,,image" fails on the empty piece between the commas.
            if (option.empty()) return std::unexpected(ParseError::BadOption);
            switch (apply_option(option, f, st)) {
                case OptionResult::Ok: break;
                case OptionResult::BadOption: return std::unexpected(ParseError::BadOption);
                case OptionResult::BadDomain: return std::unexpected(ParseError::BadDomain);
            }
        }
    }

    // "/.../" is a regular expression and keeps no anchors; "//" has nothing to match and is
    // refused.
    if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') {
        if (pattern.size() == 2) return std::unexpected(ParseError::BadPattern);
        f.is_regex = true;
        pattern = pattern.substr(1, pattern.size() - 2);
    } else {
        // "||" is tested before "|" so a host anchor is never read as a left anchor followed by
        // "|".
        if (pattern.starts_with("||")) {
            f.host_anchor = true;
            pattern.remove_prefix(2);
        } else if (pattern.starts_with("|")) {
            f.left_anchor = true;
            pattern.remove_prefix(1);
        }
        if (pattern.ends_with("|")) {
            f.right_anchor = true;
            pattern.remove_suffix(1);
        }
    }
    for (char c : pattern) {
        const auto u = static_cast<unsigned char>(c);
        // Spaces and control characters anywhere in the pattern refuse the line, e.g. "ads
        // banner".
        if (u <= 0x20 || u == 0x7f) return std::unexpected(ParseError::BadPattern);
    }
    // An empty pattern is allowed only with options or an anchor, as in "$script,domain=a.com".
    if (pattern.empty() && !has_options && !f.host_anchor && !f.left_anchor) {
        return std::unexpected(ParseError::BadPattern);
    }
    // A host anchor needs something host-like after it; "||", "||." and "||*" are refused.
    if (f.host_anchor && (pattern.empty() || pattern == "." || pattern == "*")) {
        return std::unexpected(ParseError::BadPattern);
    }
    f.pattern.assign(pattern);

    // Positive types win and negatives only remove from them: "$script,image,~image" keeps script
    // alone and marks the types as explicit. Negatives alone are taken off the defaults. With
    // neither, the filter keeps its own default types, except in the switch-only exception case
    // below.
    if (st.positive != 0) {
        f.types = st.positive & ~st.negative;
        f.explicit_types = true;
    } else if (st.negative != 0) {
        f.types = request_type::defaults & ~st.negative;
    } else if (f.exception && has_options && st.switches_only && (f.cosmetic != 0 || f.special != 0)) {
        f.types = 0;  // "@@||site^$generichide" concerns element hiding, not requests
    }
    if (f.exception && (f.types & request_type::document) != 0) {
        // A page-wide exception turns element hiding off as well.
        f.cosmetic |= cosmetic_switch::elemhide;
    }
    // "$script,~script" leaves no type; a special option still lets the filter stand.
    if ((st.positive | st.negative) != 0 && f.types == 0 && f.special == 0) {
        return std::unexpected(ParseError::BadOption);  // "$script,~script": nothing left
    }
    return f;
}

}  // namespace

std::string_view to_string(ParseError e) noexcept {
    switch (e) {
        case ParseError::Blank: return "blank line";
        case ParseError::Comment: return "comment";
        case ParseError::Excluded: return "excluded by the parse options";
        case ParseError::BadOption: return "unknown or misplaced option";
        case ParseError::BadDomain: return "no usable domain";
        case ParseError::BadPattern: return "bad pattern";
        case ParseError::BadSelector: return "bad selector";
    }
    // Reached only for a value outside the listed errors.
    return "unknown";
}

// Lines starting with "!" are comments here, "!#if" directives included; FilterSet handles those
// before calling this. Cosmetic splitting is tried first, so under NetworkOnly a cosmetic line is
// reported as Excluded and never misread as a request pattern.
std::expected<Filter, ParseError> parse_filter(std::string_view line, const ParseOptions& options) {
    line = trim_blanks(line);
    if (line.empty()) return std::unexpected(ParseError::Blank);
    if (line.front() == '!') return std::unexpected(ParseError::Comment);
    // Header lines such as "[Adblock Plus 2.0]".
    if (line.front() == '[' && line.back() == ']') return std::unexpected(ParseError::Comment);

    if (auto split = split_cosmetic(line)) {
        if (options.rule_types == RuleTypes::NetworkOnly) return std::unexpected(ParseError::Excluded);
        return parse_cosmetic(*split);
    }
    if (options.rule_types == RuleTypes::CosmeticOnly) return std::unexpected(ParseError::Excluded);
    return parse_network(line);
}

}  // namespace sf::blocker::filters
