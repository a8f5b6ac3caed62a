/*
 * Tests the file-backed extension repository against real files in a temporary directory that each
 * test creates for itself. A missing file loads as an empty list and is not created. Saving writes
 * compact JSON with a fixed key order, and the result loads back equal. Loading normalises ids,
 * drops some entries and merges duplicates. Read and write failures come back as errors prefixed
 * with the file path.
 */
#include <gtest/gtest.h>

#include "sf/extensions/extension_list_file.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

using domain::InstalledExtension;
using test::read_file;
using test::TempDir;
using test::write_file;

// Both are 32 lowercase letters, the id form that survives loading below, unlike the 31-letter id
// and the one starting with q.
const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

TEST(ExtensionListFile, MissingFileIsEmptyAndNotCreated) {
    TempDir dir;
    FileExtensionRepository repository(dir / "extensions.json");
    auto loaded = repository.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "extensions.json"));
}

// The aggregate order is id, name, version, description, popup, options, enabled, but the JSON
// puts enabled before popup and options. Absent optionals are written as null, quotes are escaped
// and non-ASCII text is written unescaped.
TEST(ExtensionListFile, SavesCompactInDeclaredOrderAndLoadsBack) {
    TempDir dir;
    FileExtensionRepository repository(dir / "extensions.json");
    const std::vector<InstalledExtension> list = {
        {kA, "A \"quoted\"", "1.0", "d\u00e9j\u00e0", std::nullopt, "options.html", true},
        {kB, "B", "2", "", "popup.html", std::nullopt, false}};
    ASSERT_TRUE(repository.save(list));
    EXPECT_EQ(read_file(dir / "extensions.json"),
              R"({"extensions":[{"id":")" + kA +
                  R"(","name":"A \"quoted\"","version":"1.0","description":"déjà","enabled":true,"popup":null,)"
                  R"("options":"options.html"},{"id":")" +
                  kB + R"(","name":"B","version":"2","description":"","enabled":false,"popup":"popup.html",)"
                       R"("options":null}]})");
    EXPECT_EQ(*repository.load(), list);
}

// The padded uppercase id trims and lowercases to kA, and unknown keys are ignored. The later kA
// entry supplies name, version, description and popup, but the entry keeps the first one's
// position and enabled=false. A missing description loads as an empty string.
TEST(ExtensionListFile, LoadNormalisesDropsAndMergesEntries) {
    TempDir dir;
    write_file(dir / "extensions.json", R"({"other":1,"extensions":[
        {"id":"  AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ","name":"first","version":"1","enabled":false,"x":[]},
        {"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"31 letters","version":"1","enabled":true},
        {"id":"qaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"q","version":"1","enabled":true},
        {"id":")" + kB + R"(","name":"b","version":"1","enabled":true},
        {"id":")" + kA + R"(","name":"second","version":"2","description":"new","enabled":true,"popup":"p.html"}]})");
    auto loaded = FileExtensionRepository(dir / "extensions.json").load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, (std::vector<InstalledExtension>{{kA, "second", "2", "new", "p.html", std::nullopt, false},
                                                        {kB, "b", "1", "", std::nullopt, std::nullopt, true}}));
}

// Description must be a string even though popup accepts null. Positions are reported as line and
// column, with column 0 for an empty file.
TEST(ExtensionListFile, ParseErrorsNameThePath) {
    TempDir dir;
    const auto path = dir / "extensions.json";
    FileExtensionRepository repository(path);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `extensions` at line 1 column 2"},
        {R"({"extensions":[{"id":"x","name":"n","version":"1"}]})", "missing field `enabled` at line 1 column 50"},
        {R"({"extensions":[{"id":"x","name":"n","version":"1","enabled":true,"description":null}]})",
         "invalid type: null, expected a string at line 1 column 83"},
        {R"({"extensions":[],"extensions":[]})", "duplicate field `extensions` at line 1 column 29"},
        {R"({"extensions":[]} [])", "trailing characters at line 1 column 19"},
    };
    // One repository is reused while the file is rewritten, so every load must read the file
    // afresh.
    for (const auto& [text, message] : cases) {
        write_file(path, text);
        auto loaded = repository.load();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().message(), path.string() + ": " + message) << text;
    }
}

// A regular file where the parent directory should be makes the write fail, and the operating
// system's message and error number are kept after the path.
TEST(ExtensionListFile, SaveFailureIsReportedWithThePath) {
    TempDir dir;
    write_file(dir / "blocker", "a file where a folder should be");
    FileExtensionRepository repository(dir / "blocker" / "extensions.json");
    auto saved = repository.save({});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), (dir / "blocker" / "extensions.json").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace sf::extensions
