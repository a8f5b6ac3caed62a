#pragma once
// Where an installed extension's background page loads, as the web engine asks for it.

#include <filesystem>
#include <optional>

#include "sf/domain/extensions.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::extensions {

// The background page of the extension in `extensions_dir`/id: the address of its
// (generated or declared) page on the extension's origin, and a stamp of the version and
// the manifest file's time and size, which changes when the folder was installed again.
// None when the manifest cannot be read or declares no background.
std::optional<webengine::BackgroundPage> background_page_of(const std::filesystem::path& extensions_dir,
                                                            const domain::InstalledExtension& extension);

}  // namespace sf::extensions
