#pragma once
// What a failing update check, install or relaunch reports: a kind the window can act on
// and the text the banner, the notice line and the log show.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sf/base/display_formatter.hpp"
#include "sf/net/http.hpp"

namespace sf::updater {

enum class UpdateErrorKind {
    Download,     // the feed or the package could not be fetched; `net()` says how
    Damaged,      // what came cannot be used: a feed that does not read, a version that is
                  // not one, a package whose digest does not match
    Refused,      // not allowed: an address other than https (`net()` says which rule), a
                  // package without a digest
    Unsupported,  // nothing for this platform or this way of running: no asset, an
                  // installer package, no AppImage
    Io,           // the system failed to make, write, rename or start a file
};

class UpdateError {
public:
    UpdateError() = default;
    UpdateError(UpdateErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // A failed fetch: the HTTP layer's kind, when the fetcher gave one, stays with it. An
    // address the rules forbid (not https, a redirect away from it) makes it Refused,
    // anything else Download.
    UpdateError(std::optional<net::http::ErrorKind> net, std::string message)
        : kind_(refused(net) ? UpdateErrorKind::Refused : UpdateErrorKind::Download),
          net_(net),
          message_(std::move(message)) {}

    UpdateErrorKind kind() const noexcept { return kind_; }
    // For Download: how the HTTP request failed, none when the fetcher did not say.
    std::optional<net::http::ErrorKind> net() const noexcept { return net_; }
    const std::string& message() const noexcept { return message_; }
    std::string display() const { return message_; }
    // The same failure under a longer text ("replacing executable: " and the like).
    UpdateError prefixed(std::string_view prefix) const {
        UpdateError e = *this;
        e.message_.insert(0, prefix);
        return e;
    }
    bool operator==(const UpdateError&) const = default;

private:
    static bool refused(std::optional<net::http::ErrorKind> net) noexcept {
        using K = net::http::ErrorKind;
        return net == K::InvalidAddress || net == K::UnsupportedScheme || net == K::InsecureAddress ||
               net == K::RedirectRefused;
    }

    UpdateErrorKind kind_ = UpdateErrorKind::Io;
    std::optional<net::http::ErrorKind> net_;
    std::string message_;
};

}  // namespace sf::updater

template <>
struct fmt::formatter<sf::updater::UpdateError> : sf::base::DisplayFormatter<sf::updater::UpdateError> {};
