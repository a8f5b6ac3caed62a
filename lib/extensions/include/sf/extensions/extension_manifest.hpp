#pragma once
// Extension folders: `manifest.json` read into a JSON object, text values by key path,
// `__MSG_key__` placeholders from the default `_locales` catalogue, the summary the
// installed-extensions list keeps, and the choice of the toolbar icon.
//
// Everything here reads the folder afresh at each call, keeps no state and may run on any
// thread. A manifest comes from outside: paths it names are only used when they stay
// inside the extension folder (see `extension_file_path`).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/errors.hpp"
#include "sf/base/json.hpp"

namespace sf::extensions {

// The manifest's top-level object (keys in ascending byte order).
using Manifest = base::json::Value;

struct ManifestSummary {
    std::string name;         // localised
    std::string version;      // as written; empty when none
    std::string description;  // localised; empty when none
    std::optional<std::string> popup;
    std::optional<std::string> options;

    bool operator==(const ManifestSummary&) const = default;
};

struct IconCandidate {
    std::uint32_t size = 0;
    std::string path;

    bool operator==(const IconCandidate&) const = default;
};

// `manifest.json` of the folder, every leading U+FEFF removed, as a JSON object; else
// "manifest.json: {}" (the system's text: NotFound or Io; or the JSON reader's: Damaged)
// or "manifest.json is not an object" (Damaged).
std::expected<Manifest, base::RepositoryError> read_manifest(const std::filesystem::path& folder);

// Why the installed extension in `folder` cannot run from its manifest, when it cannot:
// "{folder}/manifest.json: {cause}" for a manifest that is missing, cannot be read or is
// not a JSON object. None for a manifest that reads.
std::optional<std::string> manifest_problem(const std::filesystem::path& folder);

// The non-empty string at the end of the key path; none for anything else.
std::optional<std::string> manifest_str(const Manifest& manifest, std::initializer_list<std::string_view> path);

// The locale whose catalogue the extension is read with: the manifest's `default_locale`
// when it is one path component of ASCII letters, digits, "_" and "-", else "en".
std::string extension_locale(const Manifest& manifest);

// A text that is wholly "__MSG_" key "__" becomes the message of the first catalogue key
// equal to it ASCII case-insensitively, from `_locales/{extension_locale}/messages.json`;
// any problem gives the bare key. Other texts come back unchanged.
std::string localize_manifest_string(const std::filesystem::path& folder, const Manifest& manifest,
                                     std::string_view text);

// The extension's message catalogue as its pages' runtime gets it: the object of
// `_locales/{extension_locale}/messages.json` (leading U+FEFF dropped) with every key in
// Unicode lower case (of keys that meet there, the one last in byte order wins); the
// empty object when the manifest or the catalogue cannot be read or is not an object.
base::json::Value load_extension_messages(const std::filesystem::path& folder);

// Name (required: "the manifest has no name", Damaged), version, description, pop-up and
// options page; the errors of read_manifest.
std::expected<ManifestSummary, base::RepositoryError> read_manifest_summary(const std::filesystem::path& folder);

// A decimal key that fits 32 bits (one leading '+' allowed) with a string value.
std::optional<IconCandidate> parse_icon_entry(std::string_view key, const base::json::Value& value);
// Stable: sizes of 32 and more first, then nearer to 32 first.
void sort_icon_candidates(std::vector<IconCandidate>& candidates);

// The toolbar icon's path inside the extension folder, or none. Places looked at: action,
// browser_action, page_action (their default_icon), then icons. A manifest's leading '/'
// means the extension's own root ("/icons/a.png" is "icons/a.png"), so it is removed here:
// the result is never an absolute path, which joined to the folder would replace it
// ("/etc/passwd" is "etc/passwd" in the folder). A path that would leave the extension
// folder counts as no path.
std::optional<std::string> choose_extension_icon(const Manifest& manifest);

// Whether a path named by a manifest stays inside the extension folder once its leading
// '/' are removed: no ".." component and no NUL byte.
bool is_path_inside_extension(std::string_view manifest_path) noexcept;
// The folder joined with the path without its leading '/'; none when the path would leave
// the folder.
std::optional<std::filesystem::path> extension_file_path(const std::filesystem::path& folder,
                                                         std::string_view manifest_path);

}  // namespace sf::extensions
