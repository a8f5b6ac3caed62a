#pragma once
// One device's record in its sync group (bookmarks with removals, recent history, open
// tabs and settings), its JSON form and its sealing.
//
// Opening is silent by design: a blob that is too short, sealed with another key or for
// another device, altered, or that holds no valid record gives no record and no message,
// and the other blobs still open. Within a good record, entries whose addresses do not
// parse are dropped one by one; a home page that does not parse drops the whole record.

#include "sf/domain/bookmarks.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/sync.hpp"
#include "sf/domain/visits.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_error.hpp"
#include "sf/sync/sync_relay_protocol.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

using domain::SyncedTab;

struct DeviceRecord {
    DeviceId device;
    std::string name;
    std::uint64_t updated_at = 0;  // Unix seconds when the device made the record
    domain::Bookmarks bookmarks;
    std::vector<domain::Visit> visits;  // oldest first
    std::vector<SyncedTab> tabs;        // tab-strip order
    domain::Settings settings;

    bool operator==(const DeviceRecord&) const = default;
};

// A device sends at most this many of its newest visits.
inline constexpr std::size_t kSyncedVisitLimit = 2'000;

// This device's record for a push: the name and identifier of `config`, the newest
// kSyncedVisitLimit visits of the (oldest-first) list, and the rest as given.
DeviceRecord make_device_record(const SyncConfig& config, std::uint64_t now, const domain::Bookmarks& bookmarks,
                                std::span<const domain::Visit> visits, std::vector<SyncedTab> tabs,
                                const domain::Settings& settings);

// The compact JSON form of a record, members in their fixed order.
std::string device_record_json(const DeviceRecord& record);

// The sealed blob of a record (nonce, ciphertext, tag) for its own device identifier, or
// "encoding the record: {}" (Sealing).
std::expected<std::string, SyncError> seal_record(const SyncKey& key, const DeviceRecord& record);

// The records of every blob that opens under the identifier it is stored under and
// holds a valid record for that same identifier, in the order of the blobs.
std::vector<DeviceRecord> open_sealed_record(const SyncKey& key, std::span<const RelayBlob> blobs);

// The second half of opening: a decrypted plaintext stored under `id` into its record.
std::optional<DeviceRecord> record_from_plaintext(std::string_view id, std::string_view plaintext);

}  // namespace sf::sync
