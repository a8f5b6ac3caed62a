/*
 * Reads an extension folder's manifest.json and derives the name, version, description, popup and
 * options pages, icon, locale and localized text from it. Each manifest read strips leading BOMs
 * and parses the file. Text that fails to parse, or is not a JSON object, becomes a Damaged
 * RepositoryError. Strings of the form __MSG_key__ are looked up in
 * _locales/<locale>/messages.json, with the locale taken from default_locale when it is a plain
 * name, else "en". Paths taken from the manifest are checked to stay inside the extension folder
 * before they are joined to it or returned.
 */
#include "sf/extensions/extension_manifest.hpp"

#include <algorithm>
#include <cstdlib>

#include "extension_files.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/stable_sort.hpp"
#include "sf/base/text.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

constexpr std::string_view kPlaceholderPrefix = "__MSG_";
constexpr std::string_view kPlaceholderSuffix = "__";
constexpr std::uint32_t kPreferredIconSize = 32;

// No absolute path, no ".." component, no NUL: joined to a folder it stays inside.
bool is_relative_inside(std::string_view path) noexcept {
    // Only exact ".." components are refused. "a/../b" fails, while "a/..b" and "./x" pass, and an
    // empty path passes.
    if (path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (component == "..") return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

// Strips every leading slash, so "//icons/a.png" becomes "icons/a.png".
std::string_view without_leading_slashes(std::string_view path) noexcept {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

const Value* lookup(const Value& object, std::string_view key) {
    // A non-object gives null just as a missing key does, so a chain of lookups can stop at the
    // first null.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

bool is_locale_name(std::string_view name) noexcept {
    // No '/' or '.' is allowed, so the name is one component that cannot climb out of _locales; an
    // empty name is refused.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The catalogue object of the extension's locale; none when it cannot be read or is no object.
std::optional<Value> read_catalogue(const fs::path& folder, const Manifest& manifest) {
    // The catalogue is read and parsed again on every call; nothing is cached.
    auto text = detail::read_file_text(folder / "_locales" / extension_locale(manifest) / "messages.json");
    if (!text) return std::nullopt;
    auto catalogue = base::json::parse_value(detail::strip_leading_boms(*text));
    if (!catalogue || !catalogue->is_object()) return std::nullopt;
    return std::move(*catalogue);
}

std::string catalogue_message(const fs::path& folder, const Manifest& manifest, const std::string& key) {
    auto catalogue = read_catalogue(folder, manifest);
    if (!catalogue) return key;
    // Keys match ASCII case-insensitively, so "__MSG_appName__" finds "APPNAME". The first match
    // in iteration order decides: if its entry has no string "message", the bare key is returned
    // and later matches are not tried.
    for (const auto& [entry_key, entry] : catalogue->items()) {
        // The size check rejects cheaply before the case-insensitive compare.
        if (entry_key.size() != key.size() || !base::ascii_iequals(entry_key, key)) continue;
        const Value* message = lookup(entry, "message");
        if (message && message->is_string()) return message->get<std::string>();
        return key;
    }
    return key;
}

}  // namespace

std::expected<Manifest, base::RepositoryError> read_manifest(const fs::path& folder) {
    using base::ErrorKind;
    using base::RepositoryError;
    auto text = detail::read_file_text(folder / "manifest.json");
    // A read error keeps its own kind, such as NotFound, with "manifest.json: " put in front.
    if (!text) return std::unexpected(RepositoryError(text.error().kind(), "manifest.json: " + text.error().message()));
    auto value = base::json::parse_value(detail::strip_leading_boms(*text));
    if (!value) return std::unexpected(RepositoryError(ErrorKind::Damaged, "manifest.json: " + value.error().message));
    if (!value->is_object()) return std::unexpected(RepositoryError(ErrorKind::Damaged, "manifest.json is not an object"));
    return std::move(*value);
}

std::optional<std::string> manifest_problem(const fs::path& folder) {
    auto manifest = read_manifest(folder);
    if (manifest) return std::nullopt;
    // The error names "manifest.json" alone: the user needs to know whose it is.
    std::string_view text = manifest.error().message();
    constexpr std::string_view kName = "manifest.json";
    if (text.starts_with(kName)) text.remove_prefix(kName.size());
    return base::path_text(folder / kName) + std::string(text);
}

std::optional<std::string> manifest_str(const Manifest& manifest, std::initializer_list<std::string_view> path) {
    const Value* current = &manifest;
    for (const std::string_view key : path) {
        current = lookup(*current, key);
        if (!current) return std::nullopt;
    }
    // A missing key at any level, a non-string value and an empty string all give nullopt, so
    // callers treat "" as absent.
    if (!current->is_string()) return std::nullopt;
    std::string text = current->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string extension_locale(const Manifest& manifest) {
    // The name becomes a folder name: anything but one plain component could lead the
    // catalogue read out of `_locales`.
    if (auto given = manifest_str(manifest, {"default_locale"}); given && is_locale_name(*given)) return *given;
    return "en";
}

Value load_extension_messages(const fs::path& folder) {
    Value messages = Value::object();
    auto manifest = read_manifest(folder);
    // A manifest that cannot be read is looked up as an empty object, which makes the locale "en".
    auto catalogue = read_catalogue(folder, manifest ? *manifest : Value::object());
    if (!catalogue) return messages;
    // Keys come in ascending byte order, so a later key that lower-cases alike replaces.
    for (const auto& [key, entry] : catalogue->items()) messages[base::unicode_lower(key)] = entry;
    return messages;
}

std::string localize_manifest_string(const fs::path& folder, const Manifest& manifest, std::string_view text) {
    // The minimum is 6 + 2 = 8 characters. "__MSG__" is 7, so it is returned unchanged even though
    // it starts and ends with the markers. "__MSG_name__" gives the key "name".
    if (text.size() < kPlaceholderPrefix.size() + kPlaceholderSuffix.size() || !text.starts_with(kPlaceholderPrefix) ||
        !text.ends_with(kPlaceholderSuffix)) {
        return std::string(text);
    }
    const std::string key(
        text.substr(kPlaceholderPrefix.size(), text.size() - kPlaceholderPrefix.size() - kPlaceholderSuffix.size()));
    return catalogue_message(folder, manifest, key);
}

std::expected<ManifestSummary, base::RepositoryError> read_manifest_summary(const fs::path& folder) {
    auto manifest = read_manifest(folder);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto name = manifest_str(*manifest, {"name"});
    // Only the name is required: version falls back to "" and description stays unset.
    if (!name) return std::unexpected(base::RepositoryError(base::ErrorKind::Damaged, "the manifest has no name"));
    ManifestSummary summary;
    summary.name = localize_manifest_string(folder, *manifest, *name);
    summary.version = manifest_str(*manifest, {"version"}).value_or("");
    if (auto description = manifest_str(*manifest, {"description"})) {
        summary.description = localize_manifest_string(folder, *manifest, *description);
    }
    // The first of action, browser_action and page_action with a non-empty default_popup string
    // wins.
    for (const std::string_view action : {"action", "browser_action", "page_action"}) {
        if (auto popup = manifest_str(*manifest, {action, "default_popup"})) {
            summary.popup = std::move(popup);
            break;
        }
    }
    // options_ui.page takes precedence over options_page.
    summary.options = manifest_str(*manifest, {"options_ui", "page"});
    if (!summary.options) summary.options = manifest_str(*manifest, {"options_page"});
    return summary;
}

std::optional<IconCandidate> parse_icon_entry(std::string_view key, const Value& value) {
    if (!value.is_string()) return std::nullopt;
    if (key.starts_with('+')) key.remove_prefix(1);
    // One leading '+' is allowed, then only decimal digits: "+16" gives 16, while "16px", "-16" or
    // "" give nothing. Sizes above 2^32-1 are dropped.
    if (key.empty() || !std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto size = base::parse_u64(key);
    if (!size || *size > 0xFFFFFFFFull) return std::nullopt;
    return IconCandidate{static_cast<std::uint32_t>(*size), value.get<std::string>()};
}

void sort_icon_candidates(std::vector<IconCandidate>& candidates) {
    const auto rank = [](const IconCandidate& c) {
        // Ranks compare as pairs, so sizes of 32 and up come first, nearest to 32 first, then
        // smaller sizes, nearest first. For example, 16, 48, 128, 32 sort to 32, 48, 128, 16.
        // Equal ranks arise only for equal sizes, and the stable sort keeps those in manifest
        // order.
        const bool small = c.size < kPreferredIconSize;
        const std::uint32_t distance = small ? kPreferredIconSize - c.size : c.size - kPreferredIconSize;
        return std::pair(small, distance);
    };
    base::stable_sort(candidates, [&](const IconCandidate& a, const IconCandidate& b) { return rank(a) < rank(b); });
}

std::optional<std::string> choose_extension_icon(const Manifest& manifest) {
    const auto place = [&](std::string_view parent, std::string_view key) -> const Value* {
        // An empty parent means the key sits at the top level of the manifest.
        if (parent.empty()) return lookup(manifest, key);
        const Value* object = lookup(manifest, parent);
        return object && object->is_object() ? lookup(*object, key) : nullptr;
    };
    // Places are tried in this order. One whose value is of the wrong type, or yields no path
    // inside the extension, falls through to the next.
    const std::pair<std::string_view, std::string_view> places[] = {
        {"action", "default_icon"}, {"browser_action", "default_icon"}, {"page_action", "default_icon"}, {"", "icons"}};
    for (const auto& [parent, key] : places) {
        const Value* value = place(parent, key);
        if (!value) continue;
        if (value->is_string()) {
            const std::string path = value->get<std::string>();
            if (is_path_inside_extension(path)) return std::string(without_leading_slashes(path));
            continue;
        }
        if (!value->is_object()) continue;
        std::vector<IconCandidate> candidates;
        for (const auto& [entry_key, entry] : value->items()) {
            auto candidate = parse_icon_entry(entry_key, entry);
            if (candidate && is_path_inside_extension(candidate->path)) candidates.push_back(std::move(*candidate));
        }
        if (candidates.empty()) continue;
        sort_icon_candidates(candidates);
        return std::string(without_leading_slashes(candidates.front().path));
    }
    return std::nullopt;
}

bool is_path_inside_extension(std::string_view manifest_path) noexcept {
    // Leading slashes are stripped first, so "/icons/a.png" counts as inside and is read relative
    // to the extension folder.
    return is_relative_inside(without_leading_slashes(manifest_path));
}

std::optional<fs::path> extension_file_path(const fs::path& folder, std::string_view manifest_path) {
    if (!is_path_inside_extension(manifest_path)) return std::nullopt;
    // Without the stripped slashes, joining an absolute path with operator/ would replace folder
    // entirely.
    return folder / fs::path(std::string(without_leading_slashes(manifest_path)));
}

}  // namespace sf::extensions
