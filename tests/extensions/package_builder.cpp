/*
 * Builds extension packages for tests in memory: ZIP archives through libzip, CRX2 and CRX3 files
 * signed with OpenSSL keys, plus manifests and folder trees. build_zip gives a callback an archive
 * backed by a growable buffer, closes it so libzip writes the bytes there, then reads the buffer
 * back. TestKey keeps one generated key per kind and index, and make_crx3 joins the key's crx id,
 * one proof per signer and the archive, writing protobuf by hand. Any failure throws
 * std::runtime_error through die.
 */
#include "package_builder.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zip.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "sf/base/codec.hpp"
#include "sf/domain/extensions.hpp"
#include "support/temp_dir.hpp"

namespace sf::test {

namespace {

[[noreturn]] void die(const char* what) { throw std::runtime_error(what); }

// Learns the size by seeking to the end and reading tell, rewinds, then reads everything in one
// call; a short read throws.
std::string read_source(zip_source_t* source) {
    if (zip_source_open(source) < 0) die("zip_source_open");
    zip_source_seek(source, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(source);
    zip_source_seek(source, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    if (zip_source_read(source, out.data(), static_cast<zip_uint64_t>(size)) != size) die("zip_source_read");
    zip_source_close(source);
    return out;
}

// Writes whatever `add` adds into an archive in memory and returns its bytes.
template <typename Add>
std::string build_zip(Add&& add) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) die("zip_source_buffer_create");
    // zip_close frees the archive's source, so this extra reference keeps the buffer alive to be
    // read and freed below.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) die("zip_open_from_source");
    add(archive);
    // Closing is what writes the archive into the buffer; on failure the archive is still open, so
    // its error text can be read.
    if (zip_close(archive) != 0) die(zip_strerror(archive));
    std::string bytes = read_source(buffer);
    zip_source_free(buffer);
    return bytes;
}

// A source of `size` zero bytes, made while libzip reads it.
struct Zeros {
    // Bytes the entry holds in total.
    std::uint64_t size;
    // Bytes handed out so far; OPEN resets it, so a second read starts from zero.
    std::uint64_t offset = 0;
};

// State is the Zeros made for this source; FREE deletes it. Without SEEK among the supported
// commands, libzip reads the source in order.
zip_int64_t zeros_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* zeros = static_cast<Zeros*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: zeros->offset = 0; return 0;
        case ZIP_SOURCE_READ: {
            // Hands out at most what is left. With size 10, offset 8 and length 4, this gives 2,
            // and the next read gives 0, which ends the data.
            const zip_uint64_t n = std::min<zip_uint64_t>(length, zeros->size - zeros->offset);
            std::memset(data, 0, n);
            zeros->offset += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zeros->size;
            st->valid |= ZIP_STAT_SIZE;
            // STAT reports only the size, marked valid, so libzip knows the uncompressed length in
            // advance.
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return 0;
        case ZIP_SOURCE_FREE: delete zeros; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

// Little-endian: 3 becomes bytes 03 00 00 00.
std::string le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
    return build_zip([&](zip_t* archive) {
        for (const ZipEntry& e : entries) {
            // The source points at e.content without a free flag; `entries` outlives the archive,
            // since zip_close runs inside build_zip before this returns.
            zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
            // A failed source is turned into index -1 so both failures meet the same check.
            const zip_int64_t index = source ? zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0) die(zip_strerror(archive));
            // Empty entries are stored: a deflate stream per entry makes archives of many
            // entries slow to build, above all in sanitized trees.
            if (e.content.empty() &&
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
                die(zip_strerror(archive));
            }
        }
    });
}

std::string make_zip_of_zeros(std::uint64_t size, int count) {
    return build_zip([&](zip_t* archive) {
        for (int i = 0; i < count; ++i) {
            // Each entry gets its own Zeros, owned from here on by the source's FREE command.
            zip_source_t* source = zip_source_function(archive, zeros_callback, new Zeros{size});
            const std::string name = "zeros" + std::to_string(i);
            const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
            if (!source || index < 0) die(zip_strerror(archive));
            // Level 1 keeps building fast; zero bytes deflate to a small fraction of `size`.
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        }
    });
}

// The shared_ptr owns the key from here. i2d_PUBKEY allocates the DER buffer when der is null, and
// it is copied into der_ and freed.
TestKey::TestKey(Kind kind, EVP_PKEY* key) : kind_(kind), key_(key, EVP_PKEY_free) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) die("i2d_PUBKEY");
    der_.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
}

// The lock is held through generation, so one slot is only ever made once. References stay valid
// because each key lives behind a unique_ptr that the map never drops.
const TestKey& TestKey::get(Kind kind, int index) {
    static std::mutex mutex;
    static std::map<std::pair<Kind, int>, std::unique_ptr<TestKey>> keys;
    std::lock_guard lock(mutex);
    auto& slot = keys[{kind, index}];
    if (!slot) {
        // RSA keys are 2048 bits; every other kind is a P-256 EC key.
        EVP_PKEY* key = kind == Kind::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
        if (!key) die("key generation");
        slot.reset(new TestKey(kind, key));
    }
    return *slot;
}

// The SHA-256 of the SubjectPublicKeyInfo DER goes to ExtensionId::from_hash.
std::string TestKey::id() const { return domain::ExtensionId::from_hash(base::sha256(der_)); }

std::string TestKey::sign(const std::vector<std::string_view>& pieces, bool sha1) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (EVP_DigestSignInit(ctx.get(), nullptr, sha1 ? EVP_sha1() : EVP_sha256(), nullptr, key_.get()) != 1) {
        die("EVP_DigestSignInit");
    }
    for (const std::string_view piece : pieces) EVP_DigestSignUpdate(ctx.get(), piece.data(), piece.size());
    std::size_t length = 0;
    // A first call with no buffer gives the largest possible length. The second call gives the
    // real one, which can be shorter for ECDSA, hence the resize.
    EVP_DigestSignFinal(ctx.get(), nullptr, &length);
    std::string signature(length, '\0');
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) != 1) {
        die("EVP_DigestSignFinal");
    }
    signature.resize(length);
    return signature;
}

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02,
// and 0 still yields one byte.
std::string proto_varint(std::uint64_t value) {
    std::string out;
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
    return out;
}

// Field 1 with wire type 2 gives 0x0A; field 10000 gives 80002, which is three varint bytes.
std::string proto_key(std::uint64_t field, unsigned wire_type) { return proto_varint((field << 3) | wire_type); }

std::string proto_bytes(std::uint64_t field, std::string_view data) {
    // Length-delimited field: key, varint byte count, then the data.
    return proto_key(field, 2) + proto_varint(data.size()) + std::string(data);
}

std::string signed_header_data_for(const TestKey& key) {
    const auto digest = base::sha256(key.public_der());
    // Only the first 16 bytes of the key's digest are kept, as field 1.
    return proto_bytes(1, std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

std::string crx3_signed_data(std::string_view signed_header_data, std::string_view archive) {
    // The 15 characters of the label, a NUL, the header length as le32, the header, then the
    // archive.
    return std::string("CRX3 SignedData", 15) + '\0' + le32(static_cast<std::uint32_t>(signed_header_data.size())) +
           std::string(signed_header_data) + std::string(archive);
}

std::string crx3_proof(const TestKey& key, std::string_view public_key, std::string_view signature) {
    // The outer field is 2 for RSA keys and 3 otherwise; inside it, the key is field 1 and the
    // signature field 2.
    return proto_bytes(key.kind() == TestKey::Kind::Rsa ? 2 : 3,
                       proto_bytes(1, public_key) + proto_bytes(2, signature));
}

std::string crx3_file(std::string_view header, std::string_view archive) {
    // Magic "Cr24", version 3, header length, header, archive.
    return "Cr24" + le32(3) + le32(static_cast<std::uint32_t>(header.size())) + std::string(header) +
           std::string(archive);
}

std::string make_crx3(const TestKey& key, std::string_view archive, const std::vector<const TestKey*>& signers) {
    const std::string signed_data = signed_header_data_for(key);
    const std::string message = crx3_signed_data(signed_data, archive);
    std::string header;
    // With no signers given, the package is signed by `key` alone.
    const std::vector<const TestKey*> all = signers.empty() ? std::vector<const TestKey*>{&key} : signers;
    for (const TestKey* signer : all) header += crx3_proof(*signer, signer->public_der(), signer->sign({message}));
    // The signed header data follows the proofs as field 10000, the same bytes every proof signed.
    header += proto_bytes(10000, signed_data);
    return crx3_file(header, archive);
}

std::string make_crx2(const TestKey& key, std::string_view archive) {
    // CRX2 signs the archive bytes alone, with SHA-1; the header holds both lengths, then the key
    // and the signature.
    const std::string signature = key.sign({archive}, true);
    return "Cr24" + le32(2) + le32(static_cast<std::uint32_t>(key.public_der().size())) +
           le32(static_cast<std::uint32_t>(signature.size())) + key.public_der() + signature + std::string(archive);
}

std::string manifest_json(std::string_view name, std::string_view version, std::string_view more) {
    std::string text = "{\"manifest_version\":3,\"name\":\"";
    text.append(name).append("\",\"version\":\"").append(version).append("\"");
    // `more` is raw JSON member text, joined after a comma.
    if (!more.empty()) text.append(",").append(more);
    text.append("}");
    return text;
}

void write_tree(const std::filesystem::path& folder, const std::vector<ZipEntry>& files) {
    for (const ZipEntry& f : files) {
        // A trailing '/' makes only the folder; a file first gets its parent folders.
        if (f.name.ends_with('/')) {
            std::filesystem::create_directories(folder / f.name);
        } else {
            std::filesystem::create_directories((folder / f.name).parent_path());
            write_file(folder / f.name, f.content);
        }
    }
}

}  // namespace sf::test
