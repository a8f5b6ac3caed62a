/*
 * Turns the enabled filter lists and the allowlist into one WebKit content-blocker JSON array and
 * hands it to the web engine. start_blocker_rules queues compile_blocker_rules as a compute job.
 * That job builds the text with blocker_rules_json, computes its checksum and sends both with the
 * job's generation, then calls the job's hook. Network rules from the lists come first, cut to
 * what the allowlist leaves room for, and one ignore-previous-rules object per allowlisted host
 * follows them.
 */
#include "sf/blocker/blocker_rules.hpp"

#include <algorithm>
#include <stop_token>

#include <fmt/format.h>

#include "sf/blocker/filters/content_rules.hpp"
#include "sf/blocker/filters/filter_set.hpp"
#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

namespace sf::blocker {

namespace {

// The function-local static builds the logger once, on the first call.
auto log() {
    static auto logger = base::logger("infrastructure::blocker");
    return logger;
}

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
// An allowlist rule: its fixed text and a host of the longest kind.
constexpr std::size_t kAllowlistRuleBytes = 100 + kMaxHostLength;

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Dot-separated labels; IPv4 literals are of this form too.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    std::size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            // A dot with no label before it rejects a leading dot and "a..b"; the final check also
            // rejects a trailing dot.
            if (label == 0) return false;
            label = 0;
        } else if (!is_label_char(c) || ++label > kMaxLabelLength) {
            return false;
        }
    }
    return label > 0;
}

// "[" hexadecimal digits, ":" and "." (an embedded IPv4 address) "]", as hosts are
// written in addresses.
bool is_ipv6_literal(std::string_view host) {
    // "[::]" is the shortest accepted form, at four bytes.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.find(':') == std::string_view::npos) return false;
    return std::ranges::all_of(inner, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
    });
}

// {"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*host"],"url-filter":".*"}}
void append_allowlist_rule(std::string& out, std::string_view host) {
    out += R"({"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":[)";
    // The leading "*" makes if-domain match the host and its subdomains.
    std::string domain(1, '*');
    domain += host;
    out += base::json::quote(domain);
    out += R"(],"url-filter":".*"}})";
}

}  // namespace

std::optional<std::string> allowlist_host(std::string_view entry) {
    std::string_view text = base::trim(entry);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::string host = base::ascii_lower(text);
    if (host.starts_with("www.")) host.erase(0, 4);
    if (host.empty()) return std::nullopt;
    if (is_host_name(host) || is_ipv6_literal(host)) return host;
    log()->warn("blocker: the allowlist entry {} is not a host name, it gets no rule", base::json::quote(entry));
    return std::nullopt;
}

std::string cap_message(std::size_t rules, std::size_t allowed) {
    return fmt::format("blocker: {} WebKit rules, only the first {} are kept", rules, allowed);
}

// When the hosts alone reach the cap, no list rule is kept, and the allowlist rules are still
// appended.
std::size_t list_rule_allowance(std::size_t hosts) { return hosts > kMaxContentRules ? 0 : kMaxContentRules - hosts; }

std::optional<std::string> blocker_rules_json(const BlockerSettings& settings,
                                              const std::optional<std::filesystem::path>& folder,
                                              const std::vector<FilterList>& lists) {
    // None tells the slot to remove its filter.
    if (!folder || !settings.enabled) return std::nullopt;
    const std::vector<std::string> texts = read_lists(*folder, lists);
    if (texts.empty()) return std::nullopt;

    filters::FilterSet set(/*keep_source=*/true);
    const filters::ParseOptions network_only{filters::RuleTypes::NetworkOnly};
    for (const std::string& text : texts) set.add_filter_list(text, network_only);

    std::vector<std::string> hosts;
    for (const std::string& entry : settings.allowlist)
        if (auto host = allowlist_host(entry)) hosts.push_back(std::move(*host));

    // The rules beyond the allowance are only counted, for the warning. The text is
    // written once into a buffer big enough for all of it, which then travels to WebKit
    // as it is.
    const std::size_t allowed = list_rule_allowance(hosts.size());
    std::size_t total = 0;
    // The hint plus a worst-case size per host reserves the whole output up front.
    filters::ContentRulesJson json(filters::json_size_hint(set) + hosts.size() * kAllowlistRuleBytes);
    filters::convert_to_content_rules(set, [&](const filters::ContentRule& rule) {
        // Every converted rule is counted, but only the first `allowed` are written.
        if (++total <= allowed) json.add_converted(rule);
    });
    if (total > allowed) log()->warn("{}", cap_message(total, allowed));
    // Read before the allowlist objects are added, so the log line counts list rules only.
    const std::size_t written = json.count();
    std::string rule;
    // The allowlist objects must follow the list rules, because ignore-previous-rules only cancels
    // rules that come before it.
    for (const std::string& host : hosts) {
        rule.clear();
        append_allowlist_rule(rule, host);
        json.add_object(rule);
    }
    log()->debug("blocker: {} WebKit rules, {} allowlisted sites", written, hosts.size());
    return std::move(json).finish();
}

void compile_blocker_rules(BlockerRulesJob job) {
    auto rules = blocker_rules_json(job.settings, job.folder, job.lists);
    // Here, off the main thread: the slot compares it with the filter in force.
    std::string checksum = rules ? webengine::rules_checksum(*rules) : std::string();
    job.sender.send(webengine::RuleSetRequest{job.generation, std::move(rules), std::move(checksum)});
    job.hook();
}

void start_blocker_rules(BlockerRulesJob job, base::JobStarter& jobs) {
    // The job is moved into the task, and the stop token is not consulted.
    jobs.start(base::JobKind::Compute, [job = std::move(job)](std::stop_token) mutable { compile_blocker_rules(std::move(job)); });
}

}  // namespace sf::blocker
