/*
 * Checks the file helpers against the real file system in a temporary folder: write_atomically
 * saves through a hidden temporary file that replaces the target, makes owner-only folders and
 * files, and on failure reports the target path and keeps the old content; read_text_if_exists
 * tells a missing file from a failing one; format_io_error builds path-first messages;
 * remove_interrupted_writes clears old temporary files. Limits that affect the whole process, a
 * file size cap or a private mount, are set only in forked children, which report through their
 * exit status.
 */
#include "sf/base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <csignal>
#include <thread>

#include "sf/base/file_errors.hpp"

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using sf::base::FileMode;
using sf::base::format_io_error;
using sf::base::read_text_if_exists;
using sf::base::write_atomically;

namespace {

// Names are sorted because directory iteration order is unspecified, so results can be compared
// with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type;
// EXPECT is used because ASSERT cannot be used in a function that returns a value.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(WriteAtomically, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
    sf::test::TempDir dir;
    // None of the folders above the file exist yet, so the first save must create them.
    const fs::path target = dir / "profiles/work/history.json";
    ASSERT_TRUE(write_atomically(target, "{\"visits\":[]}"));
    EXPECT_EQ(sf::test::read_file(target), "{\"visits\":[]}");
    ASSERT_TRUE(write_atomically(target, "second"));
    EXPECT_EQ(sf::test::read_file(target), "second");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"history.json"});
    // Without waiting for the disk: the same file, the same single name.
    ASSERT_TRUE(write_atomically(target, "third", sf::base::FileMode::OwnerOnly, sf::base::Flush::No));
    EXPECT_EQ(sf::test::read_file(target), "third");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"history.json"});

    // A bare file name lands in the working folder.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(write_atomically("bare", "x"));
    fs::current_path(old);
    EXPECT_EQ(sf::test::read_file(dir / "bare"), "x");
}

TEST(WriteAtomically, DataFilesAndTheFoldersMadeForThemAreTheOwnersAlone) {
    sf::test::TempDir dir;
    // Under umask 022 a file created with mode 0666 comes out 0644 and a folder created with 0777
    // comes out 0755, so the 0600 and 0700 seen below come from write_atomically itself.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_atomically(dir / "root/profiles/work/history.json", "a"));
    EXPECT_EQ(mode_of(dir / "root/profiles/work/history.json"), 0600u);
    for (const char* folder : {"root", "root/profiles", "root/profiles/work"}) {
        EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
    }
    // A file that stood readable before is replaced by one that is not.
    ::chmod((dir / "root/profiles/work/history.json").c_str(), 0644);
    // The new file's mode comes from the requested FileMode, not from the 0644 file it replaces.
    ASSERT_TRUE(write_atomically(dir / "root/profiles/work/history.json", "b"));
    EXPECT_EQ(mode_of(dir / "root/profiles/work/history.json"), 0600u);
    // Folders that exist keep their mode; a file meant for others can still be made.
    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    // FileMode::Shared under umask 022 gives 0644, and the existing 0755 folder is left as it was.
    ASSERT_TRUE(write_atomically(dir / "open/shared.txt", "a", FileMode::Shared));
    EXPECT_EQ(mode_of(dir / "open"), 0755u);
    EXPECT_EQ(mode_of(dir / "open/shared.txt"), 0644u);
    ::umask(mask);
}

TEST(PrivateFolders, AreMadeAndTightenedForTheOwnerAlone) {
    sf::test::TempDir dir;
    // With umask 0 a folder created with mode 0777 would stay 0777, so 0700 shows that the helper
    // chooses the mode.
    const mode_t mask = ::umask(0);
    // create_private_folders returns a false value on success and a true one on failure, as the
    // checks on a file path below show.
    ASSERT_FALSE(sf::base::create_private_folders(dir / "a/b/c"));
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
    EXPECT_FALSE(sf::base::create_private_folders(dir / "a/b/c")) << "an existing folder is fine";
    sf::test::write_file(dir / "file", "x");
    EXPECT_TRUE(sf::base::create_private_folders(dir / "file"));
    // Both a path that is a regular file and a path below one count as failures.
    EXPECT_TRUE(sf::base::create_private_folders(dir / "file/below"));

    fs::create_directory(dir / "loose");
    ::chmod((dir / "loose").c_str(), 0775);
    // Group and other bits are cleared: 0775 becomes 0700.
    sf::base::tighten_folder(dir / "loose");
    EXPECT_EQ(mode_of(dir / "loose"), 0700u);
    ::chmod((dir / "loose").c_str(), 0500);
    // Owner bits are not added: 0500 stays 0500 rather than becoming 0700.
    sf::base::tighten_folder(dir / "loose");
    EXPECT_EQ(mode_of(dir / "loose"), 0500u) << "the owner's own bits stay";
    ::chmod((dir / "loose").c_str(), 0700);
    ::chmod((dir / "file").c_str(), 0644);
    sf::base::tighten_folder(dir / "file");
    EXPECT_EQ(mode_of(dir / "file"), 0644u) << "only folders";
    sf::base::tighten_folder(dir / "missing");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    ::umask(mask);
}

TEST(WriteAtomically, FailuresNameThePathAndKeepTheOldFile) {
    sf::test::TempDir dir;
    // A file where a folder must be.
    sf::test::write_file(dir / "blocker", "a file");
    auto no_folder = write_atomically(dir / "blocker/state.json", "{}");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), sf::base::ErrorKind::Io);
    // Only the prefix is fixed; the rest of the message is the system's error text.
    EXPECT_TRUE(no_folder.error().message().starts_with((dir / "blocker/state.json").string() + ": "))
        << no_folder.error().message();

    // A folder where the file must be: the rename fails, the temporary file goes.
    fs::create_directories(dir / "session.json/inside");
    // The target is a non-empty folder, so renaming the temporary file onto it fails with EISDIR,
    // and the message matches format_io_error for the target.
    auto rename_failed = write_atomically(dir / "session.json", "{}");
    ASSERT_FALSE(rename_failed);
    EXPECT_EQ(rename_failed.error().message(), format_io_error(dir / "session.json", EISDIR));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocker", "session.json"}));
}

TEST(WriteAtomically, AFailedWriteRemovesTheTemporaryFile) {
    sf::test::TempDir dir;
    const fs::path target = dir / "history.json";
    sf::test::write_file(target, "old");
    // Root ignores permissions, but not a file size limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 100000 bytes exceed the 4096-byte cap, so the write into the temporary file fails
        // partway.
        auto r = write_atomically(target, std::string(100000, 'x'));
        // Exit codes tell the parent which check failed: 1 if the save succeeded, 2 if the message
        // was wrong.
        if (r) ::_exit(1);
        // The file whose data was not saved, never the hidden temporary one.
        if (r.error().message() != target.string() + ": File too large (os error 27)") ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sf::test::read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"history.json"});
}

// A full disk, as a small file system of its own: root mounts one in a mount namespace of a
// child process, so nothing outside the test sees it. The failure names the file whose
// data was not saved, and the old file stays whole.
TEST(WriteAtomically, AFullDiskNamesTheFileNotSavedAndKeepsIt) {
    sf::test::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const fs::path target = disk / "bookmarks.json";
    // The parent turns this exit status into a skipped test rather than a failure.
    constexpr int kCannotMount = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // unshare gives the child its own mount table, and marking / recursively private keeps the
        // tmpfs mount from propagating back to the parent's namespace; a 64 KiB tmpfs serves as
        // the small disk.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::_exit(kCannotMount);
        }
        if (!write_atomically(target, "old")) ::_exit(1);
        // One MiB cannot fit into 64 KiB, so the save fails with ENOSPC while the earlier
        // three-byte file is still in place.
        auto r = write_atomically(target, std::string(1 << 20, 'x'));
        if (r) ::_exit(2);
        if (r.error().message() != target.string() + ": No space left on device (os error 28)") ::_exit(3);
        if (sf::test::read_file(target) != "old") ::_exit(4);
        if (names_in(disk) != std::vector<std::string>{"bookmarks.json"}) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // When the child could not set up its mount, the test is skipped.
    if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no small file system can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WriteAtomically, ConcurrentSavesNeverMixTheirBytes) {
    sf::test::TempDir dir;
    const fs::path target = dir / "engine.dat";
    const std::string a(200000, 'a');
    const std::string b(300000, 'b');
    // The target is written once before the threads start, so it exists from the reader's first
    // read.
    ASSERT_TRUE(write_atomically(target, a));
    std::atomic<bool> done = false;
    std::atomic<int> failures = 0;
    // Each writer saves its own content 100 times; failures are summed and checked after joining.
    auto writer = [&](const std::string& bytes) {
        for (int i = 0; i < 100; ++i) failures += write_atomically(target, bytes) ? 0 : 1;
    };
    std::thread ta(writer, a);
    std::thread tb(writer, b);
    int bad_reads = 0;
    std::thread reader([&] {
        while (!done) {
            const std::string text = sf::test::read_file(target);
            // Any read that is neither all 200000 'a' nor all 300000 'b' would be a partial or
            // mixed file.
            if (text != a && text != b) ++bad_reads;
        }
    });
    ta.join();
    tb.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"engine.dat"});
}

TEST(ReadTextIfExists, MissingTextAndFailures) {
    sf::test::TempDir dir;
    // A missing file is a success holding an empty optional, not an error.
    auto missing = read_text_if_exists(dir / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    sf::test::write_file(dir / "text.json", "héllo");
    auto text = read_text_if_exists(dir / "text.json");
    ASSERT_TRUE(text && text->has_value());
    EXPECT_EQ(**text, "héllo");

    // 0xFF and 0xFE cannot appear in UTF-8, so the read fails with a path-first message.
    sf::test::write_file(dir / "bad.json", "\xff\xfe");
    auto bad = read_text_if_exists(dir / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (dir / "bad.json").string() + ": stream did not contain valid UTF-8");

    fs::create_directory(dir / "folder.json");
    auto folder = read_text_if_exists(dir / "folder.json");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), (dir / "folder.json").string() + ": Is a directory (os error 21)");

    // A file where a folder of the path must be is not "missing".
    auto through_file = read_text_if_exists(dir / "text.json/inner");
    ASSERT_FALSE(through_file);
    EXPECT_EQ(through_file.error(), (dir / "text.json/inner").string() + ": Not a directory (os error 20)");
}

TEST(FormatErrors, PathFirstAndReadable) {
    EXPECT_EQ(format_io_error("/p/history.json", ENOENT), "/p/history.json: No such file or directory (os error 2)");
    // Path bytes that are not valid UTF-8 are shown as U+FFFD, the replacement character.
    EXPECT_EQ(format_io_error(fs::path("/p/\xff.json"), ENOENT), "/p/\xef\xbf\xbd.json: No such file or directory (os error 2)");
    EXPECT_EQ(format_io_error("/p/x", std::make_error_code(std::errc::is_a_directory)), "/p/x: Is a directory (os error 21)");
    EXPECT_EQ(sf::base::format_json_error("/p/x.json", {"expected value at line 1 column 1"}),
              "/p/x.json: expected value at line 1 column 1");
}

TEST(RemoveInterruptedWrites, OnlyOurOwnOldTemporaryFiles) {
    sf::test::TempDir dir;
    sf::test::TempDir elsewhere;
    const fs::path target = dir / "history.json";
    // A save killed in the middle of its write, as by a crash: its temporary file stays.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)write_atomically(target, std::string(100000, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto left = names_in(dir.path());
    // The target was never renamed into place, so the one name left is the interrupted save's
    // temporary file.
    ASSERT_EQ(left.size(), 1u);
    const std::string interrupted = left[0];

    // Sets only the modification time to ten minutes ago (UTIME_OMIT keeps the access time), on a
    // link itself rather than on what it points to.
    const auto old_time = [](const fs::path& p) {
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    struct Entry {
        std::string name;
        enum { File, Folder, Link } kind;
        bool removed;  // once every entry is old
    };
    // Removed names are hidden regular files of the form .<name>.<16 lowercase hex digits>.tmp;
    // each kept entry misses that form in one way, or matches it but is a folder or a symbolic
    // link.
    const Entry entries[] = {
        {".bookmarks.json.0123456789abcdef.tmp", Entry::File, true},
        {".settings.toml.fedcba9876543210.tmp", Entry::File, true},
        {".notes.00112233445566aa.tmp", Entry::File, true},
        {"history.json", Entry::File, false},
        {"history.tmp", Entry::File, false},                         // an older program's form
        {".history.json.tmp", Entry::File, false},                   // no random part
        {".history.json.0123456789ABCDEF.tmp", Entry::File, false},  // not our hex
        {".history.json.0123456789abcde.tmp", Entry::File, false},   // too short
        {".history.json0123456789abcdef.tmp", Entry::File, false},   // no dot before it
        {"..0123456789abcdef.tmp", Entry::File, false},              // no file name
        {"history.json.0123456789abcdef.tmp", Entry::File, false},   // not hidden
        {".session.json.0123456789abcdef.tmp", Entry::Folder, false},
        {".sync.json.0123456789abcdef.tmp", Entry::Link, false},
    };
    for (const Entry& e : entries) {
        const fs::path p = dir / e.name;
        if (e.kind == Entry::File) sf::test::write_file(p, "x");
        if (e.kind == Entry::Folder) fs::create_directories(p / "inside");
        if (e.kind == Entry::Link) {
            sf::test::write_file(elsewhere / "keep", "not ours");
            fs::create_symlink(elsewhere / "keep", p);
        }
    }

    // Everything is young: a save may still be writing any of them.
    EXPECT_EQ(sf::base::remove_interrupted_writes(dir.path()), 0u);
    // The 13 entries plus the interrupted temporary file make 14 names, none removed while young.
    EXPECT_EQ(names_in(dir.path()).size(), std::size(entries) + 1);

    old_time(dir / interrupted);
    for (const Entry& e : entries) old_time(dir / e.name);
    // Three listed files plus the interrupted one make 4; the matching folder and link are kept,
    // and the file the link points to stays unchanged.
    EXPECT_EQ(sf::base::remove_interrupted_writes(dir.path()), 4u);
    std::vector<std::string> expected;
    for (const Entry& e : entries) {
        if (!e.removed) expected.push_back(e.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(sf::test::read_file(elsewhere / "keep"), "not ours");
    EXPECT_TRUE(fs::exists(dir / ".session.json.0123456789abcdef.tmp/inside"));

    // A folder that cannot be listed is skipped.
    EXPECT_EQ(sf::base::remove_interrupted_writes(dir / "missing"), 0u);
}
