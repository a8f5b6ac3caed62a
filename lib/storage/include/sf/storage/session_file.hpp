#pragma once
// A profile's `session.json`, the tabs a window reopens with, and its file store:
//   session.json    {"tabs":[address...],"active":index or null}
// Reading is strict like the other stores' (see sf/storage/history_files.hpp); a tab whose
// address is not navigable is dropped alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/stores.hpp"
#include "sf/base/json.hpp"
#include "sf/domain/session.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::storage {

struct SessionFile {
    std::vector<std::string> tabs;
    std::optional<std::uint64_t> active;
    bool operator==(const SessionFile&) const = default;
};

// No merge: the last window to save decides the file. A file that cannot be parsed is
// copied aside before a save replaces it, and one that cannot be read is not replaced, as
// for history.json (see sf/storage/history_files.hpp).
class FileSessionRepository : public application::SessionRepository {
public:
    explicit FileSessionRepository(std::filesystem::path path, StoreContext context = {})
        : path_(std::move(path)), context_(std::move(context)) {}
    // Tabs that are not navigable are dropped; `active` follows its tab or becomes none.
    std::expected<domain::SessionSnapshot, base::RepositoryError> load() override;
    std::expected<void, base::RepositoryError> save(const domain::SessionSnapshot& snapshot) override;

private:
    std::filesystem::path path_;
    StoreContext context_;
};

}  // namespace sf::storage

template <>
struct sf::base::json::Record<sf::storage::SessionFile> {
    using T = sf::storage::SessionFile;
    static constexpr std::string_view name = "SessionFile";
    static constexpr auto fields = std::make_tuple(field("tabs", &T::tabs), field("active", &T::active));
};
