/*
 * Derives the relay credentials and the record cipher key from the sync key by hashing a label
 * together with the key, and seals or opens records with libsodium's XChaCha20-Poly1305. A sealed
 * blob is a random nonce followed by the ciphertext and its tag. The device id is bound in as
 * associated data, so a blob opens only under the id it was sealed for.
 */
#include "sf/sync/sync_seal.hpp"

#include "sf/base/codec.hpp"

#include <sodium.h>

#include <cstdlib>

namespace sf::sync {
namespace {

static_assert(kSealNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kSealTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(std::tuple_size_v<SyncKey> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

void ensure_sodium() {
    // Thread-safe and idempotent; it only fails when the library cannot work at all.
    if (sodium_init() < 0) std::abort();
}

// Hashes the label followed by the key bytes. The working copy that holds the key is wiped
// afterwards.
base::Sha256Digest labelled_digest(std::string_view label, const SyncKey& key) {
    std::string input(label);
    input.append(reinterpret_cast<const char*>(key.data()), key.size());
    const base::Sha256Digest digest = base::sha256(input);
    sodium_memzero(input.data(), input.size());
    return digest;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

SyncKey record_cipher_key(const SyncKey& key) { return labelled_digest(kRecordCipherLabel, key); }

std::string relay_token(const SyncKey& key) { return base::hex_lower(labelled_digest(kRelayTokenLabel, key)); }

// The group id uses only the first 16 bytes of the digest, in hex, which gives 32 characters.
std::string relay_group_id(const SyncKey& key) {
    const base::Sha256Digest digest = labelled_digest(kRelayGroupLabel, key);
    return base::hex_lower(digest.data(), 16);
}

// The blob size is nonce, then plaintext, then tag. With the 24-byte nonce and 16-byte tag
// asserted above, 100 bytes of plaintext give a 140-byte blob. A fresh random nonce is drawn for
// each seal.
std::string seal_blob(const SyncKey& key, std::string_view device, std::string_view plaintext) {
    ensure_sodium();
    SyncKey cipher_key = record_cipher_key(key);
    std::string blob(kSealNonceSize + plaintext.size() + kSealTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    base::random_fill(out, kSealNonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kSealNonceSize, &written, bytes(plaintext), plaintext.size(),
                                               bytes(device), device.size(), nullptr, out, cipher_key.data());
    sodium_memzero(cipher_key.data(), cipher_key.size());
    // Trims the blob to the length the cipher reports having written.
    blob.resize(kSealNonceSize + written);
    return blob;
}

std::optional<std::string> open_blob(const SyncKey& key, std::string_view device, std::string_view blob) {
    // Anything shorter than nonce plus tag, 40 bytes, cannot be a blob. This check also keeps the
    // size subtraction below from underflowing.
    if (blob.size() < kSealNonceSize + kSealTagSize) return std::nullopt;
    ensure_sodium();
    SyncKey cipher_key = record_cipher_key(key);
    const std::string_view sealed = blob.substr(kSealNonceSize);
    std::string plain(sealed.size() - kSealTagSize, '\0');
    unsigned long long length = 0;
    // libsodium verifies the tag in constant time before it decrypts anything.
    const int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, bytes(sealed), sealed.size(), bytes(device),
        device.size(), bytes(blob), cipher_key.data());
    sodium_memzero(cipher_key.data(), cipher_key.size());
    // A wrong key, a different device id or altered bytes all end up here as nothing, with no
    // further detail.
    if (result != 0) return std::nullopt;
    plain.resize(length);
    return plain;
}

}  // namespace sf::sync
