/*
 * Builds a function that turns a path under the data folders into a readable label naming the
 * extension or user script that owns the file. It decides by the parent folder's name and the file
 * name's pattern; any other path gets none.
 */
#include "sf/extensions/data_labels.hpp"

#include <string_view>
#include <utility>

#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"

namespace sf::extensions {

namespace {

// Falls back to the raw id when the id is unknown or its name is empty.
std::string name_of(const OwnerNames& names, std::string_view id) {
    const auto it = names.find(id);
    return it == names.end() || it->second.empty() ? std::string(id) : it->second;
}

}  // namespace

std::function<std::optional<std::string>(const std::filesystem::path&)> data_labels(OwnerNames extensions,
                                                                                   OwnerNames scripts) {
    return [extensions = std::move(extensions), scripts = std::move(scripts)](
               const std::filesystem::path& path) -> std::optional<std::string> {
        const std::string folder = path.parent_path().filename().string();
        const std::string file = base::lossy_utf8(path.filename().native());
        const std::string_view name = file;
        if (folder == "script-storage") {
            // "{ext|us}-{id}.{area}.json"
            const std::size_t dot = name.find('.');
            if (dot == std::string_view::npos) return std::nullopt;
            if (name.starts_with("ext-")) return "Stored data of the extension " + name_of(extensions, name.substr(4, dot - 4));
            if (name.starts_with("us-")) return "Stored data of the user script " + name_of(scripts, name.substr(3, dot - 3));
            return std::nullopt;
        }
        if (folder == domain::kExtensionStateFolder && name.ends_with(".json")) {
            // Dropping the 5 characters of ".json" leaves the id.
            return "Saved state of the extension " + name_of(extensions, name.substr(0, name.size() - 5));
        }
        constexpr std::string_view kCode = ".user.js";
        // Dropping ".user.js" leaves the script's id; other files in this folder get none.
        if (folder == "userscripts" && name.ends_with(kCode)) {
            return "Code of the user script " + name_of(scripts, name.substr(0, name.size() - kCode.size()));
        }
        return std::nullopt;
    };
}

}  // namespace sf::extensions
