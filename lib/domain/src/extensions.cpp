/*
 * Handles extension identifiers and the list of installed extensions. An identifier is exactly
 * kLength letters from 'a' to 'p' after trimming and ASCII lower-casing. from_hash spells digest
 * bytes in that alphabet, two letters per byte. from_text finds an identifier either as the whole
 * text or as one slash-separated piece before any query or fragment. Upserting keeps the enabled
 * flag an entry already had.
 */
#include "sf/domain/extensions.hpp"

#include "sf/base/errors.hpp"
#include "sf/base/text.hpp"

#include <algorithm>

namespace sf::domain {

std::optional<ExtensionId> ExtensionId::parse(std::string_view text) {
    std::string id = base::ascii_lower(base::trim(text));
    if (id.size() != kLength) return std::nullopt;
    // The sixteen letters 'a' to 'p' stand for the sixteen values of a half byte.
    if (!std::ranges::all_of(id, [](char c) { return c >= 'a' && c <= 'p'; })) return std::nullopt;
    return ExtensionId(std::move(id));
}

std::string ExtensionId::from_hash(std::span<const std::uint8_t> digest) {
    std::string out;
    // Only the first kLength/2 bytes are used. Example: byte 0x3f becomes "dp". A shorter digest
    // gives a shorter string, which parse would refuse.
    const std::size_t n = std::min<std::size_t>(digest.size(), kLength / 2);
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += static_cast<char>('a' + (digest[i] >> 4));
        out += static_cast<char>('a' + (digest[i] & 0x0f));
    }
    return out;
}

std::optional<ExtensionId> ExtensionId::from_text(std::string_view text) {
    const std::string_view t = base::trim(text);
    if (auto id = parse(t)) return id;
    std::string_view rest = t.substr(0, t.find_first_of("?#"));
    while (true) {
        const std::size_t slash = rest.find('/');
        if (auto id = parse(rest.substr(0, slash))) return id;
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

std::string ExtensionId::debug() const { return "ExtensionId(" + base::debug_quote(text_) + ")"; }

void upsert_extension(std::vector<InstalledExtension>& extensions, InstalledExtension extension) {
    const auto it = std::ranges::find(extensions, extension.id, &InstalledExtension::id);
    if (it == extensions.end()) {
        extensions.push_back(std::move(extension));
        return;
    }
    // The new record replaces everything except whether the user had the extension enabled.
    extension.enabled = it->enabled;
    *it = std::move(extension);
}

const InstalledExtension* find_extension(const std::vector<InstalledExtension>& extensions,
                                         std::string_view id) noexcept {
    const auto it = std::ranges::find(extensions, id, &InstalledExtension::id);
    return it == extensions.end() ? nullptr : &*it;
}

InstalledExtension* find_extension(std::vector<InstalledExtension>& extensions, std::string_view id) noexcept {
    const auto it = std::ranges::find(extensions, id, &InstalledExtension::id);
    return it == extensions.end() ? nullptr : &*it;
}

std::optional<NavigableUrl> build_extension_page_url(std::string_view id, std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    auto url = parse_navigable_url(fmt::format("chrome-extension://{}/{}", id, page));
    if (!url) return std::nullopt;
    return std::move(*url);
}

}  // namespace sf::domain
