/*
 * Byte-to-text codecs plus SHA-256 through OpenSSL's one-shot call and random bytes from
 * getrandom. Hex is lower case. Base32 uses the A-Z2-7 alphabet with no '=' padding, and base64
 * the standard alphabet with '=' padding. Each decoder refuses what its encoder never writes (odd
 * lengths, foreign characters, stray bits) by returning nullopt. random_hex chains random_bytes
 * and hex_lower, so its text is twice as long as the byte count asked for.
 */
#include "sf/base/codec.hpp"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace sf::base {

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: 0xA7 gives 'a' then '7'.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
    // Odd lengths are refused before any work. Digits of either case are accepted, so "aF" and
    // "Af" both decode to 0xAF.
    if (text.size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string base32_encode(const Bytes& data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : data) {
        // Bits enter 8 at a time and leave 5 at a time, so at most 12 of them are pending. Bits
        // pushed past the top of the 32-bit buffer are never read again, because the & 31 mask
        // looks only at the low ones.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // The tail is filled on the right with zeros up to five bits, and no '=' follows. One byte
    // 0xFF gives index 31 ('7') and then 0b11100 = 28 ('4'), so "74".
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
    // Lengths that no whole number of bytes encodes to are refused.
    switch (text.size() % 8) {
        // Whole bytes give 2 characters for 1 byte, 4 for 2, 5 for 3, 7 for 4 and 8 for 5, so only
        // remainders 0, 2, 4, 5 and 7 can occur.
        case 1: case 3: case 6: return std::nullopt;
        default: break;
    }
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        // Only upper-case letters and 2-7 are read; lower case and '=' make the input invalid.
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        else return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    // The left-over bits must be zero padding.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string base64_encode(std::string_view data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // This is the exact output length, since every started group of three bytes becomes four
    // characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const std::uint32_t v = (static_cast<std::uint8_t>(data[i]) << 16) |
                                (static_cast<std::uint8_t>(data[i + 1]) << 8) | static_cast<std::uint8_t>(data[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left gives two characters and "==" ("M" becomes "TQ=="); two bytes give three
    // characters and "=".
    if (i < data.size()) {
        std::uint32_t v = static_cast<std::uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<std::uint8_t>(data[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // '=' counts only in the last group and only in its third or fourth place. Any non-'='
            // character after one fails, so "A=B=" is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        // Each '=' drops one output byte: "TQ==" has pad 2 and yields the single byte 'M'.
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

Sha256Digest sha256(std::string_view data) {
    Sha256Digest out{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

void random_fill(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        // Short reads continue from where they stopped, and EINTR is retried. Any other failure
        // ends the process rather than returning with bytes that were never filled.
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes random_bytes(std::size_t size) {
    Bytes out(size);
    random_fill(out.data(), size);
    return out;
}

std::string random_hex(std::size_t bytes) { return hex_lower(random_bytes(bytes)); }

}  // namespace sf::base
