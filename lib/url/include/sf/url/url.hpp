#pragma once
// A WHATWG URL Standard parser and serialiser of our own ("basic URL parser" with no state
// override), and application/x-www-form-urlencoded.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sf::url {

// Why the parser refused an input; the names follow the Standard's validation errors
// that are failures.
enum class ParseError {
    MissingSchemeNonRelativeUrl,
    InvalidHost,          // bad domain (IDNA), forbidden code point, bad IPv4/IPv6, empty host
    InvalidPort,
    InvalidCredentials,   // userinfo on a host-less special URL such as "https://@/"
    TooLong,              // input of 256 MiB or more (the offsets are 32-bit)
};
std::string_view to_string(ParseError e) noexcept;

class Url {
public:
    // Parses `input` (UTF-8; bytes that are not UTF-8 are decoded as U+FFFD first),
    // against `base` when given.
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

    // The serialisation (the "href").
    const std::string& href() const noexcept { return href_; }
    // Scheme without ":", always lower case.
    std::string_view scheme() const noexcept;
    std::string_view username() const noexcept;
    std::string_view password() const noexcept;
    // The serialised host ("example.com", "xn--bcher-kva.example", "127.0.0.1", "[::1]"),
    // empty for an empty host (as in "file:///tmp"), none when the URL has no host.
    std::optional<std::string_view> host() const noexcept;
    // The port when it is not the scheme's default.
    std::optional<std::uint16_t> port() const noexcept;
    // Path as serialised ("/a/b", or the opaque path "blank" of "about:blank").
    std::string_view path() const noexcept;
    bool has_opaque_path() const noexcept { return opaque_path_; }
    // Query and fragment without "?" / "#"; none when absent (present but empty is "").
    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;
    bool is_special() const noexcept;

    bool operator==(const Url& other) const noexcept { return href_ == other.href_; }

    // Internal layout: offsets into href_ (set by the parser). Without a host every
    // authority offset sits just after the scheme's ':'.
    struct Offsets {
        std::uint32_t scheme_end = 0;      // index of ':'
        std::uint32_t username_begin = 0, username_end = 0;
        std::uint32_t password_begin = 0, password_end = 0;
        std::uint32_t host_begin = 0, host_end = 0;
        std::uint32_t path_begin = 0;      // also the end of the port
        std::uint32_t query_begin = 0;     // index of '?' (meaningful when has_query_)
        std::uint32_t fragment_begin = 0;  // index of '#' (meaningful when has_fragment_)
    };

private:
    std::uint32_t path_end() const noexcept;

    std::string href_;
    Offsets o_;
    bool has_host_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
    bool opaque_path_ = false;
    bool special_ = false;
    std::optional<std::uint16_t> port_;
    friend class Parser;
};

// The Standard's domain to ASCII with beStrict false (UTS #46: non-transitional,
// CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// VerifyDnsLength false); none on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);
namespace detail {
// domain_to_ascii with a domain longer than `piece_bytes` converted in pieces of whole
// labels (0: always whole), as long domains are; the result does not depend on the size.
std::optional<std::string> domain_to_ascii_in_pieces(std::string_view domain, std::size_t piece_bytes);
}  // namespace detail

// The Standard's host parser for a special URL's host text (percent-decoded, IDNA,
// forbidden code points, IPv4 numbers, IPv6 in brackets); the serialised host or none.
std::optional<std::string> parse_host(std::string_view input);

// Whether a serialised host (as `Url::host` gives it) names this computer: "localhost",
// an IPv4 address in 127.0.0.0/8 or "[::1]". The parser writes every IPv4 form as four
// dotted decimal numbers, so "127.1" or "0x7f.0.0.1" arrive here as "127.0.0.1", and a
// name such as 127.example.com is not one.
bool is_loopback_host(std::string_view host) noexcept;

// Percent-decoding of bytes (invalid sequences are kept as they are).
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded: serialising one name or value (spaces become "+",
// everything outside the form set is percent-encoded), whole lists, and parsing.
std::string form_urlencode(std::string_view text);
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::pair<std::string, std::string>> form_parse(std::string_view input);

}  // namespace sf::url
