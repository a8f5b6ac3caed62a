#pragma once
// Profiles: the record, the id and name rules, the normalised list, and the two
// interfaces through which the profile service reaches the list file and the folders.

#include "sf/base/errors.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sf::domain {

struct Profile {
    std::string id;
    std::string name;
    std::uint8_t color = 0;  // palette index, 0 to 7 once normalised

    bool operator==(const Profile&) const = default;
};

// Fieldless; the display texts are what the window shows.
enum class ProfileError {
    EmptyName,
    NameTaken,
    NotFound,
    DefaultProfile,
};
std::string_view display(ProfileError e) noexcept;
std::string_view debug(ProfileError e) noexcept;  // the variant name

inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kDefaultProfileName = "Default";
inline constexpr std::size_t kMaxProfileIdLength = 32;

std::string_view default_profile_id() noexcept;
// 1 to 32 bytes of a-z, 0-9 and '-', not starting or ending with '-'. No case folding.
std::optional<std::string> parse_profile_id(std::string_view text);
bool is_profile_id(std::string_view text) noexcept;

const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id) noexcept;
Profile* find_profile(std::vector<Profile>& profiles, std::string_view id) noexcept;

// Default profile first (taking the name and colour of the last stored "default" entry),
// the first occurrence of every other id kept in stored order, colours masked to 0-7.
std::vector<Profile> normalize_profiles(std::vector<Profile> stored);

// The trimmed name, or EmptyName / NameTaken (names compared after Unicode lower-casing;
// the profile with `except_id` is left out of the comparison).
std::expected<std::string, ProfileError> validate_profile_name(
    std::span<const Profile> profiles, std::string_view name,
    std::optional<std::string_view> except_id = std::nullopt);

// The id part derived from a profile name: lower-cased, accents of common Latin letters
// folded, other characters turned into single '-', at most 29 bytes, no trailing '-';
// "profile" when nothing usable is left.
std::string profile_slug(std::string_view trimmed_name);

// The id for a new profile named by `slug`: the slug itself unless it is "default" or
// taken, else slug-2, slug-3, ... with the slug shortened so that the id stays within
// 32 bytes (a longer id would be dropped by the next read of the list).
std::string unique_profile_id(std::span<const Profile> profiles, std::string_view slug);

// Load and save of the whole profile list (the list file).
class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;
    virtual std::expected<std::vector<Profile>, base::RepositoryError> load() = 0;
    virtual std::expected<void, base::RepositoryError> save(std::span<const Profile> profiles) = 0;
};

// A profile's folder and its lock.
class ProfileStorage {
public:
    virtual ~ProfileStorage() = default;
    virtual std::expected<void, base::RepositoryError> create(std::string_view id) = 0;
    virtual std::expected<void, base::RepositoryError> remove(std::string_view id) = 0;
    // Whether another window holds the profile's lock; anything unexpected counts as no.
    virtual bool is_in_use(std::string_view id) = 0;
};

}  // namespace sf::domain

template <>
struct fmt::formatter<sf::domain::ProfileError> : fmt::formatter<std::string_view> {
    auto format(sf::domain::ProfileError e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(sf::domain::display(e), ctx);
    }
};
