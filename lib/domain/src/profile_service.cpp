/*
 * Keeps one window's profile list and the id of the profile that window runs, and sends every edit
 * through a repository that saves the list and a storage that holds each profile's folder. Each
 * edit follows one path: load_copy refuses when the list was unreadable at start, otherwise
 * reloads it; the change is made on that copy; then commit saves it before replacing the list in
 * memory. open adds the current profile to a list that lacks it and saves at once, while
 * open_unread builds a list from defaults and keeps a reason that makes load_copy refuse. Folder
 * work in storage runs only after the list is saved, so a listed profile can lack its folder.
 */
#include "sf/domain/profile_service.hpp"

#include "invariant.hpp"

#include <algorithm>

namespace sf::domain {

// The text comes from the first alternative the error holds: a profile error, then a storage
// error, and otherwise the in-use message.
std::string ProfileServiceError::display() const {
    if (const auto* p = profile()) return std::string(sf::domain::display(*p));
    if (const auto* s = storage()) return s->message();
    return std::string(kProfileInUseMessage);
}

std::string ProfileServiceError::debug() const {
    if (const auto* p = profile()) return fmt::format("Profile({})", sf::domain::debug(*p));
    if (const auto* s = storage()) return fmt::format("Storage({})", s->debug());
    return "InUse";
}

ProfileService::ProfileService(std::vector<Profile> profiles, std::string current,
                               std::unique_ptr<ProfileRepository> repository, std::unique_ptr<ProfileStorage> storage)
    : profiles_(std::move(profiles)),
      current_(std::move(current)),
      repository_(std::move(repository)),
      storage_(std::move(storage)) {}

// A current id missing from the loaded list is added with its id as its name and a color from the
// list size masked to 0..7 (9 loaded profiles give color 1). The list is then normalized and saved
// before the service exists, and a failed save fails the whole open.
std::expected<ProfileService, ProfileServiceError> ProfileService::open(std::vector<Profile> loaded,
                                                                        std::string current,
                                                                        std::unique_ptr<ProfileRepository> repository,
                                                                        std::unique_ptr<ProfileStorage> storage) {
    if (find_profile(loaded, current) == nullptr) {
        const auto color = static_cast<std::uint8_t>(loaded.size() & 7u);
        loaded.push_back(Profile{current, current, color});
        loaded = normalize_profiles(std::move(loaded));
        if (auto saved = repository->save(loaded); !saved) return std::unexpected(std::move(saved.error()));
    }
    return ProfileService(std::move(loaded), std::move(current), std::move(repository), std::move(storage));
}

// The stored list could not be read, so the list starts from the default profile alone, plus the
// current id with color 1 when it is not the default. The reason kept in unread_ makes load_copy
// refuse from then on, so create, rename, set_color and delete_profile all stop before any save.
ProfileService ProfileService::open_unread(std::string current, std::string why,
                                           std::unique_ptr<ProfileRepository> repository,
                                           std::unique_ptr<ProfileStorage> storage) {
    std::vector<Profile> profiles = normalize_profiles({});
    if (current != kDefaultProfileId) profiles = normalize_profiles({Profile{current, current, 1}});
    ProfileService service(std::move(profiles), std::move(current), std::move(repository), std::move(storage));
    service.unread_ = std::move(why);
    return service;
}

std::string ProfileService::refusal() const {
    return "Not changed: the list of profiles could not be read at start (" + unread_.value_or("") +
           "), and it is not written over until a window starts with it readable.";
}

std::optional<ProfileServiceError> ProfileService::refused() const {
    if (!unread_) return std::nullopt;
    return ProfileServiceError(base::RepositoryError(base::ErrorKind::Refused, refusal()));
}

std::expected<void, ProfileServiceError> ProfileService::reload() {
    // A list read now may be another window's new file or the same unreadable one: either
    // way this window's changes could only replace what it never read.
    if (unread_) return {};
    auto loaded = repository_->load();
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // A failed load returns its error and leaves the list in memory as it was. A loaded list that
    // lacks this window's current profile is dropped, so current() can still find its profile.
    if (find_profile(*loaded, current_) != nullptr) profiles_ = std::move(*loaded);
    return {};
}

const Profile& ProfileService::current() const {
    const Profile* p = find_profile(profiles_, current_);
    // open and open_unread put the current id in the list, reload keeps only lists that hold it,
    // and delete_profile refuses the open id, which is why a miss here counts as a broken
    // invariant.
    if (p == nullptr) detail::invariant_broken("the current profile is in the list");
    return *p;
}

// The window's own profile counts as open even when storage does not report it in use.
bool ProfileService::is_open(std::string_view id) const { return id == current_ || storage_->is_in_use(id); }

// The refusal is checked before reload, so a service that could not read its list never loads from
// the repository again. On success the caller gets a copy to change and hand to commit.
std::expected<std::vector<Profile>, ProfileServiceError> ProfileService::load_copy() {
    if (auto refusal = refused()) return std::unexpected(std::move(*refusal));
    if (auto r = reload(); !r) return std::unexpected(std::move(r.error()));
    return profiles_;
}

// The save comes first; profiles_ is replaced only once it succeeds, so a failed save leaves the
// list in memory untouched.
std::expected<void, ProfileServiceError> ProfileService::commit(std::vector<Profile> copy) {
    if (auto saved = repository_->save(copy); !saved) return std::unexpected(std::move(saved.error()));
    profiles_ = std::move(copy);
    return {};
}

// The id is derived from the trimmed name and made unique against the freshly reloaded list. For
// example, when a listed profile already has the id work under another name, the name "Work!"
// yields the slug work and then the id work-2.
std::expected<std::string, ProfileServiceError> ProfileService::create(std::string_view name) {
    auto copy = load_copy();
    if (!copy) return std::unexpected(std::move(copy.error()));
    auto trimmed = validate_profile_name(*copy, name);
    if (!trimmed) return std::unexpected(trimmed.error());
    std::string id = unique_profile_id(*copy, profile_slug(*trimmed));
    // The color is the number of profiles before the push, masked to 0..7.
    const auto color = static_cast<std::uint8_t>(copy->size() & 7u);
    copy->push_back(Profile{id, std::move(*trimmed), color});
    if (auto r = commit(std::move(*copy)); !r) return std::unexpected(std::move(r.error()));
    // The profile is listed from here on, even when its folder cannot be made.
    if (auto made = storage_->create(id); !made) return std::unexpected(std::move(made.error()));
    return id;
}

std::expected<void, ProfileServiceError> ProfileService::rename(std::string_view id, std::string_view name) {
    auto copy = load_copy();
    if (!copy) return std::unexpected(std::move(copy.error()));
    // The profile's own name is skipped in the check, so a rename that only changes case is
    // accepted.
    auto trimmed = validate_profile_name(*copy, name, id);
    if (!trimmed) return std::unexpected(trimmed.error());
    Profile* p = find_profile(*copy, id);
    if (p == nullptr) return std::unexpected(ProfileError::NotFound);
    p->name = std::move(*trimmed);
    return commit(std::move(*copy));
}

std::expected<void, ProfileServiceError> ProfileService::set_color(std::string_view id, unsigned color) {
    auto copy = load_copy();
    if (!copy) return std::unexpected(std::move(copy.error()));
    Profile* p = find_profile(*copy, id);
    if (p == nullptr) return std::unexpected(ProfileError::NotFound);
    p->color = static_cast<std::uint8_t>(color & 7u);
    return commit(std::move(*copy));
}

std::expected<void, ProfileServiceError> ProfileService::delete_profile(std::string_view id) {
    // The in-use check runs before any refusal or reload, so an open profile reports InUse even
    // when the list was unreadable.
    if (is_open(id)) return std::unexpected(ProfileServiceError::InUse{});
    auto copy = load_copy();
    if (!copy) return std::unexpected(std::move(copy.error()));
    // The default id is turned away only after the list has been read, so a refusal or load error
    // takes precedence.
    if (id == kDefaultProfileId) return std::unexpected(ProfileError::DefaultProfile);
    const auto it = std::ranges::find(*copy, id, &Profile::id);
    if (it == copy->end()) return std::unexpected(ProfileError::NotFound);
    copy->erase(it);
    if (auto r = commit(std::move(*copy)); !r) return r;
    // The profile is already gone from the list when its folder cannot be removed.
    if (auto removed = storage_->remove(id); !removed) return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace sf::domain
