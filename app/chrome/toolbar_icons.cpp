/*
 * Loads extensions' toolbar icons and builds the toolbar's extension entries. read_extension_icon
 * goes from the manifest to the chosen icon's path, refuses a path that resolves outside the
 * extension's folder, reads a bounded file and checks the PNG header's size before decoding.
 * toolbar_extensions looks in IconCache by id and version first and stores every outcome, even an
 * empty texture, so a missing or bad icon is not read again on each call.
 */
#include "chrome/toolbar_icons.hpp"

#include <algorithm>
#include <fstream>

#include "sf/base/text.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/application/extension_popup.hpp"

namespace sf::app::chrome {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Reads four bytes from `at` as one big-endian number, for example 00 00 01 00 gives 256; the
// caller must ensure four bytes exist there.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Refuses anything that is not a regular file or is larger than kIconFileLimit, so an oversized
// file is never read into memory.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const auto size = fs::file_size(path, error);
    if (error || size > kIconFileLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

}  // namespace

bool is_png(std::string_view bytes) noexcept { return bytes.starts_with(kPngSignature); }

std::optional<base::Image> read_extension_icon(const fs::path& folder) {
    auto manifest = extensions::read_manifest(folder);
    if (!manifest) return std::nullopt;
    const auto chosen = extensions::choose_extension_icon(*manifest);
    if (!chosen) return std::nullopt;
    const auto path = extensions::extension_file_path(folder, *chosen);
    if (!path) return std::nullopt;
    // A link could point anywhere on the computer: the icon is the folder's own file.
    std::error_code error;
    // Both paths are resolved so links and dot segments cannot hide where the file really lies.
    const fs::path real = fs::canonical(*path, error);
    const fs::path base = fs::canonical(folder, error);
    if (error) return std::nullopt;
    // Compares whole path components: a base of ext/abc contains ext/abc/icons/a.png but not
    // ext/abcd/a.png.
    const auto [end, _] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (end != base.end()) return std::nullopt;
    auto bytes = read_small_file(real);
    // The header's width and height come first (IHDR right after the signature).
    if (!bytes || !is_png(*bytes) || bytes->size() < 24) return std::nullopt;
    // Bytes 16 to 23 follow the signature (8 bytes), the chunk length (4) and the chunk type (4).
    const std::uint32_t width = big_endian(*bytes, 16), height = big_endian(*bytes, 20);
    // Rejects empty or oversized images before the costly decode.
    if (width == 0 || height == 0 || width > kIconSideLimit || height > kIconSideLimit) return std::nullopt;
    auto image = base::decode_image(*bytes);
    if (!image) return std::nullopt;
    return std::move(*image);
}

// Keyed by the pair, so an updated version misses and is loaded afresh.
const IconTexture* IconCache::find(const std::string& id, const std::string& version) const {
    auto it = entries_.find({id, version});
    return it == entries_.end() ? nullptr : &it->second;
}

// If the key is already present the existing texture is kept and the new one dropped.
const IconTexture& IconCache::insert(const std::string& id, const std::string& version, IconTexture texture) {
    return entries_.try_emplace({id, version}, std::move(texture)).first->second;
}

// Removes every version stored under the id.
void IconCache::forget(const std::string& id) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.first.first == id; });
}

std::vector<ToolbarExtension> toolbar_extensions(const std::vector<domain::InstalledExtension>& extensions,
                                                 const fs::path& extensions_dir, IconCache& cache,
                                                 const application::ExtensionPopup& popup, const TextureMaker& make) {
    std::vector<ToolbarExtension> entries;
    for (const domain::InstalledExtension& extension : extensions) {
        if (!extension.enabled || !extension.popup) continue;
        const IconTexture* icon = cache.find(extension.id, extension.version);
        if (!icon) {
            IconTexture texture;
            // The id names a folder only when it is an id (a list file could hold anything).
            if (domain::ExtensionId::parse(extension.id)) {
                // With no texture maker or no readable icon the texture stays default, and the
                // button falls back to a letter.
                if (auto image = read_extension_icon(extensions_dir / extension.id); image && make) texture = make(*image);
            }
            icon = &cache.insert(extension.id, extension.version, std::move(texture));
        }
        entries.push_back(ToolbarExtension{extension.id, extension.name, *icon,
                                           popup.open && popup.open->extension == extension.id});
    }
    return entries;
}

// Returns "?" for a blank name; otherwise the first character's bytes are counted from its lead
// byte, so "émile" gives two bytes, and a truncated sequence is cut to what the name holds.
std::string icon_letter(std::string_view name) {
    name = base::trim(name);
    if (name.empty()) return "?";
    // One whole UTF-8 character.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(name[0]);
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return std::string(name.substr(0, std::min(length, name.size())));
}

}  // namespace sf::app::chrome
