#include "sf/extensions/host_access.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sf/base/text.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/url/url.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

const json::Value& manifest_member(const json::Value& manifest, std::string_view name) {
    static const json::Value none;
    if (!manifest.is_object()) return none;
    auto it = manifest.find(name);
    return it == manifest.end() ? none : *it;
}

bool lists(const json::Value& list, std::string_view text) {
    return list.is_array() && std::ranges::any_of(list, [&](const json::Value& item) {
               return item.is_string() && item.get_ref<const std::string&>() == text;
           });
}

// The match patterns of a manifest list; with `only`, just those it names.
void add_patterns(const json::Value& list, std::vector<domain::MatchPattern>& out,
                  const std::vector<std::string>* only = nullptr) {
    if (!list.is_array()) return;
    for (const json::Value& item : list) {
        if (!item.is_string()) continue;
        const std::string& text = item.get_ref<const std::string&>();
        if (only && std::ranges::find(*only, text) == only->end()) continue;
        if (auto pattern = domain::parse_match_pattern(text)) out.push_back(std::move(*pattern));
    }
}

bool file_scheme_pattern(const domain::MatchPattern& pattern) {
    const auto* match = std::get_if<domain::MatchPattern::Match>(&pattern.value);
    return match && match->scheme == "file";
}

}  // namespace

HostAccess HostAccess::of_manifest(const json::Value& manifest, const std::vector<std::string>& granted) {
    HostAccess access;
    add_patterns(manifest_member(manifest, "host_permissions"), access.patterns_);
    add_patterns(manifest_member(manifest, "permissions"), access.patterns_);
    add_patterns(manifest_member(manifest, "optional_host_permissions"), access.patterns_, &granted);
    add_patterns(manifest_member(manifest, "optional_permissions"), access.patterns_, &granted);
    access.tabs_ = lists(manifest_member(manifest, "permissions"), "tabs");
    access.active_tab_ = lists(manifest_member(manifest, "permissions"), "activeTab");
    return access;
}

HostAccess HostAccess::read(const std::filesystem::path& extension_folder, const std::vector<std::string>& granted) {
    auto manifest = read_manifest(extension_folder);
    if (!manifest) return HostAccess{};
    return of_manifest(*manifest, granted);
}

bool HostAccess::covers(std::string_view address) const {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = base::ascii_lower(address.substr(0, colon));
    const bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    if (!web && scheme != "file") return false;
    return std::ranges::any_of(patterns_, [&](const domain::MatchPattern& pattern) {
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
