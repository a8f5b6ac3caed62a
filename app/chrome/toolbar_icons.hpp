#pragma once
// The extensions' toolbar buttons: one entry per enabled extension with a pop-up page, in
// list order, with its icon decoded once per extension version and kept as a texture for
// the life of the window. Only PNG icons are decoded, recognised by their signature; an
// extension without a usable icon shows the first letter of its name.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/base/image.hpp"
#include "sf/domain/extensions.hpp"
#include "platform/texture.hpp"

namespace sf::application {
struct ExtensionPopup;
}

namespace sf::app::chrome {

// A decoded icon the window can draw; none stands for "no icon".
using IconTexture = std::shared_ptr<platform::Texture>;
using TextureMaker = std::function<IconTexture(const base::Image&)>;

struct ToolbarExtension {
    std::string id;
    std::string name;
    IconTexture icon;         // null: the first letter of the name
    bool popup_open = false;  // the window's pop-up shows this extension's page
};

// Icon files larger than this are not read, and images wider or higher than this are not
// decoded (a toolbar icon is drawn at 18 points).
inline constexpr std::size_t kIconFileLimit = 1 << 20;
inline constexpr int kIconSideLimit = 1024;

// Whether the bytes start with the PNG signature.
bool is_png(std::string_view bytes) noexcept;

// The extension's toolbar icon from its folder: the manifest's choice (action,
// browser_action, page_action, icons), read inside the folder, decoded when it is a PNG of
// reasonable size. None for anything else.
std::optional<base::Image> read_extension_icon(const std::filesystem::path& folder);

// The icons loaded so far, by (extension id, version): a texture or none. Entries are
// added, never replaced, so a failing icon is not tried again until the version changes
// or the extension is installed again (an install of the same version may bring other
// files, and the first one may have had no icon at all).
class IconCache {
public:
    std::size_t size() const noexcept { return entries_.size(); }
    const IconTexture* find(const std::string& id, const std::string& version) const;
    const IconTexture& insert(const std::string& id, const std::string& version, IconTexture texture);
    // Drops every version's icon of the extension: the next frame reads its files again.
    void forget(const std::string& id);

private:
    std::map<std::pair<std::string, std::string>, IconTexture> entries_;
};

// The toolbar's entries for this frame (`make` turns a decoded icon into a texture).
std::vector<ToolbarExtension> toolbar_extensions(const std::vector<domain::InstalledExtension>& extensions,
                                                 const std::filesystem::path& extensions_dir, IconCache& cache,
                                                 const application::ExtensionPopup& popup, const TextureMaker& make);

// What a button without an icon shows: the first character of the name, "?" for none.
std::string icon_letter(std::string_view name);

}  // namespace sf::app::chrome
