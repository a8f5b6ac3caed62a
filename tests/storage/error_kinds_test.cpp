// The kind each store failure carries, so that callers can act on a damaged file apart from
// one the system cannot read, and on a refusal apart from both.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "sf/base/files.hpp"
#include "sf/storage/private_data.hpp"
#include "sf/storage/profile_stores.hpp"
#include "sf/storage/profiles.hpp"
#include "sf/storage/session_file.hpp"
#include "sf/storage/settings_file.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::base::ErrorKind;
using sf::base::RepositoryError;
using sf::test::stores::Files;

namespace {

// A store's load: nothing when it succeeded, its error otherwise.
using Load = std::function<std::optional<RepositoryError>(const fs::path&, const StoreContext&)>;

// Folds any store's load result to the Load shape: empty when the result tests true, otherwise its
// error, so loads returning different value types fit one table.
template <typename Result>
std::optional<RepositoryError> failure(const Result& result) {
    if (result) return std::nullopt;
    return result.error();
}

// One store under test: the file name inside the fixture's folder and a load that builds a fresh
// repository on each call, so no case sees another's state.
struct Store {
    const char* file;
    Load load;
};

// The profile store is built from the path alone, so its lambda ignores the context.
const Store kStores[] = {
    {"history.json", [](const fs::path& p, const StoreContext& c) { return failure(FileHistoryRepository(p, c).load_contents()); }},
    {"bookmarks.json", [](const fs::path& p, const StoreContext& c) { return failure(FileBookmarkRepository(p, c).load()); }},
    {"session.json", [](const fs::path& p, const StoreContext& c) { return failure(FileSessionRepository(p, c).load()); }},
    {"settings.toml", [](const fs::path& p, const StoreContext& c) { return failure(FileSettingsRepository(p, c).load()); }},
    {"profiles.json", [](const fs::path& p, const StoreContext&) { return failure(FileProfileRepository(p).load()); }},
};

// How the path is prepared: left absent, given text that stops mid-record, given bytes that are
// not UTF-8, or made a directory.
enum class Make { Nothing, CutShort, NotUtf8, Folder };

struct Case {
    const char* name;
    Make make;
    std::optional<ErrorKind> kind;  // none: the load succeeds
};

// The same damaged texts go to every store, so each must report them as Damaged whatever its own
// format; only the missing file loads without error.
const Case kCases[] = {
    {"missing", Make::Nothing, std::nullopt},
    {"cut short", Make::CutShort, ErrorKind::Damaged},
    {"not UTF-8", Make::NotUtf8, ErrorKind::Damaged},
    // Read as root too: the folder fails the read itself, as no permission would.
    {"a folder in its place", Make::Folder, ErrorKind::Io},
};

void make(const fs::path& path, Make how) {
    switch (how) {
        case Make::Nothing: break;
        case Make::CutShort: sf::test::write_file(path, "{\"visits\":[{\"url\":\"https://a.example/\",\"at\""); break;
        case Make::NotUtf8: sf::test::write_file(path, "home_page = \"\xff\xfe\""); break;
        case Make::Folder: fs::create_directories(path / "inside"); break;
    }
}

}  // namespace

TEST(StoreErrorKinds, AMissingADamagedAndAnUnreadableFile) {
    for (const Store& store : kStores) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(store.file) + ", " + c.name);
            // A new fixture for each pair, so nothing made by one case is seen by the next.
            Files f;
            const fs::path path = f.path(store.file);
            make(path, c.make);
            const auto failed = store.load(path, f.context());
            // Stops this case when success and expectation disagree, printing the error's message
            // if there is one.
            ASSERT_EQ(failed.has_value(), c.kind.has_value()) << (failed ? failed->message() : "");
            if (failed) {
                EXPECT_EQ(failed->kind(), *c.kind) << failed->message();
                // The message must contain the full path, so a caller can name the file that
                // failed.
                EXPECT_NE(failed->message().find(path.string()), std::string::npos) << failed->message();
            }
        }
    }
}

TEST(StoreErrorKinds, RefusalsAreNotFailuresOfTheFiles) {
    sf::test::TempDir dir;
    // The whole error, kind and text, must equal a refusal carrying kNotInPrivateWindow.
    const auto in_private = ReadOnlyBookmarkRepository(dir / "bookmarks.json").save(sf::domain::Bookmarks());
    ASSERT_FALSE(in_private);
    EXPECT_EQ(in_private.error(), RepositoryError(ErrorKind::Refused, std::string(kNotInPrivateWindow)));

    const auto default_profile = ProfileDirs(dir.path()).remove(sf::domain::kDefaultProfileId);
    ASSERT_FALSE(default_profile);
    EXPECT_EQ(default_profile.error().kind(), ErrorKind::Refused);

    sf::domain::Settings settings = sf::domain::Settings::defaults();
    // One past the largest signed 64-bit value: the save refuses this time stamp rather than
    // writing it, and no settings file appears.
    settings.updated_at = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    const auto unwritable = FileSettingsRepository(dir / "settings.toml").save(settings);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), ErrorKind::Refused);
    EXPECT_FALSE(fs::exists(dir / "settings.toml"));
}

TEST(StoreErrorKinds, AFileThatCannotBeReplacedIsAnIoError) {
    Files f;
    // A folder where the temporary file's folder would be made.
    sf::test::write_file(f.path("blocked"), "a file");
    // Nothing can be created beneath a regular file, so the save fails as Io, not as a refusal or
    // damage.
    const auto saved = FileSessionRepository(f.path("blocked") / "session.json", f.context()).save(sf::domain::SessionSnapshot());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
}
