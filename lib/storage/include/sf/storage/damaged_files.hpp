#pragma once
// A file of the profile that could not be read as its format is never replaced silently:
// before anything replaces it, its bytes are copied to "<name>.corrupt-<unix time>" beside
// it (a name not taken yet), a warning names the copy and the window gets a notice. The
// history, bookmarks, session and settings stores do this inside their saves; other files
// of the profile (sync settings, extension state) call set_aside_if_damaged before writing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sf/storage/history_files.hpp"

namespace sf::storage {

// What is wrong with a file's bytes (its load error, naming the file), or none when they
// read as the file's format.
using FileProblem = std::function<std::optional<std::string>(std::string_view bytes)>;

// Copies `bytes`, which `reason` says cannot be read, aside (see above). The error text
// when the copy cannot be written: the caller must then not replace the file.
std::expected<void, std::string> set_aside_damaged(const std::filesystem::path& path, std::string_view bytes,
                                                   const StoreContext& context, std::string_view reason);

// Before `path` is replaced: sets its bytes aside when the file is there and `problem`
// finds fault with them. An error when the file cannot be read (other than missing) or the
// copy cannot be written: the caller must then not replace the file.
std::expected<void, std::string> set_aside_if_damaged(const std::filesystem::path& path, const FileProblem& problem,
                                                      const StoreContext& context);

}  // namespace sf::storage
