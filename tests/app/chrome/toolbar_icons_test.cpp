// The extensions' toolbar entries and their icons: which extensions get a button, which
// file is their icon, PNG only (by its signature), and one load per extension version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sf/base/codec.hpp"
#include "sf/application/extension_popup.hpp"
#include "chrome/toolbar_icons.hpp"
#include "support/temp_dir.hpp"

namespace sf::app::chrome {
namespace {

namespace fs = std::filesystem;

// The same 32-character id names the extension's folder under the temp dir and its record id, so
// toolbar_extensions finds the icon of record(kA, ...) in folder(kA).
constexpr std::string_view kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
// A 2 x 3 red PNG.
constexpr std::string_view kPngHex =
    "89504e470d0a1a0a0000000d4948445200000002000000030806000000b9eade810000001149444154789c63f8cfc0f01f8419301800a1"
    "790bf54dc49a070000000049454e44ae426082";

// The hex_decode result is dereferenced without a check, so kPngHex must stay valid hex; the bytes
// are copied into a std::string because the file writer and is_png take text.
std::string png() {
    auto bytes = base::hex_decode(kPngHex);
    return std::string(bytes->begin(), bytes->end());
}

// The defaults make an enabled extension at version 1.0 with a popup; popup = false leaves the
// popup unset, and such a record gets no toolbar entry below.
domain::InstalledExtension record(std::string_view id, std::string name, bool popup = true, bool enabled = true,
                                  std::string version = "1.0") {
    domain::InstalledExtension e;
    e.id = std::string(id);
    e.name = std::move(name);
    e.version = std::move(version);
    e.enabled = enabled;
    if (popup) e.popup = "popup.html";
    return e;
}

class ToolbarIcons : public ::testing::Test {
protected:
    fs::path folder(std::string_view id) const { return dir.path() / std::string(id); }
    // Parent folders are created for each file, so a relative path such as icons/a.png can be
    // written; the bytes go in as given, which lets junk or truncated files reach the decoder.
    void write(std::string_view id, const std::string& manifest, const std::map<std::string, std::string>& files = {}) {
        fs::create_directories(folder(id));
        test::write_file(folder(id) / "manifest.json", manifest);
        for (const auto& [path, bytes] : files) {
            fs::create_directories((folder(id) / path).parent_path());
            test::write_file(folder(id) / path, bytes);
        }
    }
    // The image is reduced to its width and height, so a test can compare it with the 2 x 3 size
    // of png(), or find nullopt when no icon was read.
    std::optional<std::pair<int, int>> icon_size(std::string_view id) const {
        auto image = read_extension_icon(folder(id));
        if (!image) return std::nullopt;
        return std::pair{image->width, image->height};
    }
    test::TempDir dir;
};

TEST_F(ToolbarIcons, TheManifestsIconIsReadAsAPng) {
    // action's text wins over the sizes of `icons`; leading slashes name the folder's own root.
    write(kA, R"({"name":"A","action":{"default_icon":"//icons/a.png"},"icons":{"48":"big.png"}})",
          {{"icons/a.png", png()}, {"big.png", "not a png"}});
    // big.png holds no PNG, so a 2 x 3 result shows that the action's icon was the one read.
    EXPECT_EQ(icon_size(kA), (std::pair{2, 3}));
    // browser_action's sizes: 38 is preferred to 19.
    write(kB, R"({"name":"B","browser_action":{"default_icon":{"19":"small.png","38":"large.png"}}})",
          {{"small.png", "junk"}, {"large.png", png()}});
    // small.png is junk, so only large.png, the 38 entry, can give this size.
    EXPECT_EQ(icon_size(kB), (std::pair{2, 3}));
}

TEST_F(ToolbarIcons, AnythingButAReadablePngGivesNoIcon) {
    const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(60, 'j');
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)";
    struct Case {
        std::string manifest;
        std::map<std::string, std::string> files;
    };
    const Case cases[] = {
        {R"({"name":"A","icons":{"32":"a.jpg"}})", {{"a.jpg", jpeg}}},
        {R"({"name":"A","icons":{"32":"a.svg"}})", {{"a.svg", svg}}},
        // A PNG by name only.
        {R"({"name":"A","icons":{"32":"a.png"}})", {{"a.png", svg}}},
        {R"({"name":"A","icons":{"32":"missing.png"}})", {}},
        {R"({"name":"A"})", {}},
        {R"({"name":"A","icons":{"32":"../outside.png"}})", {}},
        {"not json", {}},
        // A signature with a broken body.
        {R"({"name":"A","icons":{"32":"a.png"}})", {{"a.png", png().substr(0, 30)}}},
    };
    // A valid PNG sits just outside the folder, so the ../outside.png case and the link below fail
    // only because of where the file is.
    test::write_file(dir.path() / "outside.png", png());
    for (const Case& c : cases) {
        // Each case starts from an empty folder, so a file written by an earlier case, such as
        // a.png, cannot stand in for this one's.
        fs::remove_all(folder(kA));
        write(kA, c.manifest, c.files);
        EXPECT_FALSE(icon_size(kA)) << c.manifest;
    }
    // A link out of the folder is not followed.
    fs::remove_all(folder(kA));
    write(kA, R"({"name":"A","icons":{"32":"link.png"}})");
    fs::create_symlink(dir.path() / "outside.png", folder(kA) / "link.png");
    EXPECT_FALSE(icon_size(kA));
}

TEST_F(ToolbarIcons, EntriesOfEnabledExtensionsWithAPopupLoadedOncePerVersion) {
    write(kA, R"({"name":"A","icons":{"16":"a.png"}})", {{"a.png", png()}});
    write(kB, R"({"name":"B"})");
    const std::vector<domain::InstalledExtension> list = {
        record(kA, "Alpha"), record(kB, "Beta"), record("cccccccccccccccccccccccccccccccc", "No popup", false),
        record("dddddddddddddddddddddddddddddddd", "Disabled", true, false)};
    // decoded counts the calls to the texture maker, and the cache is inspected after each call to
    // toolbar_extensions, to show what was loaded and when.
    IconCache cache;
    application::ExtensionPopup popup;
    popup.open = application::ExtensionPopup::Open{std::nullopt, std::string(kB), "sf-ext://b/popup.html", {}};
    int decoded = 0;
    const TextureMaker make = [&](const base::Image& image) {
        ++decoded;
        EXPECT_EQ(image.width, 2);
        return IconTexture();
    };
    auto entries = toolbar_extensions(list, dir.path(), cache, popup, make);
    // Only Alpha and Beta are both enabled and have a popup; the other two records get no entry.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, kA);
    EXPECT_EQ(entries[0].name, "Alpha");
    EXPECT_FALSE(entries[0].popup_open);
    EXPECT_EQ(entries[1].id, kB);
    EXPECT_TRUE(entries[1].popup_open);
    // Only A ships a PNG and B's manifest names no icon, so one decode happens, yet the cache
    // holds two entries, one for B without an image.
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(cache.size(), 2u);

    // Later frames read nothing, even when the files change.
    fs::remove_all(folder(kA));
    entries = toolbar_extensions(list, dir.path(), cache, popup, make);
    EXPECT_EQ(entries.size(), 2u);
    // With A's folder gone, the icon still comes from the cache: nothing is read or decoded again
    // for the same id and version.
    EXPECT_EQ(decoded, 1);

    // A new version is loaded again.
    write(kA, R"({"name":"A","icons":{"16":"a.png"}})", {{"a.png", png()}});
    auto updated = list;
    updated[0].version = "2.0";
    toolbar_extensions(updated, dir.path(), cache, popup, make);
    EXPECT_EQ(decoded, 2);
    // Version 2.0 adds a third cache entry beside the old one and decodes the icon again.
    EXPECT_EQ(cache.size(), 3u);
}

// Leading spaces are skipped and the first character is kept whole even when it takes several
// UTF-8 bytes; an empty or blank name gives a question mark.
TEST(ToolbarIconLetter, FirstCharacterOrAQuestionMark) {
    EXPECT_EQ(icon_letter("Privacy Badger"), "P");
    EXPECT_EQ(icon_letter("  spaced"), "s");
    EXPECT_EQ(icon_letter("\u00c9tude"), "\u00c9");
    EXPECT_EQ(icon_letter("\u732b cat"), "\u732b");
    EXPECT_EQ(icon_letter(""), "?");
    EXPECT_EQ(icon_letter("   "), "?");
}

TEST(ToolbarIconSignature, OnlyThePngSignatureCounts) {
    EXPECT_TRUE(is_png(png()));
    EXPECT_FALSE(is_png(png().substr(1)));
    // Four bytes are only the start of the signature, so they do not count as a PNG.
    EXPECT_FALSE(is_png("\x89PNG"));
    EXPECT_FALSE(is_png(""));
}

}  // namespace
}  // namespace sf::app::chrome
