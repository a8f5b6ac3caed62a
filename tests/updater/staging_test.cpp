#include "sf/updater/staging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using sf::test::TempDir;
using sf::test::write_file;
using Clock = std::chrono::system_clock;

constexpr std::string_view kPrefix = "sailingFireflies-update";
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'700'000'000));

void set_mtime(const fs::path& path, Clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = secs.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

fs::path staging_folder(const fs::path& tmp, const std::string& suffix, Clock::time_point modified) {
    const auto dir = tmp / (std::string(kPrefix) + suffix);
    fs::create_directories(dir / "inner");
    write_file(dir / "inner" / "sailing-fireflies", "partial binary");
    set_mtime(dir, modified);
    return dir;
}

TEST(RemoveStaleStaging, RemovesOnlyOurFoldersOlderThanADay) {
    TempDir tmp;
    const auto day = std::chrono::seconds(86'400);
    const auto two_days_old = staging_folder(tmp.path(), "aB3dE9", kNow - 2 * day);
    const auto just_over = staging_folder(tmp.path(), "Zz0001", kNow - day - std::chrono::nanoseconds(1));
    const auto exactly_a_day = staging_folder(tmp.path(), "Zz0002", kNow - day);
    const auto recent = staging_folder(tmp.path(), "Zz0003", kNow - std::chrono::hours(1));
    const auto future = staging_folder(tmp.path(), "Zz0004", kNow + day);
    const auto other_name = tmp / "otherApp-updateaB3dE9";
    fs::create_directory(other_name);
    set_mtime(other_name, kNow - 2 * day);
    const auto as_file = tmp / "sailingFireflies-updateFILE01";
    write_file(as_file, "x");
    set_mtime(as_file, kNow - 2 * day);

    sf::updater::remove_stale_staging(tmp.path(), kPrefix, kNow);

    EXPECT_FALSE(fs::exists(two_days_old));
    EXPECT_FALSE(fs::exists(just_over));
    EXPECT_TRUE(fs::exists(exactly_a_day / "inner" / "sailing-fireflies"));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(future));
    EXPECT_TRUE(fs::exists(other_name));
    EXPECT_TRUE(fs::exists(as_file));
}

TEST(RemoveStaleStaging, NeverFollowsSymbolicLinks) {
    TempDir tmp;
    TempDir precious;
    write_file(precious / "keep.txt", "user data");
    fs::create_directory(precious / "sub");
    write_file(precious / "sub" / "keep2.txt", "more");
    const auto old = kNow - std::chrono::hours(72);

    // A link with the staging name that points at a folder stays, and so does its target.
    const auto link = tmp / "sailingFireflies-updateLINK01";
    fs::create_directory_symlink(precious.path(), link);
    set_mtime(link, old);
    // A stale folder of ours that holds links to the outside: the links go, not their targets.
    const auto dir = staging_folder(tmp.path(), "Stale1", old);
    fs::create_directory_symlink(precious.path(), dir / "inner" / "to-folder");
    fs::create_symlink(precious / "keep.txt", dir / "to-file");
    set_mtime(dir, old);

    sf::updater::remove_stale_staging(tmp.path(), kPrefix, kNow);

    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(sf::test::read_file(precious / "keep.txt"), "user data");
    EXPECT_EQ(sf::test::read_file(precious / "sub" / "keep2.txt"), "more");
}

TEST(RemoveStaleStaging, LeavesOtherUsersFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TempDir tmp;
    const auto dir = staging_folder(tmp.path(), "Other1", kNow - std::chrono::hours(72));
    ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    sf::updater::remove_stale_staging(tmp.path(), kPrefix, kNow);
    EXPECT_TRUE(fs::exists(dir / "inner" / "sailing-fireflies"));
}

TEST(RemoveStaleStaging, AMissingTemporaryFolderIsNoError) {
    TempDir tmp;
    sf::updater::remove_stale_staging(tmp / "missing", kPrefix, kNow);
    sf::updater::remove_stale_staging();  // the real temporary folder of this test
}

TEST(RemoveTree, RefusesALinkAsTheTopFolder) {
    TempDir tmp;
    TempDir precious;
    write_file(precious / "keep.txt", "user data");
    fs::create_directory_symlink(precious.path(), tmp / "link");
    EXPECT_FALSE(sf::updater::remove_tree(tmp / "link"));
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

}  // namespace
