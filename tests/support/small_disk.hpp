#pragma once
// A full disk, as a small file system of its own: root mounts a tmpfs over a folder in a
// mount namespace of the test's process, so that nothing outside the test sees it. The
// namespace belongs to the calling thread and to the threads and processes it starts
// afterwards: mount before the window, its job runner or the browser's process start.
//
//   auto disk = SmallDisk::mount(profile, 4 << 20);
//   if (!disk) GTEST_SKIP() << "no small file system can be mounted here";
//   disk->fill();       // every write of data there fails: "No space left on device"
//   disk->make_room();  // and succeeds again
//
// A machine may not let a test mount anything (no CAP_SYS_ADMIN, no mount namespaces):
// `mount` then gives none, and the test skips.

#include <cstddef>
#include <filesystem>
#include <memory>

namespace sf::test {

class SmallDisk {
public:
    // `folder` must exist; what it held is hidden while the disk is mounted over it.
    static std::unique_ptr<SmallDisk> mount(const std::filesystem::path& folder, std::size_t bytes);
    // Unmounts it: the folder shows what it held before again.
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Takes every free byte with a file of its own, so that no file there can grow.
    void fill();
    // Removes that file: there is room again.
    void make_room();
    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace sf::test
