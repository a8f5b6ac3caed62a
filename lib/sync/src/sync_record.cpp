/*
 * Converts a device's sync record between its in-memory form and the JSON that is sealed for the
 * relay, in both directions. make_device_record limits the history to the newest visits.
 * seal_record serialises the record through to_dto and seals it with the device id.
 * open_sealed_record opens each blob from the relay and rebuilds DeviceRecords through
 * record_from_plaintext, silently dropping any blob that fails to open or validate.
 */
#include "sf/sync/sync_record.hpp"

#include "sf/base/json.hpp"
#include "sf/storage/history_files.hpp"
#include "sf/sync/sync_seal.hpp"

#include <fmt/format.h>

namespace sf::sync {
namespace {

struct TabDto {
    std::string url;
    std::string title;
};

// updated_at, blocker and blocker_allowlist are marked Default, so reading accepts settings that
// leave them out.
struct SettingsDto {
    std::string home_page;
    std::string search_name;
    std::string search_template;
    std::uint64_t updated_at = 0;
    bool blocker = true;
    std::vector<std::string> blocker_allowlist;
};

// Writing always sets v to 1. record_from_plaintext reads v but never checks it.
struct DeviceRecordDto {
    std::uint32_t v = 1;
    std::string device;
    std::string name;
    std::uint64_t updated_at = 0;
    storage::BookmarksDto bookmarks;
    std::vector<storage::VisitDto> history;
    std::vector<TabDto> tabs;
    SettingsDto settings;
};

}  // namespace
}  // namespace sf::sync

template <>
struct sf::base::json::Record<sf::sync::TabDto> {
    using T = sf::sync::TabDto;
    static constexpr std::string_view name = "TabDto";
    static constexpr auto fields = std::make_tuple(field("url", &T::url), field("title", &T::title, Default));
};

template <>
struct sf::base::json::Record<sf::sync::SettingsDto> {
    using T = sf::sync::SettingsDto;
    static constexpr std::string_view name = "SettingsDto";
    static constexpr auto fields = std::make_tuple(
        field("home_page", &T::home_page), field("search_name", &T::search_name),
        field("search_template", &T::search_template), field("updated_at", &T::updated_at, Default),
        field("blocker", &T::blocker, Default), field("blocker_allowlist", &T::blocker_allowlist, Default));
};

template <>
struct sf::base::json::Record<sf::sync::DeviceRecordDto> {
    using T = sf::sync::DeviceRecordDto;
    static constexpr std::string_view name = "DeviceRecordDto";
    static constexpr auto fields = std::make_tuple(
        field("v", &T::v), field("device", &T::device), field("name", &T::name), field("updated_at", &T::updated_at),
        field("bookmarks", &T::bookmarks), field("history", &T::history), field("tabs", &T::tabs),
        field("settings", &T::settings));
};

namespace sf::sync {
namespace {

// The device, the URLs and the home page are written as their text forms, and only the first
// element of each pair is read back through parsing.
DeviceRecordDto to_dto(const DeviceRecord& record) {
    DeviceRecordDto dto;
    dto.v = 1;
    dto.device = record.device.text();
    dto.name = record.name;
    dto.updated_at = record.updated_at;
    dto.bookmarks = storage::BookmarksDto::from_bookmarks(record.bookmarks);
    dto.history = storage::visits_to_dtos(record.visits);
    dto.tabs.reserve(record.tabs.size());
    for (const SyncedTab& tab : record.tabs) dto.tabs.push_back(TabDto{tab.url.text(), tab.title});
    const domain::Settings& s = record.settings;
    dto.settings = SettingsDto{s.home_page.text(), s.search_engine.name, s.search_engine.template_,
                               s.updated_at,       s.blocker,            s.blocker_allowlist};
    return dto;
}

// A tab whose URL does not parse as navigable yields nothing. record_from_plaintext then drops
// only that tab, not the whole record.
std::optional<SyncedTab> tab_from_dto(TabDto dto) {
    auto url = storage::try_parse_navigable_url(dto.url);
    if (!url) return std::nullopt;
    return SyncedTab{std::move(*url), std::move(dto.title)};
}

}  // namespace

// When there are more visits than kSyncedVisitLimit, only the last kSyncedVisitLimit entries of
// the span are copied. The record owns its own copy of the visits and takes the tabs by move.
DeviceRecord make_device_record(const SyncConfig& config, std::uint64_t now, const domain::Bookmarks& bookmarks,
                                std::span<const domain::Visit> visits, std::vector<SyncedTab> tabs,
                                const domain::Settings& settings) {
    const std::span<const domain::Visit> newest =
        visits.size() > kSyncedVisitLimit ? visits.last(kSyncedVisitLimit) : visits;
    return DeviceRecord{config.device, config.device_name, now, bookmarks,
                        std::vector<domain::Visit>(newest.begin(), newest.end()), std::move(tabs), settings};
}

std::string device_record_json(const DeviceRecord& record) { return base::json::to_text(to_dto(record)); }

std::expected<std::string, SyncError> seal_record(const SyncKey& key, const DeviceRecord& record) {
    // The writer replaces bytes that are not UTF-8 instead of failing, so every record the
    // program builds encodes.
    const std::string plaintext = device_record_json(record);
    return seal_blob(key, record.device.text(), plaintext);
}

// Returns nothing when the JSON, the device id or the home page fails to parse, or when the device
// inside the record differs from id. A tab that fails to parse only loses that tab.
std::optional<DeviceRecord> record_from_plaintext(std::string_view id, std::string_view plaintext) {
    auto dto = base::json::from_text<DeviceRecordDto>(plaintext);
    if (!dto) return std::nullopt;
    auto device = DeviceId::parse(std::move(dto->device));
    if (!device) return std::nullopt;
    auto home_page = storage::try_parse_navigable_url(dto->settings.home_page);
    if (!home_page) return std::nullopt;
    // A relay that moves a record into another device's slot gets nothing out of it.
    if (device->text() != id) return std::nullopt;

    // The four empty parts are filled in below from the dto. Its fields are moved out, which is
    // why the dto is not used again afterwards.
    DeviceRecord record{std::move(*device), std::move(dto->name), dto->updated_at, {}, {}, {}, {}};
    record.bookmarks = std::move(dto->bookmarks).into_bookmarks();
    record.visits = storage::visits_from_dtos(std::move(dto->history));
    for (TabDto& tab : dto->tabs) {
        if (auto synced = tab_from_dto(std::move(tab))) record.tabs.push_back(std::move(*synced));
    }
    record.settings.home_page = std::move(*home_page);
    record.settings.search_engine = domain::SearchEngine{std::move(dto->settings.search_name),
                                                         std::move(dto->settings.search_template)};
    record.settings.updated_at = dto->settings.updated_at;
    record.settings.blocker = dto->settings.blocker;
    record.settings.blocker_allowlist = std::move(dto->settings.blocker_allowlist);
    return record;
}

// A blob that fails authentication is skipped, as is a record that fails validation, so the result
// can be shorter than blobs. Because the id is sealed in as associated data, a blob that is listed
// under another id also fails to open.
std::vector<DeviceRecord> open_sealed_record(const SyncKey& key, std::span<const RelayBlob> blobs) {
    std::vector<DeviceRecord> records;
    for (const RelayBlob& blob : blobs) {
        const auto plaintext = open_blob(key, blob.id, blob.data);
        if (!plaintext) continue;
        if (auto record = record_from_plaintext(blob.id, *plaintext)) records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace sf::sync
