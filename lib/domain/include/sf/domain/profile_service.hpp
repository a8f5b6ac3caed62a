#pragma once
// The profile list of one window with its repository and storage. Every change reloads
// the list, edits a copy, saves the copy and adopts it only when the save succeeded.

#include "sf/base/errors.hpp"
#include "sf/domain/profiles.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sf::domain {

class ProfileServiceError {
public:
    struct InUse {
        bool operator==(const InUse&) const = default;
    };

    ProfileServiceError(ProfileError e) : value_(e) {}                        // NOLINT(google-explicit-constructor)
    ProfileServiceError(base::RepositoryError e) : value_(std::move(e)) {}    // NOLINT(google-explicit-constructor)
    ProfileServiceError(InUse e) : value_(e) {}                               // NOLINT(google-explicit-constructor)

    const ProfileError* profile() const noexcept { return std::get_if<ProfileError>(&value_); }
    const base::RepositoryError* storage() const noexcept { return std::get_if<base::RepositoryError>(&value_); }
    bool is_in_use() const noexcept { return std::holds_alternative<InUse>(value_); }

    // The profile error's text, the repository error's message, or
    // "this profile is open in a window: close it first".
    std::string display() const;
    // "Profile(EmptyName)", "Storage(RepositoryError(\"...\"))", "InUse".
    std::string debug() const;
    bool operator==(const ProfileServiceError&) const = default;

private:
    std::variant<ProfileError, base::RepositoryError, InUse> value_;
};

inline constexpr std::string_view kProfileInUseMessage = "this profile is open in a window: close it first";

class ProfileService {
public:
    // Holds the loaded list when it has `current`; otherwise adds the profile (named by
    // its id, coloured by the list's length), normalises and saves the list first.
    static std::expected<ProfileService, ProfileServiceError> open(
        std::vector<Profile> loaded, std::string current, std::unique_ptr<ProfileRepository> repository,
        std::unique_ptr<ProfileStorage> storage);

    // For a start that could not read the list (`why`, the read's error): the service holds
    // the default profile and `current` (named by its id) and never reads or writes the list
    // again, so that nothing replaces the file it could not read. Every change is refused
    // with `Storage` (refusal()); reload() keeps the list.
    static ProfileService open_unread(std::string current, std::string why, std::unique_ptr<ProfileRepository> repository,
                                      std::unique_ptr<ProfileStorage> storage);

    // Refreshes the list from the repository, unless the loaded list lacks this window's
    // profile (another window removed it): then the list stays as it was.
    std::expected<void, ProfileServiceError> reload();

    // Why the list could not be read at start, if it could not (see open_unread).
    const std::optional<std::string>& unread() const noexcept { return unread_; }
    // The text that refuses a change while the list is unread.
    std::string refusal() const;

    const std::vector<Profile>& profiles() const noexcept { return profiles_; }
    const Profile& current() const;
    const std::string& current_id() const noexcept { return current_; }

    // This window's profile, or one whose lock another window holds.
    bool is_open(std::string_view id) const;

    // Returns the new profile's id.
    std::expected<std::string, ProfileServiceError> create(std::string_view name);
    std::expected<void, ProfileServiceError> rename(std::string_view id, std::string_view name);
    // The colour is taken modulo 8.
    std::expected<void, ProfileServiceError> set_color(std::string_view id, unsigned color);
    // `delete` of the profile list: refused with InUse for an open profile, before any
    // other check.
    std::expected<void, ProfileServiceError> delete_profile(std::string_view id);

    ProfileRepository& repository() noexcept { return *repository_; }
    ProfileStorage& storage() noexcept { return *storage_; }

private:
    ProfileService(std::vector<Profile> profiles, std::string current, std::unique_ptr<ProfileRepository> repository,
                   std::unique_ptr<ProfileStorage> storage);

    // The refusal of a change while the list is unread, else none.
    std::optional<ProfileServiceError> refused() const;
    // Saves `copy` and adopts it on success.
    std::expected<void, ProfileServiceError> commit(std::vector<Profile> copy);
    // Loads the list for an edit; like reload() but returns the list instead of adopting.
    std::expected<std::vector<Profile>, ProfileServiceError> load_copy();

    std::vector<Profile> profiles_;
    std::string current_;
    std::unique_ptr<ProfileRepository> repository_;
    std::unique_ptr<ProfileStorage> storage_;
    std::optional<std::string> unread_;
};

}  // namespace sf::domain

template <>
struct fmt::formatter<sf::domain::ProfileServiceError> : sf::base::DisplayFormatter<sf::domain::ProfileServiceError> {};
