// Damaged files found by a window's load at start: set aside at once (a copy, or the folder
// in the file's place renamed), the file out of the way, the window told, and the load
// answering as for a missing file.
#include "sf/storage/damaged_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "sf/base/files.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/storage/profiles.hpp"
#include "sf/storage/history_files.hpp"
#include "sf/storage/session_file.hpp"
#include "sf/storage/settings_file.hpp"
#include "store_fixture.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::test::damage;
using sf::test::Damage;
using sf::test::damages;
using sf::test::stores::Files;

namespace {

constexpr std::uint64_t kNow = 1700000000;

StoreContext setting_aside(const Files& f) {
    StoreContext context = f.context(kNow);
    context.set_aside_on_load = true;
    return context;
}

// A store's load: whether it answered as for a missing file, or its error.
using Load = std::function<std::expected<bool, std::string>(const fs::path&, const StoreContext&)>;

template <typename Result>
std::expected<bool, std::string> answer(Result result, bool empty) {
    if (!result) return std::unexpected(result.error().message());
    return empty;
}

struct Store {
    const char* file;
    Load load;
    // What the notices call its data.
    const char* label;
};

const Store kStores[] = {
    {"history.json",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileHistoryRepository(p, c).load_contents();
         return answer(r, r && r->visits.empty() && !r->cleared_at && r->removed.empty());
     },
     "History"},
    {"bookmarks.json",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileBookmarkRepository(p, c).load();
         return answer(r, r && r->bookmarks.empty() && r->removals.empty());
     },
     "Bookmarks"},
    {"session.json",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileSessionRepository(p, c).load();
         return answer(r, r && r->tabs.empty());
     },
     "Open tabs"},
    {"settings.toml",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileSettingsRepository(p, c).load();
         return answer(r, r && *r == sf::domain::Settings::defaults());
     },
     "Settings"},
};

const std::vector<Damage> kDamages = damages("{\"visits\":[{\"url\":\"https://a.example/\",\"at\"");

// The notice of a damaged file set aside: what data, what became of the file, where the copy is.
void expect_set_aside_notice(const std::string& notice, const std::string& label, const fs::path& path,
                             const fs::path& copy, const Damage& d) {
    if (d.folder) {
        EXPECT_EQ(notice, label + ": " + path.string() + " is a folder and was set aside as " + copy.string() + ".");
        return;
    }
    EXPECT_TRUE(notice.starts_with(label + ": " + path.string() + " is damaged (")) << notice;
    EXPECT_TRUE(notice.ends_with(") and was set aside as " + copy.string() + ".")) << notice;
    EXPECT_EQ(notice.find("could not be read"), std::string::npos) << notice;
}

}  // namespace

// An empty settings file is damage too: read as the defaults, it would lose every setting
// without a word.
TEST(DamagedFilesAtLoad, AreSetAsideAtOnceAndTheLoadStartsEmpty) {
    for (const Store& store : kStores) {
        for (const Damage& d : kDamages) {
            SCOPED_TRACE(std::string(store.file) + ", " + d.name);
            Files f;
            const fs::path path = f.path(store.file);
            damage(path, d);
            EXPECT_EQ(store.load(path, setting_aside(f)), true);
            const fs::path copy = f.path(std::string(store.file) + ".corrupt-" + std::to_string(kNow));
            EXPECT_EQ(f.names(), std::vector<std::string>{copy.filename().string()});
            if (d.folder) {
                EXPECT_EQ(sf::test::read_file(copy / "inside"), "kept");
            } else {
                EXPECT_EQ(sf::test::read_file(copy), d.bytes);
            }
            const std::vector<std::string> notices = f.notices->take();
            ASSERT_EQ(notices.size(), 1u);
            expect_set_aside_notice(notices[0], store.label, path, copy, d);
            EXPECT_TRUE(has_set_aside_copy(path));
            // Told once: the next load finds the file missing.
            EXPECT_EQ(store.load(path, setting_aside(f)), true);
            EXPECT_TRUE(f.notices->take().empty());
        }
    }
}

TEST(DamagedFilesAtLoad, StayWhereTheyAreForAWindowThatDoesNotSetThemAside) {
    for (const Store& store : kStores) {
        for (const Damage& d : kDamages) {
            SCOPED_TRACE(std::string(store.file) + ", " + d.name);
            Files f;
            const fs::path path = f.path(store.file);
            damage(path, d);
            const auto loaded = store.load(path, f.context(kNow));
            ASSERT_FALSE(loaded);
            EXPECT_NE(loaded.error().find(path.string()), std::string::npos) << loaded.error();
            EXPECT_EQ(f.names(), std::vector<std::string>{store.file});
            EXPECT_TRUE(f.notices->take().empty());
            EXPECT_FALSE(has_set_aside_copy(path));
        }
    }
}

TEST(DamagedFilesAtLoad, AGoodOrMissingFileIsLeftAlone) {
    Files f;
    sf::test::write_file(f.path("session.json"), R"({"tabs":["https://a.example/"],"active":0})");
    auto session = FileSessionRepository(f.path("session.json"), setting_aside(f)).load();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->tabs.size(), 1u);
    EXPECT_TRUE(FileBookmarkRepository(f.path("bookmarks.json"), setting_aside(f)).load());
    EXPECT_EQ(f.names(), std::vector<std::string>{"session.json"});
    EXPECT_TRUE(f.notices->take().empty());
}

namespace {

sf::domain::NavigableUrl page() { return sf::domain::parse_navigable_url("https://a.example/").value(); }

// Each store's save of something new, its result's error (none on success).
using Save = std::function<std::optional<std::string>(const fs::path&, const StoreContext&)>;

template <typename Result>
std::optional<std::string> error_of(const Result& result) {
    if (result) return std::nullopt;
    return result.error().message();
}

struct UnreadableStore {
    const Store* store;
    std::string good;  // a whole file of its kind
    Save save;
};

const UnreadableStore kUnreadable[] = {
    {&kStores[0], R"({"visits":[]})",
     [](const fs::path& p, const StoreContext& c) {
         const std::vector<sf::domain::Visit> visits{{page(), "A", 1}};
         return error_of(FileHistoryRepository(p, c).save(visits));
     }},
    {&kStores[1], R"({"bookmarks":[]})",
     [](const fs::path& p, const StoreContext& c) {
         sf::domain::Bookmarks bookmarks;
         bookmarks.bookmarks.push_back({page(), "A", 1});
         return error_of(FileBookmarkRepository(p, c).save(bookmarks));
     }},
    {&kStores[2], R"({"tabs":[]})",
     [](const fs::path& p, const StoreContext& c) {
         return error_of(FileSessionRepository(p, c).save(sf::domain::SessionSnapshot{{page()}, 0}));
     }},
    {&kStores[3], "blocker = false\n",
     [](const fs::path& p, const StoreContext& c) {
         return error_of(FileSettingsRepository(p, c).save(sf::domain::Settings::defaults()));
     }},
};

}  // namespace

// A file that is there but cannot be read cannot be set aside either: the window starts
// without it, is told at once which file and why (once, however often it is tried), and no
// save writes over it.
TEST(UnreadableFilesAtLoad, AreToldAtOnceAndNeverWrittenOver) {
    for (const UnreadableStore& u : kUnreadable) {
        SCOPED_TRACE(u.store->file);
        Files f;
        const fs::path path = f.path(u.store->file);
        damage(path, sf::test::unreadable(u.good));
        const sf::test::NoFileOverride no_override;
        if (!sf::test::NoFileOverride::works(path)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        const auto loaded = u.store->load(path, setting_aside(f));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), path.string() + ": Permission denied (os error 13)");
        EXPECT_EQ(f.notices->take(),
                  std::vector<std::string>{std::string(u.store->label) + ": " + path.string() +
                                           " cannot be read (Permission denied (os error 13)); the window starts "
                                           "without it and does not write over it."});
        EXPECT_FALSE(u.store->load(path, setting_aside(f)));
        EXPECT_TRUE(f.notices->take().empty());

        const auto saved = u.save(path, setting_aside(f));
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, path.string() + ": Permission denied (os error 13)");
        EXPECT_EQ(f.names(), std::vector<std::string>{u.store->file});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0u);
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(sf::test::read_file(path), u.good);
    }
}

// The list of profiles a window starts with: a damaged one is set aside and the default
// profile's window starts alone; one that cannot be read stays exactly as it is. Either way
// the user hears that the other profiles are not listed, and no profile's folder is touched.
TEST(DamagedFilesAtLoad, TheListOfProfiles) {
    const std::string good = R"({"profiles":[{"id":"default","name":"Default"},{"id":"work","name":"Work"}]})";
    for (const Damage& d : sf::test::every_damage(R"({"profiles":[{"id":"default","na)", good)) {
        SCOPED_TRACE(d.name);
        Files f;
        const fs::path path = f.path("profiles.json");
        const fs::path kept = f.path("profiles") / "work" / "bookmarks.json";
        sf::test::write_file(kept, R"({"bookmarks":[]})");
        damage(path, d);
        const std::string folders_kept = " Their folders in " + f.path("profiles").string() + " are kept as they were.";
        const std::vector<sf::domain::Profile> only_default = {{"default", "Default", 0}};
        std::optional<sf::test::NoFileOverride> no_override;
        if (d.unreadable) {
            no_override.emplace();
            if (!sf::test::NoFileOverride::works(path)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }

        // A window that only reads the profile leaves any damage where it is, untold.
        const StartProfiles read_only = load_profiles_at_start(path, f.context(kNow));
        EXPECT_EQ(read_only.profiles, only_default);
        ASSERT_TRUE(read_only.unread);
        EXPECT_TRUE(read_only.unread->starts_with(path.string() + ": ")) << *read_only.unread;
        EXPECT_TRUE(f.notices->take().empty());
        EXPECT_FALSE(has_set_aside_copy(path));

        const StartProfiles start = load_profiles_at_start(path, setting_aside(f));
        EXPECT_EQ(start.profiles, only_default);
        const std::vector<std::string> notices = f.notices->take();
        ASSERT_EQ(notices.size(), 2u);
        if (d.unreadable) {
            EXPECT_EQ(start.unread, path.string() + ": Permission denied (os error 13)");
            EXPECT_EQ(notices[0], "List of profiles: " + path.string() +
                                      " cannot be read (Permission denied (os error 13)); the window starts without "
                                      "it and does not write over it.");
            EXPECT_EQ(notices[1], "Other profiles are not listed, and none can be added, renamed or removed, until the "
                                  "list of profiles can be read." + folders_kept);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0u);
            no_override.reset();
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(sf::test::read_file(path), good);
            EXPECT_EQ(f.names(), (std::vector<std::string>{"profiles", "profiles.json"}));
        } else {
            EXPECT_FALSE(start.unread);
            const fs::path copy = f.path("profiles.json.corrupt-" + std::to_string(kNow));
            expect_set_aside_notice(notices[0], "List of profiles", path, copy, d);
            EXPECT_EQ(notices[1], "Other profiles are not listed until the list of profiles is repaired from its copy." +
                                      folders_kept);
            EXPECT_EQ(d.folder ? sf::test::read_file(copy / "inside") : sf::test::read_file(copy),
                      d.folder ? "kept" : d.bytes);
            EXPECT_EQ(f.names(), (std::vector<std::string>{"profiles", copy.filename().string()}));
            // Told once: the next start finds no list.
            EXPECT_EQ(load_profiles_at_start(path, setting_aside(f)).profiles, only_default);
            EXPECT_TRUE(f.notices->take().empty());
        }
        EXPECT_EQ(sf::test::read_file(kept), R"({"bookmarks":[]})");
    }
}

TEST(DamagedFilesAtLoad, AGoodListOfProfilesIsReadAsItIs) {
    Files f;
    sf::test::write_file(f.path("profiles.json"), R"({"profiles":[{"id":"work","name":"Work","color":2}]})");
    const StartProfiles start = load_profiles_at_start(f.path("profiles.json"), setting_aside(f));
    EXPECT_EQ(start.profiles, (std::vector<sf::domain::Profile>{{"default", "Default", 0}, {"work", "Work", 2}}));
    EXPECT_FALSE(start.unread);
    EXPECT_TRUE(load_profiles_at_start(f.path("missing.json"), setting_aside(f)).profiles.size() == 1);
    EXPECT_TRUE(f.notices->take().empty());
    EXPECT_EQ(f.names(), std::vector<std::string>{"profiles.json"});
}

namespace {

// Runs `body` in a child process whose `disk` folder is a 64 KiB file system of its own,
// filled to the last byte after `before` ran: root mounts it in a mount namespace of the
// child, so nothing outside the test sees it. The child's exit status: 0 when `body` holds,
// else the number of its first failed check.
constexpr int kCannotMount = 77;
int on_full_disk(const fs::path& disk, const std::function<void()>& before, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::_exit(kCannotMount);
        }
        before();
        const sf::base::UniqueFd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'x');
        while (::write(filler.get(), block.data(), block.size()) > 0) {
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// A damaged file that cannot be set aside (no room for its copy) stays as it is, and what
// the user is told names the data and its file, not the copy that could not be written.
TEST(DamagedFilesOnAFullDisk, AreKeptAndToldByTheirData) {
    sf::test::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const fs::path path = disk / "session.json";
    const fs::path copy = disk / ("session.json.corrupt-" + std::to_string(kNow));
    const std::string junk = R"({"tabs":["https://a.example/)";
    const int status = on_full_disk(
        disk, [&] { sf::test::write_file(path, junk); },
        [&] {
            auto notices = std::make_shared<sf::application::StoreNotices>();
            StoreContext context{notices, std::make_shared<sf::test::stores::FixedClock>(kNow), true};
            const std::string kept_as_it_is = path.string() +
                                              ": damaged, and kept as it is: no copy of it could be written (" +
                                              copy.string() + ": No space left on device (os error 28))";
            auto loaded = FileSessionRepository(path, context).load();
            if (loaded || loaded.error().message() != kept_as_it_is) return 1;
            const std::vector<std::string> told = notices->take();
            if (told.size() != 1 || !told[0].starts_with("Open tabs: " + path.string() + " is damaged (") ||
                !told[0].ends_with("), and no copy of it could be written (" + copy.string() +
                                   ": No space left on device (os error 28)); the window starts without it and does "
                                   "not write over it.")) {
                return 2;
            }
            const auto page = sf::domain::parse_navigable_url("https://b.example/").value();
            auto saved = FileSessionRepository(path, context).save(sf::domain::SessionSnapshot{{page}, 0});
            if (saved || saved.error().message() != kept_as_it_is) return 3;
            if (sf::test::read_file(path) != junk || fs::exists(copy)) return 4;
            return 0;
        });
    if (status == kCannotMount) GTEST_SKIP() << "no small file system can be mounted here";
    EXPECT_EQ(status, 0);
}
