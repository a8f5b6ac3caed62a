#pragma once
// User-script headers, the page-matching rules shared by user scripts and extensions'
// content scripts, the glob helpers behind them, and the scripts the engine puts into pages.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sf/domain/page_view.hpp"

namespace sf::domain {

enum class RunAt {
    DocumentStart,
    DocumentEnd,
    DocumentIdle,
};
// "document_start", "document_end", "document_idle".
std::string_view run_at_name(RunAt r) noexcept;
// Trimmed, '-' read as '_'; "document_body" is DocumentIdle; exact letter case.
std::optional<RunAt> parse_run_at(std::string_view text);

enum class MatchResult {
    No,
    Yes,
    Undecided,  // a regular expression, which is not evaluated here
};

class MatchPattern {
public:
    struct AllUrls {
        bool operator==(const AllUrls&) const = default;
    };
    struct Glob {
        std::string glob;
        bool operator==(const Glob&) const = default;
    };
    struct Regex {
        std::string source;  // without the enclosing slashes
        bool operator==(const Regex&) const = default;
    };
    struct Match {
        std::optional<std::string> scheme;  // none: http or https
        std::optional<std::string> host;    // lower case; none: any host
        bool subdomains = false;
        std::string path;  // glob over the path and query
        bool operator==(const Match&) const = default;
    };
    using Value = std::variant<AllUrls, Glob, Regex, Match>;

    MatchPattern(Value v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    MatchPattern(AllUrls v) : value(v) {}            // NOLINT(google-explicit-constructor)
    MatchPattern(Glob v) : value(std::move(v)) {}    // NOLINT(google-explicit-constructor)
    MatchPattern(Regex v) : value(std::move(v)) {}   // NOLINT(google-explicit-constructor)
    MatchPattern(Match v) : value(std::move(v)) {}   // NOLINT(google-explicit-constructor)

    // A Match pattern's host is compared with the host of the WHATWG-parsed address
    // (userinfo and port removed, IPv6 in brackets, international names in punycode),
    // never with raw authority text: "https://example.com:x@evil.com/" is evil.com.
    // An address that does not parse answers No.
    MatchResult matches(std::string_view address) const;

    bool operator==(const MatchPattern&) const = default;

    Value value;
};

// "<all_urls>", or scheme "://" host path with scheme one of * ws wss ftp http https file.
std::optional<MatchPattern> parse_match_pattern(std::string_view text);
// An @include / @exclude value: "*" (AllUrls), /regex/ (at least three bytes) or a glob.
std::optional<MatchPattern> parse_include_pattern(std::string_view text);

struct ScriptMeta {
    std::string name;
    std::string namespace_;  // the @namespace value
    std::string version;
    std::string description;
    std::vector<MatchPattern> includes;
    std::vector<MatchPattern> excludes;
    std::vector<std::string> grants;
    std::vector<std::string> requires_;  // the @require values
    RunAt run_at = RunAt::DocumentEnd;
    bool noframes = false;

    bool operator==(const ScriptMeta&) const = default;
};

// The ==UserScript== block of a script's text; none without the block or without a name.
std::optional<ScriptMeta> parse_user_script_header(std::string_view text);
// Whether the text stops inside its ==UserScript== block, as a file cut short in its header
// does: the block was switched on, no end marker follows, and after the start marker come
// only comment lines (beginning with "/") and blank ones. A block that runs into code is a
// script that merely lacks its end marker.
bool user_script_header_cut_short(std::string_view text);

struct UserScript {
    std::string id;
    ScriptMeta meta;
    std::string source_url;
    bool enabled = true;
    // Why its code could not be read, when it could not: the script is listed (its files
    // stay) but runs nowhere until it is installed again; its name is then its id.
    std::optional<std::string> damage = std::nullopt;

    bool operator==(const UserScript&) const = default;
};

inline constexpr std::size_t kMaxScriptIdLength = 64;
// 1 to 64 bytes of a-z, 0-9 and '-' (hyphens anywhere).
std::optional<std::string> parse_script_id(std::string_view text);

// Replaces the script with the same id in place, keeping its enabled flag; else appends.
void upsert_user_script(std::vector<UserScript>& scripts, UserScript script);

// The id a user script is kept under: its name lower-cased (full Unicode), every character
// that is not an ASCII letter or digit made "-", runs of "-" and "-" at both ends dropped,
// cut to 40 characters; then "-" and the first 8 hexadecimal digits of the SHA-256 of
// namespace, line feed, name. An empty slug leaves the 8 digits alone. "Hello World" in
// namespace "example" is hello-world-bf439718. Always passes parse_script_id.
std::string user_script_id(std::string_view name, std::string_view namespace_);

// Whether a user script or one of its @require files may be downloaded from `address`:
// https anywhere, http only from this computer (localhost, 127.0.0.0/8, [::1]), where no
// one on the network can change the code on its way. A script that came over https
// requires only https files (an http file would let the network change what runs).
enum class ScriptAddressCheck {
    Allowed,
    NotSecure,        // http to another computer, or another scheme
    InsecureRequire,  // http under an https script
};
ScriptAddressCheck check_script_address(std::string_view address, std::optional<std::string_view> script_address = {});

// The origin of an extension's pages by origin form: 0 "sf-ext://" + id (the one this
// program uses), 1 "https://sf-ext." + id, 2 "https://" + id + ".sf-ext.invalid".
std::string extension_origin(unsigned form, std::string_view id);
// The origin, "/" and the path without its leading "/".
std::string extension_url(unsigned form, std::string_view id, std::string_view path);

// Backslash before each of \ ^ $ . | ? + ( ) [ ] { } and /.
std::string escape_regex(std::string_view text);
// The glob with each '*' as ".*" and everything else escaped; no anchors.
std::string glob_to_regex(std::string_view glob);

// The patterns as a JavaScript array literal of the page runtime's re(source, flags) calls,
// for the runtime to match frame addresses with: "[re(\"...\", \"i\"), ...]", "[]" for none.
// <all_urls> is ^(https?|file|ftp|wss?): ; a glob is anchored at both ends; a regular
// expression is taken as written; a match pattern is scheme, "://", host (any host, the
// host with an optional port, or also its subdomains), the path glob and an optional
// fragment, ignoring case.
std::string match_patterns_regex(const std::vector<MatchPattern>& patterns);

// The patterns as WebKit's user-content address patterns ("<scheme>://<host>/<path>", host
// "*" or "*." and a name), for WebKit to skip frames a script can never match before it
// makes the script's world there. `patterns` match every frame address the list matches
// (WebKit compares a host without its port, and a path without the query, case counting);
// empty when WebKit cannot name them (a glob, a regular expression, a host it cannot take),
// which is every address to WebKit. `exact`: they match exactly the document addresses the
// list matches, so WebKit alone may decide: only patterns of <all_urls> or of a scheme other
// than file, with a host and no port, and a path that is '*' after text with no letter,
// '?', '#' or '%' (WebKit matches a host with a user name in the address by the host alone,
// where the list would not). An empty list matches nothing: no patterns, not exact.
struct WebKitUrlPatterns {
    std::vector<std::string> patterns;
    bool exact = false;
    bool operator==(const WebKitUrlPatterns&) const = default;
};
WebKitUrlPatterns webkit_url_patterns(const std::vector<MatchPattern>& patterns);

// '*' matches any run of bytes; every other byte matches itself (case counts); the whole
// text must be consumed. Greedy with backtracking to the last star only, so the time is
// at most proportional to pattern length times text length.
bool glob_matches(std::string_view pattern, std::string_view text) noexcept;

// One script of the page-script bundle and the world it runs in; one that would do nothing
// in a sub-frame is put into top frames only, so sub-frames do not pay for its text. Frames
// whose address matches none of `allow_list` (WebKit's user-content patterns; empty: every
// address) get neither the script nor, when nothing else runs there, its world.
// With `style_sheet`, `source` is CSS, added to the same frames as a style sheet of the
// page's own level that comes before the page's sheets (as a style element put first at
// document start would), not subject to the page's Content-Security-Policy; WebKit applies
// those to top frames only.
struct PageScript {
    std::string source;
    ScriptWorld world;
    bool top_frame_only = false;
    std::vector<std::string> allow_list = {};
    bool style_sheet = false;
    bool operator==(const PageScript&) const = default;
};

}  // namespace sf::domain
