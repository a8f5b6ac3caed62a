/*
 * Tests the updater's small files in a profile folder. read_memory_file gives the trimmed text of
 * a file or nothing, and read_last_update_check reads that text as one whole unsigned 64-bit
 * number. write_memory_file creates missing folders, replaces the whole file, and returns without
 * throwing when it cannot write.
 */
#include "sf/updater/memory.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using sf::test::TempDir;
using sf::test::write_file;

// Only digits with at most one leading plus are accepted. A value past the 64-bit maximum, a sign
// other than plus, inner spaces, a fraction, blank text or text that cannot be read all give
// nothing.
TEST(MemoryFiles, LastUpdateCheckAcceptsOnlyAWholeUnsignedNumber) {
    const struct {
        const char* content;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"1700000000", 1700000000},
        {"1700000000\n", 1700000000},
        {"\xC2\xA0 42\xE3\x80\x80", 42},  // Unicode white space around it
        {"+5", 5},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"++5", std::nullopt},
        {"12 34", std::nullopt},
        {"1.5", std::nullopt},
        {"letters", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"\xFF" "12", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "last_update_check", c.content);
        EXPECT_EQ(sf::updater::read_last_update_check(dir.path()), c.expected) << c.content;
    }
    TempDir empty;
    // A folder with no such file also gives nothing.
    EXPECT_EQ(sf::updater::read_last_update_check(empty.path()), std::nullopt);
}

TEST(MemoryFiles, ReadGivesTheTrimmedTextOrNothing) {
    TempDir dir;
    write_file(dir / "skipped_version", "  0.13.0\r\n");
    EXPECT_EQ(sf::updater::read_memory_file(dir.path(), "skipped_version"), "0.13.0");
    write_file(dir / "blank", "\t\n");
    EXPECT_EQ(sf::updater::read_memory_file(dir.path(), "blank"), std::nullopt);
    // A file that cannot be read as text gives nothing rather than its readable part.
    write_file(dir / "binary", "0.13\xC0");
    EXPECT_EQ(sf::updater::read_memory_file(dir.path(), "binary"), std::nullopt);
    EXPECT_EQ(sf::updater::read_memory_file(dir.path(), "missing"), std::nullopt);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(sf::updater::read_memory_file(dir.path(), "folder"), std::nullopt);
}

TEST(MemoryFiles, WriteMakesTheFolderAndReplacesTheWholeFile) {
    TempDir dir;
    const auto data = dir / "profiles" / "default";
    sf::updater::write_memory_file(data, "last_update_check", "1700000000123");
    // The shorter second write leaves nothing of the first one behind.
    sf::updater::write_memory_file(data, "last_update_check", "17");
    EXPECT_EQ(sf::test::read_file(data / "last_update_check"), "17");
    EXPECT_EQ(sf::updater::read_last_update_check(data), 17u);
}

TEST(MemoryFiles, AFailedWriteIsOnlyLogged) {
    TempDir dir;
    write_file(dir / "not-a-folder", "x");
    // A parent that is a file, one or two levels up, makes both writes fail quietly and leaves
    // that file unchanged.
    sf::updater::write_memory_file(dir / "not-a-folder", "skipped_version", "1.0.0");
    sf::updater::write_memory_file(dir / "not-a-folder" / "deeper", "skipped_version", "1.0.0");
    EXPECT_EQ(sf::test::read_file(dir / "not-a-folder"), "x");
}

}  // namespace
