/*
 * Decides when the profiles section reads the profile list again and which profiles have a window
 * open. It also turns the name fields' text into rename and create requests. refresh_profiles_view
 * keeps the time of its last reload in the ProfilesRefresh it is handed and returns how long the
 * caller should wait before calling again. The request helpers trim the text and return nothing
 * when there is nothing to ask for.
 */
#include "sf/application/profiles_view.hpp"

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

namespace sf::application {
namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::profiles");
    return logger;
}

}  // namespace

std::optional<std::chrono::steady_clock::duration> refresh_profiles_view(ProfilesRefresh& view,
                                                                        domain::ProfileService& service,
                                                                        bool section_shown, bool private_window,
                                                                        std::chrono::steady_clock::time_point now) {
    // Hidden or private: no reload, and no wake-up is asked for.
    if (!section_shown || private_window) return std::nullopt;
    // Called early, nothing is read. With an interval of 3 s and a reload 1 s ago, this returns
    // the 2 s left.
    if (view.last_refresh && now - *view.last_refresh < kProfilesRefreshInterval) {
        return kProfilesRefreshInterval - (now - *view.last_refresh);
    }
    // Stamped before the reload, so a failing reload is tried again only after a full interval.
    view.last_refresh = now;
    // A failed reload is only logged. The open set is still rebuilt from the profiles the service
    // holds.
    if (auto reloaded = service.reload(); !reloaded) log()->warn("profiles: {}", reloaded.error().display());
    view.open_profiles.clear();
    for (const domain::Profile& profile : service.profiles()) {
        if (service.is_open(profile.id)) view.open_profiles.insert(profile.id);
    }
    return kProfilesRefreshInterval;
}

std::optional<std::string> rename_request(const std::optional<std::string>& rename, std::string_view current_name) {
    if (!rename) return std::nullopt;
    const std::string_view trimmed = base::trim(*rename);
    // Empty or whitespace-only text, or an unchanged name, asks for nothing.
    if (trimmed.empty() || trimmed == current_name) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> create_request(std::string_view new_name) {
    const std::string_view trimmed = base::trim(new_name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace sf::application
