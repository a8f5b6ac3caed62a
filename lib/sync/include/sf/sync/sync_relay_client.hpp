#pragma once
// The relay's requests over the program's HTTP client, at the level of sealed blobs: push
// one device's blob, pull every blob of the group, delete one device's blob. `RelayClient`
// (sync_transport.hpp) seals and opens the records around it.
//
// Every request carries "Authorization: Bearer {relay_token}" (never sent across a
// redirect to another host) and "User-Agent: sailingFireflies-sync/0.1.0". Nothing about a
// request is logged: its address names the group and its header carries the token.
//
// Error texts, as the sync panel shows them:
//   "relay unreachable: {}"  no answer arrived (no connection, TLS, time-out, or a relay
//                            address that is not https nor http to this computer)
//   "relay: {} {}"           the relay answered with a status outside 200-299
//   "relay: {}"              a pull's answer could not be read within its limits
//   "relay answer: {}"       a pull's answer is not the group's list of blobs
// Controls in them (the relay's words included) are escaped (base::escape_controls).

#include "sf/net/http.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_relay_protocol.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

struct RelayLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(10);
    // One whole exchange, from connecting to the end of the answer's body.
    std::chrono::milliseconds exchange = std::chrono::seconds(60);
    std::size_t pull_body = kPullBodyLimit;
    std::size_t error_body = kErrorBodyLimit;
};

// What opens a group at the relay, derived from its key: the group's identifier and its
// bearer token. They let one delete or replace a record but not read one.
struct RelayCredentials {
    std::string group;
    std::string token;

    static RelayCredentials of(const SyncKey& key);
};

// Why a request failed, for callers that act on it; `text` is the error text above.
enum class RelayErrorKind {
    Unreachable,  // "relay unreachable: {}"
    Refused,      // "relay: {} {}", the status in `status`
    Unreadable,   // "relay: {}"
    Malformed,    // "relay answer: {}"
};

struct RelayError {
    RelayErrorKind kind = RelayErrorKind::Unreachable;
    // The HTTP client's own kind when the failure is the client's; none for an address
    // refused before any request, a refusal by status and an answer that did not read.
    std::optional<net::http::ErrorKind> http;
    long status = 0;
    std::string text;

    const std::string& display() const noexcept { return text; }
    bool operator==(const RelayError&) const = default;
};

class RelayBlobClient {
public:
    RelayBlobClient(std::string relay_url, const SyncKey& key, RelayLimits limits = {});
    RelayBlobClient(std::string relay_url, RelayCredentials credentials, RelayLimits limits = {});

    // PUT of the blob under the device's identifier.
    std::expected<void, RelayError> push(std::string_view device, std::string blob) const;
    // GET of the group: every blob whose data decodes, in the relay's order.
    std::expected<std::vector<RelayBlob>, RelayError> pull() const;
    // DELETE of the device's blob.
    std::expected<void, RelayError> leave(std::string_view device) const;

private:
    struct Answer;
    std::expected<Answer, RelayError> exchange(std::string method, std::string url_suffix,
                                                std::optional<std::string> body, bool read_body) const;

    std::string relay_url_;
    RelayCredentials credentials_;
    RelayLimits limits_;
};

}  // namespace sf::sync
