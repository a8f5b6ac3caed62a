/*
 * Parses addresses the browser will navigate to. The trimmed text goes through the URL parser, and
 * only the six listed schemes are accepted. Errors tell text that does not parse apart from a
 * scheme that is not supported. A default NavigableUrl is about:blank.
 */
#include "sf/domain/navigable_url.hpp"

#include "sf/base/errors.hpp"
#include "sf/base/text.hpp"

#include <array>

namespace sf::domain {

namespace {

constexpr std::array<std::string_view, 6> kNavigableSchemes = {
    "http", "https", "file", "about", "chrome-extension", "sf-ext",
};

}  // namespace

std::string UrlError::display() const {
    return std::string(kind_ == Kind::Invalid ? "invalid address: " : "unsupported scheme: ") + text_;
}

std::string UrlError::debug() const {
    return std::string(kind_ == Kind::Invalid ? "Invalid(" : "UnsupportedScheme(") + base::debug_quote(text_) + ")";
}

NavigableUrl::NavigableUrl() : url_(*sf::url::Url::parse("about:blank")) {}

std::expected<NavigableUrl, UrlError> parse_navigable_url(std::string_view text) {
    auto parsed = sf::url::Url::parse(base::trim(text));
    // The error keeps the text exactly as given, untrimmed.
    if (!parsed) return std::unexpected(UrlError::invalid(std::string(text)));
    const std::string_view scheme = parsed->scheme();
    for (std::string_view accepted : kNavigableSchemes) {
        if (scheme == accepted) return NavigableUrl(std::move(*parsed));
    }
    return std::unexpected(UrlError::unsupported_scheme(std::string(scheme)));
}

bool is_http_url(const NavigableUrl& url) noexcept {
    const std::string_view s = url.scheme();
    return s == "http" || s == "https";
}

bool is_https_url(const NavigableUrl& url) noexcept { return url.scheme() == "https"; }

}  // namespace sf::domain
