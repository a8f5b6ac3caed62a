#pragma once
// Download destinations. A server suggests a file name; we never trust it as a path: it is
// reduced to one plain file name and given a place in the download folder that no existing
// file occupies.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sf::webengine {

// One safe file name from a suggested one: only what follows the last "/" or "\", no
// control characters, valid UTF-8, trimmed, at most 255 bytes (the extension kept), never
// empty, "." or ".." ("download" then).
std::string safe_download_name(std::string_view suggested);

// Creates an empty file named `name` in `folder` (made when missing) without replacing
// anything: when the name is taken, "stem (1).ext", "stem (2).ext", ... A name is taken too
// when WebKit's working files for it ("name.wkdownload", "name.wkdownload~") exist, since
// WebKit would replace them. Gives the path of the file it made, which the download then
// fills.
std::expected<std::filesystem::path, std::string> reserve_download_path(const std::filesystem::path& folder,
                                                                        std::string_view name);

}  // namespace sf::webengine
