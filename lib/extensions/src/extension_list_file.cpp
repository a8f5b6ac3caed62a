#include "sf/extensions/extension_list_file.hpp"

#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/base/files.hpp"

namespace {

struct ExtensionDto {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    bool enabled = false;
    std::optional<std::string> popup;
    std::optional<std::string> options;
};

struct ExtensionsFile {
    std::vector<ExtensionDto> extensions;
};

}  // namespace

template <>
struct sf::base::json::Record<ExtensionDto> {
    static constexpr std::string_view name = "ExtensionDto";
    static constexpr auto fields = std::make_tuple(
        field("id", &ExtensionDto::id), field("name", &ExtensionDto::name), field("version", &ExtensionDto::version),
        field("description", &ExtensionDto::description, Default), field("enabled", &ExtensionDto::enabled),
        field("popup", &ExtensionDto::popup), field("options", &ExtensionDto::options));
};

template <>
struct sf::base::json::Record<ExtensionsFile> {
    static constexpr std::string_view name = "ExtensionsFile";
    static constexpr auto fields = std::make_tuple(field("extensions", &ExtensionsFile::extensions));
};

namespace sf::extensions {

std::expected<std::vector<domain::InstalledExtension>, base::RepositoryError> FileExtensionRepository::load() {
    auto bytes = storage::read_for_load(path_, context_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::vector<domain::InstalledExtension> extensions;
    if (!*bytes) return extensions;
    auto file = storage::parse_for_load<ExtensionsFile>(path_, **bytes, context_);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return extensions;
    for (ExtensionDto& dto : (*file)->extensions) {
        const auto id = domain::ExtensionId::parse(dto.id);
        if (!id) continue;
        domain::upsert_extension(extensions,
                                 domain::InstalledExtension{id->text(), std::move(dto.name), std::move(dto.version),
                                                            std::move(dto.description), std::move(dto.popup),
                                                            std::move(dto.options), dto.enabled});
    }
    return extensions;
}

std::string extensions_file_text(std::span<const domain::InstalledExtension> extensions) {
    ExtensionsFile file;
    file.extensions.reserve(extensions.size());
    for (const domain::InstalledExtension& e : extensions) {
        file.extensions.push_back({e.id, e.name, e.version, e.description, e.enabled, e.popup, e.options});
    }
    return base::json::to_text(file);
}

bool FileExtensionRepository::may_lack_entries() { return storage::has_set_aside_copy(path_); }

std::expected<void, base::RepositoryError> FileExtensionRepository::save(
    std::span<const domain::InstalledExtension> extensions) {
    return base::write_atomically(path_, extensions_file_text(extensions));
}

}  // namespace sf::extensions
