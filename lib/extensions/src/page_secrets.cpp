/*
 * Holds, under one mutex, a secret for each enabled extension and each enabled user script, plus
 * each enabled script's include patterns. update rebuilds all three maps from the installed lists.
 * It keeps the secret of any id that is still enabled and makes a new one with random_hex_id for
 * any other. Every lookup and check takes the same mutex, so none of them sees the maps halfway
 * through an update.
 */
#include "sf/extensions/page_secrets.hpp"

#include "sf/extensions/page_messages.hpp"
#include "sf/webengine/page_scripts.hpp"

namespace sf::extensions {

namespace {

using SecretMap = std::map<std::string, std::string, std::less<>>;

// The enabled ids of the list, each with its secret: the one it had, else a new one.
template <typename Item>
SecretMap reconcile(const SecretMap& before, std::span<const Item> items) {
    // Disabled items are skipped, and for a repeated id the first item wins. An id missing from
    // `items` loses its secret: an extension disabled and then enabled again gets a new one.
    SecretMap after;
    for (const Item& item : items) {
        if (!item.enabled || after.contains(item.id)) continue;
        auto kept = before.find(item.id);
        after.emplace(item.id, kept != before.end() ? kept->second : webengine::random_hex_id());
    }
    return after;
}

std::optional<std::string> lookup(const SecretMap& map, std::string_view id) {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// An unknown id never matches. A known one is compared with same_secret.
bool matches(const SecretMap& map, std::string_view id, std::string_view secret) {
    auto it = map.find(id);
    return it != map.end() && same_secret(it->second, secret);
}

}  // namespace

void PageSecrets::update(std::span<const domain::InstalledExtension> extensions,
                         std::span<const domain::UserScript> scripts) {
    std::lock_guard lock(mutex_);
    extensions_ = reconcile(extensions_, extensions);
    scripts_ = reconcile(scripts_, scripts);
    // The patterns are rebuilt from scratch. try_emplace keeps the first of a repeated id, as
    // reconcile does.
    script_patterns_.clear();
    for (const domain::UserScript& script : scripts) {
        if (script.enabled) script_patterns_.try_emplace(script.id, script.meta.includes);
    }
}

bool PageSecrets::extension_enabled(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return extensions_.contains(id);
}

bool PageSecrets::user_script_enabled(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return scripts_.contains(id);
}

std::optional<std::string> PageSecrets::page_secret(std::string_view extension_id) const {
    std::lock_guard lock(mutex_);
    return lookup(extensions_, extension_id);
}

std::optional<std::string> PageSecrets::user_script_secret(std::string_view script_id) const {
    std::lock_guard lock(mutex_);
    return lookup(scripts_, script_id);
}

std::vector<domain::MatchPattern> PageSecrets::user_script_patterns(std::string_view script_id) const {
    std::lock_guard lock(mutex_);
    auto it = script_patterns_.find(script_id);
    // Returned by value, so the caller keeps its patterns after the lock is released; an unknown
    // id gives an empty list.
    return it == script_patterns_.end() ? std::vector<domain::MatchPattern>{} : it->second;
}

bool PageSecrets::is_page_secret(std::string_view extension_id, std::string_view secret) const {
    std::lock_guard lock(mutex_);
    return matches(extensions_, extension_id, secret);
}

bool PageSecrets::is_user_script_secret(std::string_view script_id, std::string_view secret) const {
    std::lock_guard lock(mutex_);
    return matches(scripts_, script_id, secret);
}

}  // namespace sf::extensions
