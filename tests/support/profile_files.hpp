#pragma once
// The profile list file and the profile folders of the profile tests, in memory: a test
// changes `ProfileFiles` as other windows would and sees what the service wrote.

#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/domain/profiles.hpp"

namespace sf::test {

struct ProfileFiles {
    std::vector<domain::Profile> stored = {{"default", "Default", 0}};
    bool load_fails = false;
    std::set<std::string, std::less<>> locked;  // open in another window
    int loads = 0;
};

class ProfileFilesRepository : public domain::ProfileRepository {
public:
    explicit ProfileFilesRepository(ProfileFiles& f) : f_(f) {}
    std::expected<std::vector<domain::Profile>, base::RepositoryError> load() override {
        ++f_.loads;
        if (f_.load_fails) return std::unexpected(base::RepositoryError("profiles.json: broken"));
        return domain::normalize_profiles(f_.stored);
    }
    std::expected<void, base::RepositoryError> save(std::span<const domain::Profile> profiles) override {
        f_.stored.assign(profiles.begin(), profiles.end());
        return {};
    }

private:
    ProfileFiles& f_;
};

class ProfileFilesStorage : public domain::ProfileStorage {
public:
    explicit ProfileFilesStorage(ProfileFiles& f) : f_(f) {}
    std::expected<void, base::RepositoryError> create(std::string_view) override { return {}; }
    std::expected<void, base::RepositoryError> remove(std::string_view) override { return {}; }
    bool is_in_use(std::string_view id) override { return f_.locked.contains(id); }

private:
    ProfileFiles& f_;
};

}  // namespace sf::test
