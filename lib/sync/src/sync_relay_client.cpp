#include "sf/sync/sync_relay_client.hpp"

#include "sf/base/text.hpp"
#include "sf/net/http.hpp"
#include "sf/sync/sync_seal.hpp"

#include <fmt/format.h>

namespace sf::sync {

namespace {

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

std::string unreachable(std::string_view reason) { return fmt::format("relay unreachable: {}", reason); }

}  // namespace

struct RelayBlobClient::Answer {
    std::string body;  // a pull's body; empty for the other requests
};

RelayCredentials RelayCredentials::of(const SyncKey& key) { return RelayCredentials{relay_group_id(key), relay_token(key)}; }

RelayBlobClient::RelayBlobClient(std::string relay_url, const SyncKey& key, RelayLimits limits)
    : RelayBlobClient(std::move(relay_url), RelayCredentials::of(key), limits) {}

RelayBlobClient::RelayBlobClient(std::string relay_url, RelayCredentials credentials, RelayLimits limits)
    : relay_url_(std::move(relay_url)), credentials_(std::move(credentials)), limits_(limits) {}

std::expected<RelayBlobClient::Answer, std::string> RelayBlobClient::exchange(std::string method,
                                                                              std::string url_suffix,
                                                                              std::optional<std::string> body,
                                                                              bool read_body) const {
    const auto base = check_relay_address(relay_url_);
    if (!base) return std::unexpected(unreachable(base.error()));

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
        if (status == 0 || fails_before_any_answer(error.kind)) return std::unexpected(unreachable(error.message));
        // The answer had begun: its status decides, and only a pull reads a good body.
        if (!is_success(status)) return std::unexpected(relay_refusal_text(status, ""));
        if (!read_body) return Answer{};
        return std::unexpected(fmt::format("relay: {}", error.message));
    }
    if (!is_success(response->status)) {
        std::string& text = response->body;
        if (text.size() > limits_.error_body || !base::is_valid_utf8(text)) text.clear();
        return std::unexpected(relay_refusal_text(response->status, text));
    }
    if (!read_body) return Answer{};
    if (!base::is_valid_utf8(response->body)) return std::unexpected(fmt::format("relay: {}", base::kInvalidUtf8Message));
    return Answer{std::move(response->body)};
}

// The texts below reach the log and the sync panel; parts of them are the relay's own
// words (its refusal, an address it redirected to), which must not drive either.
std::expected<void, std::string> RelayBlobClient::push(std::string_view device, std::string blob) const {
    auto answer = exchange("PUT", fmt::format("/devices/{}", device), std::move(blob), false);
    if (!answer) return std::unexpected(base::escape_controls(answer.error()));
    return {};
}

std::expected<std::vector<RelayBlob>, std::string> RelayBlobClient::pull() const {
    auto answer = exchange("GET", "", std::nullopt, true);
    if (!answer) return std::unexpected(base::escape_controls(answer.error()));
    auto blobs = read_group_answer(answer->body);
    if (!blobs) return std::unexpected(base::escape_controls(blobs.error()));
    return blobs;
}

std::expected<void, std::string> RelayBlobClient::leave(std::string_view device) const {
    auto answer = exchange("DELETE", fmt::format("/devices/{}", device), std::nullopt, false);
    if (!answer) return std::unexpected(base::escape_controls(answer.error()));
    return {};
}

}  // namespace sf::sync
