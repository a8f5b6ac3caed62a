#pragma once
// Byte codecs, SHA-256 and random bytes from the operating system.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::base {

using Bytes = std::vector<std::uint8_t>;

std::string hex_lower(const std::uint8_t* data, std::size_t size);
inline std::string hex_lower(const Bytes& b) { return hex_lower(b.data(), b.size()); }
template <std::size_t N>
std::string hex_lower(const std::array<std::uint8_t, N>& b) { return hex_lower(b.data(), N); }
std::optional<Bytes> hex_decode(std::string_view text);  // either case, even length

// RFC 4648 base32 (A-Z, 2-7), without padding on output; decoding takes upper case only
// and no padding.
std::string base32_encode(const Bytes& data);
std::optional<Bytes> base32_decode(std::string_view text);

// RFC 4648 base64 with padding (standard alphabet).
std::string base64_encode(std::string_view data);
std::optional<std::string> base64_decode(std::string_view text);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::string_view data);
inline Sha256Digest sha256(const Bytes& data) {
    return sha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Fills from the kernel's random source (getrandom); aborts only if the kernel cannot
// give randomness at all, which no caller could recover from.
void random_fill(std::uint8_t* out, std::size_t size);
Bytes random_bytes(std::size_t size);
// n random bytes as 2n lower-case hexadecimal characters.
std::string random_hex(std::size_t bytes);

}  // namespace sf::base
