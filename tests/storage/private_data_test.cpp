/*
 * Tests the per-process folder a private window keeps its data in. The folder is made under a
 * given temporary root, readable only by the owner, and deleted when its PrivateDataDir object
 * leaves scope. Deletion is retried, and logged once if it still fails. A sweep deletes folders
 * whose name carries the id of a process that has ended. Other tests cover the private installer,
 * which refuses installs, and the in-memory stores, which keep a copy of what is saved. The
 * process id in each folder name is what the sweep parses to decide which folders are stale.
 */
#include "sf/storage/private_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "sf/storage/memory_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using namespace std::chrono_literals;

namespace {

// Forks a child that exits at once and reaps it with waitpid, so the returned id belongs to a
// process that has already ended.
pid_t dead_pid() {
    const pid_t child = ::fork();
    // _exit ends the child without running static destructors or returning into the test
    // framework's copy of its state.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(PrivateDataDir, MadeExclusivelyForThisUserAndRemovedAtTheEnd) {
    sf::test::TempDir tmp;
    // Neither "missing" nor "tmp" exists yet, so create_in has to make the missing parents itself.
    const fs::path temp_dir = tmp / "missing/tmp";
    fs::path made;
    {
        auto dir = PrivateDataDir::create_in(temp_dir);
        ASSERT_TRUE(dir) << dir.error().message();
        ASSERT_TRUE(dir->path());
        made = *dir->path();
        EXPECT_EQ(made.parent_path(), temp_dir);
        // The expected name is the fixed prefix, this process's id in decimal, a dash and 16
        // lowercase hex digits. The hex part tells apart two folders made by one process, as the
        // second create_in below checks.
        const std::regex form("sailing-fireflies-private-" + std::to_string(::getpid()) + "-[0-9a-f]{16}");
        EXPECT_TRUE(std::regex_match(made.filename().string(), form)) << made;
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions,
        // so the folder must have exactly owner rwx and nothing else.
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        auto other = PrivateDataDir::create_in(temp_dir);
        ASSERT_TRUE(other);
        EXPECT_NE(*other->path(), made);
        // The nested file means the removal at the end of scope has to be recursive for temp_dir
        // to end up empty.
        sf::test::write_file(made / "webview/cookies", "c");
    }
    // Both dir and other were destroyed at the closing brace, so both folders and the nested file
    // must be gone.
    EXPECT_TRUE(fs::is_empty(temp_dir));

    sf::test::write_file(tmp / "file", "x");
    // A regular file in place of the parent makes creation fail, and the message starts with that
    // path and ": ".
    auto failed = PrivateDataDir::create_in(tmp / "file");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with((tmp / "file").string() + ": ")) << failed.error().message();

    // A default-constructed object has no path, so it has no folder to delete.
    PrivateDataDir none;
    EXPECT_FALSE(none.path());
}

TEST(PrivateDataDir, RemovalIsRetriedAndThenLoggedOnce) {
    sf::test::TempDir tmp;
    sf::test::LogCapture log("infrastructure::private_data");
    {
        auto dir = PrivateDataDir::create_in(tmp.path());
        ASSERT_TRUE(dir);
        fs::remove_all(*dir->path());  // already gone at exit: no failure, nothing logged
    }
    EXPECT_EQ(log.text(), "");

    int attempts = 0;
    fs::path path;
    {
        auto dir = PrivateDataDir::create_in(tmp.path());
        ASSERT_TRUE(dir);
        path = *dir->path();
        // set_removal replaces the function used to delete the folder and sets the wait between
        // attempts. The 1ms wait keeps the retries fast in the test.
        dir->set_removal(
            [&](const fs::path&) {
                ++attempts;
                return std::make_error_code(std::errc::device_or_resource_busy);
            },
            1ms);
    }
    // A removal that always fails is called 21 times in total before the destructor gives up.
    EXPECT_EQ(attempts, 21);
    // The single warning names the folder and gives the error text, followed by the OS error
    // number in parentheses.
    EXPECT_EQ(log.text(), "warning private data " + path.string() + ": Device or resource busy (os error 16)\n");

    // A removal that succeeds on a later attempt logs nothing.
    attempts = 0;
    {
        auto dir = PrivateDataDir::create_in(tmp.path());
        ASSERT_TRUE(dir);
        dir->set_removal(
            [&](const fs::path& p) {
                // The first two attempts report busy and the third does the real recursive
                // removal, so the retries stop there.
                if (++attempts < 3) return std::make_error_code(std::errc::device_or_resource_busy);
                return remove_recursively(p);
            },
            1ms);
    }
    EXPECT_EQ(attempts, 3);
    // The log still holds only the earlier warning, because a removal that succeeds appends
    // nothing.
    EXPECT_EQ(log.text(), "warning private data " + path.string() + ": Device or resource busy (os error 16)\n");
}

// Only names of the form prefix, process id, dash and anything else are candidates. Each candidate
// is removed when its id names a process that has ended.
TEST(PrivateDataDir, SweepRemovesOnlyFoldersOfProcessesThatAreGone) {
    sf::test::TempDir tmp;
    const std::string p = "sailing-fireflies-private-";
    const std::string dead = std::to_string(dead_pid());
    // These ids are accepted: the reaped child's id, that id with a leading '+', 0, and a value
    // that fits in 32 bits only as -1. The text after the dash may be anything, "x" included.
    const std::vector<std::string> removed = {
        p + dead + "-00a3f0c2b19e7d55",
        p + "+" + dead + "-x",
        p + "0-1",
        p + "4294967295-1",  // -1 as a process id
    };
    // These are kept: live processes (this one and its parent), an id that is not a number, a name
    // with no dash, an empty id, ids too large for 32 bits, a misspelled prefix, and unrelated
    // names.
    const std::vector<std::string> kept = {
        p + std::to_string(::getpid()) + "-1",
        p + std::to_string(::getppid()) + "-1",
        p + "x-1",
        p + "12",
        p + "-1",
        p + "99999999999-1",
        p + "4294967296-1",
        "sailing-fireflies-privat-1-1",
        "other",
    };
    // Each stale folder gets a subfolder, so the sweep must delete recursively.
    for (const auto& name : removed) fs::create_directories(tmp / name / "webview");
    for (const auto& name : kept) fs::create_directories(tmp / name);
    // A regular file with a stale name is removed too, as checked below.
    sf::test::write_file(tmp / (p + dead + "-file"), "a file");

    remove_stale_private_dirs_in(tmp.path());
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(tmp / name)) << name;
    EXPECT_FALSE(fs::exists(tmp / (p + dead + "-file")));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(tmp / name)) << name;

    // A temporary folder that cannot be listed is no failure.
    remove_stale_private_dirs_in(tmp / "missing");
}

// Both installer interfaces on the one PrivateInstaller refuse to install, with the same message,
// yet report success when asked to remove.
TEST(PrivateStores, InstallerRefusesAndMemoryStoresKeepCopies) {
    PrivateInstaller installer;
    sf::application::ExtensionInstaller& extensions = installer;
    sf::application::UserScriptInstaller& scripts = installer;
    auto ext = extensions.install({sf::application::InstallSource::Kind::Store, std::string(32, 'a')});
    ASSERT_FALSE(ext);
    EXPECT_EQ(ext.error().message(), "Not available in a private window.");
    auto script = scripts.install("https://example.com/a.user.js");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().message(), "Not available in a private window.");
    EXPECT_TRUE(extensions.remove(std::string(32, 'a')));
    EXPECT_TRUE(scripts.remove("x"));

    MemoryStore<std::vector<sf::domain::Profile>> profiles({{"default", "Default", 0}});
    sf::domain::ProfileRepository& repo = profiles;
    std::vector<sf::domain::Profile> list = {{"default", "Default", 0}, {"work", "Work", 1}};
    ASSERT_TRUE(repo.save(list));
    // Clearing the caller's vector after save does not change what load returns, so the store kept
    // its own copy.
    list.clear();
    auto loaded = repo.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 2u);

    // A default-constructed store loads an empty vector, not an error.
    MemoryStore<std::vector<sf::domain::InstalledExtension>> none;
    auto empty = none.load();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}
