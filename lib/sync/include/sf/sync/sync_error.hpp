#pragma once
// Why a sync operation failed: its kind, the relay's error for a failed request, and the
// text the sync panel shows.

#include <optional>
#include <string>
#include <utility>

#include "sf/sync/sync_relay_client.hpp"

namespace sf::sync {

// Why a sync operation failed, for callers that act on it; `text` is what the sync panel
// shows and the log writes.
enum class SyncErrorKind {
    Relay,    // a relay request failed: `relay` says how
    Left,     // "this device has left the sync group"
    Sealing,  // this device's record could not be sealed
    Stopped,  // "sync stopped": the window that would read the outcome is closing
    Failed,   // anything else that went wrong inside a job
};

struct SyncError {
    SyncErrorKind kind = SyncErrorKind::Failed;
    std::string text;
    // For `Relay`: how the request failed, with the HTTP client's kind and the status.
    std::optional<RelayError> relay;

    static SyncError of(SyncErrorKind kind, std::string text) { return SyncError{kind, std::move(text), std::nullopt}; }
    static SyncError of(RelayError error) {
        std::string text = error.text;
        return SyncError{SyncErrorKind::Relay, std::move(text), std::move(error)};
    }
    const std::string& display() const noexcept { return text; }
    bool operator==(const SyncError&) const = default;
};

}  // namespace sf::sync
