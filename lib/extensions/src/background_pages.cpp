/*
 * Builds the background-page entry for one installed extension when its folder declares a
 * background. The URL comes from that declaration, and the tag joins the version, the manifest's
 * last write time and its size, so an edited manifest yields a new tag.
 */
#include "sf/extensions/background_pages.hpp"

#include <fmt/format.h>

#include "sf/extensions/extension_server.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;

std::optional<webengine::BackgroundPage> background_page_of(const fs::path& extensions_dir,
                                                            const domain::InstalledExtension& extension) {
    const fs::path folder = extensions_dir / extension.id;
    const auto spec = read_background(folder);
    if (!spec) return std::nullopt;
    std::error_code error;
    const fs::path manifest = folder / "manifest.json";
    const auto written = fs::last_write_time(manifest, error);
    // When the write time cannot be read, both numbers fall back to 0 rather than failing, giving
    // a tag such as "1.0/0/0".
    const auto size = error ? 0 : fs::file_size(manifest, error);
    const long long ticks = error ? 0 : static_cast<long long>(written.time_since_epoch().count());
    return webengine::BackgroundPage{extension_url(extension.id, background_page_path(*spec)),
                                     fmt::format("{}/{}/{}", extension.version, ticks, size)};
}

}  // namespace sf::extensions
