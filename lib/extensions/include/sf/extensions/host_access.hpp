#pragma once
// Which addresses an extension may reach: the hosts its manifest names and the named
// permissions that widen what it sees of tabs. One rule for every path that hands an
// extension a page or its address: cross-origin fetches, webRequest events, the address and
// title of tabs, and code or styles run in a tab.
//
// Hosts are the match patterns of "host_permissions" and of "permissions" (MV2 lists them
// there), and those of "optional_host_permissions" and "optional_permissions" once
// permissions.request granted them. They reach the schemes match patterns name (http,
// https, ws, wss, ftp); a `file:` address only by a pattern of the file scheme
// ("file:///*"), never by "<all_urls>" or "*://", so that no extension reads the user's
// files unless it asked for exactly that; nothing else (about:, data:, blob:, extension
// pages) is ever a host.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/domain/page_scripts.hpp"

namespace sf::extensions {

class HostAccess {
public:
    HostAccess() = default;
    // From a manifest object; `granted` are the optional hosts permissions.request granted.
    static HostAccess of_manifest(const base::json::Value& manifest, const std::vector<std::string>& granted = {});
    // The folder's manifest read anew (leading byte-order marks dropped); an extension whose
    // manifest cannot be read reaches nothing.
    static HostAccess read(const std::filesystem::path& extension_folder, const std::vector<std::string>& granted = {});

    // Whether a host pattern covers the address (an undecided match is no).
    bool covers(std::string_view address) const;
    // The part of what the match patterns `wanted` match that the hosts cover, as match
    // patterns: where a content script the extension registered at run time may run (its
    // own patterns are no grant). Each pattern is met with each host pattern: the schemes
    // both take, the narrower host, the narrower path; a pair whose paths cannot be met
    // exactly as one pattern (two different globs) gives nothing, so the result never
    // reaches further than `covers` does. Empty: the hosts cover none of it.
    std::vector<domain::MatchPattern> reach(const std::vector<domain::MatchPattern>& wanted) const;
    // Whether a style sheet for the frames `frames` matches stays where the extension's
    // code may run anyway: within one of its hosts, or one of the `matches` patterns of its
    // manifest's content scripts (their own grant, on web pages).
    bool may_style(const domain::MatchPattern::Match& frames) const;
    // "tabs" among "permissions": the address, title and icon of every tab.
    bool tabs() const noexcept { return tabs_; }
    // "activeTab" among "permissions": the active tab's host, from a click on the
    // extension's toolbar button until that tab navigates.
    bool active_tab() const noexcept { return active_tab_; }

private:
    std::vector<domain::MatchPattern> patterns_;
    std::vector<domain::MatchPattern> content_script_patterns_;
    bool tabs_ = false;
    bool active_tab_ = false;
};

// The patterns with "<all_urls>" as the extension format means it for pages: the web
// schemes match patterns name (http, https, ws, wss, ftp), never a local file, which only a
// pattern of the file scheme ("file:///*") reaches. Other patterns stay as they are.
std::vector<domain::MatchPattern> without_local_files(std::vector<domain::MatchPattern> patterns);

// Whether every address `frames` matches (on any port, `frames` naming none) is one that
// some single pattern of `patterns` matches too: a match pattern that holds all of it (met
// as `reach` meets them, ports, hosts and paths), <all_urls> for a web scheme, a glob that
// matches it star for star on every port; a regular expression never (it is not read here).
bool patterns_hold(const std::vector<domain::MatchPattern>& patterns, const domain::MatchPattern::Match& frames);

// The frames a user style sheet made for the frame at `address` applies to: WebKit's
// address pattern "<scheme>://<host>/<path>*" (its patterns name no port, so it takes the
// host on every port, and every path that begins with the frame's, at any query), and the
// same as a match pattern. Only for an http or https address (as the address parser reads
// it) whose host and path hold no "*", which would widen the pattern; none for any other.
struct StyleFrames {
    domain::MatchPattern::Match frames;
    std::string webkit_pattern;
};
std::optional<StyleFrames> style_frames(std::string_view address);

// "scheme://host[:port]" of an address with a host (the port only when it is not the
// scheme's default; the host empty for a local file): what a document at that address
// reads as `location.protocol + "//" + location.host`. None for an address without a host
// (about:, data:) or one that does not parse.
std::optional<std::string> address_site(std::string_view address);

}  // namespace sf::extensions
