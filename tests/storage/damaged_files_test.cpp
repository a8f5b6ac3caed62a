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
