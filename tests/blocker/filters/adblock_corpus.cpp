// Generated requests over EasyList and EasyPrivacy, decided twice: once by the filter
// syntax itself (a plain matcher of the parsed filters, written here apart from the
// converter), once by the converted WebKit content-blocker rules (an evaluator of WebKit's
// rule semantics as WebKitGTK applies them). Prints how often the two agree, per kind of
// case, and explains every disagreement by the filter whose conversion could not carry it.
//
//   adblock_corpus generate [--lists DIR] [--count N] [--seed S] > corpus.tsv
//   adblock_corpus check [--lists DIR] [--examples N] corpus.tsv
//   adblock_corpus run [--lists DIR] [--count N] [--seed S] [--examples N]   (both, in memory)
//
// The check fails (exit status 1) on a disagreement no filter's conversion explains, and
// on any disagreement in a kind of case the rules must decide as the syntax does (all
// but "beacon" and "sample", where WebKit's limits show); without the lists, "run" exits
// with 77 (skipped).
//
// A corpus line: kind, request type, source page, request address, and the filter the
// case was made from (tab-separated). Request types are the filter syntax's, with
// "ping" for <a ping> auditing and "beacon" for navigator.sendBeacon() (both "ping" to
// the syntax; WebKit files beacons under "other"). For "document" the page is the
// request itself: a top-level navigation. tools/adblock-corpus builds and runs both.

#include <sf/blocker/filters/content_rules.hpp>
#include <sf/blocker/filters/filter_set.hpp>

#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using namespace sf::blocker::filters;
namespace rt = request_type;
namespace cr = content_resource;

constexpr const char* kDefaultLists = "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist";

// ---------------------------------------------------------------------------------------
// Text and addresses

std::string lower(std::string_view s) {
    // Lowers ASCII letters only; every other byte, including those at or above 0x80, passes
    // through unchanged, so the result has the same length as the input and does not depend on the
    // locale.
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Reads the whole file in binary mode. A file that cannot be opened ends the process with status
// 2, the same status usage errors use, so callers never receive an empty string in place of a
// missing file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "adblock_corpus: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A request or page address. The host offsets index both `text` and `lower`, because lowering
// keeps every byte in place.
struct Address {
    std::string text;   // as a browser sends it
    std::string lower;  // for case-insensitive matching
    // The host is the half-open range [host_begin, host_end); a port, path, query or fragment lies
    // after host_end.
    std::size_t host_begin = 0, host_end = 0;
    std::string host() const { return text.substr(host_begin, host_end - host_begin); }
};

Address parse_address(std::string text) {
    Address a;
    a.text = std::move(text);
    a.lower = lower(a.text);
    const std::size_t scheme = a.text.find("://");
    a.host_begin = scheme == std::string::npos ? 0 : scheme + 3;
    a.host_end = a.text.find_first_of("/?#:", a.host_begin);
    if (a.host_end == std::string::npos) a.host_end = a.text.size();
    return a;
}

// The site a host belongs to, as both WebKit and the filter syntax judge third parties.
std::string site_of(const std::string& host) {
    // The public suffix context is built once per process, on first use. The newest list the
    // library can load is used, with the library's compiled-in list as the fallback.
    static const psl_ctx_t* const psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    const char* site = psl_registrable_domain(psl, host.c_str());
    // A host with no registrable domain, such as a bare public suffix like "co.uk", counts as its
    // own site, so two such hosts are the same site only when they are equal.
    return site != nullptr ? std::string(site) : host;
}

// True when host is domain itself or a subdomain of it at a label boundary. "ads.example.com"
// within "example.com": the sizes are 15 and 11, the suffix matches, and host[3] is '.'.
// "badexample.com" fails because host[2] is 'd'.
bool within(std::string_view host, std::string_view domain) {
    if (host.size() == domain.size()) return host == domain;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// "name.*": `name` under whatever public suffix the host has ("google.*" covers
// www.google.co.uk).
bool entity_covers(std::string_view entity, const std::string& host) {
    const std::string site = site_of(host);
    const std::size_t dot = site.find('.');
    // A site with no dot has no suffix to put after the name, so it is never covered.
    if (dot == std::string::npos) return false;
    std::string domain(entity.substr(0, entity.size() - 1));
    domain += site.substr(dot + 1);
    return within(host, domain);
}

// Only entries longer than two characters count as entities, so a bare ".*" falls through to
// within().
bool list_domain_covers(std::string_view d, const std::string& host) {
    if (d.size() > 2 && d.ends_with(".*")) return entity_covers(d, host);
    return within(host, d);
}

// ---------------------------------------------------------------------------------------
// Requests

enum class Kind : std::uint8_t { Document, Subdocument, Script, Image, Stylesheet, Font, Media, Xhr, Websocket, Ping, Beacon, Other };
// The order must match Kind: kind_named casts the index to a Kind, and write_corpus and the sample
// text index this array by the enum value.
constexpr std::array<std::string_view, 12> kKindNames{"document", "subdocument", "script", "image", "stylesheet", "font",
                                                       "media", "xmlhttprequest", "websocket", "ping", "beacon", "other"};

// Linear search over the twelve names. An unknown name gives nullopt, and read_corpus treats that
// as a malformed line.
std::optional<Kind> kind_named(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

// The request type the filter syntax gives it.
RequestTypes syntax_type(Kind k) {
    switch (k) {
        case Kind::Document: return rt::document;
        case Kind::Subdocument: return rt::subdocument;
        case Kind::Script: return rt::script;
        case Kind::Image: return rt::image;
        case Kind::Stylesheet: return rt::stylesheet;
        case Kind::Font: return rt::font;
        case Kind::Media: return rt::media;
        case Kind::Xhr: return rt::xmlhttprequest;
        case Kind::Websocket: return rt::websocket;
        // Ping and Beacon both map to the syntax's ping type, so the syntax side cannot tell them
        // apart; only the WebKit side does.
        case Kind::Ping:
        case Kind::Beacon: return rt::ping;
        case Kind::Other: return rt::other;
    }
    // Reached only for a value outside the enum. A type of 0 shares no bit with any filter's
    // types, so such a request matches nothing.
    return 0;
}

// The resource-type names of WebKit whose rules apply to it (measured in WebKitGTK:
// "other" takes <a ping> and beacons too, "child-document" takes frames).
ContentResourceTypes webkit_names_taking(Kind k) {
    switch (k) {
        case Kind::Document: return cr::top_document;
        case Kind::Subdocument: return cr::child_document;
        case Kind::Script: return cr::script;
        case Kind::Image: return cr::image;
        case Kind::Stylesheet: return cr::style_sheet;
        case Kind::Font: return cr::font;
        case Kind::Media: return cr::media;
        case Kind::Xhr: return cr::fetch;
        case Kind::Websocket: return cr::websocket;
        // <a ping> is reached by rules for either ping or other, but a beacon only by rules for
        // other. A rule converted to ping alone therefore stops pings but not beacons.
        case Kind::Ping: return cr::ping | cr::other;
        case Kind::Beacon:
        case Kind::Other: return cr::other;
    }
    // With 0, a rule limited to some types never applies, while a rule whose resource_types is 0
    // still does (see WebKitRules::decide).
    return 0;
}

struct Request {
    // Label from the quota table (for example "ping-as-xhr"), used to group tallies. It is empty
    // for the page probes SyntaxMatcher::decide builds.
    std::string case_kind;
    Kind kind = Kind::Xhr;
    Address url;
    Address page;  // the top-level document
    std::string from;  // the filter the case was made from
    bool third_party() const { return site_of(url.host()) != site_of(page.host()); }
};

// ---------------------------------------------------------------------------------------
// Prefilter: a rule or filter is only tried on addresses that hold its longest literal
// text; it is filed under the rarest four bytes of that text.

class GramIndex {
public:
    // Only queues the pair. candidates() finds nothing for ids that are still pending, so build()
    // must run after the last add().
    void add(std::uint32_t id, const std::string& literal) { pending_.emplace_back(id, literal); }

    // Counts every 4-byte window over all queued literals, repeats inside one literal included,
    // then files each id under its least frequent window. Example: "adserver" has windows "adse",
    // "dser", "serv", "erve" and "rver"; if "rver" is the rarest, the id goes into that bucket.
    // Literals shorter than four bytes go to always_ and are tried on every address.
    void build() {
        std::unordered_map<std::uint32_t, std::uint32_t> frequency;
        for (const auto& [id, lit] : pending_) {
            for (std::size_t i = 0; i + 4 <= lit.size(); ++i) ++frequency[gram(lit, i)];
        }
        for (const auto& [id, lit] : pending_) {
            if (lit.size() < 4) {
                always_.push_back(id);
                continue;
            }
            std::uint32_t best = gram(lit, 0);
            for (std::size_t i = 1; i + 4 <= lit.size(); ++i) {
                // The strict comparison keeps the earliest window when counts tie.
                if (frequency[gram(lit, i)] < frequency[best]) best = gram(lit, i);
            }
            table_[best].push_back(id);
        }
        // Clearing pending_ means a later build() files only the ids added since the previous one.
        pending_.clear();
    }

    // Candidate ids for an address (lower case), ascending.
    std::vector<std::uint32_t> candidates(const std::string& text) const {
        // The rarest window of a literal is part of that literal, so an address holding the
        // literal hits its bucket. The filter is lost only if the literal is not truly required or
        // differs in case from the lowered address.
        std::vector<std::uint32_t> out = always_;
        for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
            const auto it = table_.find(gram(text, i));
            if (it != table_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
        }
        // Sorting and removing duplicates leaves each id once and in ascending order.
        // WebKitRules::decide depends on that order, because it is the order of the rules.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    // Packs the four bytes at i into one word, first byte lowest. The caller keeps i + 4 <= size.
    static std::uint32_t gram(const std::string& s, std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 3])) << 24;
    }
    std::vector<std::pair<std::uint32_t, std::string>> pending_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> table_;
    std::vector<std::uint32_t> always_;
};

// ---------------------------------------------------------------------------------------
// The filter syntax

bool is_separator(char c) {
    // Anything other than a letter, digit, '_', '-', '.' or '%' separates; that includes '/', '?',
    // '&', '=' and ':'.
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
             c == '.' || c == '%');
}

// "*" any run, "^" a separator or the end of the address.
bool glob(std::string_view p, std::size_t pi, std::string_view u, std::size_t ui, bool right_anchor) {
    // Backtracking match of pattern p from pi against u from ui. With right_anchor, the match must
    // also consume all of u.
    while (pi < p.size()) {
        const char c = p[pi];
        if (c == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            // Tries every split point, from the empty run up to the end of u, and takes the first
            // one under which the rest of the pattern matches.
            for (std::size_t k = ui; k <= u.size(); ++k) {
                if (glob(p, pi, u, k, right_anchor)) return true;
            }
            return false;
        }
        if (c == '^') {
            ++pi;
            // At the end of the address, '^' matches without consuming anything, so "example.com^"
            // accepts both "example.com" and "example.com/x".
            if (ui == u.size()) continue;
            if (!is_separator(u[ui])) return false;
            ++ui;
            continue;
        }
        // Other characters compare byte for byte. The caller has already lowered both sides unless
        // the filter is $match-case.
        if (ui >= u.size() || u[ui] != c) return false;
        ++pi;
        ++ui;
    }
    return !right_anchor || ui == u.size();
}

struct SyntaxFilter {
    // Borrowed from the FilterSet given to SyntaxMatcher, so that set must outlive the matcher.
    const NetworkFilter* f = nullptr;
    // The filter's text as written in the list, used for the examples and to convert the filter
    // again on its own.
    std::string_view source;
    std::string pattern;  // lower case unless $match-case (its host part always)
    // Set only for regular-expression filters that compiled; pattern_matches uses it in place of
    // the glob.
    std::unique_ptr<std::regex> regex;
    bool usable = true;   // false: a filter whose effect is not on whether a request loads
};

class SyntaxMatcher {
public:
    // Makes one SyntaxFilter per network filter at the same index, so the ids in the index and in
    // every Decision are FilterSet indices; check passes them back to filter(i).
    explicit SyntaxMatcher(const FilterSet& set) {
        const auto filters = set.network_filters();
        filters_.resize(filters.size());
        for (std::size_t i = 0; i < filters.size(); ++i) {
            SyntaxFilter& s = filters_[i];
            const NetworkFilter& f = filters[i];
            s.f = &f;
            s.source = set.network_source(i);
            // What does not decide whether a request loads: a content security policy,
            // parameter removal, headers, methods (not kept by the parser), $genericblock,
            // $denyallow and the like, and $redirect-rule (a stand-in only for requests
            // others block). An exception to a redirect only takes its stand-in away.
            SpecialOptions ignored = special_option::csp | special_option::removeparam | special_option::header |
                                     special_option::method | special_option::genericblock | special_option::other |
                                     special_option::redirect_rule;
            if (f.exception) ignored |= special_option::redirect | special_option::rewrite;
            // Cancelled filters and filters left with no request type are also set aside, which
            // keeps them out of the index altogether.
            if (set.is_cancelled(i) || (f.special & ignored) != 0 || f.types == 0) {
                s.usable = false;
                continue;
            }
            if (f.is_regex) {
                try {
                    auto flags = std::regex::ECMAScript | std::regex::optimize;
                    if (!f.match_case) flags |= std::regex::icase;
                    s.regex = std::make_unique<std::regex>(f.pattern, flags);
                } catch (const std::regex_error&) {
                    s.usable = false;  // syntax std::regex lacks (look-behind, named groups)
                    ++unreadable_regex_;
                    continue;
                }
                // No required text is drawn from a regular expression, so it is filed with an
                // empty literal; that places it in always_, and it is tried on every address.
                index_.add(static_cast<std::uint32_t>(i), "");
                continue;
            }
            s.pattern = f.match_case ? f.pattern : lower(f.pattern);
            if (f.host_anchor) {
                const std::size_t host_end = s.pattern.find_first_of("/^*|?:");
                // The min keeps the loop inside the pattern when no host end is found (npos). This
                // lowers the host part even for $match-case filters.
                for (std::size_t k = 0; k < std::min(host_end, s.pattern.size()); ++k) {
                    if (s.pattern[k] >= 'A' && s.pattern[k] <= 'Z') s.pattern[k] = static_cast<char>(s.pattern[k] + 32);
                }
            }
            std::string longest, run;
            for (char c : s.pattern) {
                if (c == '*' || c == '^') {
                    if (run.size() > longest.size()) longest = run;
                    run.clear();
                } else {
                    run.push_back(c);
                }
            }
            if (run.size() > longest.size()) longest = run;
            // Lowered because candidates() is given the lower-case address, so a $match-case
            // literal still lands in the right bucket.
            index_.add(static_cast<std::uint32_t>(i), lower(longest));
        }
        index_.build();
    }

    std::size_t unreadable_regex() const { return unreadable_regex_; }
    const SyntaxFilter& filter(std::size_t i) const { return filters_[i]; }

    struct Decision {
        bool blocked = false;
        std::vector<std::uint32_t> deciding;  // the filters that made it
    };

    Decision decide(const Request& r) const {
        Decision d;
        // A page-wide exception for the page turns everything off there.
        const Request page_request{"", Kind::Document, r.page, r.page, ""};
        for (auto i : matches(page_request)) {
            if (filters_[i].f->exception && (filters_[i].f->types & rt::document) != 0) {
                d.deciding = {i};
                return d;
            }
        }
        // Precedence: any $important block blocks; otherwise a block blocks only when no exception
        // matched. Otherwise the request loads, and deciding lists the exceptions first and then
        // the blocks, or nothing at all. Example: one block and one exception give "loads" with
        // deciding = [exception, block].
        std::vector<std::uint32_t> blocks, important, exceptions;
        for (auto i : matches(r)) {
            const NetworkFilter& f = *filters_[i].f;
            if (f.exception) {
                exceptions.push_back(i);
            } else if (f.important) {
                important.push_back(i);
            } else {
                blocks.push_back(i);
            }
        }
        if (!important.empty()) {
            d.blocked = true;
            d.deciding = important;
        } else if (!blocks.empty() && exceptions.empty()) {
            d.blocked = true;
            d.deciding = blocks;
        } else {
            d.deciding = exceptions;
            d.deciding.insert(d.deciding.end(), blocks.begin(), blocks.end());
        }
        return d;
    }

    // Every usable filter that applies to the request.
    std::vector<std::uint32_t> matches(const Request& r) const {
        std::vector<std::uint32_t> out;
        const std::string page_host = r.page.host();
        // Party and page host are worked out once, not once per candidate filter.
        const bool third = r.third_party();
        for (auto i : index_.candidates(r.url.lower)) {
            const SyntaxFilter& s = filters_[i];
            if (!s.usable) continue;
            const NetworkFilter& f = *s.f;
            // The request must carry one of the filter's types, in the syntax's terms, so a beacon
            // is tested as a ping here.
            if ((f.types & syntax_type(r.kind)) == 0) continue;
            if (f.party == Party::Third && !third) continue;
            if (f.party == Party::First && third) continue;
            if (!f.domains.empty() &&
                std::none_of(f.domains.begin(), f.domains.end(), [&](const auto& dm) { return list_domain_covers(dm, page_host); })) {
                continue;
            }
            if (std::any_of(f.excluded_domains.begin(), f.excluded_domains.end(),
                            [&](const auto& dm) { return list_domain_covers(dm, page_host); })) {
                continue;
            }
            if (pattern_matches(s, r.url)) out.push_back(i);
        }
        return out;
    }

private:
    // Regular expressions search the original text and rely on icase for case. A left anchor
    // matches from position 0 only. A host anchor tries the start of each host label, so
    // "||example.com" meets "ads.example.com" at offset 4 but not "badexample.com". Otherwise
    // every start position up to the end is tried.
    static bool pattern_matches(const SyntaxFilter& s, const Address& a) {
        const NetworkFilter& f = *s.f;
        if (s.regex) return std::regex_search(a.text, *s.regex);
        // With $match-case the original text is compared; otherwise the lowered copy is, to match
        // the lowered pattern.
        const std::string& u = f.match_case ? a.text : a.lower;
        if (f.left_anchor) return glob(s.pattern, 0, u, 0, f.right_anchor);
        if (f.host_anchor) {
            for (std::size_t k = a.host_begin; k < a.host_end; ++k) {
                if ((k == a.host_begin || u[k - 1] == '.') && glob(s.pattern, 0, u, k, f.right_anchor)) return true;
            }
            return false;
        }
        for (std::size_t k = 0; k <= u.size(); ++k) {
            if (glob(s.pattern, 0, u, k, f.right_anchor)) return true;
        }
        return false;
    }

    std::vector<SyntaxFilter> filters_;
    GramIndex index_;
    std::size_t unreadable_regex_ = 0;
};

// ---------------------------------------------------------------------------------------
// WebKit's rules

// The longest text a url-filter of WebKit's subset requires (lower case).
std::string required_literal(std::string_view re) {
    // Collects runs of plain characters. A class, a group, '.', '^', '$' or a quantifier ends a
    // run. Example: "^https?://ads\.example\.com/" yields "http" (the optional 's' ends it) and
    // then "://ads.example.com/", which is longer and is returned.
    std::string longest, run;
    auto cut = [&] {
        if (run.size() > longest.size()) longest = run;
        run.clear();
    };
    std::size_t i = 0;
    while (i < re.size()) {
        const char c = re[i];
        std::optional<char> literal;
        // An escaped character counts as the literal character itself, so "\." adds '.' to the
        // run.
        if (c == '\\' && i + 1 < re.size()) {
            literal = re[i + 1];
            i += 2;
        } else if (c == '[') {
            cut();
            while (i < re.size() && re[i] != ']') i += re[i] == '\\' ? 2 : 1;
            ++i;
        } else if (c == '(') {
            cut();
            // Skips a balanced group, stepping over escaped parentheses, since nothing inside a
            // group is taken as required.
            int depth = 0;
            do {
                if (re[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (re[i] == '(') ++depth;
                if (re[i] == ')') --depth;
                ++i;
            } while (i < re.size() && depth > 0);
        } else if (c == '.' || c == '^' || c == '$') {
            cut();
            ++i;
        } else if (c == '*' || c == '?' || c == '+') {
            cut();
            ++i;
        } else {
            literal = c;
            ++i;
        }
        if (!literal) {
            // A quantifier after a group or class: nothing to take back.
            continue;
        }
        // A literal made optional by the quantifier after it is no requirement.
        if (i < re.size() && (re[i] == '?' || re[i] == '*')) {
            cut();
            continue;
        }
        run.push_back(*literal);
        // A literal with '+' after it is required once, but the characters after it need not
        // follow it directly. So "ab+c" keeps "ab" and starts "c" afresh, because "abbc" does not
        // contain "abc".
        if (i < re.size() && re[i] == '+') cut();
    }
    cut();
    // Lowered because the index is probed with the lower-case address, even for a case-sensitive
    // url-filter.
    return lower(longest);
}

class WebKitRules {
public:
    // Ids follow the order of add() calls, which is the order the converter emits rules. decide()
    // depends on it, since ignore-previous-rules cancels only earlier rules. The matching regex
    // slot stays empty until it is first needed.
    void add(const ContentRule& rule) {
        const auto id = static_cast<std::uint32_t>(rules_.size());
        rules_.push_back(rule);
        regexes_.emplace_back();
        index_.add(id, required_literal(rule.url_filter));
    }
    void build() { index_.build(); }
    std::size_t size() const { return rules_.size(); }

    struct Decision {
        bool blocked = false;
        std::vector<std::uint32_t> deciding;  // the block rules in force, or the last ignore rule
    };

    // Walks the candidate rules in ascending order. An ignore rule replaces the list with itself;
    // a block after an ignore clears it, and blocks otherwise accumulate. Example: matching rules
    // 3 (block), 7 (ignore) and 9 (block) leave [9], so the request is blocked; without rule 9 it
    // stays [7] and the request loads. Other actions are passed over.
    Decision decide(const Request& r) {
        Decision d;
        const std::string page_host = r.page.host();
        const bool third = r.third_party();
        const ContentResourceTypes names = webkit_names_taking(r.kind);
        for (auto i : index_.candidates(r.url.lower)) {
            const ContentRule& rule = rules_[i];
            // A rule with no resource types applies to every kind of request.
            if (rule.resource_types != 0 && (rule.resource_types & names) == 0) continue;
            if (rule.load_types == content_load::third_party && !third) continue;
            if (rule.load_types == content_load::first_party && third) continue;
            if (rule.condition == ContentCondition::IfDomain || rule.condition == ContentCondition::UnlessDomain) {
                const bool any = std::any_of(rule.condition_values.begin(), rule.condition_values.end(), [&](const auto& v) {
                    return v.starts_with('*') ? within(page_host, std::string_view(v).substr(1)) : page_host == v;
                });
                // if-domain requires some value to hit the page host; unless-domain requires that
                // none does.
                if (any != (rule.condition == ContentCondition::IfDomain)) continue;
            }
            if (!url_matches(i, r.url)) continue;
            if (rule.action == ContentAction::IgnorePreviousRules) {
                d.deciding = {i};
            } else if (rule.action == ContentAction::Block) {
                if (!d.deciding.empty() && rules_[d.deciding.back()].action == ContentAction::IgnorePreviousRules) {
                    d.deciding.clear();
                }
                d.deciding.push_back(i);
            }
        }
        // Blocked only when the last rule in force is a block. With no matching rule, deciding is
        // empty and the request loads.
        d.blocked = !d.deciding.empty() && rules_[d.deciding.back()].action == ContentAction::Block;
        return d;
    }

    const ContentRule& rule(std::size_t i) const { return rules_[i]; }

private:
    bool url_matches(std::uint32_t i, const Address& a) {
        // Compiled on first use and kept, case-insensitive unless the rule asks for case
        // sensitivity. Most rules are never compiled, because the prefilter never offers them.
        if (!regexes_[i]) {
            auto flags = std::regex::ECMAScript | std::regex::optimize;
            if (!rules_[i].url_filter_is_case_sensitive) flags |= std::regex::icase;
            regexes_[i] = std::make_unique<std::regex>(rules_[i].url_filter, flags);
        }
        return std::regex_search(a.text, *regexes_[i]);
    }

    std::vector<ContentRule> rules_;
    std::vector<std::unique_ptr<std::regex>> regexes_;
    GramIndex index_;
};

// What one filter alone converts into, and whether those rules reach a request.
struct OwnConversion {
    // The conversion counts for that one filter, whether converted, narrowed or dropped, which
    // check turns into the stated reason.
    ConversionReport report;
    WebKitRules rules;
};

// ---------------------------------------------------------------------------------------
// Lists

struct Lists {
    std::string easylist, easyprivacy;
};

Lists read_lists(const std::string& dir) {
    // Both files must exist in the directory; read_file ends the process with status 2 if either
    // cannot be read.
    return Lists{read_file(dir + "/easylist.txt"), read_file(dir + "/easyprivacy.txt")};
}

FilterSet parse_lists(const Lists& lists) {
    // keep_source is set so each filter's text can be read back through network_source, which
    // SyntaxMatcher and Generator both use.
    FilterSet set(/*keep_source=*/true);
    const ParseOptions network_only{RuleTypes::NetworkOnly};
    set.add_filter_list(lists.easylist, network_only);
    set.add_filter_list(lists.easyprivacy, network_only);
    return set;
}

// ---------------------------------------------------------------------------------------
// Generation

class Generator {
public:
    // The same seed, count and lists give the same corpus with the same standard library, because
    // every random choice is drawn from rng_ in a fixed order.
    Generator(const FilterSet& set, std::uint32_t seed) : set_(set), rng_(seed) {}

    std::vector<Request> run(std::size_t count) {
        // Sorts filters into pools, one per kind of case, and then fills each kind's quota from
        // its pool.
        std::vector<const NetworkFilter*> ping, websocket, typed_exceptions, frame_paths, hosts, documents, redirects,
            any;
        const auto filters = set_.network_filters();
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const NetworkFilter& f = filters[i];
            sources_[&f] = set_.network_source(i);
            // Cancelled filters, regular expressions and patterns a browser would not send
            // unchanged are never drawn; every remaining filter goes into `any`, for "sample".
            if (set_.is_cancelled(i) || f.is_regex || !generable(f)) continue;
            any.push_back(&f);
            if (f.exception) {
                // Exceptions join only the typed-exception pool, and only when they name their
                // types and the document type is not among them.
                if (f.explicit_types && (f.types & rt::document) == 0) typed_exceptions.push_back(&f);
                continue;
            }
            if ((f.types & rt::ping) != 0 && f.explicit_types) ping.push_back(&f);
            if ((f.types & rt::websocket) != 0 && f.explicit_types) websocket.push_back(&f);
            // Document blocks without domain limits; "document" cases load them as top-level
            // pages.
            if ((f.types & rt::document) != 0 && f.domains.empty()) documents.push_back(&f);
            if ((f.special & special_option::redirect) != 0) redirects.push_back(&f);
            // Unanchored subdocument blocks without domains or special options; they give both
            // frame loads and top-level loads of the same address.
            if (!f.host_anchor && !f.left_anchor && (f.types & rt::subdocument) != 0 && f.domains.empty() &&
                f.special == 0) {
                frame_paths.push_back(&f);
            }
            // Host-anchored filters that are a plain host, name no types and have no special
            // options.
            if (f.host_anchor && !f.explicit_types && f.special == 0 && is_host_only(f.pattern)) hosts.push_back(&f);
        }
        // Shares of the corpus, in ten-thousandths.
        struct Quota {
            const char* kind;
            std::size_t share;
        };
        // Shares total 10000. With the default count of 24000, "ping" gets 24000 * 600 / 10000 =
        // 1440 requests. Integer division rounds down, so the corpus can fall a few requests short
        // of the count.
        const std::vector<Quota> quotas{
            {"ping", 600},           {"ping-as-xhr", 600},   {"beacon", 300},       {"websocket", 300},
            {"websocket-as-xhr", 300}, {"typed-exception", 700}, {"frame-path", 1200}, {"frame-path-as-page", 700},
            {"host-page", 900},      {"host-script", 900},   {"document", 200},     {"redirect", 200},
            {"benign-xhr", 1200},    {"sample", 1900},
        };
        std::vector<Request> out;
        for (const auto& q : quotas) {
            const std::size_t n = count * q.share / 10000;
            const std::string kind = q.kind;
            for (std::size_t k = 0; k < n; ++k) {
                std::optional<Request> r;
                // Up to 20 tries per request. A request that fails every try is left out, so a
                // kind whose pool is empty adds nothing to the corpus.
                for (int attempt = 0; attempt < 20 && !r; ++attempt) {
                    if (kind == "ping") r = from(pick(ping), Kind::Ping);
                    if (kind == "ping-as-xhr") r = from(pick(ping), Kind::Xhr);
                    if (kind == "beacon") r = from(pick(ping), Kind::Beacon);
                    if (kind == "websocket") r = from(pick(websocket), Kind::Websocket);
                    if (kind == "websocket-as-xhr") r = from(pick(websocket), Kind::Xhr);
                    if (kind == "typed-exception") r = typed_exception(pick(typed_exceptions));
                    if (kind == "frame-path") r = from(pick(frame_paths), Kind::Subdocument);
                    if (kind == "frame-path-as-page") r = from(pick(frame_paths), Kind::Document);
                    if (kind == "host-page") r = from(pick(hosts), Kind::Document);
                    if (kind == "host-script") r = from(pick(hosts), Kind::Script);
                    if (kind == "document") r = from(pick(documents), Kind::Document);
                    if (kind == "redirect") r = redirect(pick(redirects));
                    if (kind == "benign-xhr") r = benign_xhr();
                    if (kind == "sample") r = sample(pick(any));
                }
                if (!r) continue;
                r->case_kind = kind;
                out.push_back(std::move(*r));
            }
        }
        return out;
    }

private:
    const NetworkFilter* pick(const std::vector<const NetworkFilter*>& v) {
        // An empty pool gives nullptr, which every case builder turns into nullopt.
        if (v.empty()) return nullptr;
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng_)];
    }
    // n must be at least 1; every caller passes the size of a non-empty list.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    std::string word() {
        static const std::vector<std::string> words{"news", "shop", "daily", "media", "blog", "cloud", "maps", "city",
                                                    "photo", "music", "forum", "games", "wiki", "video", "market",
                                                    "travel", "health", "sport", "books", "food"};
        return words[below(words.size())];
    }
    std::string token() {
        static const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string t;
        // A token is 1 to 8 characters long.
        for (std::size_t n = 1 + below(8); n > 0; --n) t.push_back(chars[below(chars.size())]);
        return t;
    }
    std::string site() {
        static const std::vector<std::string> tlds{".com", ".org", ".net", ".co.uk", ".de", ".fr", ".io"};
        // Example: "news" + "a7k" + ".co.uk" gives "newsa7k.co.uk".
        return word() + token() + tlds[below(tlds.size())];
    }
    std::string tail() {
        // One time in four, nothing is added.
        switch (below(4)) {
            case 0: return "";
            case 1: return token() + ".js";
            case 2: return token() + "?v=" + token();
            default: return word() + "/" + token() + ".html";
        }
    }

    // Characters a browser sends unchanged in an address.
    static bool generable(const NetworkFilter& f) {
        // Rejects bytes that are non-ASCII, spaces or control characters, characters a browser
        // would escape, '#', which would start a fragment, and '|'. An empty pattern is rejected
        // as well.
        for (char c : f.pattern) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || u <= 0x20 || c == '"' || c == '<' || c == '>' || c == '{' || c == '}' || c == '\\' ||
                c == '`' || c == '#' || c == '|') {
                return false;
            }
        }
        return !f.pattern.empty();
    }
    static bool is_host_only(std::string_view p) {
        // Drops one trailing '^' or '/', then requires a dot and no path, wildcard, port or query
        // characters. "ads.example.com^" qualifies; "example.com/ads" does not.
        if (p.ends_with('^') || p.ends_with('/')) p.remove_suffix(1);
        return !p.empty() && p.find_first_of("/^*?:=&") == std::string_view::npos && p.find('.') != std::string_view::npos;
    }

    // The pattern with its wildcards and separators filled in.
    std::string fill(std::string_view p) {
        // Each '*' becomes a token or nothing, half the time each, and each '^' becomes a
        // separator that the glob's '^' accepts. A final '^' turns into '/' with probability 0.3 +
        // 0.7 * 0.2 = 0.44.
        std::string out;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '*') {
                out += chance(0.5) ? token() : "";
            } else if (p[i] == '^') {
                static const std::string seps = "/?&=:";
                out.push_back(i + 1 == p.size() && chance(0.3) ? '/' : seps[below(seps.size())]);
            } else {
                out.push_back(p[i]);
            }
        }
        return out;
    }

    // An address the filter's pattern matches, as a browser would send it.
    std::optional<std::string> url_for(const NetworkFilter& f, Kind kind) {
        // A host-anchored pattern is split at its first separator into a lower-case host and the
        // rest. A host that is empty or ends with '.' gets a word and ".com" ("ads." becomes
        // "ads.maps.com"), and one that starts with '.' gets a token in front. Three times in ten
        // a subdomain is added, which the host anchor still matches.
        const std::string scheme = kind == Kind::Websocket ? "wss://" : "https://";
        std::string url;
        std::string p = fill(f.pattern);
        if (f.host_anchor) {
            std::size_t host_end = p.find_first_of("/?&=:");
            std::string host = lower(p.substr(0, host_end));
            std::string rest = host_end == std::string::npos ? "" : p.substr(host_end);
            if (host.empty() || host.back() == '.' || host.front() == '.') {
                if (host.empty() || host.back() == '.') host += word() + ".com";
                if (host.front() == '.') host = token() + host;
            }
            // The rest must begin with a path. An empty rest becomes "/" plus a tail, "?q" becomes
            // "/?q", and another leading separator is swapped for '/', so "&a=b" becomes "/a=b".
            if (rest.empty() || rest.front() != '/') rest = "/" + (rest.empty() ? tail() : rest.substr(rest.front() == '?' ? 0 : 1));
            url = scheme + (chance(0.3) ? token() + "." : "") + host + rest;
        } else if (f.left_anchor) {
            // A left-anchored pattern is used as it stands only when it already begins with a
            // scheme.
            if (!p.starts_with("http") && !p.starts_with("ws")) return std::nullopt;
            url = p;
        } else if (p.starts_with("://") || p.starts_with("//")) {
            // "://x" gets the scheme name ("https" + "://x"), and "//x" gets the name and colon
            // ("https:" + "//x").
            url = (p.starts_with("://") ? scheme.substr(0, scheme.size() - 3) : scheme.substr(0, scheme.size() - 2)) + p;
        } else if (p.starts_with(".")) {
            url = scheme + word() + token() + p;
        } else if (p.starts_with("/")) {
            url = scheme + "www." + site() + p;
        } else if (p.starts_with("?") || p.starts_with("&")) {
            url = scheme + "www." + site() + "/" + word() + (p.front() == '&' ? "?x=1" : "") + p;
        } else {
            url = scheme + "www." + site() + "/" + word() + "/" + p;
        }
        // A right-anchored pattern gets no tail, so the address still ends where the pattern does.
        if (!f.right_anchor && chance(0.5)) url += tail();
        // The address a browser sends: a path at least "/", a lower-case host.
        Address a = parse_address(url);
        // Drops addresses with an empty host, "..", or a leading or trailing dot in the host.
        if (a.host_begin >= a.host_end || a.host().find("..") != std::string::npos || a.host().front() == '.' ||
            a.host().back() == '.') {
            return std::nullopt;
        }
        std::string fixed = url.substr(0, a.host_begin) + lower(a.host());
        std::string rest = url.substr(a.host_end);
        // The path is made at least "/", and a query directly after the host gets "/" before it.
        // An address left with a port is dropped.
        if (rest.empty() || rest.front() == '?') rest = "/" + rest;
        if (rest.front() == ':' ) return std::nullopt;
        fixed += rest;
        // Dropped when "//" falls inside the host range.
        if (fixed.find("//", a.host_begin) != std::string::npos && fixed.find("//", a.host_begin) < a.host_end) {
            return std::nullopt;
        }
        return fixed;
    }

    // A page the filter's domain and party options allow, most of the time.
    std::string page_for(const NetworkFilter& f, const std::string& url_host) {
        std::string host;
        if (!f.domains.empty() && chance(0.85)) {
            std::string d = f.domains[below(f.domains.size())];
            if (d.ends_with(".*")) d = d.substr(0, d.size() - 2) + ".com";
            host = chance(0.5) ? d : "www." + d;
        } else if (!f.excluded_domains.empty() && chance(0.3)) {
            std::string d = f.excluded_domains[below(f.excluded_domains.size())];
            if (d.ends_with(".*")) d = d.substr(0, d.size() - 2) + ".com";
            host = d;
        } else {
            const bool first = f.party == Party::First ? chance(0.85) : f.party == Party::Third ? chance(0.15) : chance(0.3);
            host = first ? url_host : "www." + site();
        }
        return "https://" + host + "/" + (chance(0.5) ? word() + "/" + token() + ".html" : "");
    }

    std::optional<Request> make(const NetworkFilter& f, Kind kind, const std::string& url) {
        Request r;
        r.kind = kind;
        r.url = parse_address(url);
        // A top-level load is its own page; any other load gets a page chosen for the filter.
        r.page = kind == Kind::Document ? r.url : parse_address(page_for(f, r.url.host()));
        r.from = std::string(sources_[&f]);
        return r;
    }

    std::optional<Request> from(const NetworkFilter* f, Kind kind) {
        // Fails when the pool was empty or no sendable address could be made, so the caller tries
        // again.
        if (!f) return std::nullopt;
        auto url = url_for(*f, kind);
        if (!url) return std::nullopt;
        return make(*f, kind, *url);
    }

    std::optional<Request> typed_exception(const NetworkFilter* f) {
        if (!f) return std::nullopt;
        // Mostly a type the exception does not name: it must not let that through.
        std::vector<Kind> outside, inside;
        // Sorts seven kinds by whether the exception names them. When both groups have kinds,
        // seven times in ten the request has a kind the exception does not cover, where a block
        // must still apply.
        for (Kind k : {Kind::Xhr, Kind::Script, Kind::Image, Kind::Subdocument, Kind::Websocket, Kind::Ping, Kind::Media}) {
            ((f->types & syntax_type(k)) != 0 ? inside : outside).push_back(k);
        }
        const auto& kinds = (!outside.empty() && (inside.empty() || chance(0.7))) ? outside : inside;
        return from(f, kinds[below(kinds.size())]);
    }

    std::optional<Request> redirect(const NetworkFilter* f) {
        if (!f) return std::nullopt;
        std::vector<Kind> kinds;
        // Only these five kinds are tried, and only those the filter's types include; with none,
        // the try fails.
        for (Kind k : {Kind::Script, Kind::Xhr, Kind::Image, Kind::Media, Kind::Subdocument}) {
            if ((f->types & syntax_type(k)) != 0) kinds.push_back(k);
        }
        if (kinds.empty()) return std::nullopt;
        return from(f, kinds[below(kinds.size())]);
    }

    std::optional<Request> benign_xhr() {
        Request r;
        r.kind = Kind::Xhr;
        // Made from random words on an "api." host, from no filter. The page is on another random
        // site, so the request is usually third party.
        r.url = parse_address("https://api." + site() + "/v" + std::to_string(1 + below(3)) + "/" + word() + "/" +
                              token() + (chance(0.5) ? "?page=" + std::to_string(below(50)) : ""));
        r.page = parse_address("https://www." + site() + "/" + word() + "/" + token() + ".html");
        r.from = "(none)";
        return r;
    }

    std::optional<Request> sample(const NetworkFilter* f) {
        if (!f) return std::nullopt;
        std::vector<Kind> kinds;
        // Each kind the filter's types include, plus each other kind with chance 0.1. The list can
        // come out empty, which fails this try.
        for (std::size_t i = 0; i < kKindNames.size(); ++i) {
            const auto k = static_cast<Kind>(i);
            if ((f->types & syntax_type(k)) != 0 || chance(0.1)) kinds.push_back(k);
        }
        if (kinds.empty()) return std::nullopt;
        return from(f, kinds[below(kinds.size())]);
    }

    const FilterSet& set_;
    std::mt19937 rng_;
    // Filled for every filter at the start of run(), before make() reads it.
    std::map<const NetworkFilter*, std::string_view> sources_;
};

// ---------------------------------------------------------------------------------------
// Corpus files

void write_corpus(std::FILE* out, const std::vector<Request>& requests) {
    // One line per request, fields in the order kind, type, page, address, filter. read_corpus
    // splits only at the first four tabs, so only the last field may contain a tab.
    for (const auto& r : requests) {
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", r.case_kind.c_str(), kKindNames[static_cast<std::size_t>(r.kind)].data(),
                     r.page.text.c_str(), r.url.text.c_str(), r.from.c_str());
    }
}

// Blank lines are skipped. The fifth field takes the rest of the line, tabs included. A line with
// fewer than five fields, or with an unknown request type, ends the process with status 2 and
// reports its line number.
std::vector<Request> read_corpus(const std::string& path) {
    std::vector<Request> out;
    std::istringstream in(read_file(path));
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int k = 0; k < 4; ++k) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        const auto kind = fields.size() == 5 ? kind_named(fields[1]) : std::nullopt;
        if (!kind) {
            std::fprintf(stderr, "adblock_corpus: %s:%zu: not a corpus line\n", path.c_str(), number);
            std::exit(2);
        }
        Request r;
        r.case_kind = fields[0];
        r.kind = *kind;
        r.page = parse_address(fields[2]);
        r.url = parse_address(fields[3]);
        r.from = fields[4];
        out.push_back(std::move(r));
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Checking

std::string describe_rule(const ContentRule& r) {
    // Example: "block third-party [script image] if-domain example.com,... <url-filter>"; only the
    // first condition value is shown.
    std::string out = r.action == ContentAction::Block ? "block" : "ignore-previous-rules";
    if (r.load_types == content_load::third_party) out += " third-party";
    if (r.load_types == content_load::first_party) out += " first-party";
    if (r.resource_types != 0) {
        out += " [";
        // Walks single bits upward while they fall within cr::all, naming each one the rule
        // carries.
        for (ContentResourceTypes bit = 1; (bit & cr::all) != 0; bit = static_cast<ContentResourceTypes>(bit << 1)) {
            if ((r.resource_types & bit) != 0) {
                out += resource_type_name(bit);
                out += ' ';
            }
        }
        // Turns the trailing space into the closing bracket.
        out.back() = ']';
    }
    if (!r.condition_values.empty()) {
        out += r.condition == ContentCondition::IfDomain ? " if-domain " : " unless-domain ";
        out += r.condition_values.front();
        if (r.condition_values.size() > 1) out += ",...";
    }
    return out + " " + r.url_filter;
}

int check(const FilterSet& set, const std::vector<Request>& requests, std::size_t examples) {
    // Both sides are built from the same parsed set. Each converted rule is added in the order the
    // converter emits it, which WebKitRules needs for ignore-previous-rules.
    SyntaxMatcher syntax(set);
    WebKitRules webkit;
    const ConversionReport report = convert_to_content_rules(set, [&](const ContentRule& r) { webkit.add(r); });
    webkit.build();

    // Why a filter's own rules miss a request: converted alone, does it still decide it?
    std::map<std::size_t, std::unique_ptr<OwnConversion>> own;
    // Memoized per filter index. The filter's own text is parsed again into a set of its own and
    // converted, so each reason is judged on that filter's rules alone.
    auto own_conversion = [&](std::size_t i) -> OwnConversion& {
        auto& slot = own[i];
        if (!slot) {
            slot = std::make_unique<OwnConversion>();
            FilterSet one;
            (void)one.add_filter(syntax.filter(i).source, ParseOptions{RuleTypes::NetworkOnly});
            slot->report = convert_to_content_rules(one, [&](const ContentRule& r) { slot->rules.add(r); });
            slot->rules.build();
        }
        return *slot;
    };
    // A filter the syntax applies to a request but whose own rules do not: the reason.
    auto uncarried = [&](std::size_t i, const Request& r) -> std::optional<std::string> {
        OwnConversion& c = own_conversion(i);
        if (c.rules.size() > 0) {
            const NetworkFilter& f = *syntax.filter(i).f;
            Request probe = r;
            // A page-wide exception decides through the page.
            if (f.exception && (f.types & rt::document) != 0 && r.kind != Kind::Document) {
                probe.kind = Kind::Document;
                probe.url = r.page;
            }
            const auto d = c.rules.decide(probe);
            if (!d.deciding.empty()) return std::nullopt;
            return c.report.narrowed > 0 ? std::string("narrowed to WebKit's types")
                                         : std::string("rules narrower than the filter");
        }
        for (std::size_t k = 0; k < kDropReasonCount; ++k) {
            if (c.report.dropped[k] > 0) return "dropped: " + std::string(to_string(static_cast<DropReason>(k)));
        }
        return std::string("no rule");
    };

    struct Tally {
        std::size_t requests = 0, syntax_blocked = 0, ours_blocked = 0, agree = 0;
        std::map<std::string, std::size_t> explained;
        std::size_t unexplained = 0;
        std::vector<std::string> samples;
    };
    std::map<std::string, Tally> tallies;
    Tally all;
    for (const Request& r : requests) {
        const auto s = syntax.decide(r);
        const auto w = webkit.decide(r);
        // Each request counts both in its own kind and in the overall row.
        for (Tally* t : {&tallies[r.case_kind], &all}) {
            ++t->requests;
            t->syntax_blocked += s.blocked ? 1 : 0;
            t->ours_blocked += w.blocked ? 1 : 0;
            t->agree += s.blocked == w.blocked ? 1 : 0;
        }
        if (s.blocked == w.blocked) continue;
        std::optional<std::string> why;
        // The first deciding filter that has a reason explains the disagreement, for example
        // "narrowed to WebKit's types (a block)". With none, the disagreement counts as
        // unexplained.
        for (auto i : s.deciding) {
            if ((why = uncarried(i, r))) {
                why = *why + (s.blocked ? " (a block)" : " (an exception)");
                break;
            }
        }
        Tally& t = tallies[r.case_kind];
        if (why) {
            ++t.explained[*why];
            ++all.explained[*why];
        } else {
            ++t.unexplained;
            ++all.unexplained;
        }
        // Keeps up to `examples` disagreements per kind, explained and unexplained alike, showing
        // the deciding filters on the syntax side and the rules in force on the WebKit side.
        if (t.samples.size() < examples) {
            std::string text = "    " + std::string(kKindNames[static_cast<std::size_t>(r.kind)]) + " " + r.url.text +
                               " from " + r.page.text + "\n      syntax: " + (s.blocked ? "blocked" : "loads");
            for (auto i : s.deciding) text += "\n        " + std::string(syntax.filter(i).source);
            text += "\n      WebKit rules: " + std::string(w.blocked ? "blocked" : "loads");
            for (auto i : w.deciding) text += "\n        " + describe_rule(webkit.rule(i));
            text += "\n      " + (why ? "why: " + *why : std::string("UNEXPLAINED"));
            t.samples.push_back(std::move(text));
        }
    }

    std::printf("rules: %zu WebKit rules from %zu request filters (%zu converted, %zu narrowed, %zu dropped); "
                "%zu regular expressions the syntax side cannot read\n",
                webkit.size(), report.filters, report.converted, report.narrowed, report.dropped_total(),
                syntax.unreadable_regex());
    std::printf("%-20s %9s %14s %13s %9s %10s %12s\n", "kind", "requests", "syntax blocks", "WebKit blocks", "agree",
                "agreement", "unexplained");
    // An empty tally shows 100% agreement instead of dividing by zero.
    auto row = [](const std::string& name, const Tally& t) {
        std::printf("%-20s %9zu %14zu %13zu %9zu %9.2f%% %12zu\n", name.c_str(), t.requests, t.syntax_blocked,
                    t.ours_blocked, t.agree, t.requests ? 100.0 * static_cast<double>(t.agree) / static_cast<double>(t.requests) : 100.0,
                    t.unexplained);
    };
    for (const auto& [name, t] : tallies) row(name, t);
    row("all", all);
    if (!all.explained.empty()) {
        std::printf("disagreements explained by a filter WebKit's rules cannot carry:\n");
        for (const auto& [why, n] : all.explained) std::printf("  %6zu  %s\n", n, why.c_str());
    }
    for (const auto& [name, t] : tallies) {
        if (t.samples.empty()) continue;
        std::printf("%s: first disagreements\n", name.c_str());
        for (const auto& s : t.samples) std::printf("%s\n", s.c_str());
    }
    // Fails on any unexplained disagreement. It also fails on any disagreement at all, explained
    // or not, in a kind other than "beacon" and "sample".
    bool ok = all.unexplained == 0;
    if (!ok) std::printf("FAIL: %zu disagreements that no filter's conversion explains\n", all.unexplained);
    for (const auto& [name, t] : tallies) {
        if (name == "beacon" || name == "sample" || t.agree == t.requests) continue;
        std::printf("FAIL: %s: %zu disagreements\n", name.c_str(), t.requests - t.agree);
        ok = false;
    }
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------------------

struct Options {
    std::string command;
    std::string lists = kDefaultLists;
    // Default corpus size and seed for generate and run; --count and --seed override them.
    std::size_t count = 24000;
    std::uint32_t seed = 20240501;
    std::size_t examples = 3;
    std::string corpus;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: adblock_corpus generate [--lists DIR] [--count N] [--seed S] > corpus.tsv\n"
                 "       adblock_corpus check [--lists DIR] [--examples N] corpus.tsv\n"
                 "       adblock_corpus run [--lists DIR] [--count N] [--seed S] [--examples N]\n");
    std::exit(2);
}

// The first argument is the command. One bare argument is taken as the corpus path. A second bare
// argument, an unknown flag, or a flag with no value prints the usage and exits with status 2.
// Numbers go through strtoul/strtoull, so a non-numeric value reads as 0.
Options parse_options(int argc, char** argv) {
    Options o;
    if (argc < 2) usage();
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            // Consumes the next argument as the flag's value.
            return argv[++i];
        };
        if (arg == "--lists") {
            o.lists = value();
        } else if (arg == "--count") {
            o.count = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--seed") {
            o.seed = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--examples") {
            o.examples = std::strtoull(value().c_str(), nullptr, 10);
        } else if (!arg.starts_with("--") && o.corpus.empty()) {
            o.corpus = arg;
        } else {
            usage();
        }
    }
    if (o.command != "generate" && o.command != "check" && o.command != "run") usage();
    // check requires a corpus path; the command itself is validated only after every flag has been
    // read.
    if (o.command == "check" && o.corpus.empty()) usage();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    // Only "run" skips without EasyList; generate and check end with status 2 through read_file
    // instead.
    if (o.command == "run" && !std::ifstream(o.lists + "/easylist.txt")) {
        std::printf("no EasyList in %s (webext-ublock-origin-chromium): skipped\n", o.lists.c_str());
        return 77;
    }
    const Lists lists = read_lists(o.lists);
    const FilterSet set = parse_lists(lists);
    if (o.command == "generate") {
        // The corpus goes to standard output and the request count to standard error, so
        // redirecting standard output captures only the corpus.
        const auto requests = Generator(set, o.seed).run(o.count);
        write_corpus(stdout, requests);
        std::fprintf(stderr, "adblock_corpus: %zu requests\n", requests.size());
        return 0;
    }
    if (o.command == "run") {
        // Generates and checks in memory; nothing is written apart from the report.
        const auto requests = Generator(set, o.seed).run(o.count);
        std::printf("corpus: %zu generated requests (seed %u) over %s/easylist.txt and easyprivacy.txt\n",
                    requests.size(), o.seed, o.lists.c_str());
        return check(set, requests, o.examples);
    }
    // The corpus is decided against whatever lists are in the directory now; its last field serves
    // only as text.
    const auto requests = read_corpus(o.corpus);
    std::printf("corpus: %zu requests (%s) over %s/easylist.txt and easyprivacy.txt\n", requests.size(), o.corpus.c_str(),
                o.lists.c_str());
    return check(set, requests, o.examples);
}
