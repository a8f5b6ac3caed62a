/*
 * Supports user scripts. It reads the "// ==UserScript==" header into ScriptMeta, parses match and
 * include patterns, builds script ids and checks the address a script comes from. Patterns become
 * MatchPattern alternatives (all addresses, glob, regular expression, or scheme, host and path).
 * pattern_literal translates these into regular expressions for the page runtime, and
 * webkit_url_patterns into WebKit's URL patterns. parse_user_script_header scans the lines between
 * the markers; header_body and split_key cut each "@key value" line, and apply_header_line files
 * it. glob_matches is the star-only matcher used for globs and paths.
 */
#include "sf/domain/page_scripts.hpp"

#include "pattern_host.hpp"

#include "sf/base/codec.hpp"
#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

#include <algorithm>
#include <array>

namespace sf::domain {

namespace {

constexpr std::string_view kHeaderStart = "// ==UserScript==";
constexpr std::string_view kHeaderEnd = "// ==/UserScript==";

// A header line is "//", optional white space, "@" and at least one more character;
// gives the text after the "@".
std::optional<std::string_view> header_body(std::string_view line) {
    if (!base::starts_with(line, "//")) return std::nullopt;
    const std::string_view rest = base::trim_start(line.substr(2));
    // "//@x" and "//   @name y" qualify; "// @" alone does not, since something must follow the
    // "@".
    if (rest.size() < 2 || rest.front() != '@') return std::nullopt;
    return rest.substr(1);
}

// Splits "key value" at the first White_Space code point.
std::pair<std::string_view, std::string_view> split_key(std::string_view body) {
    // next_code_point advances pos past one code point. start keeps where that code point began,
    // so the key ends exactly before a multi-byte space. With no space at all, as in "@noframes",
    // the value is empty.
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t start = pos;
        if (base::is_white_space(base::next_code_point(body, pos))) {
            return {body.substr(0, start), base::trim(body.substr(start))};
        }
    }
    return {body, {}};
}

// name and description keep their first occurrence, while namespace, version and run-at keep their
// last. Patterns that fail to parse and unknown keys (including "name:xx") are dropped silently.
void apply_header_line(ScriptMeta& meta, std::string_view key, std::string_view value) {
    if (key == "name") {
        if (meta.name.empty()) meta.name = value;
    } else if (key == "namespace") {
        meta.namespace_ = value;
    } else if (key == "version") {
        meta.version = value;
    } else if (key == "description") {
        if (meta.description.empty()) meta.description = value;
    } else if (key == "match") {
        if (auto p = parse_match_pattern(value)) meta.includes.push_back(std::move(*p));
    } else if (key == "include") {
        if (auto p = parse_include_pattern(value)) meta.includes.push_back(std::move(*p));
    } else if (key == "exclude") {
        if (auto p = parse_include_pattern(value)) meta.excludes.push_back(std::move(*p));
    } else if (key == "exclude-match") {
        if (auto p = parse_match_pattern(value)) meta.excludes.push_back(std::move(*p));
    } else if (key == "grant") {
        if (!value.empty()) meta.grants.emplace_back(value);
    } else if (key == "require") {
        if (!value.empty()) meta.requires_.emplace_back(value);
    } else if (key == "run-at") {
        // An unreadable run-at value leaves the earlier setting in place.
        if (auto r = parse_run_at(value)) meta.run_at = *r;
    } else if (key == "noframes") {
        meta.noframes = true;
    }
}

}  // namespace

std::string_view run_at_name(RunAt r) noexcept {
    switch (r) {
        case RunAt::DocumentStart: return "document_start";
        case RunAt::DocumentEnd: return "document_end";
        case RunAt::DocumentIdle: return "document_idle";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

std::optional<RunAt> parse_run_at(std::string_view text) {
    // Hyphens become underscores, so "document-start" is accepted. The comparison is
    // case-sensitive, and document_body counts as idle.
    const std::string value = base::replace_all(base::trim(text), "-", "_");
    if (value == "document_start") return RunAt::DocumentStart;
    if (value == "document_end") return RunAt::DocumentEnd;
    if (value == "document_idle" || value == "document_body") return RunAt::DocumentIdle;
    return std::nullopt;
}

std::optional<MatchPattern> parse_match_pattern(std::string_view text) {
    const std::string_view t = base::trim(text);
    if (t == "<all_urls>") return MatchPattern(MatchPattern::AllUrls{});
    const std::size_t sep = t.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = t.substr(0, sep);
    static constexpr std::array<std::string_view, 7> kSchemes = {"*", "ws", "wss", "ftp", "http", "https", "file"};
    // A "*" scheme stores no scheme, which matching and the runtime expression read as http or
    // https only.
    if (std::ranges::find(kSchemes, scheme) == kSchemes.end()) return std::nullopt;

    const std::string_view rest = t.substr(sep + 3);
    const std::size_t slash = rest.find('/');
    const std::string_view host_part = rest.substr(0, slash);
    MatchPattern::Match m;
    if (scheme != "*") m.scheme = std::string(scheme);
    m.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    // A host of "*" stores no host and allows any host. "*.example.com" matches example.com itself
    // and every subdomain. A star anywhere else refuses the pattern, but stars after a leading
    // "*." stay in the host text.
    if (host_part == "*") {
        // any host
    } else if (base::starts_with(host_part, "*.")) {
        m.host = base::ascii_lower(host_part.substr(2));
        m.subdomains = true;
    } else if (host_part.find('*') != std::string_view::npos) {
        return std::nullopt;
    } else {
        m.host = base::ascii_lower(host_part);
    }
    return MatchPattern(std::move(m));
}

std::optional<MatchPattern> parse_include_pattern(std::string_view text) {
    const std::string_view t = base::trim(text);
    if (t.empty()) return std::nullopt;
    if (t == "*") return MatchPattern(MatchPattern::AllUrls{});
    // "/x/" becomes a regular expression with source "x". "//" is too short for one and becomes a
    // glob, as does any other text.
    if (t.size() >= 3 && t.front() == '/' && t.back() == '/') {
        return MatchPattern(MatchPattern::Regex{std::string(t.substr(1, t.size() - 2))});
    }
    return MatchPattern(MatchPattern::Glob{std::string(t)});
}

std::optional<ScriptMeta> parse_user_script_header(std::string_view text) {
    // Editors on some systems begin a UTF-8 file with a byte-order mark; it is no part of
    // the first line, which usually holds the start marker.
    if (base::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    ScriptMeta meta;
    bool on = false;
    std::size_t start = 0;
    // "<=" lets a last line without a newline be read; text ending in '\n' adds one empty line,
    // which is harmless.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = base::trim(text.substr(start, end - start));
        start = end + 1;

        if (base::starts_with(line, kHeaderStart)) {
            on = true;
            continue;
        }
        // An end marker before any start marker also stops the scan, and the result is then none.
        if (base::starts_with(line, kHeaderEnd)) break;
        if (!on) continue;
        if (const auto body = header_body(line)) {
            const auto [key, value] = split_key(*body);
            apply_header_line(meta, key, value);
        }
    }
    // A header without any @name gives none, even when the markers are present.
    if (!on || meta.name.empty()) return std::nullopt;
    return meta;
}

// True only when the start marker appears, no end marker follows, and every later non-empty line
// begins with '/'. A line of code after the start marker gives false at once.
bool user_script_header_cut_short(std::string_view text) {
    bool on = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = base::trim(text.substr(start, end - start));
        start = end + 1;
        if (base::starts_with(line, kHeaderStart)) {
            on = true;
            continue;
        }
        if (base::starts_with(line, kHeaderEnd)) return false;
        if (on && !line.empty() && line.front() != '/') return false;
    }
    return on;
}

std::optional<std::string> parse_script_id(std::string_view text) {
    // An id is 1 to kMaxScriptIdLength bytes of lower-case ASCII letters, digits and '-'; capitals
    // are refused.
    if (text.empty() || text.size() > kMaxScriptIdLength) return std::nullopt;
    const bool ok = std::ranges::all_of(
        text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    if (!ok) return std::nullopt;
    return std::string(text);
}

void upsert_user_script(std::vector<UserScript>& scripts, UserScript script) {
    const auto it = std::ranges::find(scripts, script.id, &UserScript::id);
    if (it == scripts.end()) {
        scripts.push_back(std::move(script));
        return;
    }
    // The new script replaces the old one but keeps whether it was enabled.
    script.enabled = it->enabled;
    *it = std::move(script);
}

// Example: "My Script!" lowers to "my script!", which gives the slug "my-script" followed by "-"
// and 8 hex digits from the first 4 bytes of SHA-256 over namespace, "\n" and the name as given.
// Names differing only in case share a slug but differ in hash. A name with no ASCII letters or
// digits gives the hash alone.
std::string user_script_id(std::string_view name, std::string_view namespace_) {
    // Every character that is not an ASCII letter or digit splits the name into words.
    const std::string lower = base::unicode_lower(name);
    std::string slug;
    bool separate = false;
    for (std::size_t pos = 0; pos < lower.size();) {
        const char32_t c = base::next_code_point(lower, pos);
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word) {
            separate = true;
            continue;
        }
        if (separate && !slug.empty()) slug += '-';
        separate = false;
        slug += static_cast<char>(c);
    }
    // The cut is by bytes, which is exact here because the slug holds ASCII only.
    if (slug.size() > 40) slug.resize(40);
    const auto digest = base::sha256(std::string(namespace_) + "\n" + std::string(name));
    const std::string hash = base::hex_lower(digest.data(), 4);
    return slug.empty() ? hash : slug + "-" + hash;
}

namespace {

// localhost and the loopback addresses: nothing outside this computer carries the bytes.
bool is_this_computer(std::string_view host) {
    // Accepts "localhost", "[::1]" and any all-digit dotted host beginning "127.".
    if (host == "localhost" || host == "[::1]") return true;
    if (!base::starts_with(host, "127.")) return false;
    // The URL parser writes every IPv4 host in dotted decimal, so a host name that only
    // begins with "127." (127.example.com) has letters in it.
    return std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

ScriptAddressCheck check_script_address(std::string_view address, std::optional<std::string_view> script_address) {
    auto parsed = url::Url::parse(address);
    if (!parsed) return ScriptAddressCheck::NotSecure;
    const std::string_view scheme = parsed->scheme();
    if (scheme == "https") return ScriptAddressCheck::Allowed;
    if (scheme != "http") return ScriptAddressCheck::NotSecure;
    const auto host = parsed->host();
    if (!host || !is_this_computer(*host)) return ScriptAddressCheck::NotSecure;
    if (script_address) {
        auto script = url::Url::parse(*script_address);
        if (!script || script->scheme() != "http") return ScriptAddressCheck::InsecureRequire;
    }
    return ScriptAddressCheck::Allowed;
}

std::string extension_origin(unsigned form, std::string_view id) {
    switch (form) {
        case 1: return "https://sf-ext." + std::string(id);
        case 2: return "https://" + std::string(id) + ".sf-ext.invalid";
        default: return "sf-ext://" + std::string(id);
    }
}

std::string extension_url(unsigned form, std::string_view id, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return extension_origin(form, id) + "/" + std::string(path);
}

std::string escape_regex(std::string_view text) {
    // '*' is not escaped, so glob_to_regex can still turn it into ".*"; pattern_literal escapes
    // the stars left in host names separately.
    static constexpr std::string_view kSpecial = "\\^$.|?+()[]{}/";
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Example: "/a*b.js" becomes "\/a.*b\.js". After the last star, substr with npos takes the rest of
// the text.
std::string glob_to_regex(std::string_view glob) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t star = glob.find('*', start);
        out += escape_regex(glob.substr(start, star - start));
        if (star == std::string_view::npos) break;
        out += ".*";
        start = star + 1;
    }
    return out;
}

namespace {

// The pattern as a regular-expression literal: "/", the source, "/", the flags.
std::string pattern_literal(const MatchPattern& pattern) {
    // A glob must match the whole address, while a regular expression is used as written,
    // unanchored and without flags.
    if (std::holds_alternative<MatchPattern::AllUrls>(pattern.value)) return "/^(https?|file|ftp|wss?):/";
    if (const auto* glob = std::get_if<MatchPattern::Glob>(&pattern.value)) return "/^" + glob_to_regex(glob->glob) + "$/";
    if (const auto* regex = std::get_if<MatchPattern::Regex>(&pattern.value)) return "/" + regex->source + "/";
    const auto& match = std::get<MatchPattern::Match>(pattern.value);
    const std::string scheme = match.scheme ? escape_regex(*match.scheme) : std::string("https?");
    std::string host;
    if (!match.host) {
        host = "[^/?#]*";
    } else {
        if (match.subdomains) host = "([^/?#]*\\.)?";
        // The page's address spells an international name in punycode. A star left in the
        // name or port (*.ex*ample.com) is a character like any other, as when the browser
        // matches: in the expression it would repeat what stands before it.
        const auto [name, port] = detail::split_pattern_port(*match.host);
        std::string named = detail::pattern_host_ascii(name).value_or(std::string(name));
        if (port) named += ":" + std::string(*port);
        host += base::replace_all(escape_regex(named), "*", "\\*") + "(:\\d+)?";
    }
    return "/^" + scheme + ":\\/\\/" + host + glob_to_regex(match.path) + "(#.*)?$/i";
}

}  // namespace

std::string match_patterns_regex(const std::vector<MatchPattern>& patterns) {
    std::string out = "[";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string literal = pattern_literal(patterns[i]);
        // The flags follow the last "/"; the source lies between the first character and it.
        const std::size_t end = literal.rfind('/');
        if (i > 0) out += ", ";
        // Each pattern becomes re("source", "flags") with both parts JSON-quoted, and the items
        // are joined with ", " inside brackets.
        out += "re(" + base::json::quote(std::string_view(literal).substr(1, end - 1)) + ", " +
               base::json::quote(std::string_view(literal).substr(end + 1)) + ")";
    }
    out += "]";
    return out;
}

namespace {

// A host name WebKit compares as we do: ASCII letters (lower case), digits, '-', '_', '.'.
bool plain_host(std::string_view host) {
    // An empty host, capitals or any non-ASCII byte fail, and that refuses the whole WebKit
    // translation.
    return !host.empty() && std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
}

// Our path glob runs over the path and query, ignoring case; WebKit's over the path alone,
// case counting. They agree on "<prefix>*" when the prefix cannot reach past the path and
// has nothing whose case could differ (no letters, no escapes).
bool path_agrees(std::string_view path) {
    if (path.empty() || path.back() != '*') return false;
    const std::string_view prefix = path.substr(0, path.size() - 1);
    return std::ranges::none_of(prefix, [](char c) {
        return c == '*' || c == '?' || c == '#' || c == '%' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

WebKitUrlPatterns webkit_url_patterns(const std::vector<MatchPattern>& patterns) {
    WebKitUrlPatterns out;
    if (patterns.empty()) return out;
    out.exact = true;
    const auto add = [&out](std::string pattern) {
        // Duplicates are dropped, and patterns keep the order in which they first appeared.
        if (std::ranges::find(out.patterns, pattern) == out.patterns.end()) out.patterns.push_back(std::move(pattern));
    };
    for (const MatchPattern& pattern : patterns) {
        if (std::holds_alternative<MatchPattern::AllUrls>(pattern.value)) {
            // ^(https?|file|ftp|wss?):
            for (std::string_view scheme : {"http", "https", "ftp", "ws", "wss"}) add(std::string(scheme) + "://*/*");
            add("file:///*");
            continue;
        }
        const auto* match = std::get_if<MatchPattern::Match>(&pattern.value);
        // Returning here discards the patterns already collected, so WebKit gets all of the list
        // or none of it.
        if (!match) return {};  // a glob or a regular expression: WebKit has neither
        if (match->scheme == "file") {
            // WebKit ignores a file address's host.
            add("file:///*");
            out.exact = false;
            continue;
        }
        std::string host = "*";
        if (match->host) {
            std::string_view name = *match->host;
            // A port in the pattern: WebKit's patterns have none, so any port of the host.
            if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
                const std::string_view port = name.substr(colon + 1);
                // A port that is empty or not all digits refuses the whole list.
                if (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return {};
                name = name.substr(0, colon);
                out.exact = false;
            }
            if (!plain_host(name)) return {};
            host = match->subdomains ? "*." + std::string(name) : std::string(name);
        }
        std::string path = match->path;
        if (!path_agrees(path)) {
            path = "/*";
            out.exact = false;
        }
        if (match->scheme) {
            add(*match->scheme + "://" + host + path);
        } else {
            add("http://" + host + path);
            add("https://" + host + path);
        }
    }
    return out;
}

// Only '*' is special: it matches any run of bytes, including none. Other bytes must match
// exactly, case included. Example: "a*c" against "abcbc": "c" first meets the first "c" with text
// left over, so the star takes more bytes until the final "c" ends both, and the result is true.
bool glob_matches(std::string_view pattern, std::string_view text) noexcept {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;  // position of the last star seen
    std::size_t mark = 0;                       // text position that star was tried from
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Let the last star swallow one more byte and retry what follows it.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace sf::domain
