/*
 * Tests the session file repository. A save writes compact JSON. A load drops tabs that are not
 * navigable and keeps the active index on the same tab. Before a save replaces a file that cannot
 * be read, the damaged bytes are copied aside under a name ending in the clock reading, and a
 * notice is queued. The Files fixture gives a temporary folder, a context with a fixed clock, a
 * notice queue and a listing of the file names.
 */
#include "sf/storage/session_file.hpp"

#include <gtest/gtest.h>

#include "sf/base/file_errors.hpp"
#include "sf/base/files.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::base::format_io_error;
using sf::domain::NavigableUrl;
using sf::domain::SessionSnapshot;
using sf::test::stores::Files;

namespace {

NavigableUrl url(std::string_view text) { return *sf::domain::parse_navigable_url(text); }

}  // namespace

TEST(SessionFile, ActiveFollowsItsTab) {
    sf::test::TempDir dir;
    const fs::path path = dir / "session.json";
    FileSessionRepository repo(path);
    ASSERT_TRUE(repo.save(SessionSnapshot{{url("https://a.example")}, 0}));
    // The saved URL is in its normalised form, with the trailing slash added to the bare host.
    EXPECT_EQ(sf::test::read_file(path), R"({"tabs":["https://a.example/"],"active":0})");
    ASSERT_TRUE(repo.save(SessionSnapshot{{}, std::nullopt}));
    // An empty session writes active as null.
    EXPECT_EQ(sf::test::read_file(path), R"({"tabs":[],"active":null})");

    const std::string tabs = R"j("tabs":["https://a.example/","javascript:alert(1)","https://c.example/"])j";
    // The middle tab is dropped on load. Active 2 becomes 1 because the later tab moved up. Active
    // 1 named the dropped tab and becomes none, as do the out-of-range 7, null and a missing
    // field.
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {"{" + tabs + ",\"active\":2}", 1},
        {"{" + tabs + ",\"active\":0}", 0},
        {"{" + tabs + ",\"active\":1}", std::nullopt},
        {"{" + tabs + ",\"active\":7}", std::nullopt},
        {"{" + tabs + ",\"active\":null}", std::nullopt},
        {"{" + tabs + "}", std::nullopt},
    };
    for (const auto& [text, active] : cases) {
        sf::test::write_file(path, text);
        auto loaded = repo.load();
        ASSERT_TRUE(loaded) << text;
        EXPECT_EQ(loaded->tabs, (std::vector<NavigableUrl>{url("https://a.example/"), url("https://c.example/")}));
        EXPECT_EQ(loaded->active, active) << text;
    }
    // The array form needs both elements. One element fails with a length error that names the
    // path.
    sf::test::write_file(path, R"([["https://a.example/"]])");
    auto positional = repo.load();
    ASSERT_FALSE(positional);
    EXPECT_EQ(positional.error().message(),
              path.string() + ": invalid length 1, expected struct SessionFile with 2 elements at line 1 column 24");
    sf::test::write_file(path, R"([["https://a.example/"],null])");
    // A null second element is accepted as the active index.
    EXPECT_TRUE(repo.load());
}

TEST(SessionFile, ADamagedFileIsKeptBeforeASaveReplacesIt) {
    // A window that could not read its session starts with a new one; its first save must
    // not silently destroy the tabs the damaged file may still hold.
    const SessionSnapshot mine{{url("https://mine.example/")}, 0};
    const std::string saved = R"({"tabs":["https://mine.example/"],"active":0})";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each entry fails to load: JSON cut short, a wrong type, no tabs field, a leading byte-order
    // mark, and a byte that is not valid UTF-8.
    const Case damaged[] = {
        {"cut short", R"({"tabs":["https://a.example/",)"},
        {"wrong type", R"({"tabs":"https://a.example/","active":0})"},
        {"missing tabs", R"({"active":0})"},
        {"byte-order mark", "\xef\xbb\xbf{\"tabs\":[],\"active\":null}"},
        {"not UTF-8", "{\"tabs\":[\"https://a.example/\xff\"],\"active\":0}"},
    };
    for (const Case& c : damaged) {
        Files f;
        const fs::path path = f.path("session.json");
        sf::test::write_file(path, c.bytes);
        // The number given to context appears as the suffix of the set-aside copy's name.
        FileSessionRepository repo(path, f.context(1700000000));
        ASSERT_FALSE(repo.load()) << c.name;
        ASSERT_TRUE(repo.save(mine)) << c.name;
        EXPECT_EQ(sf::test::read_file(path), saved) << c.name;
        const fs::path copy = f.path("session.json.corrupt-1700000000");
        EXPECT_EQ(sf::test::read_file(copy), c.bytes) << c.name;
        const auto notices = f.notices->take();
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_TRUE(notices[0].starts_with("Open tabs: " + path.string() + " is damaged (")) << notices[0];
        EXPECT_TRUE(notices[0].ends_with(") and was set aside as " + copy.string() + ".")) << notices[0];
        // The next save finds a good file and simply replaces it.
        ASSERT_TRUE(repo.save(mine)) << c.name;
        // The second save writes no second copy, so only the session file and the one copy exist.
        EXPECT_EQ(f.names(), (std::vector<std::string>{"session.json", "session.json.corrupt-1700000000"})) << c.name;
        EXPECT_TRUE(f.notices->take().empty()) << c.name;
    }

    // A missing file or one with tabs that are merely not navigable is no damage.
    for (const char* before : {"", R"({"tabs":["javascript:x"],"active":0})"}) {
        Files f;
        if (*before) sf::test::write_file(f.path("session.json"), before);
        ASSERT_TRUE(FileSessionRepository(f.path("session.json"), f.context()).save(mine));
        EXPECT_EQ(f.names(), std::vector<std::string>{"session.json"});
        EXPECT_TRUE(f.notices->take().empty());
    }

    // A folder in the file's place cannot be read: the save fails and writes nothing.
    Files g;
    // A folder at the file's path gives EISDIR when it is read. The save fails before writing a
    // copy, the new file or a notice.
    fs::create_directories(g.path("session.json"));
    auto refused = FileSessionRepository(g.path("session.json"), g.context()).save(mine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), format_io_error(g.path("session.json"), EISDIR));
    EXPECT_EQ(g.names(), std::vector<std::string>{"session.json"});
    EXPECT_TRUE(g.notices->take().empty());
}
