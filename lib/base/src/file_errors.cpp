/*
 * Builds "path: reason" messages for failed file operations. The path is read lossily, so bytes
 * that are not UTF-8 show as U+FFFD.
 */
#include "sf/base/file_errors.hpp"

#include <fmt/format.h>

#include "sf/base/text.hpp"

namespace sf::base {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::string format_io_error(const fs::path& path, int error_number) {
    return fmt::format("{}: {}", path_text(path), os_error_text(error_number));
}

std::string describe_io_error(const std::error_code& error) {
    // System and generic codes go through os_error_text for its fixed English "... (os error n)"
    // text, while other categories use their own message.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

std::string format_io_error(const fs::path& path, const std::error_code& error) {
    return fmt::format("{}: {}", path_text(path), describe_io_error(error));
}

std::string format_io_error(const fs::path& path, std::string_view description) {
    return fmt::format("{}: {}", path_text(path), description);
}

}  // namespace sf::base
