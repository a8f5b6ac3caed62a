#pragma once
// Staging folders of update installs in the system's temporary folder: making one, and
// the start-up clean-up of those that earlier installs left behind.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sf/base/errors.hpp"

namespace sf::updater {

// Removes, from the system's temporary folder, the current user's folders whose names
// start with "sailingFireflies-update" and that were last modified more than a day ago.
// Symbolic links are never followed, neither the entries themselves nor anything inside
// them. Each removal is logged at debug level under "updater"; nothing is reported.
// Also records the program's path (program_path()), since main calls this first.
void remove_stale_staging();

// The same over a given folder and time (tests).
void remove_stale_staging(const std::filesystem::path& temp_dir, std::string_view prefix,
                          std::chrono::system_clock::time_point now);

// Removes a folder and everything in it without following any symbolic link inside; the
// error is the system's text for the first failure.
std::expected<void, base::RepositoryError> remove_tree(const std::filesystem::path& dir);

}  // namespace sf::updater
