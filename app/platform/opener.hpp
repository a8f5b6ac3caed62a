#pragma once
// The desktop's opener (xdg-open) for a finished download and its folder: found on PATH,
// started without a shell with the path as its only argument, and not waited for (a thread
// reaps it), so the frame never blocks on it.

#include <expected>
#include <filesystem>
#include <string>

namespace sf::app::platform {

// Starts the opener on `target`; the error names the program and the system's reason when
// it cannot be started ("xdg-open: No such file or directory (os error 2)" without one).
std::expected<void, std::string> open_with_desktop(const std::filesystem::path& target);

// The folder a file lies in, or "." when its path names no folder.
std::filesystem::path containing_folder(const std::filesystem::path& file);

}  // namespace sf::app::platform
