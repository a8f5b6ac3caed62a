/*
 * Loads and saves the list of installed extensions as a JSON object whose "extensions" array holds
 * one record per extension. load reads the file through the storage helpers and turns each record
 * whose id parses into an InstalledExtension. Records with an id that does not parse are reported
 * once and kept in damaged_. save writes the given extensions, then those kept records, through
 * base::write_atomically. A load must come before a save for damaged records to be written back.
 */
#include "sf/extensions/extension_list_file.hpp"

#include <fmt/format.h>

#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/base/files.hpp"

namespace sf::extensions::detail {

struct ExtensionsFile {
    std::vector<ExtensionDto> extensions;
};

}  // namespace sf::extensions::detail

using sf::extensions::detail::ExtensionDto;
using sf::extensions::detail::ExtensionsFile;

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
    // Cleared so that a repeated load does not keep the previous load's damaged records. told_ is
    // not cleared, so each damaged id is reported at most once per repository object.
    damaged_.clear();
    auto bytes = storage::read_for_load(path_, context_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::vector<domain::InstalledExtension> extensions;
    // When read_for_load yields no bytes the list is empty rather than an error; the same holds
    // when parse_for_load yields no file.
    if (!*bytes) return extensions;
    auto file = storage::parse_for_load<ExtensionsFile>(path_, **bytes, context_);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return extensions;
    for (ExtensionDto& dto : (*file)->extensions) {
        const auto id = domain::ExtensionId::parse(dto.id);
        // A record with a bad id is not dropped: it waits in damaged_ so that save writes it back
        // unchanged.
        if (!id) {
            tell_damaged(dto);
            damaged_.push_back(std::move(dto));
            continue;
        }
        // The id stored is the parsed form, id->text(), not the raw text of the record.
        domain::upsert_extension(extensions,
                                 domain::InstalledExtension{id->text(), std::move(dto.name), std::move(dto.version),
                                                            std::move(dto.description), std::move(dto.popup),
                                                            std::move(dto.options), dto.enabled});
    }
    return extensions;
}

namespace {

ExtensionsFile file_of(std::span<const domain::InstalledExtension> extensions) {
    ExtensionsFile file;
    file.extensions.reserve(extensions.size());
    for (const domain::InstalledExtension& e : extensions) {
        // The aggregate order here puts enabled before popup and options, while the
        // InstalledExtension built in load takes enabled last.
        file.extensions.push_back({e.id, e.name, e.version, e.description, e.enabled, e.popup, e.options});
    }
    return file;
}

}  // namespace

std::string extensions_file_text(std::span<const domain::InstalledExtension> extensions) {
    return base::json::to_text(file_of(extensions));
}

void FileExtensionRepository::tell_damaged(const ExtensionDto& dto) {
    // insert fails for an id already in told_, so a duplicate damaged id, in the same load or a
    // later one, gives no second warning or notice.
    if (!told_.insert(dto.id).second) return;
    base::logger("infrastructure::extensions")
        ->warn("extensions: {}: the entry {} ({}) is not an extension's; it stays, and its files too",
               base::path_text(path_), base::json::quote(dto.id), dto.name);
    // The log warning is always written; the user notice only when a notices sink is set.
    if (!context_.notices) return;
    context_.notices->push_once(fmt::format(
        "{}: the entry for {} in {} is damaged ({} is not an extension id); it does not run, and its files are kept.",
        storage::data_label(path_, context_), dto.name, base::path_text(path_), base::json::quote(dto.id)));
}

bool FileExtensionRepository::may_lack_entries() { return storage::has_set_aside_copy(path_); }

std::vector<application::DamagedEntry> FileExtensionRepository::damaged_entries() {
    std::vector<application::DamagedEntry> out;
    for (const ExtensionDto& dto : damaged_) out.push_back({dto.id, dto.name});
    return out;
}

std::expected<void, base::RepositoryError> FileExtensionRepository::save(
    std::span<const domain::InstalledExtension> extensions) {
    // The damaged entries the file held stay in it, after the others.
    ExtensionsFile file = file_of(extensions);
    // damaged_ holds what the last load set aside; with no load before, it is empty and only the
    // given extensions are written.
    for (const ExtensionDto& dto : damaged_) file.extensions.push_back(dto);
    return base::write_atomically(path_, base::json::to_text(file));
}

}  // namespace sf::extensions
