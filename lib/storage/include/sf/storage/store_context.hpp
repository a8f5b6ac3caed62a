#pragma once
// What the file stores of a window share beyond their paths: where the notices of damaged
// files go, the clock, and whether a load sets a damaged file aside at once. The stores of
// other libraries (extension lists and state, script storage, the sync key) take it too, so
// it lives apart from any one store.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sf/application/stores.hpp"

namespace sf::storage {

struct StoreContext {
    // Receives the notices of damaged files set aside (may be null).
    std::shared_ptr<application::StoreNotices> notices;
    // Time of a clear and of a set-aside copy's name; the system clock when null.
    std::shared_ptr<const application::Clock> clock;
    // Whether a load moves a damaged file (or a folder in its place) aside at once, so that
    // the window starts on an empty record and tells the user then: the stores of windows
    // that write the profile's files. Otherwise a load returns the damage as its error and
    // the first save sets the file aside.
    bool set_aside_on_load = false;
    // What a file holds, in the user's words ("Stored data of the extension Dark Reader"),
    // for the notices about it; none, or no function: the name its file name gives it
    // (see data_label in sf/storage/damaged_files.hpp).
    std::function<std::optional<std::string>(const std::filesystem::path&)> label = nullptr;
};

}  // namespace sf::storage
