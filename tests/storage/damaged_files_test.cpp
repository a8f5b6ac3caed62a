// Damaged files found by a window's load at start: set aside at once (a copy, or the folder
// in the file's place renamed), the file out of the way, the window told, and the load
// answering as for a missing file.
#include "sf/storage/damaged_files.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "sf/storage/files.hpp"
#include "sf/storage/session_file.hpp"
#include "sf/storage/settings_file.hpp"
#include "store_fixture.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"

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
    bool empty_file_is_damage = true;
};

const Store kStores[] = {
    {"history.json",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileHistoryRepository(p, c).load_contents();
         return answer(r, r && r->visits.empty() && !r->cleared_at && r->removed.empty());
     }},
    {"bookmarks.json",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileBookmarkRepository(p, c).load();
         return answer(r, r && r->bookmarks.empty() && r->removals.empty());
     }},
    {"session.json",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileSessionRepository(p, c).load();
         return answer(r, r && r->tabs.empty());
     }},
    {"settings.toml",
     [](const fs::path& p, const StoreContext& c) {
         auto r = FileSettingsRepository(p, c).load();
         return answer(r, r && *r == sf::domain::Settings::defaults());
     },
     /*empty_file_is_damage=*/false},
};

const std::vector<Damage> kDamages = damages("{\"visits\":[{\"url\":\"https://a.example/\",\"at\"");

}  // namespace

TEST(DamagedFilesAtLoad, AreSetAsideAtOnceAndTheLoadStartsEmpty) {
    for (const Store& store : kStores) {
        for (const Damage& d : kDamages) {
            if (!d.folder && d.bytes.empty() && !store.empty_file_is_damage) continue;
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
            EXPECT_EQ(f.notices->take(),
                      std::vector<std::string>{path.string() +
                                               " could not be read and was replaced; the old file is kept as " +
                                               copy.string()});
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
            if (!d.folder && d.bytes.empty() && !store.empty_file_is_damage) continue;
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
