#pragma once
// The keys derived from a group's pairing key, and the sealing of a device's record.
//
// Three values are derived, each as SHA-256 over a fixed ASCII label followed by the
// 32-byte pairing key. The labels are part of the wire format: every device of a group
// must use the same ones, so they never change (the tests freeze them with vectors).
//   record cipher key  label "sf-sync-record-cipher-v1" (24 bytes), the whole digest
//   relay token        label "sf-sync-relay-token-v1"   (22 bytes), 64 hex characters
//   relay group id     label "sf-sync-relay-group-v1"   (22 bytes), first 16 bytes, hex
//
// A sealed blob is nonce (24 random bytes) | ciphertext | Poly1305 tag (16 bytes), made
// with XChaCha20-Poly1305 under the record cipher key, with the device identifier the
// blob is stored under as associated data, so that a blob moved to another device's slot
// no longer opens.

#include "sf/sync/sync_config.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sf::sync {

inline constexpr std::string_view kRecordCipherLabel = "sf-sync-record-cipher-v1";
inline constexpr std::string_view kRelayTokenLabel = "sf-sync-relay-token-v1";
inline constexpr std::string_view kRelayGroupLabel = "sf-sync-relay-group-v1";
static_assert(kRecordCipherLabel.size() == 24 && kRelayTokenLabel.size() == 22 && kRelayGroupLabel.size() == 22);

inline constexpr std::size_t kSealNonceSize = 24;
inline constexpr std::size_t kSealTagSize = 16;

SyncKey record_cipher_key(const SyncKey& key);
std::string relay_token(const SyncKey& key);
std::string relay_group_id(const SyncKey& key);

// Seals plaintext bytes for the given device identifier with a fresh nonce.
std::string seal_blob(const SyncKey& key, std::string_view device, std::string_view plaintext);
// The plaintext, or none when the blob is too short, was sealed with another key or for
// another identifier, or was altered. The tag is checked before anything is decrypted.
std::optional<std::string> open_blob(const SyncKey& key, std::string_view device, std::string_view blob);

}  // namespace sf::sync
