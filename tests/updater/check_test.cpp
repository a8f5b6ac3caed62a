// The update check over a fetcher that answers from memory: feed parsing, version
// comparison, asset choice, skipped versions and the message a check thread sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sf/updater/platform.hpp"
#include "sf/updater/release.hpp"

namespace {

using namespace sf::updater;
using testing::HasSubstr;
using testing::StartsWith;

// Asset names the updater looks for, one per install kind; AssetChoiceTable checks asset_name
// against them.
constexpr const char* kExe = "sailingFireflies-linux-x64";
constexpr const char* kAppImage = "sailingFireflies-linux-x64.AppImage";

// Sets only the version and the feed address; evaluate_manifest needs no fetcher or executable
// path.
UpdaterConfig config(std::string version = "0.12.3") {
    UpdaterConfig c;
    c.version = std::move(version);
    c.feed_url = "https://releases.example/sailingFireflies/latest.json";
    return c;
}

// Builds a manifest with the given version and asset list. The default is one executable asset
// with digest "00", which these tests never check.
std::string feed(std::string_view version, std::string_view assets = R"([{"name":"sailingFireflies-linux-x64","url":"https://releases.example/a","sha256":"00"}])") {
    return fmt::format(R"({{"version":"{}","notes":"n","page_url":"https://releases.example/v","assets":{}}})", version,
                       assets);
}

// The result is an expected holding an optional Release: an error, no newer release, or the
// release offered.
CheckOutcome evaluate(std::string_view text, InstallKind kind = InstallKind::Executable, std::string version = "0.12.3") {
    return evaluate_manifest(config(std::move(version)), text, kind);
}

// Any run of lower-case v prefixes is dropped. A pre-release sorts below its release, so
// 0.12.3-beta is not newer than 0.12.3, while build metadata makes 0.12.3+1 newer.
TEST(CheckForUpdate, OnlyAStrictlyNewerVersionIsOffered) {
    const struct {
        const char* feed_version;
        bool offered;
    } cases[] = {
        {"0.13.0", true},   {"v0.13.0", true},   {"vv0.13.0", true},  {"0.12.4", true},
        {"0.12.3+1", true},  // build metadata counts
        {"0.12.3", false},  {"0.12.2", false},   {"0.12.3-beta", false}, {"v0.12.3", false},
    };
    for (const auto& c : cases) {
        auto outcome = evaluate(feed(c.feed_version));
        ASSERT_TRUE(outcome) << c.feed_version << ": " << outcome.error().message();
        EXPECT_EQ(outcome->has_value(), c.offered) << c.feed_version;
    }
}

TEST(CheckForUpdate, ANewerReleaseCarriesTheFeedsValues) {
    // The leading v is gone from to_string, while the pre-release and build parts stay.
    auto outcome = evaluate(feed("v0.13.0-rc.1+b7"));
    ASSERT_TRUE(outcome && *outcome);
    const Release& r = **outcome;
    EXPECT_EQ(r.version.to_string(), "0.13.0-rc.1+b7");
    EXPECT_EQ(r.notes, "n");
    EXPECT_EQ(r.page_url, "https://releases.example/v");
    EXPECT_EQ(r.asset, (ManifestAsset{kExe, "https://releases.example/a", "00"}));
    EXPECT_EQ(r.staging_prefix, "sailingFireflies-update");
    EXPECT_EQ(r.kind, InstallKind::Executable);
}

TEST(CheckForUpdate, FeedsThatAreNotVersionsFail) {
    // Builds "0,0,...,0" with 20,001 values for the too-many-values case.
    std::string zeros = "0";
    for (int i = 0; i < 20'000; ++i) zeros += ",0";
    const struct {
        std::string text;
        std::string prefix;
    } cases[] = {
        {feed("V0.13.0"), "bad release version V0.13.0: "},
        {feed(" 0.13.0"), "bad release version  0.13.0: "},
        {feed("0.13"), "bad release version 0.13: "},
        {R"({"version":"0.13.0","notes":"n"})", "parsing release manifest: missing field `page_url`"},
        {R"({"version":"0.13.0","version":"0.14.0","page_url":"p"})", "parsing release manifest: duplicate field `version`"},
        {R"({"version":13,"page_url":"p"})", "parsing release manifest: invalid type"},
        {R"(["0.13.0","n"])", "parsing release manifest: invalid length 2, expected struct Manifest with 4 elements"},
        {R"({"version":"0.13.0","page_url":"p","assets":[["a","u"]]})",
         "parsing release manifest: invalid length 2, expected struct ManifestAsset with 3 elements"},
        {R"({"version":"0.13.0","page_url":"p","assets":[{"name":"a","url":"u"}]})",
         "parsing release manifest: missing field `sha256`"},
        {R"({"version":"0.13.0","page_url":"p"} {})", "parsing release manifest: trailing characters"},
        {"", "parsing release manifest: "},
        // far more values than any feed holds: refused as read, not after costing a hundred
        // times its size in memory
        {R"({"version":"0.13.0","page_url":"p","notes":[)" + zeros + "]}", "parsing release manifest: too many values"},
    };
    for (const auto& c : cases) {
        auto outcome = evaluate(c.text);
        ASSERT_FALSE(outcome) << c.text;
        EXPECT_THAT(outcome.error().message(), StartsWith(c.prefix)) << c.text;
    }
    // The current version has to parse too; two parts fail here just as the feed's 0.13 does.
    auto bad_current = evaluate(feed("0.13.0"), InstallKind::Executable, "0.12");
    ASSERT_FALSE(bad_current);
    EXPECT_THAT(bad_current.error().message(), StartsWith("bad current version: "));
}

TEST(CheckForUpdate, TheReaderNamesTheLineAndColumn) {
    auto outcome = evaluate("{\n  \"version\": \"0.13.0\"\n}");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "parsing release manifest: missing field `page_url` at line 3 column 1");
}

TEST(CheckForUpdate, MinimalAndPositionalFeedsParse) {
    // Unknown fields such as extra are ignored, and notes and assets may be absent. 0.12.0 is
    // older than the current version, so nothing is offered.
    auto minimal = evaluate(R"({"version":"0.12.0","page_url":"p","extra":[1,2]})");
    ASSERT_TRUE(minimal) << minimal.error().message();
    EXPECT_FALSE(minimal->has_value());
    // The array form takes the fields in order: version, notes, page_url, assets. Each asset is
    // given as name, url, sha256.
    auto positional = evaluate(R"(["0.13.0","notes","https://p",[["sailingFireflies-linux-x64","https://u","ab"]]])");
    ASSERT_TRUE(positional && *positional) << (positional ? "none" : positional.error().message());
    EXPECT_EQ((*positional)->asset.url, "https://u");
    EXPECT_EQ((*positional)->notes, "notes");
}

// Names match exactly and case-sensitively, the first matching asset wins, and the release's kind
// copies the requested kind.
TEST(CheckForUpdate, AssetChoiceTable) {
    const std::string exe = R"({"name":"sailingFireflies-linux-x64","url":"https://exe","sha256":""})";
    const std::string exe2 = R"({"name":"sailingFireflies-linux-x64","url":"https://exe2","sha256":""})";
    const std::string img = R"({"name":"sailingFireflies-linux-x64.AppImage","url":"https://img","sha256":""})";
    const std::string upper = R"({"name":"sailingFireflies-Linux-x64","url":"https://upper","sha256":""})";
    const struct {
        std::string assets;
        InstallKind kind;
        std::string expected;  // the chosen address, or the error
    } cases[] = {
        {"[" + exe + "," + img + "]", InstallKind::Executable, "https://exe"},
        {"[" + img + "," + exe + "]", InstallKind::AppImage, "https://img"},
        {"[" + exe + "," + exe2 + "]", InstallKind::Executable, "https://exe"},  // the first of two
        {"[" + exe + "]", InstallKind::AppImage, "release v0.13.0 has no asset sailingFireflies-linux-x64.AppImage"},
        {"[" + upper + "]", InstallKind::Executable, "release v0.13.0 has no asset sailingFireflies-linux-x64"},
        {"[" + img + "]", InstallKind::Executable, "release v0.13.0 has no asset sailingFireflies-linux-x64"},
        {"[]", InstallKind::Executable, "release v0.13.0 has no asset sailingFireflies-linux-x64"},
    };
    for (const auto& c : cases) {
        auto outcome = evaluate(feed("v0.13.0", c.assets), c.kind);
        const std::string got = outcome ? (*outcome ? (*outcome)->asset.url : "none") : outcome.error().message();
        EXPECT_EQ(got, c.expected) << c.assets;
        if (outcome && *outcome) {
            EXPECT_EQ((*outcome)->kind, c.kind);
        }
    }
    // Not newer: the missing asset is never looked for.
    auto same = evaluate(feed("0.12.3", "[]"));
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
    // asset_name gives the same names the table looks for.
    EXPECT_EQ(asset_name("sailingFireflies", InstallKind::Executable), kExe);
    EXPECT_EQ(asset_name("sailingFireflies", InstallKind::AppImage), kAppImage);
}

// The fetcher captures seen and answer by reference, so reassigning answer changes the next
// check's reply.
TEST(CheckForUpdate, FetchFailuresNameTheirStage) {
    UpdaterConfig c = config();
    std::vector<FetchRequest> seen;
    FetchError failure{FetchError::Stage::Request, "http status: 404"};
    std::expected<std::string, FetchError> answer = std::unexpected(failure);
    c.fetch = [&](const FetchRequest& r) {
        seen.push_back(r);
        return answer;
    };
    auto outcome = check_for_update(c);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "request to https://releases.example/sailingFireflies/latest.json failed: http status: 404");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, c.feed_url);
    // Each fetch sends the program name and current version as user agent, caps the body at 10 MiB
    // (10,485,760 bytes) and caps the whole request at 30 seconds.
    EXPECT_EQ(seen[0].user_agent, "sailingFireflies/0.12.3");
    EXPECT_EQ(seen[0].limits.max_body, 10'485'760u);
    EXPECT_EQ(seen[0].limits.total_timeout, std::chrono::seconds(30));

    // A Body-stage failure is reported as reading the manifest, not as a failed request.
    answer = std::unexpected(FetchError{FetchError::Stage::Body, "cut short"});
    EXPECT_EQ(check_for_update(c).error().message(), "reading release manifest: cut short");
    // A single 0xFF byte after the JSON fails UTF-8 validation.
    answer = feed("0.13.0") + "\xFF";
    EXPECT_EQ(check_for_update(c).error().message(), "reading release manifest: stream did not contain valid UTF-8");
    answer = feed("0.13.0");
    auto found = check_for_update(c);
    ASSERT_TRUE(found && *found);
}

// The executable lies under APPDIR, so setting both variables switches the choice to the AppImage
// asset.
TEST(CheckForUpdate, AppImageKindFollowsTheEnvironment) {
    UpdaterConfig c = config();
    c.executable = "/tmp/.mount_ab/usr/bin/sailing-fireflies";
    c.fetch = [](const FetchRequest&) -> std::expected<std::string, FetchError> {
        return feed("0.13.0", R"([{"name":"sailingFireflies-linux-x64","url":"https://exe","sha256":""},)"
                              R"({"name":"sailingFireflies-linux-x64.AppImage","url":"https://img","sha256":""}])");
    };
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
    EXPECT_EQ((*check_for_update(c))->asset.url, "https://exe");
    setenv("APPIMAGE", "/home/u/Sailing.AppImage", 1);
    setenv("APPDIR", "/tmp/.mount_ab", 1);
    EXPECT_EQ((*check_for_update(c))->asset.url, "https://img");
    EXPECT_EQ((*check_for_update(c))->kind, InstallKind::AppImage);
    // Unset again so later tests see a plain executable.
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
}

// The skipped text is parsed and compared with the release version. A v prefix still matches, an
// unparsable text such as V0.13.0 suppresses nothing, and 0.13.0+b1 differs from 0.13.0 by its
// build part.
TEST(CheckMessage, SkippedVersionSuppressesOnlyThatExactRelease) {
    auto found = [](const char* version) { return evaluate(feed(version)); };
    const struct {
        const char* feed_version;
        std::optional<std::string> skipped;
        bool found;
    } cases[] = {
        {"0.13.0", std::nullopt, true},
        {"0.13.0", "v0.13.0", false},
        {"0.13.0", "0.13.0", false},
        {"0.13.1", "v0.13.0", true},
        {"0.13.0+b1", "0.13.0", true},  // all five parts must be equal
        {"0.13.0", "not a version", true},
        {"0.13.0", "V0.13.0", true},
    };
    for (const auto& c : cases) {
        const auto message = check_message(found(c.feed_version), c.skipped);
        EXPECT_EQ(std::holds_alternative<UpdaterMessage::Found>(message.value), c.found)
            << c.feed_version << " skipped " << c.skipped.value_or("-");
        if (!c.found) {
            EXPECT_TRUE(std::holds_alternative<UpdaterMessage::NoUpdate>(message.value));
        }
    }
    // Errors pass through as Failed, and no release gives NoUpdate whatever was skipped.
    const UpdateError boom(UpdateErrorKind::Download, "boom");
    EXPECT_EQ(check_message(std::unexpected(boom), std::nullopt), (UpdaterMessage{UpdaterMessage::Failed{boom}}));
    EXPECT_EQ(check_message(std::optional<Release>{}, "0.13.0"), (UpdaterMessage{UpdaterMessage::NoUpdate{}}));
}

// APPDIR is normalized, dropping a trailing slash, doubled slashes and ".", and must then contain
// the executable by whole components, so /tmp/.mount_a does not contain /tmp/.mount_ab. Either
// variable unset or empty means no AppImage, and APPIMAGE comes back unchanged, even when
// relative.
TEST(AppImagePath, DetectionTable) {
    const std::filesystem::path exe = "/tmp/.mount_ab/usr/bin/x";
    const struct {
        const char* appimage;
        const char* appdir;
        bool detected;
    } cases[] = {
        {"/a/Sf.AppImage", "/tmp/.mount_ab", true},
        {"/a/Sf.AppImage", "/tmp/.mount_ab/", true},
        {"/a/Sf.AppImage", "/tmp//.mount_ab/./", true},
        {"/a/Sf.AppImage", "/tmp/.mount_a", false},
        {"/a/Sf.AppImage", "/tmp/.mount_ab/usr/bin/x/y", false},
        {"/a/Sf.AppImage", "", false},
        {"/a/Sf.AppImage", nullptr, false},
        {nullptr, "/tmp/.mount_ab", false},
        {"", "/tmp/.mount_ab", false},
        {"relative.AppImage", "/", true},  // taken as it is
    };
    for (const auto& c : cases) {
        auto got = appimage_path(exe, c.appimage, c.appdir);
        EXPECT_EQ(got.has_value(), c.detected) << (c.appimage ? c.appimage : "(unset)") << " / " << (c.appdir ? c.appdir : "(unset)");
        if (got) {
            EXPECT_EQ(got->native(), c.appimage);
        }
    }
    // Without an executable path no AppImage is detected.
    EXPECT_FALSE(appimage_path(std::nullopt, "/a/Sf.AppImage", "/"));
}


// A configured address such as the loopback one replaces the built-in https address, while an
// empty value or the bytes \xff\xfe fall back to it.
TEST(UpdaterConfig, TheFeedComesFromTheEnvironmentWhenItIsUsable) {
    const std::string built_in = feed_url_from(nullptr);
    EXPECT_THAT(built_in, StartsWith("https://"));
    const struct {
        const char* configured;
        std::string feed;
    } cases[] = {
        {"http://127.0.0.1:8123/latest.json", "http://127.0.0.1:8123/latest.json"},
        {"", built_in},
        {"\xff\xfe", built_in},
    };
    for (const auto& c : cases) EXPECT_EQ(feed_url_from(c.configured), c.feed) << c.configured;
}

}  // namespace
