#pragma once
// Cross-origin requests of extension pages ("net.fetch"): what an extension may fetch, and
// the fetcher that performs a request through the program's one HTTP layer (lib/net).
//
// Only http and https, on every hop: redirects are followed here one by one, and the first
// address and each new one must be covered by the extension's host permissions, which alone
// decide where plain http may go (a router or a NAS on the local network), not the "https
// or this computer" rule of the browser's own clients. Headers a page must
// not set (cookies, the origin and referrer, hop-by-hop and sec-/proxy- headers) never
// leave; the body is cut off at 64 MiB while it is read; connecting may take 15 s and the
// whole exchange 120 s.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/net/http.hpp"

namespace sf::extensions {

struct FetchRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct FetchResponse {
    std::string url;  // the final address, after redirects
    std::uint16_t status = 0;
    std::string status_text;  // the standard reason phrase of the status; "" for none
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
};

inline constexpr std::uint64_t kFetchBodyLimit = 64ull * 1024 * 1024;
inline constexpr long kFetchRedirectLimit = 10;

// Whether an address may be fetched for the extension: an http or https address its hosts
// cover (host_access.hpp; the manifest read anew, `granted` the optional hosts
// permissions.request granted).
bool host_permitted(const std::filesystem::path& extension_folder, std::string_view url,
                    const std::vector<std::string>& granted = {});

// Whether a request header is left out ("host", "content-length", "connection", "cookie",
// "origin", "referer", "keep-alive", "transfer-encoding", "upgrade", "sec-*", "proxy-*";
// any letter case).
bool fetch_header_dropped(std::string_view name);

// The standard reason phrase of an HTTP status ("OK" for 200); "" for a code without one.
std::string_view status_reason(unsigned status);

// Asked for the first address and before each redirect hop is followed.
using HopCheck = std::function<bool(std::string_view url)>;

// Performs requests; copies share one set-up and any thread may call at once.
class ExtensionFetcher {
public:
    // `limits` and `roots` for tests; the defaults are the production ones.
    explicit ExtensionFetcher(net::http::Limits limits = default_limits(), net::http::TrustRoots roots = nullptr);

    std::expected<FetchResponse, std::string> call(const FetchRequest& request, const HopCheck& permitted) const;

    static net::http::Limits default_limits();

private:
    net::http::Limits limits_;
    net::http::TrustRoots roots_;
};

}  // namespace sf::extensions
