#pragma once
// `extensions.json`: the installed-extensions list of a profile, as the list service's
// repository. Entries whose id is not an extension id are kept apart as damaged (they run
// nowhere, stay in the file and keep the extensions' folders from being pruned); entries of
// one id merge (later texts, first `enabled`). A damaged file (or a folder in its place) is
// set aside by the load when the context says so (sf/storage/damaged_files.hpp) and the
// list is then empty.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sf/application/extension_lists.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::extensions {

namespace detail {
// One entry as the file holds it.
struct ExtensionDto {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    bool enabled = false;
    std::optional<std::string> popup;
    std::optional<std::string> options;
};
}  // namespace detail

class FileExtensionRepository final : public application::ExtensionRepository {
public:
    // `path`: the profile's folder joined with "extensions.json".
    explicit FileExtensionRepository(std::filesystem::path path, storage::StoreContext context = {})
        : path_(std::move(path)), context_(std::move(context)) {}

    // A missing file is the empty list; "{path}: {cause}" otherwise.
    std::expected<std::vector<domain::InstalledExtension>, base::RepositoryError> load() override;
    // Compact JSON, written atomically.
    std::expected<void, base::RepositoryError> save(std::span<const domain::InstalledExtension> extensions) override;
    // While a set-aside copy of the file lies beside it.
    bool may_lack_entries() override;
    // Entries whose id is not an extension id: told once (a warning, and a notice through the
    // context), and written back by every save after the others.
    std::vector<application::DamagedEntry> damaged_entries() override;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    void tell_damaged(const detail::ExtensionDto& entry);

    std::filesystem::path path_;
    storage::StoreContext context_;
    std::vector<detail::ExtensionDto> damaged_;  // of the last load
    std::set<std::string, std::less<>> told_;
};

// The text `save` writes.
std::string extensions_file_text(std::span<const domain::InstalledExtension> extensions);

}  // namespace sf::extensions
