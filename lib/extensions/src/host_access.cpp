/*
 * Works out which addresses an extension's manifest lets it reach. of_manifest collects match
 * patterns from the permission lists, taking optional permissions only where granted, and
 * separately from content script matches, along with the tabs and activeTab flags.
 * without_local_files expands "<all_urls>" into web-scheme patterns so it never grants file
 * addresses. reach and patterns_hold intersect patterns with meet, which combines scheme, then
 * host through meet_host, then path through meet_path, and gives up where the intersection is
 * empty or is not a single pattern. covers tests one concrete address, and address_site cuts an
 * address down to scheme, host and port.
 */
#include "sf/extensions/host_access.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sf/base/text.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/url/url.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

// A non-object manifest or a missing member gives a static null value, which every caller's
// is_array or is_object check turns away.
const json::Value& manifest_member(const json::Value& manifest, std::string_view name) {
    static const json::Value none;
    if (!manifest.is_object()) return none;
    auto it = manifest.find(name);
    return it == manifest.end() ? none : *it;
}

// True only for an array holding that exact string.
bool lists(const json::Value& list, std::string_view text) {
    return list.is_array() && std::ranges::any_of(list, [&](const json::Value& item) {
               return item.is_string() && item.get_ref<const std::string&>() == text;
           });
}

// The match patterns of a manifest list; with `only`, just those it names.
void add_patterns(const json::Value& list, std::vector<domain::MatchPattern>& out,
                  const std::vector<std::string>* only = nullptr) {
    // Entries that are not strings or fail to parse are dropped silently; duplicates are kept.
    if (!list.is_array()) return;
    for (const json::Value& item : list) {
        if (!item.is_string()) continue;
        const std::string& text = item.get_ref<const std::string&>();
        // An optional permission counts only when its exact text appears in `granted`.
        if (only && std::ranges::find(*only, text) == only->end()) continue;
        if (auto pattern = domain::parse_match_pattern(text)) out.push_back(std::move(*pattern));
    }
}

// Only a Match whose scheme is "file" counts; an AllUrls pattern does not, so covers never reaches
// file addresses through it.
bool file_scheme_pattern(const domain::MatchPattern& pattern) {
    const auto* match = std::get_if<domain::MatchPattern::Match>(&pattern.value);
    return match && match->scheme == "file";
}

using Match = domain::MatchPattern::Match;

// Linear search keeps the first copy and the original order.
void add_once(std::vector<domain::MatchPattern>& out, domain::MatchPattern pattern) {
    if (std::ranges::find(out, pattern) == out.end()) out.push_back(std::move(pattern));
}

// A host of a pattern may end in a port ("localhost:8080"); an IPv6 address in brackets
// holds colons of its own.
std::pair<std::string_view, std::optional<std::string_view>> split_port(std::string_view host) {
    // "localhost:8080" gives ("localhost", "8080"); "[::1]" finds its last colon after another
    // colon, not after ']', so it has no port; "[::1]:80" splits into ("[::1]", "80").
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return {host, std::nullopt};
    if (host.starts_with('[') && (colon == 0 || host[colon - 1] != ']')) return {host, std::nullopt};
    return {host.substr(0, colon), host.substr(colon + 1)};
}

// Whether a host name is `domain` or one of its subdomains.
bool within(std::string_view name, std::string_view domain) {
    // within("a.example.com", "example.com") holds, but "badexample.com" does not, because the
    // character before the suffix must be a dot.
    return name == domain || (name.size() > domain.size() && name.ends_with(domain) &&
                              name[name.size() - domain.size() - 1] == '.');
}

struct HostPart {
    std::optional<std::string> host;
    bool subdomains = false;
};

// The hosts both patterns match: the narrower name, and a port when either names one (a
// pattern without a port takes any).
std::optional<HostPart> meet_host(const Match& a, const Match& b) {
    // A pattern without a host takes any host, so the other pattern's host and subdomain flag
    // stand as they are.
    if (!a.host) return HostPart{b.host, b.subdomains};
    if (!b.host) return HostPart{a.host, a.subdomains};
    const auto [a_name, a_port] = split_port(*a.host);
    const auto [b_name, b_port] = split_port(*b.host);
    // Two different named ports share no address.
    if (a_port && b_port && *a_port != *b_port) return std::nullopt;
    const std::optional<std::string_view> port = a_port ? a_port : b_port;
    std::string_view name;
    bool subdomains = false;
    if (a.subdomains && b.subdomains) {
        // Both take subdomains, so the deeper name wins: "*.a.com" and "*.b.a.com" meet at
        // "*.b.a.com".
        if (within(a_name, b_name))
            name = a_name;
        else if (within(b_name, a_name))
            name = b_name;
        else
            return std::nullopt;
        subdomains = true;
    } else if (a.subdomains || b.subdomains) {
        // Only the exact name is left, and only when it lies within the wildcard's domain. For
        // "example.com" and "*.example.com:8080" the result is "example.com:8080" without
        // subdomains.
        const std::string_view exact = a.subdomains ? b_name : a_name;
        if (!within(exact, a.subdomains ? a_name : b_name)) return std::nullopt;
        name = exact;
    } else {
        if (a_name != b_name) return std::nullopt;
        name = a_name;
    }
    // The port is put back on the chosen name, so the split and the rejoin must agree.
    std::string host(name);
    if (port) {
        host += ':';
        host += *port;
    }
    return HostPart{std::move(host), subdomains};
}

// The path glob of the texts both globs match, when one glob says it: a glob that takes
// every path leaves the other; "<prefix>*" leaves a glob whose fixed start begins with that
// prefix; a glob without a star is one text. Two other globs give none (not exact as one).
std::optional<std::string> meet_path(const std::string& a, const std::string& b) {
    // Every path the patterns meet begins with "/".
    const auto everything = [](const std::string& glob) { return glob == "*" || glob == "/*"; };
    if (a == b || everything(b)) return a;
    if (everything(a)) return b;
    const auto under = [](const std::string& narrow, const std::string& wide) {
        if (wide.empty() || wide.find('*') != wide.size() - 1) return false;
        const std::string_view prefix = std::string_view(wide).substr(0, wide.size() - 1);
        return std::string_view(narrow).substr(0, narrow.find('*')).starts_with(prefix);
    };
    if (under(a, b)) return a;
    if (under(b, a)) return b;
    // A star-free path is one text, kept when the other glob matches it.
    if (a.find('*') == std::string::npos && domain::glob_matches(b, a)) return a;
    if (b.find('*') == std::string::npos && domain::glob_matches(a, b)) return b;
    return std::nullopt;
}

// What both patterns match, as one pattern; none when that is nothing (or not one pattern).
std::optional<Match> meet(const Match& a, const Match& b) {
    Match out;
    // No scheme stands for http and https.
    if (a.scheme && b.scheme) {
        if (*a.scheme != *b.scheme) return std::nullopt;
        out.scheme = a.scheme;
    } else if (a.scheme || b.scheme) {
        const std::string& named = a.scheme ? *a.scheme : *b.scheme;
        if (named != "http" && named != "https") return std::nullopt;
        out.scheme = named;
    }
    auto host = meet_host(a, b);
    if (!host) return std::nullopt;
    out.host = std::move(host->host);
    out.subdomains = host->subdomains;
    auto path = meet_path(a.path, b.path);
    if (!path) return std::nullopt;
    out.path = std::move(*path);
    return out;
}

}  // namespace

std::vector<domain::MatchPattern> without_local_files(std::vector<domain::MatchPattern> patterns) {
    std::vector<domain::MatchPattern> out;
    for (domain::MatchPattern& pattern : patterns) {
        if (!std::holds_alternative<domain::MatchPattern::AllUrls>(pattern.value)) {
            add_once(out, std::move(pattern));
            continue;
        }
        // "*://" is http and https.
        add_once(out, Match{std::nullopt, std::nullopt, false, "/*"});
        for (std::string_view scheme : {"ftp", "ws", "wss"}) add_once(out, Match{std::string(scheme), std::nullopt, false, "/*"});
    }
    return out;
}

// Each wanted Match is intersected with each host Match; patterns of any other kind on either side
// are skipped. The result holds each intersection once.
std::vector<domain::MatchPattern> HostAccess::reach(const std::vector<domain::MatchPattern>& wanted) const {
    const std::vector<domain::MatchPattern> hosts = without_local_files(patterns_);
    std::vector<domain::MatchPattern> out;
    for (const domain::MatchPattern& pattern : without_local_files(wanted)) {
        // Globs and regular expressions are user scripts' patterns, never a content script's.
        const auto* want = std::get_if<Match>(&pattern.value);
        if (!want) continue;
        for (const domain::MatchPattern& host : hosts) {
            const auto* has = std::get_if<Match>(&host.value);
            if (!has) continue;
            if (auto met = meet(*want, *has)) add_once(out, domain::MatchPattern(std::move(*met)));
        }
    }
    return out;
}

bool patterns_hold(const std::vector<domain::MatchPattern>& patterns, const Match& frames) {
    return std::ranges::any_of(without_local_files(patterns), [&](const domain::MatchPattern& pattern) {
        // meet gives back `frames` unchanged only when the pattern takes in every address the
        // frames do.
        if (const auto* match = std::get_if<Match>(&pattern.value)) return meet(frames, *match) == frames;
        const auto* glob = std::get_if<domain::MatchPattern::Glob>(&pattern.value);
        if (!glob || !frames.scheme || !frames.host || frames.subdomains) return false;
        // The frames' own stars stand for any text, which only a star of the glob may take;
        // a port, which the frames leave open, is one more such text.
        const std::string start = *frames.scheme + "://" + *frames.host;
        return domain::glob_matches(glob->glob, start + frames.path) &&
               domain::glob_matches(glob->glob, start + ":*" + frames.path);
    });
}

// Gives none unless the address is http or https with a non-empty star-free host and a path that
// starts with "/" and has no star.
std::optional<StyleFrames> style_frames(std::string_view address) {
    auto parsed = url::Url::parse(address);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
    const auto host = parsed->host();
    const std::string_view path = parsed->path();
    if (!host || host->empty() || host->find('*') != std::string_view::npos || !path.starts_with('/') ||
        path.find('*') != std::string_view::npos)
        return std::nullopt;
    StyleFrames out{Match{std::string(parsed->scheme()), std::string(*host), false, std::string(path) + "*"}, {}};
    out.webkit_pattern = fmt::format("{}://{}{}", *out.frames.scheme, *out.frames.host, out.frames.path);
    return out;
}

bool HostAccess::may_style(const Match& frames) const {
    // Host permissions or content script matches each suffice on their own.
    return patterns_hold(patterns_, frames) || patterns_hold(content_script_patterns_, frames);
}

HostAccess HostAccess::of_manifest(const json::Value& manifest, const std::vector<std::string>& granted) {
    HostAccess access;
    // Patterns from all four lists share patterns_, so the same pattern may appear more than once.
    add_patterns(manifest_member(manifest, "host_permissions"), access.patterns_);
    add_patterns(manifest_member(manifest, "permissions"), access.patterns_);
    add_patterns(manifest_member(manifest, "optional_host_permissions"), access.patterns_, &granted);
    add_patterns(manifest_member(manifest, "optional_permissions"), access.patterns_, &granted);
    if (const json::Value& scripts = manifest_member(manifest, "content_scripts"); scripts.is_array()) {
        for (const json::Value& script : scripts) {
            if (script.is_object()) add_patterns(manifest_member(script, "matches"), access.content_script_patterns_);
        }
    }
    // Both flags come only from "permissions", never from the optional lists.
    access.tabs_ = lists(manifest_member(manifest, "permissions"), "tabs");
    access.active_tab_ = lists(manifest_member(manifest, "permissions"), "activeTab");
    return access;
}

HostAccess HostAccess::read(const std::filesystem::path& extension_folder, const std::vector<std::string>& granted) {
    auto manifest = read_manifest(extension_folder);
    // A manifest that cannot be read gives a default HostAccess.
    if (!manifest) return HostAccess{};
    return of_manifest(*manifest, granted);
}

bool HostAccess::covers(std::string_view address) const {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = base::ascii_lower(address.substr(0, colon));
    const bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    // Only the five web schemes and file are considered; every other address is refused.
    if (!web && scheme != "file") return false;
    return std::ranges::any_of(patterns_, [&](const domain::MatchPattern& pattern) {
        // Web addresses may match any pattern, but file addresses need a file-scheme pattern, and
        // only a definite Yes counts.
        return (web || file_scheme_pattern(pattern)) && pattern.matches(address) == domain::MatchResult::Yes;
    });
}

std::optional<std::string> address_site(std::string_view address) {
    auto parsed = url::Url::parse(address);
    if (!parsed || !parsed->host()) return std::nullopt;
    if (const auto port = parsed->port()) return fmt::format("{}://{}:{}", parsed->scheme(), *parsed->host(), *port);
    return fmt::format("{}://{}", parsed->scheme(), *parsed->host());
}

}  // namespace sf::extensions
