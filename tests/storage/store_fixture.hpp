#pragma once
// A folder for store files with the context the stores of a window share: a clock fixed at
// a given second and the notices they hand the window.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sf/storage/store_context.hpp"
#include "support/temp_dir.hpp"

namespace sf::test::stores {

class FixedClock : public sf::application::Clock {
public:
    explicit FixedClock(std::uint64_t t) : t_(t) {}
    std::uint64_t now() const override { return t_; }

private:
    std::uint64_t t_;
};

struct Files {
    sf::test::TempDir dir;
    std::shared_ptr<sf::application::StoreNotices> notices = std::make_shared<sf::application::StoreNotices>();
    sf::storage::StoreContext context(std::uint64_t now = 1000) const { return {notices, std::make_shared<FixedClock>(now)}; }
    std::filesystem::path path(const std::string& name) const { return dir / name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace sf::test::stores
