#pragma once
// Extension packages made by the tests themselves: ZIP archives written with libzip, keys
// made with OpenSSL, and CRX2 / CRX3 files with real signatures (the CRX3 header written
// as protobuf by hand), plus the pieces to build broken ones.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace sf::test {

struct ZipEntry {
    std::string name;  // a name ending in '/' is a folder
    std::string content;
};
std::string make_zip(const std::vector<ZipEntry>& entries);
// `count` entries named "zeros{i}", each `size` zero bytes, deflated.
std::string make_zip_of_zeros(std::uint64_t size, int count);

class TestKey {
public:
    enum class Kind { Rsa, Ec };
    // Keys are slow to make: each (kind, index) is made once per process.
    static const TestKey& get(Kind kind, int index = 0);

    Kind kind() const { return kind_; }
    // DER SubjectPublicKeyInfo.
    const std::string& public_der() const { return der_; }
    // The extension id of the key.
    std::string id() const;
    // SHA-256 (or SHA-1 for CRX2) signature over the concatenated pieces.
    std::string sign(const std::vector<std::string_view>& pieces, bool sha1 = false) const;

private:
    TestKey(Kind kind, EVP_PKEY* key);
    Kind kind_;
    std::shared_ptr<EVP_PKEY> key_;
    std::string der_;
};

// Protobuf pieces.
std::string proto_varint(std::uint64_t value);
std::string proto_bytes(std::uint64_t field, std::string_view data);
std::string proto_key(std::uint64_t field, unsigned wire_type);

// The signed header data holding a crx id (the first 16 bytes of the key's digest).
std::string signed_header_data_for(const TestKey& key);
// What a CRX3 proof signs.
std::string crx3_signed_data(std::string_view signed_header_data, std::string_view archive);
// One proof (field 2 for RSA, 3 for ECDSA) holding a key and a signature.
std::string crx3_proof(const TestKey& key, std::string_view public_key, std::string_view signature);
// Magic, version 3, header length, header, archive.
std::string crx3_file(std::string_view header, std::string_view archive);

// A well-formed CRX3 of the archive: the crx id of `key`, one proof by each signer (the
// first signer should be `key`).
std::string make_crx3(const TestKey& key, std::string_view archive, const std::vector<const TestKey*>& signers = {});
// A well-formed CRX2 (RSA key, SHA-1 signature of the archive).
std::string make_crx2(const TestKey& key, std::string_view archive);

// A minimal manifest with the name (and more members when given, as JSON member text).
std::string manifest_json(std::string_view name, std::string_view version = "1.0", std::string_view more = "");

// Writes the files (names relative to `folder`), making folders as needed.
void write_tree(const std::filesystem::path& folder, const std::vector<ZipEntry>& files);

}  // namespace sf::test
