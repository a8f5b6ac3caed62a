#include "sf/storage/profiles.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "sf/base/file_errors.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/domain/profile_service.hpp"
#include "sf/base/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::base::format_io_error;
using sf::domain::Profile;
using sf::test::ScopedEnv;

namespace {

// Another window: a child process that runs `take` (which takes a lock and keeps it in a
// static), tells the parent, and lives until `end` is called.
class OtherWindow {
public:
    // Two pipes link the processes: the child reports on ready whether take succeeded, and blocks
    // reading stop until the parent closes its write end. The constructor returns only after that
    // report, so took() can be checked at once.
    explicit OtherWindow(const std::function<bool()>& take) {
        int ready[2];
        int stop[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child ends by _exit, which runs no destructor: it closes the parent's
            // ends itself, with nothing but async-signal-safe calls after the fork.
            ::close(ready[0]);
            ::close(stop[1]);
            // take runs only in the child, so whatever lock it stores belongs to the child process
            // and is released when the child ends.
            const char ok = take() ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(stop[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        // The parent keeps only the write end of stop. The read end of ready is closed when told
        // goes out of scope.
        stop_.reset(stop[1]);
        const sf::base::UniqueFd told(ready[0]);
        char ok = '0';
        // If the child dies before writing, read returns 0, the expectation fails and took_ stays
        // false.
        EXPECT_EQ(::read(told.get(), &ok, 1), 1);
        took_ = ok == '1';
    }
    ~OtherWindow() { end(); }
    bool took() const { return took_; }
    // Closing stop gives the child end-of-file, so it exits, and waitpid reaps it. Its locks are
    // therefore gone when end returns. Setting pid_ to -1 makes a second call, such as the
    // destructor's, do nothing.
    void end() {
        if (pid_ <= 0) return;
        stop_.reset();  // the child's read ends, and with it the child
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    sf::base::UniqueFd stop_;
    bool took_ = false;
};

// Assigned only inside the forked children. In the test process itself it stays empty.
std::optional<HeldLock> g_child_lock;

}  // namespace

// From the cases, the order of choice is: a non-empty SF_PROFILE_DIR, used as is even when
// relative; then an absolute XDG_DATA_HOME plus the program folder; then
// HOME/.local/share/sailing-fireflies.
TEST(DataRoot, EnvironmentChoosesTheRoot) {
    struct Case {
        const char* profile_dir;
        const char* data_home;
        const char* home;
        std::optional<std::string> expected;
    };
    // The last two cases show that a relative or empty XDG_DATA_HOME is passed over for the HOME
    // fallback.
    const Case cases[] = {
        {"/data/sf", "/xdg", "/home/u", "/data/sf"},
        {"relative/sf", "/xdg", "/home/u", "relative/sf"},
        {"", "/xdg", "/home/u", "/xdg/sailing-fireflies"},
        {nullptr, "xdg-relative", "/home/u", "/home/u/.local/share/sailing-fireflies"},
        {nullptr, "", "/home/u", "/home/u/.local/share/sailing-fireflies"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("SF_PROFILE_DIR", c.profile_dir);
        ScopedEnv b("XDG_DATA_HOME", c.data_home);
        ScopedEnv d("HOME", c.home);
        auto root = resolve_data_root();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->string(), *c.expected);
    }
    // Without HOME the user database gives the home.
    ScopedEnv a("SF_PROFILE_DIR", nullptr);
    ScopedEnv b("XDG_DATA_HOME", nullptr);
    ScopedEnv d("HOME", nullptr);
    auto root = resolve_data_root();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->string().ends_with("/.local/share/sailing-fireflies")) << *root;

    // The default profile uses the data root itself, and any other profile uses profiles/<id>
    // below it.
    EXPECT_EQ(resolve_profile_dir("/r", "default"), fs::path("/r"));
    EXPECT_EQ(resolve_profile_dir("/r", "work"), fs::path("/r/profiles/work"));
}

TEST(FileProfileRepository, ReadingRules) {
    sf::test::TempDir dir;
    FileProfileRepository repo(dir / "profiles.json");
    const std::vector<Profile> only_default = {{"default", "Default", 0}};
    // With no file, load succeeds with a list holding only the default profile.
    auto missing = repo.load();
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, only_default);

    struct Case {
        std::string text;
        std::vector<Profile> expected;
    };
    // The cases show the load rules. The default profile always comes first. Ids "Work" and "-x"
    // are dropped. A repeated id keeps its first entry. A missing color reads as 0, and unknown
    // fields are ignored. The default entry takes its name from the file, and its color 12 loads
    // as 4 while the color 7 of "a" stays 7. The positional array form is also read.
    const Case good[] = {
        {R"({"profiles":[]})", only_default},
        {R"({"profiles":[{"id":"Work","name":"A"},{"id":"-x","name":"B"},{"id":"work","name":"Work"}],"extra":1})",
         {{"default", "Default", 0}, {"work", "Work", 0}}},
        {R"({"profiles":[{"id":"a","name":"A","color":7},{"id":"default","name":"Home","color":12},{"id":"a","name":"Again"}]})",
         {{"default", "Home", 4}, {"a", "A", 7}}},
        {R"({"profiles":[["b","Positional",3]]})", {{"default", "Default", 0}, {"b", "Positional", 3}}},
    };
    for (const Case& c : good) {
        sf::test::write_file(repo.path(), c.text);
        auto loaded = repo.load();
        ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().message();
        EXPECT_EQ(*loaded, c.expected) << c.text;
    }

    const std::string prefix = repo.path().string() + ": ";
    // A bad file fails the whole load. The message is the path and ": " followed by the parser's
    // message with line and column, for example the color 256 that does not fit a u8.
    const std::pair<std::string, std::string> bad[] = {
        {R"({})", "missing field `profiles` at line 1 column 2"},
        {R"({"profiles":[{"id":"a"}]})", "missing field `name` at line 1 column 23"},
        {R"({"profiles":[{"id":"a","name":"A","name":"B"}]})", "duplicate field `name` at line 1 column 40"},
        {R"({"profiles":[{"id":"a","name":"A","color":256}]})", "invalid type: integer `256`, expected u8 at line 1 column 45"},
    };
    for (const auto& [text, message] : bad) {
        sf::test::write_file(repo.path(), text);
        auto loaded = repo.load();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().message(), prefix + message) << text;
    }
}

TEST(FileProfileRepository, WritesTheIndentedFormExactly) {
    sf::test::TempDir dir;
    FileProfileRepository repo(dir / "data/profiles.json");
    const std::vector<Profile> list = {{"default", "Default", 0}, {"work", "Wörk \"1\"", 3}};
    ASSERT_TRUE(repo.save(list));
    // The file is two-space indented with fields in the order id, name, color. Non-ASCII text is
    // written as is, quotes are escaped, and there is no trailing newline.
    EXPECT_EQ(sf::test::read_file(repo.path()),
              "{\n"
              "  \"profiles\": [\n"
              "    {\n"
              "      \"id\": \"default\",\n"
              "      \"name\": \"Default\",\n"
              "      \"color\": 0\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"work\",\n"
              "      \"name\": \"Wörk \\\"1\\\"\",\n"
              "      \"color\": 3\n"
              "    }\n"
              "  ]\n"
              "}");
    auto back = repo.load();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);

    // A folder where the list must go.
    fs::create_directories(dir / "blocked/profiles.json");
    // A folder at the target path makes save fail, and the message starts with that path.
    auto failed = FileProfileRepository(dir / "blocked/profiles.json").save(list);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with((dir / "blocked/profiles.json").string() + ": "));
}

TEST(ProfileDirs, CreateAndRemoveFolders) {
    sf::test::TempDir root;
    ProfileDirs dirs(root.path());
    // create on an existing folder succeeds again.
    ASSERT_TRUE(dirs.create("work"));
    ASSERT_TRUE(dirs.create("work"));  // again: fine
    sf::test::write_file(root / "profiles/work/history.json", "{}");
    ASSERT_TRUE(dirs.remove("work"));
    EXPECT_FALSE(fs::exists(root / "profiles/work"));
    EXPECT_TRUE(fs::is_empty(root / "profiles"));  // nothing left where it was moved to be deleted
    EXPECT_TRUE(dirs.remove("work"));  // already gone
    auto kept = dirs.remove("default");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), "the default profile is kept");

    sf::test::TempDir blocked;
    // A regular file named profiles blocks every profile folder. The error names the folder that
    // could not be made, not the blocking file.
    sf::test::write_file(blocked / "profiles", "a file where the folders go");
    auto failed = ProfileDirs(blocked.path()).create("other");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with((blocked / "profiles/other").string() + ": "))
        << failed.error().message();
}

TEST(ProfileDirs, RemovalRefusesWhenTheInUseCheckCannotRun) {
    // A lock file that cannot be opened tells nothing about the windows using the folder:
    // the removal refuses as for a held lock, naming the file, and deletes nothing.
    struct Case {
        const char* name;
        std::string_view blocked;  // the lock file that cannot be opened
        std::function<void(const fs::path&)> block;
        int error;
    };
    // In the symlink case the link's target lies in a folder that does not exist, so even creating
    // the file fails, with ENOENT.
    const Case cases[] = {
        {"in-use mark is a folder", kProfileInUseFile, [](const fs::path& p) { fs::create_directories(p); }, EISDIR},
        {"window lock is a folder", kProfileLockFile, [](const fs::path& p) { fs::create_directories(p); }, EISDIR},
        {"in-use mark points into a missing folder", kProfileInUseFile,
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone" / "target", p); }, ENOENT},
    };
    for (const Case& c : cases) {
        sf::test::TempDir root;
        ProfileDirs dirs(root.path());
        const fs::path folder = root / "profiles/work";
        ASSERT_TRUE(dirs.create("work"));
        sf::test::write_file(folder / "history.json", R"({"visits":[]})");
        // Blocks the lock file only after create and the history write, so only the removal meets
        // it.
        c.block(folder / std::string(c.blocked));

        auto refused = dirs.remove("work");
        ASSERT_FALSE(refused) << c.name;
        // The refusal carries the same text format_io_error gives for that file and error number.
        EXPECT_EQ(refused.error().message(), format_io_error(folder / std::string(c.blocked), c.error)) << c.name;
        EXPECT_TRUE(fs::exists(folder / "history.json")) << c.name;
        // Showing the profile never fails: it is not marked open.
        EXPECT_FALSE(dirs.is_in_use("work")) << c.name;
    }
}

TEST(ProfileLock, HeldByAnotherProcessUntilItEnds) {
    sf::test::TempDir root;
    ProfileDirs dirs(root.path());
    const fs::path folder = root / "profiles/work";
    // is_in_use finds no lock file in a folder that was never opened, and that counts as not in
    // use.
    EXPECT_FALSE(dirs.is_in_use("work"));  // never opened: no lock file

    {
        OtherWindow other([&] {
            g_child_lock = acquire_profile_lock(folder);
            return g_child_lock.has_value();
        });
        ASSERT_TRUE(other.took());
        EXPECT_TRUE(dirs.is_in_use("work"));
        // While the child holds the window lock, this process cannot take it, and removal is
        // refused with the in-use message.
        EXPECT_FALSE(acquire_profile_lock(folder));
        auto refused = dirs.remove("work");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), sf::domain::kProfileInUseMessage);
        EXPECT_TRUE(fs::exists(folder));
        // flock locks go with the descriptors of the process that ended, so after end the profile
        // no longer shows as in use.
        other.end();
        // The lock died with the process.
        EXPECT_FALSE(dirs.is_in_use("work"));
    }
    auto mine = acquire_profile_lock(folder);
    ASSERT_TRUE(mine);
    // FD_CLOEXEC on the held descriptor keeps programs started with exec from inheriting it and
    // with it the lock.
    EXPECT_TRUE(::fcntl(mine->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(ProfileLock, AWindowStartingWhileTheLockIsCheckedStillTakesIt) {
    // The profiles section and a removal's check take a window's lock file for an instant.
    // A window starting in that instant waits for it, instead of counting the profile as
    // open elsewhere (a normal window would then run without saving its session).
    struct Case {
        const char* name;
        std::string_view file;
        int operation;
        bool create_folder;
    };
    const Case cases[] = {
        {"normal window", kProfileLockFile, LOCK_EX, true},
        {"other window", kProfileInUseFile, LOCK_SH, false},
    };
    for (const Case& c : cases) {
        sf::test::TempDir root;
        const fs::path folder = root / "profiles/work";
        ASSERT_TRUE(ProfileDirs(root.path()).create("work"));
        // Simulates the brief check by holding the window's file with a non-blocking exclusive
        // flock.
        HeldLock check(::open((folder / std::string(c.file)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::flock(check.fd(), LOCK_EX | LOCK_NB), 0) << c.name;
        int busy = 0;
        // The last argument of take_window_lock runs each time the lock is found busy. Here it
        // ends the check on the first call, so the next attempt succeeds and busy ends at 1.
        auto taken = detail::take_window_lock(folder, c.file, c.operation, c.create_folder, [&] {
            ++busy;
            // Assigning an empty HeldLock closes the descriptor, and closing it releases the
            // flock.
            check = HeldLock();  // the check ends
        });
        ASSERT_TRUE(taken) << c.name << ": " << taken.error();
        EXPECT_EQ(busy, 1) << c.name;
    }
}

TEST(ProfileLock, AnotherWindowsLockCountsAsHeldAfterTheRetries) {
    sf::test::TempDir root;
    const fs::path folder = root / "profiles/work";
    ASSERT_TRUE(ProfileDirs(root.path()).create("work"));
    HeldLock other(::open((folder / std::string(kProfileLockFile)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(other.fd(), LOCK_EX | LOCK_NB), 0);
    int busy = 0;
    // The callback releases nothing, so every attempt finds the lock busy: it runs five times and
    // the call fails with EWOULDBLOCK.
    auto taken = detail::take_window_lock(folder, kProfileLockFile, LOCK_EX, true, [&] { ++busy; });
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), EWOULDBLOCK);
    EXPECT_EQ(busy, 5);
}

TEST(ProfileDirs, AWindowWaitingWhileItsProfileIsRemovedStartsInAnEmptyFolder) {
    // The removal holds the window's lock while it moves the folder away; the window that
    // found it taken then takes a new lock in a new folder of that name, not one in the
    // folder being deleted.
    sf::test::TempDir root;
    const fs::path folder = root / "profiles/work";
    ASSERT_TRUE(ProfileDirs(root.path()).create("work"));
    sf::test::write_file(folder / "history.json", R"({"visits":[]})");
    HeldLock removal(::open((folder / std::string(kProfileLockFile)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(removal.fd(), LOCK_EX | LOCK_NB), 0);
    auto taken = detail::take_window_lock(folder, kProfileLockFile, LOCK_EX, true, [&] {
        // Acts as the removal does: it renames the folder away while still holding the lock, then
        // releases that lock.
        fs::rename(folder, root / "profiles/.removed-work.0123456789abcdef");
        removal = HeldLock();
    });
    ASSERT_TRUE(taken) << taken.error();
    // The old history went with the renamed folder, so the window starts in a newly made, empty
    // folder.
    EXPECT_FALSE(fs::exists(folder / "history.json"));
    struct stat held {}, named {};
    ASSERT_EQ(::fstat(taken->fd(), &held), 0);
    ASSERT_EQ(::stat((folder / std::string(kProfileLockFile)).c_str(), &named), 0);
    // Equal inode numbers prove the held descriptor is the lock file now at the folder's path, not
    // the one left in the renamed folder.
    EXPECT_EQ(held.st_ino, named.st_ino);
}

TEST(ProfileInUse, WindowsWithoutTheLockStillKeepTheProfile) {
    sf::test::TempDir root;
    ProfileDirs dirs(root.path());
    const fs::path folder = root / "profiles/work";
    ASSERT_TRUE(dirs.create("work"));

    // The mark is a shared lock, so the child holding it does not stop this process from taking
    // another.
    OtherWindow torn_off([&] {
        g_child_lock = hold_profile_in_use(folder);
        return g_child_lock.has_value();
    });
    ASSERT_TRUE(torn_off.took());
    // Several such windows share the mark.
    auto second = hold_profile_in_use(folder);
    ASSERT_TRUE(second);
    EXPECT_TRUE(::fcntl(second->fd(), F_GETFD) & FD_CLOEXEC);
    // Dropping this process's own mark leaves the child's in place, which alone keeps the profile
    // in use.
    second.reset();

    EXPECT_TRUE(dirs.is_in_use("work"));
    auto refused = dirs.remove("work");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), sf::domain::kProfileInUseMessage);

    // The profile service reports it as open, before it touches the list.
    sf::test::write_file(root / "profiles.json", R"({"profiles":[{"id":"default","name":"Default"},{"id":"work","name":"Work"}]})");
    // The service gets the list loaded from profiles.json, "default" as the current profile, and a
    // repository and ProfileDirs over the same root.
    auto service = sf::domain::ProfileService::open(
        *FileProfileRepository(root / "profiles.json").load(), "default",
        std::make_unique<FileProfileRepository>(root / "profiles.json"), std::make_unique<ProfileDirs>(root.path()));
    ASSERT_TRUE(service);
    auto deleted = service->delete_profile("work");
    ASSERT_FALSE(deleted);
    // The failure is a typed in-use error that callers can test with is_in_use, not only a
    // message.
    EXPECT_TRUE(deleted.error().is_in_use());

    torn_off.end();
    EXPECT_FALSE(dirs.is_in_use("work"));
    // Once the child has ended, the same call deletes the folder, and the list is left with only
    // the default profile.
    ASSERT_TRUE(service->delete_profile("work"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(service->profiles().size(), 1u);
}

namespace {

// Returns the permission and special mode bits of p, following symlinks because it uses stat.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

// Folders left at 0755, 0775 or 0777 by earlier runs under umask 022 must all be tightened to
// 0700.
TEST(ProfileFolders, AreTheUsersAloneUnderAnyUmask) {
    sf::test::TempDir base;
    const mode_t mask = ::umask(022);
    const fs::path root = base / "share/sailing-fireflies";
    // Folders of earlier runs, made under the umask.
    for (const char* folder : {"", "profiles", "blocker", "profiles/work/webview", "profiles/work/content-filters",
                               "profiles/work/extensions", "profiles/work/extension-state", "profiles/work/cache"}) {
        fs::create_directories(root / folder);
        ::chmod((root / folder).c_str(), 0755);
    }
    const fs::path config = base / "config/sailing-fireflies";
    fs::create_directories(config);
    ::chmod(config.c_str(), 0775);
    const fs::path work = root / "profiles/work";
    ::chmod(work.c_str(), 0777);

    // prepare_profile_folders gives a false value when it succeeds, and a true one when it has a
    // problem to report, as the blocked case at the end shows.
    EXPECT_FALSE(prepare_profile_folders(root, work, config / "settings.toml"));
    for (const fs::path& folder : {root, root / "profiles", root / "blocker", work, work / "webview",
                                   work / "content-filters", work / "extensions", work / "extension-state", config}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    // cache is not among the folders tightened and keeps its 0755.
    EXPECT_EQ(mode_of(work / "cache"), 0755u) << "only the folders the program keeps data in";

    // New folders: the default profile's own folder and a new profile's.
    const fs::path fresh = base / "fresh/sailing-fireflies";
    // Here the profile folder is the root itself, as for the default profile, and the folder does
    // not exist yet.
    EXPECT_FALSE(prepare_profile_folders(fresh, fresh, base / "fresh-config/settings.toml"));
    EXPECT_EQ(mode_of(fresh), 0700u);
    ASSERT_TRUE(ProfileDirs(fresh).create("home"));
    EXPECT_EQ(mode_of(fresh / "profiles"), 0700u);
    EXPECT_EQ(mode_of(fresh / "profiles/home"), 0700u);

    // The lock file and a folder made for it.
    auto lock = acquire_profile_lock(base / "locked/profile");
    ASSERT_TRUE(lock);
    EXPECT_EQ(mode_of(base / "locked"), 0700u);
    EXPECT_EQ(mode_of(base / "locked/profile/profile.lock"), 0600u);
    auto in_use = hold_profile_in_use(work);
    ASSERT_TRUE(in_use);
    EXPECT_EQ(mode_of(work / "profile.inuse"), 0600u);

    // A file where the profile's folder must be is reported.
    sf::test::write_file(base / "blocked", "x");
    // A regular file where the profile's folder must be yields a true, reported result.
    EXPECT_TRUE(prepare_profile_folders(base / "blocked", base / "blocked", base / "blocked/settings.toml"));
    ::umask(mask);
}
