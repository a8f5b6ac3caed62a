#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sf/base/unique_fd.hpp"

namespace sf::test {

namespace {

constexpr const char* kFiller = "zz-filler";

// Writes `bytes` at a time until the disk says it is full; false on any other failure.
bool write_until_full(int fd, std::size_t bytes) {
    const std::vector<char> block(bytes, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == ENOSPC;
    }
}

}  // namespace

std::unique_ptr<SmallDisk> SmallDisk::mount(const std::filesystem::path& folder, std::size_t bytes) {
    // A namespace of this process's own, once: mounts made after it stay inside it.
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own_namespace) return nullptr;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
}

SmallDisk::~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }

void SmallDisk::fill() {
    base::UniqueFd fd(::open((folder_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return;
    // Big blocks first, then single bytes for the rest of the last page.
    if (write_until_full(fd.get(), 1 << 16)) write_until_full(fd.get(), 1);
}

void SmallDisk::make_room() { ::unlink((folder_ / kFiller).c_str()); }

}  // namespace sf::test
