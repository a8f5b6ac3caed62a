#pragma once
// The "{path}: {cause}" texts of failed file operations, shared by the stores and by the
// downloads of the HTTP client, which write files too but hold no store.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sf::base {

// The path as text for messages (bytes that are not UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The system's wording of an error ("No such file or directory (os error 2)").
std::string describe_io_error(const std::error_code& error);

// "{path}: {description}" with the system's wording ("No such file or directory (os error 2)").
std::string format_io_error(const std::filesystem::path& path, int error_number);
std::string format_io_error(const std::filesystem::path& path, const std::error_code& error);
// "{path}: {description}" for failures described by a text of their own.
std::string format_io_error(const std::filesystem::path& path, std::string_view description);

}  // namespace sf::base
