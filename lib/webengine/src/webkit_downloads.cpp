#include "sf/webengine/webkit_downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"

namespace sf::webengine {

namespace {

// A file name holds at most 255 bytes, and WebKit writes a download through
// "<name>.wkdownload~" (below), which must fit as well.
constexpr std::size_t kMaxNameBytes = 255 - std::string_view(".wkdownload~").size();

// WebKit writes a download to "<destination>.wkdownload", replacing whatever has that name
// and keeping the replaced file as "<destination>.wkdownload~" (itself replaced), then
// moves it to the destination.
constexpr std::string_view kWebKitWorkingSuffixes[] = {".wkdownload", ".wkdownload~"};

// Whether a download into `path` would replace a file through WebKit's working files.
bool working_files_taken(const std::filesystem::path& path) {
    for (std::string_view suffix : kWebKitWorkingSuffixes) {
        std::filesystem::path working = path;
        working += suffix;
        std::error_code ec;
        // A dangling link is taken too: WebKit would write through it.
        if (std::filesystem::symlink_status(working, ec).type() != std::filesystem::file_type::not_found) return true;
    }
    return false;
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a code point.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Splits "name.ext" into "name" and ".ext"; a leading dot is part of the stem.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string fit_name(std::string_view stem, std::string_view ext, std::string_view suffix) {
    // Keeps the extension whole unless it alone is too long.
    if (ext.size() + suffix.size() > kMaxNameBytes / 2) ext = {};
    std::size_t room = kMaxNameBytes - ext.size() - suffix.size();
    std::string out(cut_utf8(stem, room));
    out += suffix;
    out += ext;
    return out;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    std::string text = base::lossy_utf8(suggested);
    auto slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text.erase(0, slash + 1);

    std::string clean;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = base::next_code_point(text, pos);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
        base::append_utf8(clean, c);
    }
    std::string name(base::trim(clean));
    if (name.empty() || name == "." || name == "..") return "download";
    if (name.size() > kMaxNameBytes) {
        auto [stem, ext] = split_extension(name);
        name = fit_name(stem, ext, {});
    }
    return name;
}

std::expected<std::filesystem::path, std::string> reserve_download_path(const std::filesystem::path& folder,
                                                                        std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), base::os_error_text(ec.value())));

    auto [stem, ext] = split_extension(name);
    for (unsigned n = 0; n < 10000; ++n) {
        std::string candidate = n == 0 ? std::string(name) : fit_name(stem, ext, fmt::format(" ({})", n));
        std::filesystem::path path = folder / candidate;
        if (working_files_taken(path)) continue;
        if (base::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644))) {
            return path;
        }
        if (errno != EEXIST) return std::unexpected(fmt::format("{}: {}", path.string(), base::os_error_text(errno)));
    }
    return std::unexpected(fmt::format("{}: no free file name for {}", folder.string(), name));
}

}  // namespace sf::webengine
