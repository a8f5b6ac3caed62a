// Download destinations: a server's suggested name never becomes a path of its choosing,
// and no download replaces a file.
#include <gtest/gtest.h>

#include "sf/webengine/webkit_downloads.hpp"
#include "support/temp_dir.hpp"

using sf::webengine::reserve_download_path;
using sf::webengine::safe_download_name;

// These tests check that safe_download_name reduces whatever a server suggests to a single file
// name, and that reserve_download_path picks a free name in a folder. A suggested name loses its
// directories, control characters and surrounding blanks, and bad UTF-8 is replaced; when nothing
// usable is left it becomes "download". A taken name gets " (n)" before its extension. A taken
// name here includes a symlink or WebKit's working files for that name.
TEST(DownloadName, IsOnePlainFileName) {
    const struct {
        const char* suggested;
        std::string expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a/b/c.txt", "c.txt"},
        {"..\\..\\win.ini", "win.ini"},
        {"dir/", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"  \t ", "download"},
        {"na\nme\x01.txt", "name.txt"},
        {"  spaced.txt  ", "spaced.txt"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
        {"x/..", "download"},
    };
    // Streaming the input names the failing case, since all cases share one EXPECT line.
    for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadName, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string stem;
    // With 400 bytes of stem, the name must be cut to at most 243 bytes (255 minus the 12 of
    // ".wkdownload~"), and the cut must not split a two-byte é or drop ".tar".
    for (int i = 0; i < 200; ++i) stem += "\xc3\xa9";  // 400 bytes
    std::string name = safe_download_name(stem + ".tar");
    // WebKit writes the download through "<name>.wkdownload~", which must fit a file name.
    EXPECT_LE(name.size() + std::string_view(".wkdownload~").size(), 255u);
    EXPECT_TRUE(name.ends_with("\xc3\xa9.tar")) << name;
    sf::test::TempDir dir;
    // The truncated name must come back unchanged, so it is already short enough to reserve.
    auto reserved = reserve_download_path(dir.path(), name);
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved->filename().string(), name);
}

TEST(DownloadPath, NeverReplacesAFile) {
    sf::test::TempDir dir;
    // The folder does not exist yet, so the first reservation must create it.
    const auto folder = dir / "Downloads";  // made on demand
    auto first = reserve_download_path(folder, "report.pdf");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, folder / "report.pdf");
    // The first call leaves the name taken, so the counter goes before the extension: "report
    // (1).pdf".
    auto second = reserve_download_path(folder, "report.pdf");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "report (1).pdf");
    sf::test::write_file(folder / "notes", "keep me");
    auto third = reserve_download_path(folder, "notes");
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, folder / "notes (1)");
    // The file written earlier must still hold its content.
    EXPECT_EQ(sf::test::read_file(folder / "notes"), "keep me");
    auto hidden = reserve_download_path(folder, ".profile");
    ASSERT_TRUE(hidden);
    auto hidden2 = reserve_download_path(folder, ".profile");
    ASSERT_TRUE(hidden2);
    // A leading dot is not an extension, so the counter goes at the end: ".profile (1)".
    EXPECT_EQ(*hidden2, folder / ".profile (1)");
}

TEST(DownloadPath, ALinkWithTheNameIsNotFollowed) {
    sf::test::TempDir dir;
    std::filesystem::create_directories(dir / "dl");
    // The link is dangling, so the check must see the link itself and not what it points to.
    std::filesystem::create_symlink(dir / "target", dir / "dl" / "file.txt");
    auto path = reserve_download_path(dir / "dl", "file.txt");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "dl" / "file (1).txt");
    // Nothing may be created through the link.
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// WebKit writes through "<name>.wkdownload" and keeps what that replaced as
// "<name>.wkdownload~": a name whose working files exist would cost the user those files.
TEST(DownloadPath, WebKitsWorkingFilesOfANameAreNotReplaced) {
    const struct {
        const char* existing;
        const char* expected;
    } cases[] = {
        {"report.pdf.wkdownload", "report (1).pdf"},
        {"report.pdf.wkdownload~", "report (1).pdf"},
        {"report.pdf.wkdownload.bak", "report.pdf"},
    };
    for (const auto& c : cases) {
        sf::test::TempDir dir;
        sf::test::write_file(dir / c.existing, "mine");
        auto path = reserve_download_path(dir.path(), "report.pdf");
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, dir / c.expected) << c.existing;
        EXPECT_EQ(sf::test::read_file(dir / c.existing), "mine");
    }
    sf::test::TempDir dir;
    // A dangling link named like a working file still blocks "notes".
    std::filesystem::create_symlink(dir / "elsewhere", dir / "notes.wkdownload");
    auto linked = reserve_download_path(dir.path(), "notes");
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, dir / "notes (1)");
}
