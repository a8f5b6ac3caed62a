/*
 * Fetches an address for the updater over HTTP, following redirects here so that each hop passes
 * check_update_address and the whole chain shares one deadline. Errors carry the stage they came
 * from: Request for refusals and failures before an answer, Body for failures once the server had
 * answered.
 */
#include "sf/updater/fetch.hpp"

#include <fmt/format.h>

#include <limits>

#include "sf/net/http.hpp"
#include "sf/url/url.hpp"

namespace sf::updater {

namespace {

namespace http = net::http;

constexpr int kMaxRedirects = 10;

std::expected<std::string, FetchError> request_error(http::ErrorKind kind, std::string message) {
    return std::unexpected(FetchError{FetchError::Stage::Request, std::move(message), kind});
}

std::unexpected<http::Error> address_error(http::ErrorKind kind, std::string message) {
    return std::unexpected(http::Error{.kind = kind, .message = std::move(message)});
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// https is accepted for any host and http only for a loopback host; any other http gives
// InsecureAddress and every other scheme UnsupportedScheme.
std::expected<void, http::Error> check_update_address(std::string_view address) {
    auto url = url::Url::parse(address);
    if (!url) return address_error(http::ErrorKind::InvalidAddress, fmt::format("invalid address {}", address));
    if (url->scheme() == "https") return {};
    if (url->scheme() == "http" && url->host() && sf::url::is_loopback_host(*url->host())) return {};
    return address_error(url->scheme() == "http" ? http::ErrorKind::InsecureAddress : http::ErrorKind::UnsupportedScheme,
                         fmt::format("refusing {}: only https addresses are accepted", url->href()));
}

Fetcher http_fetcher() {
    return [](const FetchRequest& request) -> std::expected<std::string, FetchError> {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + request.limits.total_timeout;
        std::string address = request.url;
        // Redirects are followed here, not by the HTTP layer, so that every hop passes the
        // same address check: a feed moved to plain http or to a file: address could
        // otherwise hand over both a digest and a binary.
        for (int hop = 0;; ++hop) {
            if (auto allowed = check_update_address(address); !allowed) {
                // A refused first address keeps its own error kind; a refused later hop is
                // reported as RedirectRefused.
                if (hop == 0) return request_error(allowed.error().kind, std::move(allowed.error().message));
                return request_error(http::ErrorKind::RedirectRefused, "redirect refused: " + allowed.error().message);
            }
            http::Request r;
            r.url = address;
            r.headers.push_back({"User-Agent", request.user_agent});
            r.follow_redirects = false;
            r.fail_on_status = true;
            r.limits.connect = request.limits.connect_timeout;
            r.limits.headers = request.limits.header_timeout;
            // A zero max_body means no limit.
            r.limits.max_body = request.limits.max_body != 0 ? request.limits.max_body
                                                              : std::numeric_limits<std::uint64_t>::max();
            r.limits.max_redirects = 0;
            // With a total timeout each hop gets only the time left: a 30 s limit with 12 s spent
            // leaves 18 s for the next request. Zero means no overall limit.
            if (request.limits.total_timeout.count() > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) return request_error(http::ErrorKind::Timeout, "timeout: the request took too long");
                r.limits.total = left;
            } else {
                r.limits.total = std::chrono::milliseconds::zero();
            }
            auto response = http::send(r);
            if (!response) {
                const auto& e = response.error();
                // A body failure is TooLarge, or any error other than Status that came after the
                // server had answered with a status.
                const bool body = e.kind == http::ErrorKind::TooLarge ||
                                  (e.kind != http::ErrorKind::Status && e.answer_status != 0);
                return std::unexpected(
                    FetchError{body ? FetchError::Stage::Body : FetchError::Stage::Request, e.message, e.kind});
            }
            if (!is_redirect(response->status)) return std::move(response->body);
            const auto location = response->header("Location");
            // A redirect status without a Location header is taken as the answer.
            if (!location) return std::move(response->body);
            // hop starts at 0, so ten redirects are followed and an eleventh redirect response
            // fails.
            if (hop >= kMaxRedirects) return request_error(http::ErrorKind::TooManyRedirects, "too many redirects");
            auto base = url::Url::parse(address);
            // A relative Location is resolved against the current address; a current address that
            // does not parse also refuses the redirect.
            auto next = base ? url::Url::parse(*location, &*base) : std::unexpected(base.error());
            if (!next) return request_error(http::ErrorKind::RedirectRefused, fmt::format("redirect refused: invalid address {}", *location));
            address = next->href();
        }
    };
}

}  // namespace sf::updater
