#pragma once
// declarativeNetRequest rules turned into WebKit content-blocker rules (JSON objects with
// "action" and "trigger") for the extensions' content filter.
//
// Resource types become WebKit's precise names ("top-document", "child-document", "fetch",
// "websocket", "ping", ...), never the wider "raw", and "document" only for a rule of both
// pages and frames: a WebKit rule never reaches loads its rule does not name.
//
// WebKit refuses a whole rule list for one bad rule, so everything that could be refused
// is left out here: domains are made lower-case ASCII (punycode), and a rule with a domain
// that cannot be, or with a url filter outside ASCII or holding a NUL, gives no WebKit rule.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/extensions/dnr_rules.hpp"

namespace sf::extensions {

inline constexpr std::size_t kMaxWebKitRules = 150'000;

struct WebKitRuleConversion {
    std::vector<base::json::Value> rules;
    // The rule gave nothing because one of its domains is no usable host name.
    bool bad_domain = false;
    // The rule gave nothing because WebKit names none of its resource types without
    // naming other loads with them (object, csp_report).
    bool inexpressible = false;
};

// One rule into zero or more WebKit rules, in order.
WebKitRuleConversion convert_network_rule(const NetworkRule& rule);

// Every rule of the ordered list (ascending priority) in turn, at most `kMaxWebKitRules`
// kept. Over the cap the block rules of the lowest priorities are left out first, and
// allow and upgrade rules only when no block rule is left (the warning "extensions: {}
// WebKit rules, only {} are kept: the block rules of the lowest priorities are left
// out"). Rules left out for their domains are counted in one warning.
std::vector<base::json::Value> to_webkit_rules(std::span<const NetworkRule> ordered);

// The filter text as written in the rule ("||", tokens, "|"); none when it holds a byte
// outside ASCII or a NUL.
std::optional<std::string> url_filter_text(const domain::UrlFilterPattern& pattern);
// A url filter text as a regular expression of WebKit's subset.
std::string url_filter_to_regex(std::string_view filter);
// A backslash before each of \ . + ? ( ) [ ] { } | $ ^ * /.
std::string escape_webkit_regex(std::string_view text);
// The domain as WebKit takes it: IDNA to ASCII, lower-case, only letters, digits, '-' and
// '.'; none otherwise.
std::optional<std::string> webkit_domain(std::string_view domain);

}  // namespace sf::extensions
