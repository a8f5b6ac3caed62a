#include "sf/updater/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/updater/config.hpp"
#include "sf/updater/platform.hpp"

namespace sf::updater {

namespace {

constexpr int kMaxDepth = 64;
constexpr auto kStaleAfter = std::chrono::seconds(86'400);

// Removes `name` inside the open folder `parent` with everything below it. Every step
// goes through descriptors opened with O_NOFOLLOW, so a symbolic link, wherever it
// appears (even one swapped in while we work), is removed as a link and never entered.
// Gives 0 or the first error met; removal goes on past errors.
int remove_tree_at(int parent, const char* name, int depth) {
    if (depth > kMaxDepth) return ELOOP;
    base::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int e = errno;
        // Inside the tree, something that is not a folder (any more) goes as a file or
        // link; the top entry is only ever removed as the folder it was checked to be.
        if (depth > 0 && (e == ENOTDIR || e == ELOOP)) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
        return e;
    }
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) {
        const int e = errno;
        fd.reset();
        return e;
    }
    fd.release();  // closedir closes it
    int first_error = 0;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        int e = 0;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0) {
            e = errno;
            if (e == EISDIR) e = remove_tree_at(::dirfd(dir), entry->d_name, depth + 1);
            else if (e == ENOENT) e = 0;
        }
        if (e != 0 && first_error == 0) first_error = e;
        errno = 0;
    }
    ::closedir(dir);
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && first_error == 0) first_error = errno;
    return first_error;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

base::RepositoryError tree_error(int e) {
    return base::RepositoryError(e == ENOENT ? base::ErrorKind::NotFound : base::ErrorKind::Io, base::os_error_text(e));
}

}  // namespace

std::expected<void, base::RepositoryError> remove_tree(const std::filesystem::path& dir) {
    const auto parent = dir.has_parent_path() ? dir.parent_path() : std::filesystem::path(".");
    const auto name = dir.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(tree_error(EINVAL));
    base::UniqueFd pfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!pfd) return std::unexpected(tree_error(errno));
    const int e = remove_tree_at(pfd.get(), name.c_str(), 0);
    pfd.reset();
    if (e != 0) return std::unexpected(tree_error(e));
    return {};
}

void remove_stale_staging(const std::filesystem::path& temp_dir, std::string_view prefix,
                          std::chrono::system_clock::time_point now) {
    static const auto log = base::logger("updater");
    base::UniqueFd held(::open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held) return;
    DIR* dir = ::fdopendir(held.get());
    if (dir == nullptr) return;
    const int dfd = held.release();  // closedir closes it
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = base::lossy_utf8(entry->d_name);
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) continue;
        // Anyone may make a folder of this name in a shared temporary folder; only ours
        // are ours to remove.
        if (st.st_uid != me) continue;
        const auto mtime = modified(st);
        if (mtime > now || now - mtime <= kStaleAfter) continue;
        const auto path = (temp_dir / entry->d_name).string();
        if (const int e = remove_tree_at(dfd, entry->d_name, 0); e == 0) {
            log->debug("removed stale {}", path);
        } else {
            log->debug("removing stale {}: {}", path, base::os_error_text(e));
        }
    }
    ::closedir(dir);
}

void remove_stale_staging() {
    (void)program_path();
    std::error_code ec;
    const auto temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    remove_stale_staging(temp_dir, std::string(kAppName) + "-update", std::chrono::system_clock::now());
}

}  // namespace sf::updater
