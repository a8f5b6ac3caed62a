/*
 * Talks to the relay over HTTP for a single group. push sends a sealed blob with PUT under a
 * device, pull fetches the whole group with GET and decodes it, and leave sends DELETE for a
 * device. All three go through exchange, which checks the relay address, adds the bearer token,
 * user agent and limits, and sorts failures into unreachable, refused and unreadable RelayErrors.
 * The public methods then escape control characters in the error text before returning it.
 */
#include "sf/sync/sync_relay_client.hpp"

#include "sf/base/text.hpp"
#include "sf/net/http.hpp"
#include "sf/sync/sync_seal.hpp"

#include <fmt/format.h>

namespace sf::sync {

namespace {

// Accepts any 2xx status, for example 204 from a DELETE.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Failures that leave no answer to speak of, whatever status an earlier hop had.
bool fails_before_any_answer(net::http::ErrorKind kind) {
    switch (kind) {
        case net::http::ErrorKind::InvalidAddress:
        case net::http::ErrorKind::UnsupportedScheme:
        case net::http::ErrorKind::InsecureAddress:
        case net::http::ErrorKind::RedirectRefused:
        case net::http::ErrorKind::TooManyRedirects:
        case net::http::ErrorKind::Connect:
        case net::http::ErrorKind::Tls:
            return true;
        default:
            return false;
    }
}

// Status 0 marks that no answer arrived.
RelayError unreachable(std::string_view reason, std::optional<net::http::ErrorKind> http = std::nullopt) {
    return RelayError{RelayErrorKind::Unreachable, http, 0, fmt::format("relay unreachable: {}", reason)};
}

RelayError refused(long status, std::string_view body) {
    return RelayError{RelayErrorKind::Refused, std::nullopt, status, relay_refusal_text(status, body)};
}

RelayError unreadable(std::string_view reason, std::optional<net::http::ErrorKind> http = std::nullopt) {
    return RelayError{RelayErrorKind::Unreadable, http, 0, fmt::format("relay: {}", reason)};
}

// The relay's words may be in the text; controls in them must not reach the log or panel.
RelayError escaped(RelayError error) {
    error.text = base::escape_controls(error.text);
    return error;
}

}  // namespace

// An empty body is also what push and leave get when they succeed.
struct RelayBlobClient::Answer {
    std::string body;  // a pull's body; empty for the other requests
};

// Both values come from the key: the group id and the token are derived from it with different
// labels.
RelayCredentials RelayCredentials::of(const SyncKey& key) { return RelayCredentials{relay_group_id(key), relay_token(key)}; }

RelayBlobClient::RelayBlobClient(std::string relay_url, const SyncKey& key, RelayLimits limits)
    : RelayBlobClient(std::move(relay_url), RelayCredentials::of(key), limits) {}

RelayBlobClient::RelayBlobClient(std::string relay_url, RelayCredentials credentials, RelayLimits limits)
    : relay_url_(std::move(relay_url)), credentials_(std::move(credentials)), limits_(limits) {}

// The address is checked on every call, so a bad relay_url fails as unreachable before any network
// activity. Only a pull reads its body, so only a pull gets the larger pull_body limit; the other
// requests are capped at error_body, enough for a refusal's text.
std::expected<RelayBlobClient::Answer, RelayError> RelayBlobClient::exchange(std::string method,
                                                                             std::string url_suffix,
                                                                             std::optional<std::string> body,
                                                                             bool read_body) const {
    const auto base = check_relay_address(relay_url_);
    if (!base) return std::unexpected(unreachable(base.error().message));

    net::http::Request request;
    request.method = std::move(method);
    request.url = group_url(*base, credentials_.group) + url_suffix;
    request.bearer_token = credentials_.token;
    request.headers.push_back(net::http::Header{"User-Agent", std::string(kSyncUserAgent)});
    if (body) {
        request.headers.push_back(net::http::Header{"content-type", "application/octet-stream"});
        request.body = std::move(body);
    }
    request.limits.connect = limits_.connect;
    request.limits.total = limits_.exchange;
    request.limits.max_body = read_body ? limits_.pull_body : limits_.error_body;

    auto response = net::http::send(request);
    if (!response) {
        const net::http::Error& error = response.error();
        const long status = error.answer_status;
        // Status 0 means the relay never began an answer.
        if (status == 0 || fails_before_any_answer(error.kind)) return std::unexpected(unreachable(error.message, error.kind));
        // The answer had begun: its status decides, and only a pull reads a good body.
        if (!is_success(status)) return std::unexpected(refused(status, ""));
        // For a push or a leave a success status is enough, so a transfer that breaks after a 2xx
        // answer still counts as success.
        if (!read_body) return Answer{};
        return std::unexpected(unreadable(error.message, error.kind));
    }
    if (!is_success(response->status)) {
        std::string& text = response->body;
        // A refusal body that is too large or not UTF-8 is dropped, so the refusal text then
        // carries only the status.
        if (text.size() > limits_.error_body || !base::is_valid_utf8(text)) text.clear();
        return std::unexpected(refused(response->status, text));
    }
    if (!read_body) return Answer{};
    if (!base::is_valid_utf8(response->body)) return std::unexpected(unreadable(base::kInvalidUtf8Message));
    return Answer{std::move(response->body)};
}

// The texts below reach the log and the sync panel; parts of them are the relay's own
// words (its refusal, an address it redirected to), which must not drive either.
std::expected<void, RelayError> RelayBlobClient::push(std::string_view device, std::string blob) const {
    auto answer = exchange("PUT", fmt::format("/devices/{}", device), std::move(blob), false);
    if (!answer) return std::unexpected(escaped(std::move(answer.error())));
    return {};
}

// A body that does not decode as a group becomes a Malformed error, with its text escaped like the
// others.
std::expected<std::vector<RelayBlob>, RelayError> RelayBlobClient::pull() const {
    auto answer = exchange("GET", "", std::nullopt, true);
    if (!answer) return std::unexpected(escaped(std::move(answer.error())));
    auto blobs = read_group_answer(answer->body);
    if (!blobs) {
        return std::unexpected(
            RelayError{RelayErrorKind::Malformed, std::nullopt, 0, base::escape_controls(blobs.error())});
    }
    return std::move(*blobs);
}

std::expected<void, RelayError> RelayBlobClient::leave(std::string_view device) const {
    auto answer = exchange("DELETE", fmt::format("/devices/{}", device), std::nullopt, false);
    if (!answer) return std::unexpected(escaped(std::move(answer.error())));
    return {};
}

}  // namespace sf::sync
