#pragma once
// The file system as the browser core's rules ask about it, answered from the disk.

#include <string_view>

#include "sf/application/extension_installs.hpp"

namespace sf::app {

class DiskProbe final : public application::PathProbe {
public:
    bool is_directory(std::string_view path) const override;
};

// One for the whole program: it keeps nothing.
const application::PathProbe& disk_probe();

}  // namespace sf::app
