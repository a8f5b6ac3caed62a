#pragma once
// Where the running program lives: its own file, and the AppImage it was started from.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "sf/updater/errors.hpp"

namespace sf::updater {

// The running program's file, read from /proc/self/exe on the first call and kept for
// the life of the process. Once an install has renamed a new file over the program, the
// kernel reports the old file as "... (deleted)", so the path must be taken before:
// main records it first thing (remove_stale_staging does it too). A failure is Io.
std::expected<std::filesystem::path, UpdateError> program_path();

// The AppImage the program runs from: APPIMAGE, taken as it is, when the executable
// lies inside APPDIR (compared component by component) and neither variable is empty;
// otherwise none. Null pointers stand for unset variables.
std::optional<std::filesystem::path> appimage_path(const std::optional<std::filesystem::path>& executable,
                                                   const char* appimage, const char* appdir);
// The same for this process: the recorded program path and the environment.
std::optional<std::filesystem::path> appimage_path();
// The same for a given executable and this process's environment.
std::optional<std::filesystem::path> appimage_path_for(const std::filesystem::path& executable);

}  // namespace sf::updater
