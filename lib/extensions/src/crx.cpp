/*
 * Installs Chrome extension packages (.crx, format 2 or 3) into a folder holding one subfolder per
 * extension id. unpack_crx checks the magic and version, picks the public key that gives the id,
 * and verifies the signatures with OpenSSL before it touches the disk. It then takes a per-id file
 * lock, unpacks the zip archive with libzip into a staging folder under size and entry limits, and
 * writes the key into manifest.json. Last, it swaps the staging folder in for the installed
 * version. Every failure is an InstallError whose kind says whether the package is damaged,
 * refused or the system failed.
 */
#include "sf/extensions/crx.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "extension_files.hpp"
#include "sf/base/codec.hpp"
#include "sf/base/fd_io.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/base/files.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;

namespace {

// Function-local static, so the logger is made once, on first use.
const auto& log() {
    static const auto logger = base::logger("infrastructure::extensions");
    return logger;
}

// Every package starts with these four bytes, and unpack_crx reads the format version right after
// them, at offset 4.
constexpr std::string_view kMagic = "Cr24";
constexpr std::string_view kTruncatedPackage = "truncated package";
constexpr std::string_view kTruncatedHeader = "truncated header";
constexpr std::string_view kBadHeader = "bad header";
constexpr std::string_view kBadSignature = "the package's signature is not valid";
constexpr std::string_view kNotOwnKey = "the package is not signed with its own key";
// Field numbers in the CRX3 header message: the two proof fields each hold a key and a signature,
// and the signed data field nests a message whose kSignedDataFieldCrxId field holds the id's hash
// bytes.
constexpr std::uint64_t kHeaderFieldRsaProof = 2;
constexpr std::uint64_t kHeaderFieldEcdsaProof = 3;
constexpr std::uint64_t kHeaderFieldSignedData = 10000;
constexpr std::uint64_t kProofFieldKey = 1;
constexpr std::uint64_t kProofFieldSignature = 2;
constexpr std::uint64_t kSignedDataFieldCrxId = 1;

using application::InstallError;
using application::InstallErrorKind;

// The kind sorts the failure: Damaged for broken bytes, Refused for a package that reads but is
// not accepted, Io for the system.
std::unexpected<InstallError> fail(InstallErrorKind kind, std::string text) {
    return std::unexpected(InstallError(kind, std::move(text)));
}
std::unexpected<InstallError> damaged(std::string_view text) { return fail(InstallErrorKind::Damaged, std::string(text)); }
std::unexpected<InstallError> refused(std::string_view text) { return fail(InstallErrorKind::Refused, std::string(text)); }
std::unexpected<InstallError> io(std::string text) { return fail(InstallErrorKind::Io, std::move(text)); }

// A manifest that does not read is the package's fault unless the system failed to read it.
InstallError manifest_error(base::RepositoryError error) {
    // Only an Io error keeps its kind; every other manifest error becomes Damaged.
    const auto kind = error.kind() == base::ErrorKind::Io ? InstallErrorKind::Io : InstallErrorKind::Damaged;
    return InstallError(kind, error.message());
}

// --- signatures ---------------------------------------------------------------------------

struct PkeyFree {
    // Deleters, so the OpenSSL objects are freed on each early return in verify_signature.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Whether `signature` is `key_type`'s signature by the DER key over the pieces, in order.
bool verify_signature(std::string_view der_key, int key_type, const EVP_MD* digest, std::string_view signature,
                      std::initializer_list<std::string_view> pieces) {
    // An empty key or signature is false before OpenSSL is called.
    if (der_key.empty() || signature.empty()) return false;
    const auto* cursor = reinterpret_cast<const unsigned char*>(der_key.data());
    // d2i_PUBKEY moves cursor past what it parsed, which the next check compares with the end of
    // the key.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der_key.size())));
    // The whole key must be the DER structure, nothing after it.
    if (!key || cursor != reinterpret_cast<const unsigned char*>(der_key.data()) + der_key.size()) return false;
    // The key's type must match the proof's: an EC key in an RSA proof fails even if its signature
    // would check.
    if (EVP_PKEY_get_base_id(key.get()) != key_type) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key.get()) != 1) return false;
    // Feeding the pieces one after another makes the signature cover their concatenation; CRX3
    // passes the prefix, then the archive.
    for (const std::string_view piece : pieces) {
        if (EVP_DigestVerifyUpdate(ctx.get(), piece.data(), piece.size()) != 1) return false;
    }
    // Only 1 means valid; 0 and negative error returns are both false.
    return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size()) == 1;
}

// --- protobuf -----------------------------------------------------------------------------

std::expected<CrxKeyProof, InstallError> parse_key_proof(std::string_view data, CrxKeyProof::Algorithm algorithm,
                                                        std::vector<std::string>& keys, bool& has_key) {
    // Unknown fields are skipped. Every key field is also appended to keys, the header's list of
    // candidates, and has_key tells the caller whether this proof had one.
    CrxKeyProof proof{algorithm, {}, {}};
    has_key = false;
    for (;;) {
        auto field = read_proto_field(data);
        if (!field) return std::unexpected(std::move(field.error()));
        if (!*field) break;
        // Varint and fixed-width fields carry no data and are skipped.
        if (!(*field)->data) continue;
        if ((*field)->number == kProofFieldKey) {
            // With two key fields in one proof, both go into keys, but only the last becomes the
            // proof's key.
            keys.emplace_back(*(*field)->data);
            proof.public_key = std::string(*(*field)->data);
            has_key = true;
        } else if ((*field)->number == kProofFieldSignature) {
            proof.signature = std::string(*(*field)->data);
        }
    }
    return proof;
}

// --- files --------------------------------------------------------------------------------

// The entry's name as a path inside the folder it is extracted into (".." resolved
// lexically); none when it would leave that folder.
std::optional<fs::path> enclosed_name(std::string_view name) {
    // A name holding a NUL or starting with '/' gets none at once.
    if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view component = name.substr(0, slash);
        // For example "a/../b/./c" becomes b/c: ".." drops "a" and "." is skipped. "../x" gets
        // none, since nothing is left to drop.
        if (component == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!component.empty() && component != ".") {
            parts.push_back(component);
        }
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    fs::path out;
    for (const std::string_view part : parts) out /= fs::path(std::string(part));
    return out;
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// zip_discard closes without writing anything back, which suits an archive opened read-only.
struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The default limit is worded in the text; any other limit is given in bytes.
std::string too_large_text(const UnpackLimits& limits) {
    if (limits.max_bytes == UnpackLimits{}.max_bytes) return "the package unpacks to more than 1 GiB";
    return fmt::format("the package unpacks to more than {} bytes", limits.max_bytes);
}

// A package whose archive cannot even be opened was damaged or cut short on its way (a
// download that stopped, a copy that failed): the user hears that, not the reader's word.
std::string unreadable_archive_text(std::string_view reader_text) {
    return fmt::format("the package is damaged or cut short: its archive cannot be read ({})", reader_text);
}

// The failure to read an entry, naming it; a checksum or decompression failure means the
// bytes themselves are damaged.
std::string entry_error_text(std::string_view name, zip_error_t* error) {
    // Checksum, decompression and short-read codes blame the bytes; any other code is reported
    // with the entry's name and libzip's text only.
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC: return fmt::format("the package is damaged: {} fails its checksum", name);
        case ZIP_ER_ZLIB:
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
        case ZIP_ER_READ:
        case ZIP_ER_COMPRESSED_DATA:
            return fmt::format("the package is damaged: {}: {}", name, zip_error_strerror(error));
        default: return fmt::format("{}: {}", name, zip_error_strerror(error));
    }
}

// Streams one entry into destination in 64 KiB chunks. written is the running total over all
// entries, so the byte limit applies to the whole package, not to each file.
std::expected<void, InstallError> extract_entry(zip_t* archive, zip_uint64_t index, std::string_view name,
                                               const fs::path& destination, const UnpackLimits& limits,
                                               std::uint64_t& written) {
    std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return damaged(entry_error_text(name, zip_get_error(archive)));
    std::error_code error;
    // A zip need not list a file's folders as entries of their own, so the parents are made here.
    fs::create_directories(destination.parent_path(), error);
    if (error) return io(base::os_error_text(error.value()));
    // O_NOFOLLOW makes the open fail when the target is a symlink instead of writing through it;
    // O_TRUNC replaces a file of the same name.
    base::UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return io(base::os_error_text(errno));
    auto result = [&]() -> std::expected<void, InstallError> {
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
            if (n < 0) return damaged(entry_error_text(name, zip_file_get_error(entry.get())));
            if (n == 0) return {};
            written += static_cast<std::uint64_t>(n);
            // The limit is checked after counting but before writing, so the chunk that crosses it
            // is never written.
            if (written > limits.max_bytes) return refused(too_large_text(limits));
            if (int e = base::write_all(fd.get(), std::string_view(buffer, static_cast<std::size_t>(n))); e != 0) {
                return io(base::os_error_text(e));
            }
        }
    }();
    // A close error turns success into Io, but an earlier failure stays the one reported.
    if (int e = fd.close(); e != 0 && result) return io(base::os_error_text(e));
    return result;
}

bool exists_no_follow(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at a link itself, so a dangling symlink counts as existing; any error
    // other than not-found counts as absent.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

// --- protobuf -----------------------------------------------------------------------------

std::expected<std::uint64_t, InstallError> read_varint(std::string_view& range) {
    // Base-128, low group first: each byte gives 7 bits and its high bit says another follows.
    // Bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. Running out of input is kTruncatedHeader; a
    // tenth byte (shift 63) that still asks for more ends the loop as kBadHeader.
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (range.empty()) return damaged(kTruncatedHeader);
        const auto byte = static_cast<std::uint8_t>(range.front());
        range.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return damaged(kBadHeader);
}

// Gives none at the end of range, an error for a bad or truncated field, else the field, with
// range moved past it. The key's low 3 bits are the wire type and the rest the number: key 0x12 is
// field 2, type 2. Only type 2 fills data, as a view into range.
std::expected<std::optional<ProtoField>, InstallError> read_proto_field(std::string_view& range) {
    if (range.empty()) return std::optional<ProtoField>();
    auto key = read_varint(range);
    if (!key) return std::unexpected(std::move(key.error()));
    ProtoField field{*key >> 3, std::nullopt};
    const auto skip = [&](std::uint64_t n) -> std::expected<void, InstallError> {
        if (range.size() < n) return damaged(kTruncatedHeader);
        range.remove_prefix(static_cast<std::size_t>(n));
        return {};
    };
    // Group types 3 and 4, and 6 and 7, are not read and count as a bad header.
    switch (*key & 7) {
        case 0: {
            auto ignored = read_varint(range);
            if (!ignored) return std::unexpected(std::move(ignored.error()));
            break;
        }
        case 1:
            if (auto s = skip(8); !s) return std::unexpected(std::move(s.error()));
            break;
        case 5:
            if (auto s = skip(4); !s) return std::unexpected(std::move(s.error()));
            break;
        case 2: {
            auto length = read_varint(range);
            if (!length) return std::unexpected(std::move(length.error()));
            // The length is checked against what is left before slicing, so a length past the end
            // is truncation, not an overread.
            if (range.size() < *length) return damaged(kTruncatedHeader);
            field.data = range.substr(0, static_cast<std::size_t>(*length));
            range.remove_prefix(static_cast<std::size_t>(*length));
            break;
        }
        default: return damaged(kBadHeader);
    }
    return std::optional<ProtoField>(field);
}

// Walks the header's top-level fields. Each RSA or ECDSA proof that carries a key is kept with its
// algorithm, every key goes into keys, and the signed data is kept whole and searched for the id.
// Other fields are ignored.
std::expected<CrxHeader, InstallError> parse_crx3_header(std::string_view header) {
    CrxHeader out;
    for (;;) {
        auto field = read_proto_field(header);
        if (!field) return std::unexpected(std::move(field.error()));
        if (!*field) break;
        const ProtoField& f = **field;
        if (!f.data) continue;
        if (f.number == kHeaderFieldRsaProof || f.number == kHeaderFieldEcdsaProof) {
            const auto algorithm = f.number == kHeaderFieldRsaProof ? CrxKeyProof::Algorithm::RsaSha256
                                                                    : CrxKeyProof::Algorithm::EcdsaSha256;
            bool has_key = false;
            auto proof = parse_key_proof(*f.data, algorithm, out.keys, has_key);
            if (!proof) return std::unexpected(std::move(proof.error()));
            // A proof without a key is dropped, so verify_crx3_proofs never sees it.
            if (has_key) out.proofs.push_back(std::move(*proof));
        } else if (f.number == kHeaderFieldSignedData) {
            // The raw bytes are kept because the signatures cover them exactly as they arrived.
            out.signed_header_data = std::string(*f.data);
            std::string_view data = *f.data;
            for (;;) {
                auto inner = read_proto_field(data);
                if (!inner) return std::unexpected(std::move(inner.error()));
                if (!*inner) break;
                if ((*inner)->number == kSignedDataFieldCrxId && (*inner)->data) {
                    const std::string_view id = *(*inner)->data;
                    // from_hash gives the same form extension_id_of_key produces, so the two can
                    // be compared; with several id fields, the last wins.
                    out.crx_id = domain::ExtensionId::from_hash(
                        std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
                }
            }
        }
    }
    return out;
}

// The id comes from the SHA-256 of the DER key, so a package cannot take an id without holding a
// key that hashes to it.
std::string extension_id_of_key(std::string_view key) { return domain::ExtensionId::from_hash(base::sha256(key)); }

// Gives the first key whose derived id equals id, or none when no key hashes to it.
std::optional<std::string> find_key_for_id(std::span<const std::string> keys, std::string_view id) {
    for (const std::string& key : keys) {
        if (extension_id_of_key(key) == id) return key;
    }
    return std::nullopt;
}

// Little-endian: bytes 01 00 00 00 give 1. The loop runs from the last byte down, so the first
// byte ends up lowest.
std::expected<std::uint32_t, InstallError> crx_u32_at(std::string_view package, std::uint64_t offset) {
    auto bytes = crx_bytes_at(package, offset, 4);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>((*bytes)[static_cast<std::size_t>(i)]);
    return value;
}

std::expected<std::string_view, InstallError> crx_bytes_at(std::string_view package, std::uint64_t offset,
                                                           std::uint64_t length) {
    // Testing length against size - offset, only after offset <= size, keeps offset + length from
    // overflowing.
    if (offset > package.size() || length > package.size() - offset) return damaged(kTruncatedPackage);
    return package.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// --- signatures ---------------------------------------------------------------------------

std::string crx3_signed_data_prefix(std::string_view signed_header_data) {
    // The length 15 copies exactly the text, and the NUL follows. Then come the signed data's size
    // as 4 little-endian bytes (5 bytes of data append 05 00 00 00) and the data itself.
    std::string prefix("CRX3 SignedData", 15);
    prefix += '\0';
    const auto size = static_cast<std::uint32_t>(signed_header_data.size());
    for (int i = 0; i < 4; ++i) prefix += static_cast<char>((size >> (8 * i)) & 0xFF);
    prefix += signed_header_data;
    return prefix;
}

// Every proof must verify over the prefix followed by the archive, so one bad proof refuses the
// package even beside good ones. At least one proof must use key, the key chosen for the id; with
// no proofs at all, the answer is kNotOwnKey.
std::expected<void, InstallError> verify_crx3_proofs(const CrxHeader& header, std::string_view key,
                                                    std::string_view archive) {
    const std::string prefix = crx3_signed_data_prefix(header.signed_header_data);
    bool by_key = false;
    for (const CrxKeyProof& proof : header.proofs) {
        const bool rsa = proof.algorithm == CrxKeyProof::Algorithm::RsaSha256;
        if (!verify_signature(proof.public_key, rsa ? EVP_PKEY_RSA : EVP_PKEY_EC, EVP_sha256(), proof.signature,
                              {prefix, archive})) {
            return refused(kBadSignature);
        }
        // Compared byte for byte with the DER key chosen for the id.
        by_key = by_key || proof.public_key == key;
    }
    if (!by_key) return refused(kNotOwnKey);
    return {};
}

namespace {

// Why the archive cannot be opened, when it cannot: a package cut short has lost its end,
// and so its signature fails too, but that is not what went wrong.
std::optional<std::string> unreadable_archive(std::string_view archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    std::optional<std::string> text;
    if (source) {
        if (zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error)) {
            // On success the archive owns the source and zip_discard releases both; on failure the
            // source is still the caller's to free.
            zip_discard(zip);
        } else {
            zip_source_free(source);
            // Running out of memory says nothing about the package, so it gives no text.
            if (zip_error_code_zip(&error) != ZIP_ER_MEMORY) text = unreadable_archive_text(zip_error_strerror(&error));
        }
    }
    zip_error_fini(&error);
    return text;
}

}  // namespace

// CRX2 signs only the archive, with RSA over SHA-1.
std::expected<void, InstallError> verify_crx2_signature(std::string_view key, std::string_view signature,
                                                        std::string_view archive) {
    if (!verify_signature(key, EVP_PKEY_RSA, EVP_sha1(), signature, {archive})) return refused(kBadSignature);
    return {};
}

// --- unpacking ----------------------------------------------------------------------------

std::expected<void, InstallError> extract_zip_archive(std::string_view archive, const fs::path& destination,
                                                     const UnpackLimits& limits) {
    // The buffer source is made with freep 0, so libzip reads archive in place without freeing it;
    // archive must outlive the zip handle.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return io(std::move(text));
    }
    std::unique_ptr<zip_t, ZipClose> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!zip) {
        zip_source_free(source);
        // Running out of memory is the system's failure, not the package's, so it is Io with
        // libzip's bare text.
        const bool memory = zip_error_code_zip(&error) == ZIP_ER_MEMORY;
        std::string text = memory ? std::string(zip_error_text(&error)) : unreadable_archive_text(zip_error_text(&error));
        zip_error_fini(&error);
        return fail(memory ? InstallErrorKind::Io : InstallErrorKind::Damaged, std::move(text));
    }
    zip_error_fini(&error);

    // The entry count is checked before any entry is examined.
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) return damaged(zip_strerror(zip.get()));
    if (static_cast<std::uint64_t>(count) > limits.max_entries) {
        return refused(fmt::format("the package holds more than {} entries", limits.max_entries));
    }
    // What the archive announces is checked first, so that a bomb fails before anything
    // is written; what is actually read is counted too, since an archive can lie.
    std::uint64_t announced = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            return damaged(zip_strerror(zip.get()));
        }
        if (st.valid & ZIP_STAT_SIZE) {
            // Each announced size is capped at max_bytes + 1 before adding, so one huge entry
            // cannot wrap the sum. With max_bytes 100 and sizes 60 and 50, announced reaches 110
            // and the package is refused before anything is written.
            announced += std::min<std::uint64_t>(st.size, limits.max_bytes + 1);
            if (announced > limits.max_bytes) return refused(too_large_text(limits));
        }
    }

    std::uint64_t written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(zip.get(), index, 0);
        if (!raw_name) return damaged(zip_strerror(zip.get()));
        const std::string_view name(raw_name);
        const auto relative = enclosed_name(name);
        // A name that would leave the destination is skipped, and the install goes on.
        if (!relative) continue;
        const fs::path target = destination / *relative;
        // A name ending in a slash or backslash is a directory: it is only created, never opened
        // as a file.
        if (name.ends_with('/') || name.ends_with('\\')) {
            std::error_code dir_error;
            fs::create_directories(target, dir_error);
            if (dir_error) return io(base::os_error_text(dir_error.value()));
            continue;
        }
        // written carries over from entry to entry, so the byte limit covers the archive's total.
        if (auto extracted = extract_entry(zip.get(), index, name, target, limits, written); !extracted) return extracted;
    }
    return {};
}

// Reads manifest.json, sets its "key" field to the given text, replacing any earlier value, and
// rewrites the whole file pretty-printed.
std::expected<void, InstallError> write_manifest_key(const fs::path& folder, std::string_view key) {
    auto manifest = read_manifest(folder);
    if (!manifest) return std::unexpected(manifest_error(std::move(manifest.error())));
    (*manifest)["key"] = std::string(key);
    const std::string text = base::json::dump_pretty(*manifest);
    const fs::path path = folder / "manifest.json";
    // O_NOFOLLOW makes the open fail when manifest.json is a symlink, instead of writing through
    // it.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return io("manifest.json: " + base::os_error_text(errno));
    if (int e = base::write_all(fd.get(), text); e != 0) return io("manifest.json: " + base::os_error_text(e));
    if (int e = fd.close(); e != 0) return io("manifest.json: " + base::os_error_text(e));
    return {};
}

// The staged manifest is read first, so a bad one fails before the installed version is touched.
// The installed folder is then moved aside, staging takes its place and the old copy is removed.
// If the second rename fails, the old copy is moved back.
std::expected<domain::InstalledExtension, InstallError> replace_installed_version(const fs::path& extensions_folder,
                                                                                  const fs::path& staging,
                                                                                  std::string_view id) {
    auto summary = read_manifest_summary(staging);
    if (!summary) return std::unexpected(manifest_error(std::move(summary.error())));

    const fs::path target = extensions_folder / std::string(id);
    // Not an id, so a copy left here by a crash is pruned at the next start.
    const fs::path aside = extensions_folder / (".replaced-" + std::string(id));
    // A dangling symlink at target counts too, and is moved aside like a folder.
    const bool had_version = exists_no_follow(target);
    if (had_version) {
        // Clears what an earlier run left at aside, so that the rename does not meet an existing
        // entry.
        detail::remove_quietly(aside);
        std::error_code error;
        fs::rename(target, aside, error);
        if (error) return io("could not replace the installed version: " + base::os_error_text(error.value()));
    }
    std::error_code error;
    fs::rename(staging, target, error);
    if (error) {
        const std::string text = base::os_error_text(error.value());
        if (had_version) {
            std::error_code back;
            fs::rename(aside, target, back);
            if (back) log()->warn("extensions: putting back {}: {}", base::lossy_utf8(target.native()), back.message());
        }
        return io(text);
    }
    // Failing to remove the old copy only logs a warning: the new version is already in place.
    if (had_version) {
        std::error_code removal;
        fs::remove_all(aside, removal);
        if (removal) {
            log()->warn("extensions: removing {}: {}", base::lossy_utf8(aside.native()),
                        base::os_error_text(removal.value()));
        }
    }
    return domain::InstalledExtension{std::string(id),       std::move(summary->name),  std::move(summary->version),
                                      std::move(summary->description), std::move(summary->popup),
                                      std::move(summary->options),     true};
}

// Dot-prefixed like the aside folder, so it is not taken for an id; unpack_crx clears it before
// each install.
fs::path staging_folder(const fs::path& extensions_folder, std::string_view id) {
    return extensions_folder / (".install-" + std::string(id));
}

// Opens or creates the per-id lock file and takes an exclusive flock without waiting. After
// locking, it checks that the path still names the same file (device and inode); if not, the
// previous holder unlinked it, and the loop tries again, up to 8 times.
std::expected<InstallLock, InstallError> InstallLock::take(const fs::path& extensions_folder, std::string_view id) {
    const fs::path path = extensions_folder / (".install-" + std::string(id) + ".lock");
    for (int attempt = 0; attempt < 8; ++attempt) {
        base::UniqueFd fd;
        // open and flock are retried on EINTR, so a signal does not fail the install.
        do {
            fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        } while (!fd && errno == EINTR);
        if (!fd) return io(base::os_error_text(errno));
        int locked;
        do {
            locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            fd.reset();  // the file is the holder's: it stays
            // EWOULDBLOCK means another install of the same id holds the lock.
            if (error == EWOULDBLOCK) return refused(kInstallBusyMessage);
            return io(base::os_error_text(error));
        }
        // A holder that let go meanwhile removed the file between our open and our lock:
        // the lock then guards nothing anyone else can find, and the file is made anew.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return InstallLock(std::move(fd), path);
        }
    }
    // Losing that race eight times in a row is reported as busy.
    return refused(kInstallBusyMessage);
}

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        // The lock already held is let go before other's is taken over.
        let_go();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
    }
    return *this;
}

InstallLock::~InstallLock() { let_go(); }

void InstallLock::let_go() noexcept {
    if (!fd_) return;
    // Removed while still held: an install that opened the file meanwhile finds, once it
    // has the lock, that the file is gone, and makes a new one.
    ::unlink(path_.c_str());
    // Closing the descriptor drops the flock.
    fd_.reset();
}

// Every check on the package runs before the disk is touched: magic, version, key and id,
// required_id, then signatures. Then come the folder, the lock, removal of stale staging,
// extraction, the key write and the swap. A failure after that point removes staging while the
// lock is still held, since lock lives until return.
std::expected<domain::InstalledExtension, InstallError> unpack_crx(const fs::path& extensions_folder,
                                                                   std::string_view package,
                                                                   std::optional<std::string_view> required_id,
                                                                   const UnpackLimits& limits) {
    if (package.size() < kMagic.size() || !package.starts_with(kMagic)) {
        return damaged("not a Chrome extension package (.crx)");
    }
    // The format version sits right after the magic, at offset 4.
    auto version = crx_u32_at(package, 4);
    if (!version) return std::unexpected(std::move(version.error()));

    std::string key;
    std::string id;
    std::string_view archive;
    // CRX2 layout: key length at 8, signature length at 12, then key, signature and archive. A
    // 10-byte key and a 20-byte signature put the archive at 16 + 10 + 20 = 46.
    if (*version == 2) {
        auto key_length = crx_u32_at(package, 8);
        if (!key_length) return std::unexpected(std::move(key_length.error()));
        auto signature_length = crx_u32_at(package, 12);
        if (!signature_length) return std::unexpected(std::move(signature_length.error()));
        auto key_bytes = crx_bytes_at(package, 16, *key_length);
        if (!key_bytes) return std::unexpected(std::move(key_bytes.error()));
        // Adding in 64 bits keeps two large 32-bit lengths from wrapping.
        const std::uint64_t archive_start = 16 + std::uint64_t{*key_length} + *signature_length;
        if (archive_start > package.size()) return damaged(kTruncatedPackage);
        key = std::string(*key_bytes);
        id = extension_id_of_key(key);
        archive = package.substr(static_cast<std::size_t>(archive_start));
        const std::string_view signature =
            package.substr(static_cast<std::size_t>(16 + std::uint64_t{*key_length}), *signature_length);
        // The id is checked before the signature, so a package for another extension is refused
        // without verifying it.
        if (required_id && id != *required_id) {
            return refused(fmt::format("the package is extension {}, not {}", id, *required_id));
        }
        if (auto verified = verify_crx2_signature(key, signature, archive); !verified) {
            // When the signature fails, an archive that libzip cannot open is reported as damage
            // instead.
            if (auto unreadable = unreadable_archive(archive)) return damaged(*unreadable);
            return std::unexpected(std::move(verified.error()));
        }
    } else if (*version == 3) {
        // CRX3 layout: header length at 8, header message from 12, archive straight after it.
        auto header_length = crx_u32_at(package, 8);
        if (!header_length) return std::unexpected(std::move(header_length.error()));
        auto header_bytes = crx_bytes_at(package, 12, *header_length);
        if (!header_bytes) return std::unexpected(std::move(header_bytes.error()));
        auto header = parse_crx3_header(*header_bytes);
        if (!header) return std::unexpected(std::move(header.error()));
        std::optional<std::string> chosen;
        // With a declared id, only a key hashing to it is used; without one, the first key found
        // is taken.
        if (header->crx_id) chosen = find_key_for_id(header->keys, *header->crx_id);
        else if (!header->keys.empty()) chosen = header->keys.front();
        if (!chosen) return refused("no public key matches the package's id");
        key = std::move(*chosen);
        id = extension_id_of_key(key);
        // crx_bytes_at already proved 12 + header_length <= size, so this slice is in range.
        archive = package.substr(12 + static_cast<std::size_t>(*header_length));
        if (required_id && id != *required_id) {
            return refused(fmt::format("the package is extension {}, not {}", id, *required_id));
        }
        if (auto verified = verify_crx3_proofs(*header, key, archive); !verified) {
            if (auto unreadable = unreadable_archive(archive)) return damaged(*unreadable);
            return std::unexpected(std::move(verified.error()));
        }
    } else {
        return refused(fmt::format("unsupported package version {}", *version));
    }

    // A value in made is the failure's error number.
    if (auto made = base::create_private_folders(extensions_folder)) return io(base::os_error_text(made.value()));
    // The lock comes before staging is touched, so two installs of the same id never share a
    // staging folder.
    auto lock = InstallLock::take(extensions_folder, id);
    if (!lock) return std::unexpected(std::move(lock.error()));
    const fs::path staging = staging_folder(extensions_folder, id);
    // Staging left by an interrupted run is removed first; if that fails, the install ends.
    if (exists_no_follow(staging)) {
        std::error_code error;
        fs::remove_all(staging, error);
        if (error) return io(base::os_error_text(error.value()));
    }
    auto result = [&]() -> std::expected<domain::InstalledExtension, InstallError> {
        std::error_code error;
        fs::create_directories(staging, error);
        if (error) return io(base::os_error_text(error.value()));
        if (auto extracted = extract_zip_archive(archive, staging, limits); !extracted) {
            return std::unexpected(std::move(extracted.error()));
        }
        // The key is stored base64-encoded in the manifest's "key" field.
        if (auto written = write_manifest_key(staging, base::base64_encode(key)); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return replace_installed_version(extensions_folder, staging, id);
    }();
    if (!result) detail::remove_quietly(staging);
    return result;
}

}  // namespace sf::extensions
