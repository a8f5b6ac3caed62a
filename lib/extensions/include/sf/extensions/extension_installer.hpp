#pragma once
// The extension installer of a normal window: installs from the Chrome Web Store, from a
// .crx package or from an unpacked folder into the profile's `extensions` folder, deletes
// a removed extension's folder, and prunes folders no listed extension owns. It never
// touches the list itself: the list service puts the result in.
//
// Holds only its folder, its download function and the store's address, so one instance
// is shared by the window and its install jobs, each install on a thread of its own. An
// install holds its id's InstallLock (crx.hpp) while it works: a second install of the
// same id, in this window or another, fails at once with "another install of this
// extension is running" (Refused).

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sf/application/extension_lists.hpp"
#include "sf/extensions/crx.hpp"
#include "sf/net/http.hpp"

namespace sf::extensions {

// The store's update service, whose package endpoint redirects to the CRX of an id.
inline constexpr std::string_view kChromeWebStoreOrigin = "https://clients2.google.com";

// {origin}/service/update2/crx?response=redirect&prodversion=140.0.0.0&acceptformat=crx2,crx3
// &x=id%3D{id}%26uc (the query form-encoded).
std::string store_download_url(std::string_view origin, std::string_view id);

// Copies a folder's files and folders (permission bits kept), links followed, skipping
// ".git", ".svn" and ".hg". The first failure ends the copy with its path and the system's
// text; so do a special file (socket, pipe, device), a link back to a folder the copy is
// in, and going past the limits ("the folder holds more than {} entries", "the folder holds
// more than 1 GiB" or the limit in bytes when another is given). A link to the destination
// itself is skipped. The system's failures are Io, the others Refused.
std::expected<void, InstallError> copy_extension_folder(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       const UnpackLimits& limits = {});

// The id of an unpacked folder: of its manifest's base64 `key` when it has a valid one,
// else of its canonical path.
std::string unpacked_extension_id(const std::filesystem::path& canonical_folder);

class FileExtensionInstaller final : public application::ExtensionInstaller {
public:
    // `extensions_folder`: the profile's folder joined with "extensions". `store_origin`:
    // scheme and host of the store's package endpoint (a local server in tests).
    FileExtensionInstaller(std::filesystem::path extensions_folder, net::HttpFetch fetch,
                           std::string store_origin = std::string(kChromeWebStoreOrigin), UnpackLimits limits = {});

    // Refused: not an extension id, a download the store redirects to an address the HTTP
    // client does not go to. Download: the store could not be asked. NotFound: the
    // store has no extension with the id, no file or folder at the path, a folder without a
    // manifest. Damaged, Refused and Io as the package's unpacking (crx.hpp) or the
    // folder's copy say.
    std::expected<domain::InstalledExtension, InstallError> install(const application::InstallSource& source) override;
    // Deletes the id's folder and its state file (`extension-state/{id}.json` beside the
    // extensions folder). A folder or file that does not exist counts as removed. Refused:
    // not an extension id; Io: the system's failures.
    std::expected<void, InstallError> remove(std::string_view id) override;
    // Deletes every folder whose name is not a listed id (staging and set-aside folders
    // included), except what an install of that id is working on (its InstallLock is
    // held); plain files stay, but for install lock files no install holds. A set-aside
    // copy of a listed extension whose folder is missing is moved back instead. Failures
    // are logged.
    void prune(std::span<const domain::InstalledExtension> listed) override;

    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    std::expected<domain::InstalledExtension, InstallError> install_from_store(std::string_view id);
    std::expected<domain::InstalledExtension, InstallError> install_package(const std::filesystem::path& path);
    std::expected<domain::InstalledExtension, InstallError> install_folder(const std::filesystem::path& path);

    std::filesystem::path folder_;
    net::HttpFetch fetch_;
    std::string store_origin_;
    UnpackLimits limits_;
};

}  // namespace sf::extensions
