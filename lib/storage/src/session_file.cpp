#include "sf/storage/session_file.hpp"

#include "sf/storage/history_files.hpp"
#include "store_files.hpp"

namespace sf::storage {

using base::RepositoryError;

std::expected<domain::SessionSnapshot, RepositoryError> FileSessionRepository::load() {
    auto file = detail::load_file<SessionFile>(path_, context_);
    if (!file) return std::unexpected(std::move(file.error()));
    domain::SessionSnapshot snapshot;
    if (!file->has_value()) return snapshot;
    const SessionFile& stored = **file;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stored.tabs.size(); ++i) {
        auto url = try_parse_navigable_url(stored.tabs[i]);
        if (!url) continue;
        snapshot.tabs.push_back(std::move(*url));
        if (stored.active && *stored.active == i) snapshot.active = kept;
        ++kept;
    }
    return snapshot;
}

std::expected<void, RepositoryError> FileSessionRepository::save(const domain::SessionSnapshot& snapshot) {
    // Nothing of the old file is merged, but a damaged one still holds tabs that the user
    // may want back: it is kept aside before the first save replaces it.
    if (auto stored = detail::load_for_save<SessionFile>(path_, context_); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    SessionFile file;
    for (const domain::NavigableUrl& url : snapshot.tabs) file.tabs.push_back(url.text());
    if (snapshot.active) file.active = *snapshot.active;
    return detail::write_file(path_, base::json::to_text(file));
}

}  // namespace sf::storage
