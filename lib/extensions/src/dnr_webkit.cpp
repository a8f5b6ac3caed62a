#include "sf/extensions/dnr_webkit.hpp"

#include <algorithm>
#include <array>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

namespace sf::extensions {

using base::json::Value;
using domain::ResourceType;

namespace {

const auto& log() {
    static const auto logger = base::logger("infrastructure::extensions::safari");
    return logger;
}

constexpr std::string_view kHostPrefix = "^[^:]+://([^/]*\\.)?";
constexpr std::string_view kSeparatorClass = "[^a-zA-Z0-9_.%-]";
constexpr std::string_view kRequestDomainEnd = "[/:?#]";
constexpr std::string_view kMatchAll = ".*";

bool has_type(const std::vector<ResourceType>& types, ResourceType type) {
    return std::ranges::find(types, type) != types.end();
}

// WebKit's precise resource-type names for the rule's types. A name is written only when
// the rule takes every kind of load WebKit files under it, so the WebKit rule never applies
// to more loads than the extension's rule (for an allow rule: never lets more through):
// "document" is frames and pages alike, "raw" everything without a name of its own, and
// "other" also takes navigator.sendBeacon(), which is a ping here. Types WebKit cannot tell
// apart without widening (object, csp_report) are left out; webtransport and webbundle
// loads do not exist in WebKit.
std::vector<std::string_view> webkit_type_names(const std::vector<ResourceType>& types) {
    std::vector<std::string_view> names;
    const bool top = has_type(types, ResourceType::MainFrame);
    const bool frames = has_type(types, ResourceType::SubFrame);
    if (top && frames) names.push_back("document");
    else if (top) names.push_back("top-document");
    else if (frames) names.push_back("child-document");
    constexpr std::pair<ResourceType, std::string_view> kOneToOne[] = {
        {ResourceType::Stylesheet, "style-sheet"}, {ResourceType::Script, "script"},
        {ResourceType::Image, "image"},            {ResourceType::Font, "font"},
        {ResourceType::Media, "media"},            {ResourceType::XmlHttpRequest, "fetch"},
        {ResourceType::Websocket, "websocket"},    {ResourceType::Ping, "ping"},
    };
    for (const auto& [type, name] : kOneToOne) {
        if (has_type(types, type)) names.push_back(name);
    }
    if (has_type(types, ResourceType::Other) && has_type(types, ResourceType::Ping)) names.push_back("other");
    // SVG documents a page refers to have no type of their own: only a rule of every
    // subresource type reaches them.
    if (std::ranges::all_of(domain::kAllResourceTypes,
                            [&](ResourceType t) { return t == ResourceType::MainFrame || has_type(types, t); }))
        names.push_back("svg-document");
    std::ranges::sort(names);
    return names;
}

// WebKit takes only ASCII in an expression, and reads a NUL as its end (then refusing
// whatever follows), so a filter holding either would cost every extension its rules.
bool is_webkit_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
}

// "*" + each domain in WebKit's form; none when a domain has none.
std::optional<Value> domain_list(const std::vector<std::string>& domains) {
    Value list = Value::array();
    for (const std::string& d : domains) {
        auto ascii = webkit_domain(d);
        if (!ascii) return std::nullopt;
        list.push_back("*" + *ascii);
    }
    return list;
}

Value rule_object(std::string_view action, Value trigger) {
    Value rule = Value::object();
    rule["action"] = Value{{"type", action}};
    rule["trigger"] = std::move(trigger);
    return rule;
}

}  // namespace

std::optional<std::string> webkit_domain(std::string_view domain) {
    auto ascii = url::domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::nullopt;
    std::string lower = base::ascii_lower(*ascii);
    const bool usable = std::ranges::all_of(lower, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!usable) return std::nullopt;
    return lower;
}

std::optional<std::string> url_filter_text(const domain::UrlFilterPattern& pattern) {
    std::string text;
    if (pattern.host_anchor) text += "||";
    else if (pattern.start_anchor) text += "|";
    for (const domain::UrlFilterToken& token : pattern.tokens) {
        switch (token.kind) {
            case domain::UrlFilterToken::Kind::Wildcard: text += '*'; break;
            case domain::UrlFilterToken::Kind::Separator: text += '^'; break;
            case domain::UrlFilterToken::Kind::Literal: text += token.text; break;
        }
    }
    if (pattern.end_anchor) text += '|';
    if (!is_webkit_text(text)) return std::nullopt;
    return text;
}

std::string escape_webkit_regex(std::string_view text) {
    constexpr std::string_view special = "\\.+?()[]{}|$^*/";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string url_filter_to_regex(std::string_view filter) {
    std::string prefix;
    bool anchored = true;
    std::string_view rest = filter;
    if (rest.starts_with("||")) {
        prefix = kHostPrefix;
        rest.remove_prefix(2);
    } else if (rest.starts_with('|')) {
        prefix = "^";
        rest.remove_prefix(1);
    } else {
        anchored = false;
    }
    std::string_view suffix;
    if (rest.ends_with('|')) {
        suffix = "$";
        rest.remove_suffix(1);
    }
    std::string body;
    std::size_t run = 0;  // start of the current run of plain characters
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        const bool end = i == rest.size();
        if (!end && rest[i] != '*' && rest[i] != '^') continue;
        body += escape_webkit_regex(rest.substr(run, i - run));
        run = i + 1;
        if (end) break;
        if (rest[i] == '*') body += kMatchAll;
        // Before the end anchor: a separator or nothing, and then the end, which the suffix
        // gives (WebKit refuses an expression with a second "$").
        else if (i + 1 == rest.size() && !suffix.empty()) body += fmt::format("{}?", kSeparatorClass);
        else if (i + 1 == rest.size()) body += fmt::format("({}.*)?$", kSeparatorClass);
        else body += kSeparatorClass;
    }
    if (!anchored && body.empty() && suffix.empty()) return std::string(kMatchAll);
    return prefix + body + std::string(suffix);
}

WebKitRuleConversion convert_network_rule(const NetworkRule& rule) {
    using Kind = RuleAction::Kind;
    WebKitRuleConversion out;
    std::string_view action;
    switch (rule.action.kind) {
        case Kind::Block: action = "block"; break;
        case Kind::UpgradeScheme: action = "make-https"; break;
        case Kind::Allow:
        case Kind::AllowAllRequests: action = "ignore-previous-rules"; break;
        case Kind::Redirect: return out;
    }
    if (!rule.excluded_request_domains.empty()) return out;
    if (!rule.initiator_domains.empty() && !rule.excluded_initiator_domains.empty()) return out;

    std::optional<std::string> filter;
    if (rule.url_filter) {
        filter = url_filter_text(*rule.url_filter);
        if (!filter) return out;
    }

    if (rule.action.kind == Kind::AllowAllRequests) {
        std::vector<std::string> domains = rule.request_domains;
        if (domains.empty()) {
            if (auto host = rule.url_filter ? rule.url_filter->as_plain_host() : std::nullopt) domains.push_back(*host);
        }
        if (domains.empty()) return out;
        auto list = domain_list(domains);
        if (!list) {
            out.bad_domain = true;
            return out;
        }
        out.rules.push_back(rule_object(action, Value{{"if-domain", std::move(*list)}, {"url-filter", kMatchAll}}));
        return out;
    }

    std::vector<ResourceType> types;
    if (rule.resource_types) types = *rule.resource_types;
    else types.assign(domain::kAllResourceTypes.begin(), domain::kAllResourceTypes.end());
    std::erase_if(types, [&](ResourceType t) { return std::ranges::find(rule.excluded_resource_types, t) !=
                                                       rule.excluded_resource_types.end(); });
    if (types.empty()) return out;
    const std::vector<std::string_view> names = webkit_type_names(types);
    if (names.empty()) {
        out.inexpressible = true;
        return out;
    }

    Value trigger = Value::object();
    trigger["resource-type"] = names;
    if (rule.url_filter && rule.url_filter->case_sensitive) trigger["url-filter-is-case-sensitive"] = true;
    if (!rule.initiator_domains.empty() || !rule.excluded_initiator_domains.empty()) {
        const bool only = !rule.initiator_domains.empty();
        auto list = domain_list(only ? rule.initiator_domains : rule.excluded_initiator_domains);
        if (!list) {
            out.bad_domain = true;
            return out;
        }
        trigger[only ? "if-domain" : "unless-domain"] = std::move(*list);
    }
    if (rule.domain_type == DomainType::FirstParty) trigger["load-type"] = Value::array({"first-party"});
    else if (rule.domain_type == DomainType::ThirdParty) trigger["load-type"] = Value::array({"third-party"});

    if (!rule.request_domains.empty()) {
        if (filter && filter->starts_with('|')) return out;
        std::string tail;
        if (filter) {
            std::string_view regex_tail;
            const std::string regex = url_filter_to_regex(*filter);
            regex_tail = regex;
            while (regex_tail.starts_with(kMatchAll)) regex_tail.remove_prefix(kMatchAll.size());
            tail = std::string(kMatchAll) + std::string(regex_tail);
        }
        std::vector<std::string> regexes;
        for (const std::string& d : rule.request_domains) {
            auto ascii = webkit_domain(d);
            if (!ascii) {
                out.bad_domain = true;
                return out;
            }
            regexes.push_back(std::string(kHostPrefix) + escape_webkit_regex(*ascii) + std::string(kRequestDomainEnd) +
                              tail);
        }
        for (std::string& regex : regexes) {
            Value t = trigger;
            t["url-filter"] = std::move(regex);
            out.rules.push_back(rule_object(action, std::move(t)));
        }
        return out;
    }

    trigger["url-filter"] = filter ? url_filter_to_regex(*filter) : std::string(kMatchAll);
    out.rules.push_back(rule_object(action, std::move(trigger)));
    return out;
}

std::vector<Value> to_webkit_rules(std::span<const NetworkRule> ordered) {
    std::vector<Value> rules;
    std::vector<bool> blocks;  // per WebKit rule: whether it blocks
    std::size_t bad_domains = 0;
    std::size_t inexpressible = 0;
    for (const NetworkRule& rule : ordered) {
        WebKitRuleConversion converted = convert_network_rule(rule);
        if (converted.bad_domain) ++bad_domains;
        if (converted.inexpressible) ++inexpressible;
        for (Value& r : converted.rules) {
            rules.push_back(std::move(r));
            blocks.push_back(rule.action.kind == RuleAction::Kind::Block);
        }
    }
    if (bad_domains > 0) {
        log()->warn("extensions: {} rules left out: a domain is no valid host name", bad_domains);
    }
    if (inexpressible > 0) {
        log()->warn("extensions: {} rules left out: WebKit cannot take their resource types without taking others too",
                    inexpressible);
    }
    if (rules.size() > kMaxWebKitRules) {
        // WebKit lets the last matching rule win, so the list runs from the lowest priority
        // up and the allow and upgrade overrides sit at its end. Over the cap, block rules
        // go first, from the lowest priority: any allow or upgrade rule may be what keeps a
        // kept block rule from blocking too much. Only when no block rule is left do the
        // other rules go, again from the lowest priority.
        const std::size_t total = rules.size();
        std::size_t excess = total - kMaxWebKitRules;
        std::vector<bool> dropped(total, false);
        for (std::size_t i = 0; i < total && excess > 0; ++i) {
            if (blocks[i]) {
                dropped[i] = true;
                --excess;
            }
        }
        for (std::size_t i = 0; i < total && excess > 0; ++i) {
            if (!dropped[i]) {
                dropped[i] = true;
                --excess;
            }
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < total; ++i) {
            if (!dropped[i]) rules[kept++] = std::move(rules[i]);
        }
        rules.resize(kept);
        log()->warn("extensions: {} WebKit rules, only {} are kept: the block rules of the lowest priorities are left out",
                    total, kMaxWebKitRules);
    }
    return rules;
}

}  // namespace sf::extensions
