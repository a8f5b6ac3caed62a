#include <sf/blocker/filters/content_rules.hpp>

#include "domains.hpp"
#include "pattern.hpp"
#include "webkit_regex.hpp"

#include <sf/base/text.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace sf::blocker::filters {
namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

// How many url-filters one regular-expression filter may split into.
constexpr std::size_t kMaxRegexVariants = 64;
constexpr std::size_t kExamplesPerReason = 5;

// "||host": any scheme, then the host or one of its subdomains.
constexpr std::string_view kHostAnchorRegex = "^[^:]+://+([^/]+\\.)?";
// "^": one character that cannot be part of a host name or a word.
constexpr std::string_view kSeparatorClass = "[^-.%0-9A-Z_a-z]";

std::string_view host_part(std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '/' || c == '^' || c == '*' || c == '|' || c == '?' || c == ':') break;
        ++i;
    }
    return pattern.substr(0, i);
}

bool has_non_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

void append_percent_encoded(std::string& out, unsigned char c) {
    constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

// A plain pattern as a url-filter; none when it has no form there.
std::optional<std::string> plain_to_regex(const NetworkFilter& f) {
    std::string out;
    std::string_view p = f.pattern;
    std::string host;
    if (f.host_anchor) {
        out.append(kHostAnchorRegex);
        std::string_view h = host_part(p);
        p.remove_prefix(h.size());
        if (has_non_ascii(h)) {
            // Addresses carry their host in punycode.
            if (h.find('*') != std::string_view::npos) return std::nullopt;
            auto ascii = detail::normalize_list_domain(h);
            if (!ascii || detail::is_entity(*ascii)) return std::nullopt;
            host = std::move(*ascii);
            h = host;
        }
        // Hosts in addresses are lower case, also for $match-case filters.
        for (char c : h) detail::append_regex_literal(out, (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (f.left_anchor) {
        out.push_back('^');
    }
    const bool host_only_prefix = f.host_anchor;
    const std::size_t host_end = out.size();
    bool last_was_star = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '*') {
            if (!last_was_star) out.append(".*");
            last_was_star = true;
            continue;
        }
        last_was_star = false;
        if (c == '^') {
            // Only stars after it ("ads^*") leave "^" free to be the end of the address too.
            const bool stars_follow = i + 1 < p.size() && p.find_first_not_of('*', i + 1) == std::string_view::npos;
            const bool last = i + 1 == p.size() || stars_follow;
            // After a host the address always goes on ("/" at least), elsewhere "^" may
            // also be the end of the address.
            if (last && !(host_only_prefix && out.size() == host_end)) {
                const bool closed = f.right_anchor && !stars_follow;
                out.append(closed ? std::string(kSeparatorClass) + "?" : "(" + std::string(kSeparatorClass) + ".*)?");
                out.push_back('$');
                break;  // the stars after it match nothing more than ".*" already does
            } else {
                out.append(kSeparatorClass);
            }
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            append_percent_encoded(out, u);
        } else {
            detail::append_regex_literal(out, c);
        }
    }
    const bool anchored_start = f.host_anchor || f.left_anchor;
    if (!anchored_start && out.starts_with(".*")) out.erase(0, 2);
    if (out.ends_with(".*")) {
        out.erase(out.size() - 2);
    } else if (f.right_anchor && !out.ends_with("$")) {
        out.push_back('$');
    }
    if (out.empty() || out == "^") return std::string(".*");
    return out;
}

namespace cr = content_resource;
namespace rt = request_type;

// Each WebKit name with the request types whose requests WebKit files under it: a rule
// takes the name only when its filter applies to all of them, or the rule would also
// block (or, for an exception, let through) loads its filter does not name.
struct TypeName {
    RequestTypes needs;
    ContentResourceTypes name;
};
constexpr std::array<TypeName, 13> kTypeNames{{
    {rt::document, cr::top_document},
    // <object> and <embed> content loads as a frame too: WebKitGTK has no plug-ins.
    {rt::subdocument, cr::child_document},
    {rt::image, cr::image},
    {rt::stylesheet, cr::style_sheet},
    {rt::script, cr::script},
    {rt::font, cr::font},
    {rt::media, cr::media},
    {rt::popup, cr::popup},
    {rt::xmlhttprequest, cr::fetch},
    {rt::websocket, cr::websocket},
    {rt::ping, cr::ping},
    // WebKit's "other" also takes <a ping> and navigator.sendBeacon().
    {rt::other | rt::ping, cr::other},
    // SVG documents that pages refer to (<use>, filters) have no request type of their
    // own: only a filter of every type reaches them.
    {rt::defaults, cr::svg_document},
}};

struct MappedTypes {
    ContentResourceTypes names = 0;
    bool narrowed = false;  // some of the filter's types could not be written
};

MappedTypes resource_types(RequestTypes t) {
    MappedTypes m;
    for (const auto& n : kTypeNames) {
        if ((t & n.needs) == n.needs) m.names |= n.name;
    }
    // The request types the written names reach in full.
    RequestTypes reached = 0;
    auto reach = [&](ContentResourceTypes names, RequestTypes types) {
        if ((m.names & names) == names) reached |= types;
    };
    reach(cr::top_document, rt::document);
    reach(cr::child_document, rt::subdocument | rt::object);
    reach(cr::image, rt::image);
    reach(cr::style_sheet, rt::stylesheet);
    reach(cr::script, rt::script);
    reach(cr::font, rt::font);
    reach(cr::media, rt::media);
    reach(cr::popup, rt::popup);
    reach(cr::fetch, rt::xmlhttprequest);
    reach(cr::websocket, rt::websocket);
    reach(cr::ping | cr::other, rt::ping);  // beacons are "other" to WebKit
    reach(cr::other, rt::other);
    m.narrowed = (t & rt::all & ~reached) != 0;
    return m;
}

std::optional<DropReason> special_reason(const NetworkFilter& f) {
    SpecialOptions s = f.special;
    // A redirect blocks the request and answers it with a stand-in resource: WebKit can
    // still block it. An exception to a redirect only takes the stand-in away, and
    // $redirect-rule blocks nothing by itself, so neither has a rule.
    if (!f.exception) s &= static_cast<SpecialOptions>(~special_option::redirect);
    if (s == 0) return std::nullopt;
    if ((s & special_option::csp) != 0) return DropReason::Csp;
    if ((s & (special_option::redirect | special_option::redirect_rule)) != 0) return DropReason::Redirect;
    if ((s & special_option::removeparam) != 0) return DropReason::Removeparam;
    if ((s & special_option::rewrite) != 0) return DropReason::Rewrite;
    if ((s & special_option::method) != 0) return DropReason::Method;
    if ((s & special_option::header) != 0) return DropReason::Header;
    if ((s & special_option::genericblock) != 0) return DropReason::Genericblock;
    return DropReason::OtherOption;
}

ContentLoadTypes load_types(Party party) {
    switch (party) {
        case Party::Any: break;
        case Party::First: return content_load::first_party;
        case Party::Third: return content_load::third_party;
    }
    return 0;
}

// "*domain": the domain and its subdomains, in WebKit's condition lists.
std::string wildcard_domain(std::string_view domain) {
    std::string out;
    out.reserve(domain.size() + 1);
    out.push_back('*');
    out.append(domain);
    return out;
}

// The order rules are written in; see the header.
enum class Stage : std::uint8_t { Block, Exception, Important, PageException };

class Converter {
public:
    Converter(const FilterSet& set, const std::function<void(const ContentRule&)>& sink) : set_(set), sink_(sink) {}

    ConversionReport run() {
        const auto filters = set_.network_filters();
        for (const Stage stage : {Stage::Block, Stage::Exception, Stage::Important, Stage::PageException}) {
            for (std::size_t i = 0; i < filters.size(); ++i) visit(i, filters[i], stage);
        }
        return std::move(report_);
    }

private:
    void visit(std::size_t index, const NetworkFilter& f, Stage stage) {
        const bool page_wide = f.exception && (f.types & request_type::document) != 0;
        // Each filter is judged (and counted) once, in the stage of its main rules.
        const Stage main_stage = f.exception ? Stage::Exception : (f.important ? Stage::Important : Stage::Block);
        if (stage != main_stage && !(stage == Stage::PageException && page_wide)) return;
        const bool counting = stage == main_stage;

        if (set_.is_cancelled(index)) {
            if (counting) ++report_.cancelled;
            return;
        }
        if (f.exception && f.types == 0 && f.special == 0) {
            if (counting) ++report_.cosmetic_only;
            return;
        }
        if (counting) ++report_.filters;

        std::optional<DropReason> failure = special_reason(f);
        std::size_t produced = 0;
        narrowed_ = false;
        if (!failure) {
            if (stage == Stage::PageException) {
                failure = page_rules(f, true, produced);
            } else {
                std::optional<DropReason> page_failure;
                if (page_wide) {
                    // Judged here so the filter is counted once; written in its own stage.
                    std::size_t page = 0;
                    page_failure = page_rules(f, false, page);
                    produced += page;
                }
                const RequestTypes rest = page_wide ? (f.types & ~request_type::document) : f.types;
                if (rest != 0) {
                    failure = main_rules(f, rest, produced);
                } else if (!page_wide) {
                    failure = DropReason::NoResourceType;
                }
                if (!failure) failure = page_failure;
            }
        }
        if (!counting) return;
        if (produced > 0) {
            ++report_.converted;
            if (narrowed_) ++report_.narrowed;
            return;
        }
        const DropReason reason = failure.value_or(DropReason::NoResourceType);
        ++report_.dropped[static_cast<std::size_t>(reason)];
        if (set_.keeps_source() && examples_[static_cast<std::size_t>(reason)] < kExamplesPerReason) {
            ++examples_[static_cast<std::size_t>(reason)];
            report_.examples.emplace_back(reason, std::string(set_.network_source(index)));
        }
    }

    std::optional<DropReason> conditions(const NetworkFilter& f, ContentRule& rule) {
        rule.condition = ContentCondition::None;
        rule.condition_values.clear();
        std::vector<std::string_view> included;
        for (const auto& d : f.domains) {
            if (!detail::is_entity(d)) included.push_back(d);  // "name.*" has no domain form
        }
        if (!f.domains.empty() && included.empty()) return DropReason::EntityDomain;
        std::vector<std::string_view> excluded;
        for (const auto& d : f.excluded_domains) {
            if (detail::is_entity(d)) return DropReason::EntityDomain;  // leaving it out would block too much
            if (included.empty()) {
                excluded.push_back(d);
                continue;
            }
            // An excluded site outside every included one changes nothing.
            for (auto inc : included) {
                if (detail::host_is_within(d, inc)) {
                    excluded.push_back(d);
                    break;
                }
            }
        }
        if (!included.empty() && !excluded.empty()) return DropReason::MixedDomains;
        const auto& list = included.empty() ? excluded : included;
        if (list.empty()) return std::nullopt;
        rule.condition = included.empty() ? ContentCondition::UnlessDomain : ContentCondition::IfDomain;
        for (auto d : list) rule.condition_values.push_back(wildcard_domain(d));
        return std::nullopt;
    }

    std::optional<DropReason> url_filters(const NetworkFilter& f, std::vector<std::string>& out) {
        out.clear();
        if (f.is_regex) {
            auto v = detail::translate_regex(f.pattern, kMaxRegexVariants);
            if (!v) return DropReason::RegexOutsideSubset;
            out = std::move(*v);
            return std::nullopt;
        }
        auto r = plain_to_regex(f);
        if (!r) return DropReason::Untranslatable;
        out.push_back(std::move(*r));
        return std::nullopt;
    }

    std::optional<DropReason> emit_all(ContentRule& rule, const std::vector<std::string>& filters, bool write,
                                       std::size_t& produced) {
        for (const auto& uf : filters) {
            rule.url_filter = uf;
            if (check_content_rule(rule)) return DropReason::InvalidRule;
        }
        for (const auto& uf : filters) {
            rule.url_filter = uf;
            if (write) {
                sink_(rule);
                ++report_.rules;
            }
            ++produced;
        }
        return std::nullopt;
    }

    std::optional<DropReason> main_rules(const NetworkFilter& f, RequestTypes types, std::size_t& produced) {
        ContentRule& rule = rule_;
        rule = ContentRule{};
        rule.action = f.exception ? ContentAction::IgnorePreviousRules : ContentAction::Block;
        rule.url_filter_is_case_sensitive = f.match_case;
        const MappedTypes mapped = resource_types(types);
        rule.resource_types = mapped.names;
        if (rule.resource_types == 0) return DropReason::NoResourceType;
        narrowed_ = mapped.narrowed;
        rule.load_types = load_types(f.party);
        if (auto r = conditions(f, rule)) return r;
        if (auto r = url_filters(f, filters_)) return r;
        return emit_all(rule, filters_, true, produced);
    }

    // A page-wide exception ("@@||site^$document"): every rule before it stops applying on
    // that site's pages. A pattern that names more than a host can only let the page
    // itself load. So can a third-party one: it is about the site framed by others, and a
    // site-wide rule would turn blocking off where the site is visited itself.
    std::optional<DropReason> page_rules(const NetworkFilter& f, bool write, std::size_t& produced) {
        ContentRule& rule = rule_;
        rule = ContentRule{};
        rule.action = ContentAction::IgnorePreviousRules;
        const std::string_view host = host_part(f.pattern);
        const std::string_view after = std::string_view(f.pattern).substr(host.size());
        const bool whole_site = f.host_anchor && !f.is_regex && !host.empty() && !has_non_ascii(host) &&
                                (after.empty() || after == "^" || after == "/") && f.domains.empty() &&
                                f.excluded_domains.empty() && host.find('*') == std::string_view::npos &&
                                f.party != Party::Third;
        if (whole_site) {
            auto domain = detail::normalize_list_domain(host);
            if (domain && !detail::is_entity(*domain)) {
                rule.url_filter = ".*";
                rule.condition = ContentCondition::IfDomain;
                rule.condition_values = {wildcard_domain(*domain)};
                filters_ = {".*"};
                return emit_all(rule, filters_, write, produced);
            }
        }
        rule.resource_types = content_resource::documents;
        rule.url_filter_is_case_sensitive = f.match_case;
        rule.load_types = load_types(f.party);
        if (auto r = conditions(f, rule)) return r;
        if (auto r = url_filters(f, filters_)) return r;
        return emit_all(rule, filters_, write, produced);
    }

    const FilterSet& set_;
    const std::function<void(const ContentRule&)>& sink_;
    ConversionReport report_;
    std::array<std::size_t, kDropReasonCount> examples_{};
    ContentRule rule_;
    std::vector<std::string> filters_;
    bool narrowed_ = false;
};

// How many bytes each byte takes inside a JSON string: 1, 2 for a quotation mark or a
// backslash, or 6 for a control character ("\u001f").
constexpr std::array<std::uint8_t, 256> kJsonWidth = [] {
    std::array<std::uint8_t, 256> w{};
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = i < 0x20 ? 6 : 1;
    w['"'] = 2;
    w['\\'] = 2;
    return w;
}();

// The text is written straight into the string's buffer: the rules run to tens of
// megabytes, and most url-filters have backslashes to escape.
void append_json_string(std::string& out, std::string_view s) {
    std::size_t width = 2;
    for (char c : s) width += kJsonWidth[static_cast<unsigned char>(c)];
    const std::size_t at = out.size();
    // (Not resize_and_overwrite: g++ 12's gets the length wrong when the text grows.)
    out.resize(at + width);
    {
        char* p = out.data() + at;
        *p++ = '"';
        for (char c : s) {
            const auto u = static_cast<unsigned char>(c);
            switch (kJsonWidth[u]) {
                case 1: *p++ = c; break;
                case 2:
                    *p++ = '\\';
                    *p++ = c;
                    break;
                default: {
                    constexpr char hex[] = "0123456789abcdef";
                    std::memcpy(p, "\\u00", 4);
                    p[4] = hex[u >> 4];
                    p[5] = hex[u & 15];
                    p += 6;
                }
            }
        }
        *p = '"';
    }
}

void append_json_list(std::string& out, std::string_view key, const std::vector<std::string>& values) {
    append_json_string(out, key);
    out.append(":[");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_json_string(out, values[i]);
    }
    out.append("],");
}

struct Named {
    std::uint16_t bit;
    std::string_view name;
};

// Written in this fixed order; WebKit gives the order no meaning.
constexpr std::array<Named, 13> kResourceNames{{
    {content_resource::top_document, "top-document"},
    {content_resource::child_document, "child-document"},
    {content_resource::image, "image"},
    {content_resource::style_sheet, "style-sheet"},
    {content_resource::script, "script"},
    {content_resource::font, "font"},
    {content_resource::svg_document, "svg-document"},
    {content_resource::media, "media"},
    {content_resource::popup, "popup"},
    {content_resource::fetch, "fetch"},
    {content_resource::websocket, "websocket"},
    {content_resource::ping, "ping"},
    {content_resource::other, "other"},
}};

// Names are plain words: they need no escaping.
void append_names(std::string& out, std::string_view key, std::uint16_t bits, const auto& names) {
    out.push_back('"');
    out.append(key);
    out.append("\":[");
    bool first = true;
    for (const auto& n : names) {
        if ((bits & n.bit) == 0) continue;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(n.name);
        out.push_back('"');
    }
    out.append("],");
}

std::string_view action_name(ContentAction a) {
    switch (a) {
        case ContentAction::Block: return "block";
        case ContentAction::BlockCookies: return "block-cookies";
        case ContentAction::CssDisplayNone: return "css-display-none";
        case ContentAction::IgnorePreviousRules: return "ignore-previous-rules";
        case ContentAction::MakeHttps: return "make-https";
    }
    return "block";
}

bool is_condition_domain(std::string_view d) {
    if (!d.empty() && d.front() == '*') d.remove_prefix(1);
    if (d.empty()) return false;
    for (char c : d) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string_view to_string(RuleProblem p) noexcept {
    switch (p) {
        case RuleProblem::EmptyUrlFilter: return "empty url-filter";
        case RuleProblem::UrlFilterOutsideSubset: return "url-filter outside WebKit's regular-expression subset";
        case RuleProblem::EmptyConditionList: return "condition without values, or values without condition";
        case RuleProblem::DomainNotLowerCaseAscii: return "domain not lower-case ASCII";
        case RuleProblem::BadTopUrl: return "top-url outside WebKit's regular-expression subset";
        case RuleProblem::BadSelector: return "selector missing or misplaced";
        case RuleProblem::UnknownType: return "unknown resource or load type";
    }
    return "unknown";
}

std::string_view to_string(DropReason r) noexcept {
    switch (r) {
        case DropReason::Csp: return "$csp";
        case DropReason::Redirect: return "$redirect";
        case DropReason::Removeparam: return "$removeparam";
        case DropReason::Rewrite: return "$rewrite";
        case DropReason::Method: return "$method";
        case DropReason::Header: return "$header";
        case DropReason::Genericblock: return "$genericblock";
        case DropReason::OtherOption: return "other option without a WebKit counterpart";
        case DropReason::RegexOutsideSubset: return "regular expression outside WebKit's subset";
        case DropReason::EntityDomain: return "entity domain (name.*) in $domain";
        case DropReason::MixedDomains: return "included and excluded domains";
        case DropReason::NoResourceType: return "no request type WebKit knows";
        case DropReason::Untranslatable: return "pattern without a url-filter form";
        case DropReason::InvalidRule: return "produced rule refused by the check";
    }
    return "unknown";
}

std::size_t ConversionReport::dropped_total() const noexcept {
    std::size_t n = 0;
    for (auto d : dropped) n += d;
    return n;
}

std::size_t ConversionReport::dropped_by_conversion() const noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kDropReasonCount; ++i) {
        if (!is_webkit_limit(static_cast<DropReason>(i))) n += dropped[i];
    }
    return n;
}

std::optional<RuleProblem> check_content_rule(const ContentRule& rule) {
    if (rule.url_filter.empty()) return RuleProblem::EmptyUrlFilter;
    if (!is_content_blocker_regex(rule.url_filter)) return RuleProblem::UrlFilterOutsideSubset;
    if ((rule.condition == ContentCondition::None) != rule.condition_values.empty()) {
        return RuleProblem::EmptyConditionList;
    }
    for (const auto& v : rule.condition_values) {
        if (v.empty()) return RuleProblem::EmptyConditionList;
        switch (rule.condition) {
            case ContentCondition::IfDomain:
            case ContentCondition::UnlessDomain:
                if (!is_condition_domain(v)) return RuleProblem::DomainNotLowerCaseAscii;
                break;
            case ContentCondition::IfTopUrl:
            case ContentCondition::UnlessTopUrl:
                if (!is_content_blocker_regex(v)) return RuleProblem::BadTopUrl;
                break;
            case ContentCondition::None: break;
        }
    }
    if ((rule.action == ContentAction::CssDisplayNone) == rule.selector.empty()) return RuleProblem::BadSelector;
    if (!base::is_valid_utf8(rule.selector)) return RuleProblem::BadSelector;
    if ((rule.resource_types & ~content_resource::all) != 0) return RuleProblem::UnknownType;
    if ((rule.load_types & ~(content_load::first_party | content_load::third_party)) != 0) {
        return RuleProblem::UnknownType;
    }
    return std::nullopt;
}

bool append_content_rule_json(std::string& out, const ContentRule& rule) {
    if (check_content_rule(rule)) return false;
    write_content_rule_json(out, rule);
    return true;
}

void write_content_rule_json(std::string& out, const ContentRule& rule) {
    out.append("{\"action\":{");
    if (rule.action == ContentAction::CssDisplayNone) {
        out.append("\"selector\":");
        append_json_string(out, rule.selector);
        out.push_back(',');
    }
    out.append("\"type\":\"");
    out.append(action_name(rule.action));
    out.append("\"},\"trigger\":{");
    // Keys in ascending byte order.
    if (rule.condition == ContentCondition::IfDomain) append_json_list(out, "if-domain", rule.condition_values);
    if (rule.condition == ContentCondition::IfTopUrl) append_json_list(out, "if-top-url", rule.condition_values);
    if (rule.load_types != 0) {
        constexpr std::array<Named, 2> loads{{{content_load::first_party, "first-party"},
                                              {content_load::third_party, "third-party"}}};
        append_names(out, "load-type", rule.load_types, loads);
    }
    if (rule.resource_types != 0) append_names(out, "resource-type", rule.resource_types, kResourceNames);
    if (rule.condition == ContentCondition::UnlessDomain) append_json_list(out, "unless-domain", rule.condition_values);
    if (rule.condition == ContentCondition::UnlessTopUrl) {
        append_json_list(out, "unless-top-url", rule.condition_values);
    }
    out.append("\"url-filter\":");
    append_json_string(out, rule.url_filter);
    if (rule.url_filter_is_case_sensitive) out.append(",\"url-filter-is-case-sensitive\":true");
    out.append("}}");
}

std::string_view resource_type_name(ContentResourceTypes bit) noexcept {
    for (const auto& n : kResourceNames) {
        if (n.bit == bit) return n.name;
    }
    return {};
}

ContentRulesJson::ContentRulesJson(std::size_t reserve) {
    text_.reserve(std::max<std::size_t>(reserve, 2));
    text_.push_back('[');
}

void ContentRulesJson::separate() {
    prepare_ahead();
    if (count_ > 0) text_.push_back(',');
}

// The text is tens of megabytes of fresh memory. Taking its pages one fault at a time
// costs more than writing the rules where faults are dear (virtual machines, sandboxes),
// so the pages just ahead of the text are asked for in bulk, a megabyte at a time, and
// no more than are about to be written.
void ContentRulesJson::prepare_ahead() {
    constexpr std::size_t kAhead = std::size_t{1} << 20;
    const char* base = text_.data();
    if (base != prepared_base_) {
        prepared_base_ = base;  // a new buffer (or the first): nothing of it is known
        prepared_ = 0;
    }
    if (text_.size() + kAhead / 2 < prepared_) return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(base) + std::max(prepared_, text_.size());
    const auto to = reinterpret_cast<std::uintptr_t>(base) + std::min(text_.capacity(), text_.size() + kAhead);
    const std::uintptr_t first = from & ~(page - 1);
    const std::uintptr_t last = to & ~(page - 1);  // a page the buffer may only partly own is left alone
    if (last > first) {
        // Only a hint: on kernels without it the pages come one fault at a time as before.
        (void)madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
    }
    prepared_ = std::min(text_.capacity(), text_.size() + kAhead);
}

bool ContentRulesJson::add(const ContentRule& rule) {
    if (check_content_rule(rule)) return false;
    add_converted(rule);
    return true;
}

void ContentRulesJson::add_converted(const ContentRule& rule) {
    separate();
    write_content_rule_json(text_, rule);
    ++count_;
}

void ContentRulesJson::add_object(std::string_view json_object) {
    separate();
    text_.append(json_object);
    ++count_;
}

std::string ContentRulesJson::finish() && {
    text_.push_back(']');
    return std::move(text_);
}

std::size_t json_size_hint(const FilterSet& set) noexcept {
    // A rule's fixed text (keys, action, every type name) stays under 300 bytes; its
    // url-filter under four times the pattern (escapes, anchors, separator classes); a
    // condition domain under its length and six. A regular expression may split into a
    // few url-filters, which the margin of the rest covers for the lists as they are.
    std::size_t bytes = 2;
    for (const NetworkFilter& f : set.network_filters()) {
        bytes += 300 + 4 * f.pattern.size();
        for (const auto& d : f.domains) bytes += d.size() + 6;
        for (const auto& d : f.excluded_domains) bytes += d.size() + 6;
    }
    return bytes;
}

ConversionReport convert_to_content_rules(const FilterSet& set, const std::function<void(const ContentRule&)>& sink) {
    return Converter(set, sink).run();
}

}  // namespace sf::blocker::filters
