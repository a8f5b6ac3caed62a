/*
 * Checks base32 (unpadded, upper case, strictly decoded), base64 (padded), hex, SHA-256 and the
 * random byte and hex helpers; each decoder gives an empty result for input it refuses.
 */
#include "sf/base/codec.hpp"

#include <gtest/gtest.h>

using namespace sf::base;

TEST(Codec, Base32RoundTripsAndRefusals) {
    // RFC 4648 test vectors, without padding.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"},
        {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const Bytes b(plain.begin(), plain.end());
        EXPECT_EQ(base32_encode(b), encoded);
        EXPECT_EQ(base32_decode(encoded), b);
    }
    EXPECT_FALSE(base32_decode("MY======"));  // padding is not accepted
    EXPECT_FALSE(base32_decode("my"));        // lower case is the caller's to fix
    EXPECT_FALSE(base32_decode("M"));         // impossible length
    EXPECT_FALSE(base32_decode("MZ"));        // non-zero left-over bits
    const Bytes key = random_bytes(32);
    // 32 bytes are 256 bits; at 5 bits per character that is 51.2, rounded up to 52 characters
    // with no padding.
    EXPECT_EQ(base32_encode(key).size(), 52u);
    EXPECT_EQ(base32_decode(base32_encode(key)), key);
}

TEST(Codec, Base64AndHex) {
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_decode("Zm8="), "fo");
    // Base64 decoding needs the padding: three characters without a trailing = are refused, and so
    // is an = before the end.
    EXPECT_FALSE(base64_decode("Zm8"));
    EXPECT_FALSE(base64_decode("Z=8="));
    EXPECT_EQ(hex_decode("00fFa0"), (Bytes{0x00, 0xff, 0xa0}));
    EXPECT_FALSE(hex_decode("0g"));
    EXPECT_EQ(hex_lower(sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string token = random_hex(16);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // 16 random bytes give 32 lowercase hex digits, and two draws match with negligible chance.
    EXPECT_NE(token, random_hex(16));
}
