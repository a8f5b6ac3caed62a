// Key derivation and the sealing of blobs.
#include "sf/sync/sync_seal.hpp"

#include "sf/base/codec.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace sf::sync;

namespace {

// Fills the key with 0, 1, 2, … in order, so the frozen vectors and the frozen blob are all
// checked against one fixed key that every run rebuilds the same way.
SyncKey counting_key() {
    SyncKey key{};
    std::iota(key.begin(), key.end(), std::uint8_t{0});
    return key;
}

}  // namespace

// Every device of a group must derive the same values: these vectors freeze the labels.
TEST(SyncDerivation, MatchesTheFrozenVectors) {
    const SyncKey key = counting_key();
    EXPECT_EQ(sf::base::hex_lower(record_cipher_key(key)),
              "00d24afceab239843f6eae1ecc0b218e01351b20552a415a37d1067535deddb7");
    EXPECT_EQ(relay_token(key), "ea0b3f6b26240924cf46e522e9d2af2a46c70890e424f77ae6a5398cebe31371");
    EXPECT_EQ(relay_group_id(key), "3c68f2e151aed53b42681ee36d2b8df6");
}

// Only the lowest bit of byte 31 differs between the two keys, so this checks that a one-bit
// change in the key scatters every derived value.
TEST(SyncDerivation, ChangesCompletelyWithTheKey) {
    SyncKey other = counting_key();
    other[31] ^= 1;
    const SyncKey key = counting_key();
    const std::string token = relay_token(key);
    const std::string other_token = relay_token(other);
    const std::string group = relay_group_id(key);
    const std::string other_group = relay_group_id(other);
    std::size_t same = 0;
    // Counts the positions where the two hex strings agree; with 64 token characters and 32 group
    // characters, about 96 / 16 = 6 matches are expected by chance, so the limit of 20 still
    // leaves plenty of room.
    for (std::size_t i = 0; i < token.size(); ++i) same += token[i] == other_token[i];
    for (std::size_t i = 0; i < group.size(); ++i) same += group[i] == other_group[i];
    EXPECT_LT(same, 20u);  // about 1 in 16 characters agree by chance
    EXPECT_NE(record_cipher_key(key), record_cipher_key(other));
}

// A blob sealed once with a fixed nonce; it must keep opening in every later version.
TEST(SyncSeal, OpensTheFrozenBlob) {
    const std::string blob = sf::base::base64_decode(
                                 "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXRzqtPNVFY7+BcDFncg+5mzGOVHj/5cfR0opCOpw=")
                                 .value();
    // The device name is bound into the seal, so the same bytes opened as another device must give
    // nothing, not a wrong plaintext.
    EXPECT_EQ(open_blob(counting_key(), "device-a", blob), std::optional<std::string>("{\"v\":1,\"x\":2}"));
    EXPECT_EQ(open_blob(counting_key(), "device-b", blob), std::nullopt);
}

TEST(SyncSeal, RoundTripsWithAFreshNonceEachTime) {
    const SyncKey key = generate_sync_key();
    // Covers an empty plaintext, a tiny one and a 100,000-byte one, so the size rule holds at both
    // extremes.
    for (const std::string& plain : {std::string(), std::string("{}"), std::string(100'000, 'x')}) {
        const std::string a = seal_blob(key, "dev", plain);
        const std::string b = seal_blob(key, "dev", plain);
        // Sealing adds a fixed 40 bytes, so the two-character "{}" becomes a 42-byte blob and the
        // empty string becomes 40 bytes.
        EXPECT_EQ(a.size(), plain.size() + 40);
        // The first 24 bytes must differ between two seals of the same input, since each seal
        // draws its own nonce.
        EXPECT_NE(a.substr(0, 24), b.substr(0, 24));
        EXPECT_EQ(open_blob(key, "dev", a), plain);
        EXPECT_EQ(open_blob(key, "dev", b), plain);
    }
}

TEST(SyncSeal, NothingOpensThatWasAlteredMovedOrSealedWithAnotherKey) {
    const SyncKey key = generate_sync_key();
    const std::string plain = R"({"v":1,"device":"dev"})";
    const std::string blob = seal_blob(key, "dev", plain);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string changed = blob;
        // XOR with 0x80 flips the high bit of one position per pass, so every byte of the blob,
        // nonce included, is shown to be checked.
        changed[i] = static_cast<char>(changed[i] ^ 0x80);
        EXPECT_EQ(open_blob(key, "dev", changed), std::nullopt) << "byte " << i;
    }
    EXPECT_EQ(open_blob(generate_sync_key(), "dev", blob), std::nullopt);
    // Prefixes, case changes and the empty name must all fail; the device name is compared
    // exactly.
    for (const char* other : {"dev2", "de", "DEV", ""}) EXPECT_EQ(open_blob(key, other, blob), std::nullopt);
    // Every prefix shorter than the 40-byte overhead, the empty one included, must be rejected.
    for (std::size_t size = 0; size < 40; ++size) {
        EXPECT_EQ(open_blob(key, "dev", blob.substr(0, size)), std::nullopt) << size;
    }
    // One trailing byte is enough to make the blob fail to open.
    EXPECT_EQ(open_blob(key, "dev", blob + "x"), std::nullopt);
}
