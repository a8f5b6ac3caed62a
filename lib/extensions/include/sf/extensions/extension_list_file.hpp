#pragma once
// `extensions.json`: the installed-extensions list of a profile, as the list service's
// repository. Entries whose id is not an extension id are dropped on reading; entries of
// one id merge (later texts, first `enabled`).

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sf/application/extension_lists.hpp"

namespace sf::extensions {

class FileExtensionRepository final : public application::ExtensionRepository {
public:
    // `path`: the profile's folder joined with "extensions.json".
    explicit FileExtensionRepository(std::filesystem::path path) : path_(std::move(path)) {}

    // A missing file is the empty list; "{path}: {cause}" otherwise.
    std::expected<std::vector<domain::InstalledExtension>, base::RepositoryError> load() override;
    // Compact JSON, written atomically.
    std::expected<void, base::RepositoryError> save(std::span<const domain::InstalledExtension> extensions) override;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// The text `save` writes.
std::string extensions_file_text(std::span<const domain::InstalledExtension> extensions);

}  // namespace sf::extensions
