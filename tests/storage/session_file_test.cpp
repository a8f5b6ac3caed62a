#include "sf/storage/session_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::domain::NavigableUrl;
using sf::domain::SessionSnapshot;

namespace {

NavigableUrl url(std::string_view text) { return *sf::domain::parse_navigable_url(text); }

}  // namespace

TEST(SessionFile, ActiveFollowsItsTab) {
    sf::test::TempDir dir;
    const fs::path path = dir / "session.json";
    FileSessionRepository repo(path);
    ASSERT_TRUE(repo.save(SessionSnapshot{{url("https://a.example")}, 0}));
    EXPECT_EQ(sf::test::read_file(path), R"({"tabs":["https://a.example/"],"active":0})");
    ASSERT_TRUE(repo.save(SessionSnapshot{{}, std::nullopt}));
    EXPECT_EQ(sf::test::read_file(path), R"({"tabs":[],"active":null})");

    const std::string tabs = R"j("tabs":["https://a.example/","javascript:alert(1)","https://c.example/"])j";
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
    sf::test::write_file(path, R"([["https://a.example/"]])");
    auto positional = repo.load();
    ASSERT_FALSE(positional);
    EXPECT_EQ(positional.error().message(),
              path.string() + ": invalid length 1, expected struct SessionFile with 2 elements at line 1 column 24");
    sf::test::write_file(path, R"([["https://a.example/"],null])");
    EXPECT_TRUE(repo.load());
}
