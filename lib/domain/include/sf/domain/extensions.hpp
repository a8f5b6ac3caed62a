#pragma once
// Extension ids in the Chrome format and the installed-extension record.

#include "sf/domain/navigable_url.hpp"

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sf::domain {

// The folder of the extensions' state files in the profile's (or private window's) data
// folder; the engine reads it, the extensions write it, the profile's start tightens it.
inline constexpr std::string_view kExtensionStateFolder = "extension-state";

// 32 letters a-p, each standing for one hexadecimal digit.
class ExtensionId {
public:
    static constexpr std::size_t kLength = 32;

    // Trimmed and ASCII-lower-cased, then exactly 32 letters a-p.
    static std::optional<ExtensionId> parse(std::string_view text);
    // Two letters per byte (high four bits first) of at most the first 16 bytes; a full
    // SHA-256 digest gives an id.
    static std::string from_hash(std::span<const std::uint8_t> digest);
    // A pasted id or store link: the whole trimmed text, else the first '/'-separated
    // piece (before any '?' or '#') that is an id.
    static std::optional<ExtensionId> from_text(std::string_view text);

    const std::string& text() const noexcept { return text_; }
    // ExtensionId("...")
    std::string debug() const;

    auto operator<=>(const ExtensionId&) const = default;

private:
    explicit ExtensionId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct InstalledExtension {
    std::string id;  // an ExtensionId's text
    std::string name;
    std::string version;
    std::string description;
    std::optional<std::string> popup;    // path of the pop-up page inside the extension
    std::optional<std::string> options;  // path of the options page
    bool enabled = true;

    bool operator==(const InstalledExtension&) const = default;
};

// Replaces the record with the same id in place, keeping its enabled flag; else appends.
void upsert_extension(std::vector<InstalledExtension>& extensions, InstalledExtension extension);
const InstalledExtension* find_extension(const std::vector<InstalledExtension>& extensions, std::string_view id) noexcept;
InstalledExtension* find_extension(std::vector<InstalledExtension>& extensions, std::string_view id) noexcept;

// chrome-extension://{id}/{page} with the page's leading slashes removed; none when that
// is no navigable address.
std::optional<NavigableUrl> build_extension_page_url(std::string_view id, std::string_view page);

}  // namespace sf::domain

template <>
struct std::hash<sf::domain::ExtensionId> {
    std::size_t operator()(const sf::domain::ExtensionId& id) const noexcept {
        return std::hash<std::string>{}(id.text());
    }
};

template <>
struct fmt::formatter<sf::domain::ExtensionId> : fmt::formatter<std::string_view> {
    auto format(const sf::domain::ExtensionId& id, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(id.text(), ctx);
    }
};
