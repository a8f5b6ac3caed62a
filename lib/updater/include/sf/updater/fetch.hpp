#pragma once
// How the updater fetches its feed and assets: one GET with a user agent and limits,
// giving the whole body or a failure that says whether the request itself failed or the
// body could not be read. The real one runs over the program's HTTP layer and accepts
// only https addresses (and every redirect), http only to this machine; tests give
// their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <utility>

#include "sf/net/http.hpp"

namespace sf::updater {

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    // The status line and headers must have arrived this long after the request was
    // sent; zero means only the overall limit applies.
    std::chrono::milliseconds header_timeout{0};
    std::chrono::milliseconds total_timeout{30'000};
    std::uint64_t max_body = 0;  // zero: no limit
};

struct FetchRequest {
    std::string url;
    std::string user_agent;
    HttpLimits limits;
};

struct FetchError {
    enum class Stage {
        Request,  // connecting, TLS, a refused address or redirect, no answer in time, status 400 or more
        Body,     // the answer came but its body could not be read whole (cut, too long, too slow)
    };
    FetchError() = default;
    FetchError(Stage stage_, std::string message_, std::optional<net::http::ErrorKind> net_ = std::nullopt)
        : stage(stage_), message(std::move(message_)), net(net_) {}

    Stage stage = Stage::Request;
    std::string message;
    // How the request failed in the terms of the HTTP layer; a test's fetcher may leave it out.
    std::optional<net::http::ErrorKind> net;
};

using Fetcher = std::function<std::expected<std::string, FetchError>(const FetchRequest&)>;

// Whether the updater may fetch from an address: https anywhere, http only to a loopback
// host (127.0.0.0/8, [::1], localhost). The error says why not, with the HTTP layer's kind
// for it (InvalidAddress, UnsupportedScheme or InsecureAddress).
std::expected<void, net::http::Error> check_update_address(std::string_view url);

// The fetcher over the program's HTTP layer: redirects followed by hand (at most 10),
// each one checked as above, the limits applied to the whole chain.
Fetcher http_fetcher();

}  // namespace sf::updater
