#pragma once
// Navigable addresses: the URLs the browser keeps, loads and stores. parse_navigable_url
// is the one way to make one, so nothing with another scheme reaches a tab, the history,
// the bookmarks, the session or the settings.

#include "sf/base/display_formatter.hpp"
#include "sf/url/url.hpp"

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sf::domain {

// Why a text is not a navigable address.
class UrlError {
public:
    enum class Kind {
        Invalid,            // holds the input exactly as given (before trimming)
        UnsupportedScheme,  // holds the parsed, lower-case scheme
    };

    static UrlError invalid(std::string input) { return UrlError(Kind::Invalid, std::move(input)); }
    static UrlError unsupported_scheme(std::string scheme) {
        return UrlError(Kind::UnsupportedScheme, std::move(scheme));
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

    // "invalid address: {}" / "unsupported scheme: {}".
    std::string display() const;
    // Invalid("...") / UnsupportedScheme("...").
    std::string debug() const;

    bool operator==(const UrlError&) const = default;

private:
    UrlError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// A parsed URL whose scheme is one of http, https, file, about, chrome-extension and
// sf-ext. Two addresses are equal when their texts are; they order by text.
class NavigableUrl {
public:
    // about:blank, so that records holding an address can be default-constructed.
    NavigableUrl();

    // The serialisation: what is shown, stored, compared and handed to the web views.
    const std::string& text() const noexcept { return url_.href(); }
    // Lower case, without ":".
    std::string_view scheme() const noexcept { return url_.scheme(); }
    // The serialised host when the address has one (it may be empty, as in file:///x).
    std::optional<std::string_view> host() const noexcept { return url_.host(); }
    // The parsed components, for callers that need more than the above.
    const sf::url::Url& url() const noexcept { return url_; }

    bool operator==(const NavigableUrl& other) const noexcept { return text() == other.text(); }
    std::strong_ordering operator<=>(const NavigableUrl& other) const noexcept {
        return text().compare(other.text()) <=> 0;
    }

private:
    explicit NavigableUrl(sf::url::Url url) : url_(std::move(url)) {}
    friend std::expected<NavigableUrl, UrlError> parse_navigable_url(std::string_view text);

    sf::url::Url url_;
};

// Trims Unicode white space, parses the text as an absolute URL and accepts it when its
// scheme is navigable. A refused text gives Invalid with the untrimmed input; a parsed
// address of another scheme (javascript:, ftp:, "localhost:8080") gives UnsupportedScheme.
std::expected<NavigableUrl, UrlError> parse_navigable_url(std::string_view text);

// http or https: the pages that count as visits.
bool is_http_url(const NavigableUrl& url) noexcept;
// Exactly https.
bool is_https_url(const NavigableUrl& url) noexcept;

}  // namespace sf::domain

template <>
struct std::hash<sf::domain::NavigableUrl> {
    std::size_t operator()(const sf::domain::NavigableUrl& u) const noexcept {
        return std::hash<std::string>{}(u.text());
    }
};

template <>
struct fmt::formatter<sf::domain::UrlError> : sf::base::DisplayFormatter<sf::domain::UrlError> {};

template <>
struct fmt::formatter<sf::domain::NavigableUrl> : fmt::formatter<std::string_view> {
    auto format(const sf::domain::NavigableUrl& u, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(u.text(), ctx);
    }
};
