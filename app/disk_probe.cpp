/*
 * Answers the core's directory question from the real file system, through one stateless probe
 * shared by the whole program.
 */
#include "disk_probe.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace sf::app {

bool DiskProbe::is_directory(std::string_view path) const {
    // The error-code overload does not throw, so a missing or unreadable path simply reads as not
    // a directory.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec);
}

const application::PathProbe& disk_probe() {
    static const DiskProbe probe;
    return probe;
}

}  // namespace sf::app
