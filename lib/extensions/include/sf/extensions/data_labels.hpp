#pragma once
// What the files extensions and user scripts keep in a profile hold, in the user's words,
// for the notices about a damaged or unreadable one: an extension's or script's stored
// data (`script-storage`), an extension's saved state (`extension-state`) and a script's
// code (`userscripts`), each named by the extension's or script's name.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sf::extensions {

// Names by id, as the lists hold them.
using OwnerNames = std::map<std::string, std::string, std::less<>>;

// A label for storage::StoreContext: "Stored data of the extension {name}", "Stored data of
// the user script {name}", "Saved state of the extension {name}", "Code of the user script
// {name}"; the id stands for a name it does not know. None for any other file.
std::function<std::optional<std::string>(const std::filesystem::path&)> data_labels(OwnerNames extensions,
                                                                                   OwnerNames scripts);

}  // namespace sf::extensions
