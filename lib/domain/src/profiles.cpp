/*
 * Holds the rules of the profile list. Ids are lowercase slugs of a-z, 0-9 and inner hyphens,
 * names must differ without regard to case, and colors are kept to 0..7. normalize_profiles turns
 * a stored list into one that starts with the default profile and holds each id once.
 * validate_profile_name, profile_slug and unique_profile_id are used in turn to make a typed name
 * into an accepted name and a fresh id.
 */
#include "sf/domain/profiles.hpp"

#include "sf/base/text.hpp"

#include <algorithm>

namespace sf::domain {

namespace {

// A slug is cut to this many bytes before its trailing hyphens are dropped.
constexpr std::size_t kSlugLength = 29;
// Used when a name leaves nothing valid, such as a name made only of punctuation or of letters
// that are not folded here.
constexpr std::string_view kFallbackSlug = "profile";

// These are the only bytes an id may hold; is_profile_id also keeps hyphens off both ends.
bool is_id_byte(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The ASCII letter that an accented lower-case Latin letter stands for in a slug, or 0.
char fold_accent(char32_t c) noexcept {
    // Code points are checked after lowercasing. Any letter not listed gives 0, which profile_slug
    // turns into a separator.
    if (c >= 0xE0 && c <= 0xE5) return 'a';
    if (c == 0xE7) return 'c';
    if (c >= 0xE8 && c <= 0xEB) return 'e';
    if (c >= 0xEC && c <= 0xEF) return 'i';
    if (c == 0xF1) return 'n';
    if (c >= 0xF2 && c <= 0xF6) return 'o';
    if (c >= 0xF9 && c <= 0xFC) return 'u';
    return 0;
}

// Ids may not end in a hyphen, so every cut is followed by this.
void trim_trailing_hyphens(std::string& s) {
    while (!s.empty() && s.back() == '-') s.pop_back();
}

// Only the low three bits are kept, so 13 becomes 5.
std::uint8_t mask_color(unsigned color) noexcept { return static_cast<std::uint8_t>(color & 7u); }

}  // namespace

std::string_view display(ProfileError e) noexcept {
    switch (e) {
        case ProfileError::EmptyName: return "a profile needs a name";
        case ProfileError::NameTaken: return "another profile has this name";
        case ProfileError::NotFound: return "no such profile";
        case ProfileError::DefaultProfile: return "the default profile cannot be removed";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string_view debug(ProfileError e) noexcept {
    switch (e) {
        case ProfileError::EmptyName: return "EmptyName";
        case ProfileError::NameTaken: return "NameTaken";
        case ProfileError::NotFound: return "NotFound";
        case ProfileError::DefaultProfile: return "DefaultProfile";
    }
    return "";
}

std::string_view default_profile_id() noexcept { return kDefaultProfileId; }

// For example, "a-b" passes, while "", "-ab" and "Ab" fail.
bool is_profile_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > kMaxProfileIdLength) return false;
    if (text.front() == '-' || text.back() == '-') return false;
    return std::ranges::all_of(text, is_id_byte);
}

std::optional<std::string> parse_profile_id(std::string_view text) {
    if (!is_profile_id(text)) return std::nullopt;
    return std::string(text);
}

const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id) noexcept {
    const auto it = std::ranges::find(profiles, id, &Profile::id);
    return it == profiles.end() ? nullptr : &*it;
}

Profile* find_profile(std::vector<Profile>& profiles, std::string_view id) noexcept {
    const auto it = std::ranges::find(profiles, id, &Profile::id);
    return it == profiles.end() ? nullptr : &*it;
}

// The default profile always comes first, with its stock name and color 0. A stored default entry
// overwrites that name and color rather than being added. Any later entry whose id was already
// seen is dropped, so the first one wins. Each color kept is masked to 0..7.
std::vector<Profile> normalize_profiles(std::vector<Profile> stored) {
    std::vector<Profile> result;
    result.reserve(stored.size() + 1);
    result.push_back(Profile{std::string(kDefaultProfileId), std::string(kDefaultProfileName), 0});
    for (Profile& p : stored) {
        if (p.id == kDefaultProfileId) {
            result.front().name = std::move(p.name);
            result.front().color = mask_color(p.color);
            continue;
        }
        if (find_profile(result, p.id) != nullptr) continue;
        p.color = mask_color(p.color);
        result.push_back(std::move(p));
    }
    return result;
}

std::expected<std::string, ProfileError> validate_profile_name(std::span<const Profile> profiles,
                                                               std::string_view name,
                                                               std::optional<std::string_view> except_id) {
    // The trimmed name is lowercased and compared with every other name lowercased, so " Work "
    // clashes with a listed "work". The returned name keeps its case, with its outer spaces
    // removed.
    const std::string_view trimmed = base::trim(name);
    if (trimmed.empty()) return std::unexpected(ProfileError::EmptyName);
    const std::string wanted = base::unicode_lower(trimmed);
    for (const Profile& p : profiles) {
        if (except_id && p.id == *except_id) continue;
        if (base::unicode_lower(p.name) == wanted) return std::unexpected(ProfileError::NameTaken);
    }
    return std::string(trimmed);
}

// Each code point of the lowercased name is kept if it is an ASCII letter or digit, folded if
// fold_accent knows it, and otherwise becomes one hyphen. Runs of hyphens collapse, and none can
// lead. For example, "Mon Café!!" becomes "mon-cafe-" and then "mon-cafe".
std::string profile_slug(std::string_view trimmed_name) {
    const std::string lower = base::unicode_lower(trimmed_name);
    std::string slug;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const char32_t c = base::next_code_point(lower, pos);
        const char out = ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? static_cast<char>(c) : fold_accent(c);
        if (out != 0) {
            slug.push_back(out);
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
    }
    // The cut can end on a hyphen, so trimming comes after it.
    if (slug.size() > kSlugLength) slug.resize(kSlugLength);
    trim_trailing_hyphens(slug);
    if (!is_profile_id(slug)) return std::string(kFallbackSlug);
    return slug;
}

// The default id counts as taken even when the list lacks it. Otherwise suffixes -2, -3 and so on
// are tried in turn.
std::string unique_profile_id(std::span<const Profile> profiles, std::string_view slug) {
    const auto taken = [&](std::string_view id) {
        return id == kDefaultProfileId || std::ranges::find(profiles, id, &Profile::id) != profiles.end();
    };
    if (!taken(slug)) return std::string(slug);
    // There are fewer profiles than numbers to try, so the loop ends.
    for (std::size_t n = 2;; ++n) {
        const std::string suffix = fmt::format("-{}", n);
        // The slug gives way to the number, so that the id stays a valid one.
        std::string id(slug.substr(0, kMaxProfileIdLength - suffix.size()));
        trim_trailing_hyphens(id);
        id += suffix;
        if (!taken(id)) return id;
    }
}

}  // namespace sf::domain
