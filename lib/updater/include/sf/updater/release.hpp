#pragma once
// The release feed, the update check, and what check and install threads tell their
// window.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sf/base/repaint.hpp"
#include "sf/base/channel.hpp"
#include "sf/updater/config.hpp"
#include "sf/updater/errors.hpp"
#include "sf/updater/version.hpp"

namespace sf::updater {

// One downloadable file of a release.
struct ManifestAsset {
    std::string name;    // tells platform and form
    std::string url;     // download address
    std::string sha256;  // hexadecimal, either case; empty makes the release uninstallable
    bool operator==(const ManifestAsset&) const = default;
};

// The feed document.
struct Manifest {
    std::string version;  // semantic version, optionally preceded by "v"
    std::string notes;
    std::string page_url;
    std::vector<ManifestAsset> assets;
};

// Reads a feed document ("struct Manifest" / "struct ManifestAsset" in the reader's
// texts, which end with the line and column); a failure is Damaged.
std::expected<Manifest, UpdateError> parse_manifest(std::string_view text);

enum class InstallKind {
    Executable,  // replace the running program's file
    Msi,         // a Windows installer; never chosen on Linux
    AppImage,    // replace the AppImage the program was started from
};

// A newer release found by a check; owns all its values.
struct Release {
    std::string notes;
    std::string page_url;
    ManifestAsset asset;
    std::string staging_prefix;  // "{name}-update"
    Version version;
    InstallKind kind = InstallKind::Executable;
    bool operator==(const Release&) const = default;
};

// The asset name a check looks for: "{name}-linux-x64" or "{name}-linux-x64.AppImage";
// on a platform without published files, the reason ("no prebuilt binary for this
// platform", "no AppImage for this platform"), Unsupported.
std::expected<std::string, UpdateError> asset_name(std::string_view app_name, InstallKind kind);

// AppImage when the program runs from one (appimage_path()), else Executable.
InstallKind current_install_kind();

// Everything after the feed was fetched: parse, compare with the running version, pick
// the asset. A Release, none when the feed offers nothing newer, or the error: Download
// when the feed could not be fetched, Damaged when it cannot be read, Unsupported when
// the release has nothing for this platform.
using CheckOutcome = std::expected<std::optional<Release>, UpdateError>;
CheckOutcome evaluate_manifest(const UpdaterConfig& config, std::string_view feed_text, InstallKind kind);

// One check: fetches the feed (config.fetch, else the program's HTTP layer) and
// evaluates it for the current install kind. Blocks for the one request.
CheckOutcome check_for_update(const UpdaterConfig& config);

// On success the downloaded installer's path (Windows only, so never here), else why not.
using InstallResult = std::expected<std::optional<std::filesystem::path>, UpdateError>;

struct UpdaterMessage {
    struct NoUpdate {
        bool operator==(const NoUpdate&) const = default;
    };
    struct Failed {
        UpdateError error;
        bool operator==(const Failed&) const = default;
    };
    struct InstallFinished {
        InstallResult result;
        bool operator==(const InstallFinished&) const = default;
    };
    struct Found {
        Release release;
        bool operator==(const Found&) const = default;
    };
    std::variant<NoUpdate, Failed, InstallFinished, Found> value;
    bool operator==(const UpdaterMessage&) const = default;
};

// Turns a check's outcome into the message for the window; a release equal in all five
// parts to the skipped version (leading "v"s removed) becomes NoUpdate.
UpdaterMessage check_message(CheckOutcome outcome, const std::optional<std::string>& skipped);

// The body of a check thread: check, send the message (dropped when the window is gone),
// then call the repaint hook either way.
void run_update_check(const UpdaterConfig& config, std::optional<std::string> skipped,
                      const base::Sender<UpdaterMessage>& sender, const base::RepaintHook& repaint);

}  // namespace sf::updater
