#pragma once
// The secrets that tell the browser which extension page or user script posted a request:
// on `sf-page`, a handler of the page's own world, where whatever the view shows (a frame
// of another site inside an extension's page) can post too, and on `sf-us`, whose relay
// takes its texts from copies in the page's world (docs/runtime-security.md); and the
// enabled extensions and user scripts that may speak at all, with the addresses each user
// script runs at (what it may ask for on behalf of a page).
//
// - An extension's page secret is made when the extension is first seen enabled and is
//   forgotten when it is disabled or removed (enabling it again makes a new one). The
//   scheme server hands it only to that extension's own views.
// - A user script's secret is made when the script first enters the bundle and kept while
//   it stays listed and enabled, so pages loaded before a rebuild keep working.
//
// Secrets are 32 lower-case hexadecimal characters; they are never logged. Thread-safe
// (the scheme server and a bundle job may read while the window updates).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"

namespace sf::extensions {

class PageSecrets {
public:
    // Brings the enabled sets in line with the window's lists: secrets of entries that
    // are no longer listed or no longer enabled are forgotten, new enabled entries get one.
    void update(std::span<const domain::InstalledExtension> extensions, std::span<const domain::UserScript> scripts);

    bool extension_enabled(std::string_view id) const;
    bool user_script_enabled(std::string_view id) const;

    // The secret of an enabled extension's pages / of an enabled user script; none else.
    std::optional<std::string> page_secret(std::string_view extension_id) const;
    std::optional<std::string> user_script_secret(std::string_view script_id) const;

    // Whether `secret` is that enabled extension's page secret / that enabled user
    // script's secret (compared in a time that does not depend on where they differ).
    bool is_page_secret(std::string_view extension_id, std::string_view secret) const;
    bool is_user_script_secret(std::string_view script_id, std::string_view secret) const;

    // Where an enabled user script runs: its @match and @include patterns (its grant);
    // none for a script that is not listed and enabled.
    std::vector<domain::MatchPattern> user_script_patterns(std::string_view script_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> extensions_;  // id → page secret
    std::map<std::string, std::string, std::less<>> scripts_;     // id → secret
    std::map<std::string, std::vector<domain::MatchPattern>, std::less<>> script_patterns_;  // id → where it runs
};

}  // namespace sf::extensions
