#pragma once
// CRX packages (versions 2 and 3): the header checked, the signatures verified, the id
// worked out from the public key, the ZIP archive unpacked into a staging folder inside
// the extensions folder, the key written into the unpacked manifest, and the staging
// folder put in the place of the installed version.
//
// A package comes from outside: every failure is an InstallError (Damaged for a package
// that does not read, Refused for one whose signature, id or size is not accepted, Io for
// the system's failures), nothing is written outside
// the staging folder, and the installed version stays as it was unless the new one is
// completely in place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/install_error.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/domain/extensions.hpp"

namespace sf::extensions {

using application::InstallError;
using application::InstallErrorKind;

// One signature of a version 3 header: the key (DER SubjectPublicKeyInfo) and its
// signature of the signed data.
struct CrxKeyProof {
    enum class Algorithm : std::uint8_t { RsaSha256, EcdsaSha256 };
    Algorithm algorithm = Algorithm::RsaSha256;
    std::string public_key;
    std::string signature;

    bool operator==(const CrxKeyProof&) const = default;
};

struct CrxHeader {
    // Every public key of both kinds of proof, in order of appearance.
    std::vector<std::string> keys;
    // From the signed header data; a short crx id gives a short text that no key matches.
    std::optional<std::string> crx_id;
    // The proofs that carry a key (the last key and the last signature of each).
    std::vector<CrxKeyProof> proofs;
    // The bytes of the signed header data, which the proofs sign with the archive.
    std::string signed_header_data;
};

struct ProtoField {
    std::uint64_t number = 0;
    std::optional<std::string_view> data;  // length-delimited fields only
};

// Reads from the front of `range` and advances it. Errors (Damaged): "truncated header",
// "bad header".
std::expected<std::uint64_t, InstallError> read_varint(std::string_view& range);
// None at the end of the range.
std::expected<std::optional<ProtoField>, InstallError> read_proto_field(std::string_view& range);
std::expected<CrxHeader, InstallError> parse_crx3_header(std::string_view header);

// The id of a public key: its SHA-256 digest through ExtensionId::from_hash.
std::string extension_id_of_key(std::string_view key);
// The first key whose id is `id`.
std::optional<std::string> find_key_for_id(std::span<const std::string> keys, std::string_view id);

// Reads within the package; "truncated package" (Damaged) past its end.
std::expected<std::uint32_t, InstallError> crx_u32_at(std::string_view package, std::uint64_t offset);
std::expected<std::string_view, InstallError> crx_bytes_at(std::string_view package, std::uint64_t offset,
                                                          std::uint64_t length);

// What a version 3 package's proofs sign: the fixed prefix, the signed header data with
// its length, and the archive.
std::string crx3_signed_data_prefix(std::string_view signed_header_data);
// Every proof verifies over the signed data, and one of them is by `key`. Errors
// (Refused): "the package's signature is not valid", "the package is not signed with its
// own key".
std::expected<void, InstallError> verify_crx3_proofs(const CrxHeader& header, std::string_view key,
                                                    std::string_view archive);
// The RSA-SHA1 signature of a version 2 package's archive.
std::expected<void, InstallError> verify_crx2_signature(std::string_view key, std::string_view signature,
                                                       std::string_view archive);

// What one unpack may write at most.
struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t{1} << 30;
    std::uint64_t max_entries = 100'000;
};

// Extracts a ZIP archive into `destination`: entries whose names would leave it are
// skipped, directories made, files written with their CRC checked. Errors: the ZIP
// reader's (Damaged) or the system's text (Io), "the package holds more than {} entries",
// "the package unpacks to more than 1 GiB" (or the limit in bytes when another is given)
// (Refused).
std::expected<void, InstallError> extract_zip_archive(std::string_view archive, const std::filesystem::path& destination,
                                                     const UnpackLimits& limits = {});

// The folder's manifest rewritten, indented by two spaces with sorted keys, with `key` set.
std::expected<void, InstallError> write_manifest_key(const std::filesystem::path& folder, std::string_view key);

// Makes the staging folder the installed version `{extensions}/{id}`: the old folder is
// moved aside, the new one moved in, then the old one deleted (or moved back when the new
// one could not be moved in). The caller removes the staging folder on failure.
std::expected<domain::InstalledExtension, InstallError> replace_installed_version(
    const std::filesystem::path& extensions_folder, const std::filesystem::path& staging, std::string_view id);

// Checks, verifies and installs a package; `required_id`: the id it must have (a store
// download). The result is enabled.
std::expected<domain::InstalledExtension, InstallError> unpack_crx(const std::filesystem::path& extensions_folder,
                                                                  std::string_view package,
                                                                  std::optional<std::string_view> required_id,
                                                                  const UnpackLimits& limits = {});

// The staging folder of an install: `.install-{id}` in the extensions folder.
std::filesystem::path staging_folder(const std::filesystem::path& extensions_folder, std::string_view id);

// What one install of an id holds while it works in the id's staging folder, its
// set-aside copy (`.replaced-{id}`) and its installed folder: an exclusive flock on
// `.install-{id}.lock` in the extensions folder (0600), which exists only while it is
// held (made by `take`, removed before the lock is let go). Two installs of one id, in
// one window or two, never share the staging folder, and the start-up's pruning leaves
// alone what an install is working on.
class InstallLock {
public:
    // Takes the lock without waiting: "another install of this extension is running"
    // (Refused) when another holds it, the system's text (Io) when the file cannot be made
    // or locked.
    static std::expected<InstallLock, InstallError> take(const std::filesystem::path& extensions_folder,
                                                        std::string_view id);
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&& other) noexcept;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock();

private:
    InstallLock(base::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    void let_go() noexcept;
    base::UniqueFd fd_;
    std::filesystem::path path_;
};

inline constexpr std::string_view kInstallBusyMessage = "another install of this extension is running";

}  // namespace sf::extensions
