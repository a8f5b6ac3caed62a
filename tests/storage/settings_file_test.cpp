/*
 * Tests the settings file in four parts: the exact TOML text that settings_to_toml writes, what
 * settings_from_toml accepts or refuses (with its exact messages), the FileSettingsRepository's
 * load and save, and settings_path's choice of location. The writer's text is fed back to the
 * reader to check the round trip. The repository tests share one file, so the order of their steps
 * matters. A damaged file's copy is named with the time from FixedClock, and its notice is drained
 * with take() before the next save is checked.
 */
#include "sf/storage/settings_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sf/base/file_errors.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::base::format_io_error;
using sf::domain::Settings;

namespace {

// The exact text written for Settings::defaults(): the top-level keys, a blank line, then the
// [search_engine] table. The Store test reuses it through replace_all, so every key must stay on a
// line of its own.
const std::string kDefaultText =
    "home_page = \"https://duckduckgo.com/\"\n"
    "updated_at = 0\n"
    "blocker = true\n"
    "blocker_allowlist = []\n"
    "\n"
    "[search_engine]\n"
    "name = \"DuckDuckGo\"\n"
    "template = \"https://duckduckgo.com/?q={query}\"\n";

// The fixed time of 42 is what names the damaged file's copy ".corrupt-42" in the Store test.
class FixedClock : public sf::application::Clock {
public:
    std::uint64_t now() const override { return 42; }
};

}  // namespace

TEST(SettingsFile, WrittenForm) {
    EXPECT_EQ(*settings_to_toml(Settings::defaults()), kDefaultText);

    Settings s = Settings::defaults();
    // parse_navigable_url percent-encodes the quote, so the written home_page shows %22 instead of
    // a TOML escape.
    s.home_page = *sf::domain::parse_navigable_url("https://start.example/a\"b");
    s.updated_at = 1700000000;
    s.blocker = false;
    s.blocker_allowlist = {"example.com"};
    s.search_engine = {"Mine \\ \"quoted\"\ttab", "https://s.example/?q={query}&x=\x01"};
    EXPECT_EQ(*settings_to_toml(s),
              "home_page = \"https://start.example/a%22b\"\n"
              "updated_at = 1700000000\n"
              "blocker = false\n"
              "blocker_allowlist = [\"example.com\"]\n"
              "\n"
              "[search_engine]\n"
              "name = \"Mine \\\\ \\\"quoted\\\"\\ttab\"\n"
              "template = \"https://s.example/?q={query}&x=\\u0001\"\n");
    // With two or more entries, the writer puts one entry per line, indented by four spaces and
    // ending in a comma. Non-ASCII text is written as it is, with no escape.
    s.blocker_allowlist = {"example.com", "ünïcode.example"};
    const std::string two = *settings_to_toml(s);
    EXPECT_NE(two.find("blocker_allowlist = [\n    \"example.com\",\n    \"ünïcode.example\",\n]\n\n[search_engine]\n"),
              std::string::npos)
        << two;
    // What the writer writes, the reader reads back.
    auto back = settings_from_toml(two);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);

    // 2^63 is one more than the largest TOML integer (9223372036854775807), so the writer refuses
    // it instead of writing a value no reader could take back.
    s.updated_at = std::uint64_t{1} << 63;
    EXPECT_FALSE(settings_to_toml(s));
}

TEST(SettingsFile, ReadingRules) {
    Settings blocker_off = Settings::defaults();
    blocker_off.blocker = false;
    Settings custom = Settings::defaults();
    custom.search_engine = {"Mine", "https://s.example/?q={query}"};
    Settings listed = Settings::defaults();
    // The reader keeps entries exactly as written: no lowercasing, trimming or dropping of the
    // trailing dot.
    listed.blocker_allowlist = {"WWW.Example.COM.", " spaced "};
    Settings updated = Settings::defaults();
    updated.updated_at = 9223372036854775807u;

    // Every key is optional, so empty text yields the defaults. Unknown keys and tables are
    // ignored. search_engine may be an inline table (an extra field is ignored), a standard table,
    // dotted keys, or a two-element array read in the order name, then template.
    const std::pair<std::string, Settings> good[] = {
        {"", Settings::defaults()},
        {kDefaultText, Settings::defaults()},
        {"blocker = false\n", blocker_off},
        {"theme = \"dark\"\n[other]\nx = 1\n", Settings::defaults()},
        {"search_engine = { name = \"Mine\", template = \"https://s.example/?q={query}\", icon = 1 }\n", custom},
        {"[search_engine]\nname = \"Mine\"\ntemplate = \"https://s.example/?q={query}\"\n", custom},
        {"search_engine = [\"Mine\", \"https://s.example/?q={query}\"]\n", custom},
        {"search_engine.name = \"Mine\"\nsearch_engine.template = \"https://s.example/?q={query}\"\n", custom},
        {"other.a.b = [1.5, 2.5, 3.5]\n[other.c.d]\ne = 1979-05-27T07:32:00.999Z\n", Settings::defaults()},
        {"blocker_allowlist = [\"WWW.Example.COM.\", \" spaced \"]\n", listed},
        {"updated_at = 9223372036854775807\n", updated},
        // Some editors begin every UTF-8 file with a byte-order mark.
        {"\xEF\xBB\xBF" "blocker = false\n", blocker_off},
        {"\xEF\xBB\xBF", Settings::defaults()},
    };
    for (const auto& [text, expected] : good) {
        auto read = settings_from_toml(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message;
        EXPECT_EQ(*read, expected) << text;
    }

    // Value errors name the key and the column where the value starts. For example, "updated_at =
    // " is 13 characters, so -1 is reported at column 14. home_page errors are the address
    // parser's message after "home_page: ". A table missing a field is reported where its header
    // begins.
    const std::pair<std::string, std::string> bad[] = {
        {"home_page = \"ftp://files.example/\"\n", "home_page: unsupported scheme: ftp"},
        {"home_page = \"example.com\"\n", "home_page: invalid address: example.com"},
        {"[search_engine]\nname = \"Mine\"\n", "missing field `template` for key `search_engine` at line 1 column 1"},
        {"search_engine = [\"Mine\"]\n",
         "invalid length 1, expected struct SearchEngineFile with 2 elements for key `search_engine` at line 1 column 17"},
        {"search_engine = \"Mine\"\n",
         "invalid type: string \"Mine\", expected struct SearchEngineFile for key `search_engine` at line 1 column 17"},
        {"updated_at = -1\n", "invalid value: integer `-1`, expected u64 for key `updated_at` at line 1 column 14"},
        {"updated_at = 1.5\n", "invalid type: floating point `1.5`, expected u64 for key `updated_at` at line 1 column 14"},
        {"blocker = \"yes\"\n", "invalid type: string \"yes\", expected a boolean for key `blocker` at line 1 column 11"},
        {"blocker_allowlist = [1]\n",
         "invalid type: integer `1`, expected a string for key `blocker_allowlist` at line 1 column 22"},
    };
    for (const auto& [text, message] : bad) {
        auto read = settings_from_toml(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
    // Characters the TOML library cannot classify safely (it would reach undefined
    // behaviour) are escaped inside basic strings and refused outside strings.
    Settings named = Settings::defaults();
    // The expected result of three spellings: a basic string with escaped quotes beside a literal
    // string with a trailing comment; a multi-line basic string whose line-ending backslash drops
    // the newline and the indent that follows; and a multi-line literal string.
    named.search_engine = {"é ﻻ 🔥 \"x\"", "https://s.example/?q={query}"};
    const std::string tricky[] = {
        "[search_engine]\nname = \"é ﻻ 🔥 \\\"x\\\"\"\ntemplate = 'https://s.example/?q={query}' # ﻻ é\n",
        "[search_engine]\nname = \"\"\"\\\n    é ﻻ 🔥 \"x\\\"\"\"\"\ntemplate = '''https://s.example/?q={query}'''\n",
        "[search_engine]\nname = '''é ﻻ 🔥 \"x\"'''\ntemplate = \"https://s.example/?q={query}\"\n",
    };
    for (const std::string& text : tricky) {
        auto read = settings_from_toml(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message;
        EXPECT_EQ(*read, named) << text;
    }
    // Non-ASCII text outside a string is refused as a bare key or after a value, as is a backslash
    // followed by a non-ASCII character.
    for (const std::string& text : {std::string("é = 1\n"), std::string("blocker = true ﻻ\n"),
                                    std::string("x = \"\"\"\\é\"\"\"\n")}) {
        auto read = settings_from_toml(text);
        EXPECT_FALSE(read) << text;
    }
    // The message names the stray character by its code point and places it at column 1 of the
    // third row, after the blank one.
    auto stray = settings_from_toml("blocker = true\n\nﻻ");
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().message, "unexpected character U+FEFB at line 3 column 1");

    // The TOML library follows a dotted key one level of recursion per part, so a file
    // of a few hundred kilobytes of "a.a.a..." would overflow the stack.
    std::string chain;
    // One million "a." parts make a 2,000,000-byte key. Each of the four spellings (dotted key,
    // table header, key inside an inline table, quoted parts) must be refused with a depth error
    // and must not recurse.
    for (int i = 0; i < 1000000; ++i) chain += "a.";
    for (const std::string& text : {chain + "a = 1\n", "[" + chain + "a]\n", "x = { " + chain + "a = 1 }\n",
                                    "\"a\"." + chain + "'a' = 1\n"}) {
        auto deep = settings_from_toml(text);
        ASSERT_FALSE(deep);
        EXPECT_TRUE(deep.error().message.starts_with("key nested too deeply at line 1 column ")) << deep.error().message;
    }

    // Syntax errors carry the reader's own words and the place.
    auto twice = settings_from_toml("blocker = true\nblocker = false\n");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().message.ends_with("at line 2 column 11")) << twice.error().message;
    // The Store test shows that syntax errors get the file's path in front, while value errors
    // such as the home_page one do not.
    EXPECT_TRUE(twice.error().names_file);
}

TEST(SettingsFile, Store) {
    sf::test::TempDir dir;
    // The directories above the file do not exist yet.
    const fs::path path = dir / "config/sailing-fireflies/settings.toml";
    auto notices = std::make_shared<sf::application::StoreNotices>();
    FileSettingsRepository repo(path, {notices, std::make_shared<FixedClock>()});
    auto missing = repo.load();
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, Settings::defaults());
    // A missing file loads as the defaults, and the load creates no directory.
    EXPECT_FALSE(fs::exists(path.parent_path()));

    // Only the blocker switch: the save writes all seven keys and drops unknown ones.
    sf::test::write_file(path, "blocker = false\ntheme = \"dark\"\n");
    auto loaded = repo.load();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(repo.save(*loaded));
    EXPECT_EQ(sf::test::read_file(path), sf::base::replace_all(kDefaultText, "blocker = true", "blocker = false"));

    sf::test::write_file(path, "home_page = \"ftp://x/\"\n");
    auto bad_home = repo.load();
    ASSERT_FALSE(bad_home);
    EXPECT_EQ(bad_home.error().message(), "home_page: unsupported scheme: ftp");
    // The writer never leaves the file empty: an empty one was cut short, and is no
    // document of default settings.
    for (const std::string empty : {"", " \n\t\r\n"}) {
        sf::test::write_file(path, empty);
        auto cut = repo.load();
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message(), path.string() + ": the file is empty");
    }
    sf::test::write_file(path, "blocker = \n");
    auto syntax = repo.load();
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().message().starts_with(path.string() + ": ")) << syntax.error().message();

    // A save keeps the damaged file beside the new one.
    ASSERT_TRUE(repo.save(Settings::defaults()));
    EXPECT_EQ(sf::test::read_file(path), kDefaultText);
    EXPECT_EQ(sf::test::read_file(path.string() + ".corrupt-42"), "blocker = \n");
    EXPECT_EQ(notices->take().size(), 1u);
    ASSERT_TRUE(repo.save(Settings::defaults()));  // a good file is simply replaced
    EXPECT_TRUE(notices->take().empty());

    // A file an editor saved with a byte-order mark is the user's settings, not damage.
    sf::test::write_file(path, "\xEF\xBB\xBF" "blocker = false\n");
    auto marked = repo.load();
    ASSERT_TRUE(marked) << marked.error().message();
    EXPECT_FALSE(marked->blocker);
    ASSERT_TRUE(repo.save(*marked));
    EXPECT_TRUE(notices->take().empty());
    // The copy still holds the damaged text from before, so the file with the byte-order mark was
    // not copied aside.
    EXPECT_EQ(sf::test::read_file(path.string() + ".corrupt-42"), "blocker = \n");  // only the earlier copy

    // A file that cannot be read stops the save.
    sf::test::TempDir other;
    // A directory at the file's place makes the read that precedes the save fail with EISDIR, and
    // the save returns that error.
    fs::create_directories(other / "settings.toml");
    auto refused = FileSettingsRepository(other / "settings.toml").save(Settings::defaults());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), format_io_error(other / "settings.toml", EISDIR));
}

TEST(SettingsFile, Location) {
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old_config ? old_config : "";
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    // The "default" profile goes under XDG_CONFIG_HOME. Any other profile goes under the data
    // directory, in profiles/<name>.
    EXPECT_EQ(*settings_path("/data", "default"), fs::path("/xdg/sailing-fireflies/settings.toml"));
    EXPECT_EQ(*settings_path("/data", "work"), fs::path("/data/profiles/work/settings.toml"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    EXPECT_EQ(*settings_path("/data", "default"), fs::path("/home/u/.config/sailing-fireflies/settings.toml"));
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}
