#include "platform/opener.hpp"

#include <glib.h>

#include <cerrno>

#include "sf/base/glib.hpp"
#include "sf/base/text.hpp"
#include "sf/process/windows.hpp"

namespace sf::app::platform {

std::expected<void, std::string> open_with_desktop(const std::filesystem::path& target) {
    // The error names the program, so that it does not read as if the file were missing.
    base::glib::CharPtr program(g_find_program_in_path("xdg-open"));
    if (!program) return std::unexpected("xdg-open: " + base::os_error_text(ENOENT));
    auto started = process::spawn_detached(program.get(), {target.string()});
    if (!started) return std::unexpected("xdg-open: " + started.error().message());
    return {};
}

std::filesystem::path containing_folder(const std::filesystem::path& file) {
    std::filesystem::path parent = file.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace sf::app::platform
