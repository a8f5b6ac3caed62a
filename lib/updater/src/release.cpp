/*
 * Turns a release feed into a decision about updating. check_for_update fetches the feed, checks
 * its size and encoding and hands it to evaluate_manifest, which parses the JSON manifest,
 * compares its version with the configured one and picks the asset named for the install kind.
 * check_message folds that outcome and a skipped version into a message, and run_update_check
 * sends it and then calls the repaint hook.
 */
#include "sf/updater/release.hpp"

#include <fmt/format.h>

#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/updater/platform.hpp"

// Binds ManifestAsset to the JSON keys name, url and sha256 so base::json::from_text can fill it.
template <>
struct sf::base::json::Record<sf::updater::ManifestAsset> {
    using T = sf::updater::ManifestAsset;
    static constexpr std::string_view name = "ManifestAsset";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("url", &T::url),
                                                   field("sha256", &T::sha256));
};

template <>
struct sf::base::json::Record<sf::updater::Manifest> {
    using T = sf::updater::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr auto fields = std::make_tuple(field("version", &T::version), field("notes", &T::notes, Default),
                                                   field("page_url", &T::page_url),
                                                   field("assets", &T::assets, Default));
};

namespace sf::updater {

namespace {

// The platform tags under which this build's files are published.
#if defined(__linux__) && defined(__x86_64__)
constexpr std::string_view kExecutableTag = "linux-x64";
// Both tags are equal on Linux x86-64 and both empty elsewhere, which makes asset_name refuse
// every kind.
constexpr std::string_view kAppImageTag = "linux-x64";
#else
constexpr std::string_view kExecutableTag = "";
constexpr std::string_view kAppImageTag = "";
#endif

// A feed lists a handful of assets; the bound keeps a hostile one within the body limit's
// memory rather than a hundred times it.
constexpr base::json::Limits kManifestLimits{.max_values = 10'000};

std::unexpected<UpdateError> failure(UpdateErrorKind kind, std::string text) {
    return std::unexpected(UpdateError(kind, std::move(text)));
}

}  // namespace

// Any JSON error, including going past kManifestLimits, becomes a Damaged error carrying the
// library's message.
std::expected<Manifest, UpdateError> parse_manifest(std::string_view text) {
    auto manifest = base::json::from_text<Manifest>(text, kManifestLimits);
    if (!manifest) return failure(UpdateErrorKind::Damaged, std::move(manifest.error().message));
    return std::move(*manifest);
}

// Names the file to look for: with app "app" on Linux x86-64, AppImage gives
// "app-linux-x64.AppImage" and Executable gives "app-linux-x64"; Msi is refused on every platform.
std::expected<std::string, UpdateError> asset_name(std::string_view app_name, InstallKind kind) {
    switch (kind) {
        case InstallKind::AppImage:
            if (kAppImageTag.empty()) return failure(UpdateErrorKind::Unsupported, "no AppImage for this platform");
            return fmt::format("{}-{}.AppImage", app_name, kAppImageTag);
        case InstallKind::Executable:
        case InstallKind::Msi:
            break;
    }
    if (kExecutableTag.empty() || kind == InstallKind::Msi) {
        return failure(UpdateErrorKind::Unsupported, "no prebuilt binary for this platform");
    }
    return fmt::format("{}-{}", app_name, kExecutableTag);
}

InstallKind current_install_kind() {
    return appimage_path() ? InstallKind::AppImage : InstallKind::Executable;
}

// Gives an empty optional when the offered version is not newer, a Release when it is newer and an
// asset has the wanted name, and an error otherwise. Leading 'v's are stripped from the manifest
// version but not from config.version.
CheckOutcome evaluate_manifest(const UpdaterConfig& config, std::string_view feed_text, InstallKind kind) {
    auto manifest = parse_manifest(feed_text);
    if (!manifest) return std::unexpected(manifest.error().prefixed("parsing release manifest: "));
    auto current = Version::parse(config.version);
    if (!current) return std::unexpected(current.error().prefixed("bad current version: "));
    auto offered = Version::parse(strip_v_prefix(manifest->version));
    if (!offered) {
        return std::unexpected(offered.error().prefixed(fmt::format("bad release version {}: ", manifest->version)));
    }
    // Only a strictly newer release counts; the assets of any other are not looked at.
    if (!(*offered > *current)) return std::optional<Release>{};
    auto wanted = asset_name(config.name, kind);
    if (!wanted) return std::unexpected(wanted.error());
    // The first asset with the exact name is taken; later ones of the same name are not looked at.
    for (const ManifestAsset& asset : manifest->assets) {
        if (asset.name != *wanted) continue;
        return std::optional<Release>(Release{
            .notes = std::move(manifest->notes),
            .page_url = std::move(manifest->page_url),
            .asset = asset,
            .staging_prefix = config.staging_prefix(),
            .version = std::move(*offered),
            .kind = kind,
        });
    }
    return failure(UpdateErrorKind::Unsupported, fmt::format("release v{} has no asset {}", offered->to_string(), *wanted));
}

// config.fetch, when set, replaces the HTTP fetcher, and config.executable, when set, replaces the
// running program in choosing the install kind.
CheckOutcome check_for_update(const UpdaterConfig& config) {
    const Fetcher fetch = config.fetch ? config.fetch : http_fetcher();
    const InstallKind kind = config.executable
                                 ? (appimage_path_for(*config.executable) ? InstallKind::AppImage : InstallKind::Executable)
                                 : current_install_kind();
    auto body = fetch(FetchRequest{config.feed_url, config.user_agent(), config.check_limits});
    if (!body) {
        const FetchError& e = body.error();
        // Failures while sending the request name the feed URL; failures while reading the body
        // are reported as reading the manifest, both keeping the fetch's network error kind.
        if (e.stage == FetchError::Stage::Request) {
            return std::unexpected(UpdateError(e.net, fmt::format("request to {} failed: {}", config.feed_url, e.message)));
        }
        return std::unexpected(UpdateError(e.net, "reading release manifest: " + e.message));
    }
    // A max_body of 0 means no limit here; otherwise a body even one byte over max_body is refused
    // as TooLarge.
    if (config.check_limits.max_body != 0 && body->size() > config.check_limits.max_body) {
        return std::unexpected(UpdateError(net::http::ErrorKind::TooLarge,
                                           fmt::format("reading release manifest: the response body is larger than {} bytes",
                                                       config.check_limits.max_body)));
    }
    if (!base::is_valid_utf8(*body)) {
        return failure(UpdateErrorKind::Damaged, fmt::format("reading release manifest: {}", base::kInvalidUtf8Message));
    }
    return evaluate_manifest(config, *body, kind);
}

// A failure stays a failure; a found release whose version equals the skipped one (after stripping
// leading 'v's) becomes NoUpdate, and a skipped value that does not parse is ignored.
UpdaterMessage check_message(CheckOutcome outcome, const std::optional<std::string>& skipped) {
    if (!outcome) return {UpdaterMessage::Failed{std::move(outcome.error())}};
    if (!outcome->has_value()) return {UpdaterMessage::NoUpdate{}};
    if (skipped) {
        auto version = Version::parse(strip_v_prefix(*skipped));
        if (version && *version == (*outcome)->version) return {UpdaterMessage::NoUpdate{}};
    }
    return {UpdaterMessage::Found{std::move(**outcome)}};
}

void run_update_check(const UpdaterConfig& config, std::optional<std::string> skipped,
                      const base::Sender<UpdaterMessage>& sender, const base::RepaintHook& repaint) {
    // The repaint hook runs only after the message is sent, so a redraw can already see it.
    sender.send(check_message(check_for_update(config), skipped));
    repaint();
}

}  // namespace sf::updater
