/*
 * Finds the running program's path and decides whether it runs from inside an AppImage.
 * program_path reads /proc/self/exe once. appimage_path_for checks the APPIMAGE and APPDIR
 * environment variables against a given executable, and appimage_path chains the two.
 */
#include "sf/updater/platform.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "sf/base/text.hpp"

namespace sf::updater {

std::expected<std::filesystem::path, UpdateError> program_path() {
    // The first call's outcome, error included, is kept in a function-local static, so later calls
    // give the same answer even if the file is moved afterwards.
    static const std::expected<std::filesystem::path, UpdateError> recorded =
        []() -> std::expected<std::filesystem::path, UpdateError> {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(UpdateError(UpdateErrorKind::Io, base::os_error_text(ec.value())));
        return path;
    }();
    return recorded;
}

namespace {

// Path components as Rust's Path::components sees them on Unix: the root, then the
// names, with empty pieces (repeated or trailing "/") and "." in the middle dropped.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // An absolute path gets "/" as its first component, so "/a//b/" gives ["/", "a", "b"], while a
    // leading "." is kept: "./a" gives [".", "a"].
    if (path.starts_with('/')) out.emplace_back("/");
    bool first = true;
    // Using <= lets the piece after the last '/' be handled; a trailing '/' leaves an empty piece
    // there, which is dropped.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(pos, end - pos);
        const bool leading = first && !path.starts_with('/');
        if (!piece.empty() && (piece != "." || leading)) out.push_back(piece);
        first = false;
        pos = end + 1;
    }
    return out;
}

// Compares whole components, so "/opt/app/bin" is inside "/opt/app" and "/opt/app/" but not inside
// "/opt/ap".
bool inside(std::string_view path, std::string_view base) {
    const auto p = components(path);
    const auto b = components(base);
    if (b.size() > p.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (p[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

// Gives the APPIMAGE value only when both variables are set and non-empty and the executable lies
// under APPDIR; a missing executable gives none.
std::optional<std::filesystem::path> appimage_path(const std::optional<std::filesystem::path>& executable,
                                                   const char* appimage, const char* appdir) {
    if (!executable) return std::nullopt;
    if (appimage == nullptr) return std::nullopt;
    if (appdir == nullptr || *appdir == '\0') return std::nullopt;
    if (!inside(executable->native(), appdir)) return std::nullopt;
    if (*appimage == '\0') return std::nullopt;
    return std::filesystem::path(appimage);
}

std::optional<std::filesystem::path> appimage_path_for(const std::filesystem::path& executable) {
    return appimage_path(executable, std::getenv("APPIMAGE"), std::getenv("APPDIR"));
}

std::optional<std::filesystem::path> appimage_path() {
    auto exe = program_path();
    if (!exe) return std::nullopt;
    return appimage_path_for(*exe);
}

}  // namespace sf::updater
