// The kind each check and install failure carries, so that the window can tell a package
// that did not come from one that came damaged, one it must refuse, and one the system
// could not write.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "sf/base/codec.hpp"
#include "sf/updater/fetch.hpp"
#include "sf/updater/install.hpp"
#include "sf/updater/release.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sf::updater;
using NetKind = sf::net::http::ErrorKind;

// This is the body every successful fake download returns. Its digest is the one the good rows
// promise, so only the field a row changes can make the install fail.
const std::string kProgram = "#!/bin/sh\necho new version\n";

// Lower-case hex SHA-256, the form an asset's sha256 field is compared against.
std::string digest(std::string_view body) { return sf::base::hex_lower(sf::base::sha256(body)); }

// Each row describes one install failure: the fetcher's canned answer, the promised digest, the
// install kind and whether the program's folder exists. It also holds the error kind and network
// kind the result must carry; the network kind stays empty for failures that never came from the
// fetcher.
struct InstallCase {
    const char* name;
    std::expected<std::string, FetchError> answer;
    std::string sha256;
    InstallKind kind;
    bool program_folder_missing;
    UpdateErrorKind expected;
    std::optional<NetKind> net;
};

TEST(UpdateErrorKinds, InstallFailures) {
    const std::string good = digest(kProgram);
    // Builds a failed fetch at the given stage. The message text is a placeholder; only the stage
    // and network kind feed the classification.
    const auto fails = [](FetchError::Stage stage, std::optional<NetKind> net) {
        return std::expected<std::string, FetchError>(std::unexpected(FetchError{stage, "x", net}));
    };
    using S = FetchError::Stage;
    // Network kinds that are address rules (plain http, refused redirect, unsupported scheme) give
    // Refused, and any other network kind, or none, gives Download. A wrong digest gives Damaged,
    // but an empty one gives Refused. Msi, and AppImage outside an AppImage, give Unsupported, and
    // a missing program folder gives Io.
    const InstallCase cases[] = {
        {"status 404", fails(S::Request, NetKind::Status), good, InstallKind::Executable, false, UpdateErrorKind::Download, NetKind::Status},
        {"timeout", fails(S::Request, NetKind::Timeout), good, InstallKind::Executable, false, UpdateErrorKind::Download, NetKind::Timeout},
        {"body cut", fails(S::Body, NetKind::Transport), good, InstallKind::Executable, false, UpdateErrorKind::Download, NetKind::Transport},
        {"no net kind", fails(S::Request, std::nullopt), good, InstallKind::Executable, false, UpdateErrorKind::Download, std::nullopt},
        {"plain http", fails(S::Request, NetKind::InsecureAddress), good, InstallKind::Executable, false, UpdateErrorKind::Refused, NetKind::InsecureAddress},
        {"redirect refused", fails(S::Request, NetKind::RedirectRefused), good, InstallKind::Executable, false, UpdateErrorKind::Refused, NetKind::RedirectRefused},
        {"file address", fails(S::Request, NetKind::UnsupportedScheme), good, InstallKind::Executable, false, UpdateErrorKind::Refused, NetKind::UnsupportedScheme},
        {"checksum mismatch", kProgram, digest("other"), InstallKind::Executable, false, UpdateErrorKind::Damaged, std::nullopt},
        {"no checksum", kProgram, "", InstallKind::Executable, false, UpdateErrorKind::Refused, std::nullopt},
        {"installer package", kProgram, good, InstallKind::Msi, false, UpdateErrorKind::Unsupported, std::nullopt},
        {"not an AppImage", kProgram, good, InstallKind::AppImage, false, UpdateErrorKind::Unsupported, std::nullopt},
        {"program folder gone", kProgram, good, InstallKind::Executable, true, UpdateErrorKind::Io, std::nullopt},
    };
    const sf::test::TempDir dir;
    // TMPDIR points at this test's own folder, so each case's staging folders land in it and go
    // away with it.
    const sf::test::ScopedEnv tmpdir("TMPDIR", dir.path().string());
    // With APPIMAGE and APPDIR cleared, the program does not count as running from an AppImage.
    // That is what makes the "not an AppImage" row fail as Unsupported, not as an I/O error.
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
    for (const auto& c : cases) {
        // Cases without a missing folder share bin, which create_directories accepts when it
        // already exists and write_file resets. The gone folder is never created.
        const fs::path folder = dir / (c.program_folder_missing ? "gone" : "bin");
        if (!c.program_folder_missing) {
            fs::create_directories(folder);
            sf::test::write_file(folder / "program", "old program");
        }
        UpdaterConfig config;
        config.version = "0.12.3";
        config.executable = folder / "program";
        // The fetcher ignores the request and returns the row's answer. Capturing c by reference
        // holds because the call finishes within this iteration.
        config.fetch = [&](const FetchRequest&) { return c.answer; };
        Release release;
        release.asset = {"sailingFireflies-linux-x64", "https://releases.example/a", c.sha256};
        release.staging_prefix = "sailingFireflies-update";
        release.kind = c.kind;
        auto result = download_and_install(config, release);
        ASSERT_FALSE(result) << c.name;
        // The message is printed on a mismatch, so the output shows which rule produced the wrong
        // kind.
        EXPECT_EQ(result.error().kind(), c.expected) << c.name << ": " << result.error().message();
        // The network kind of the FetchError must come through unchanged, an absent one included.
        EXPECT_EQ(result.error().net(), c.net) << c.name;
    }
}

TEST(UpdateErrorKinds, CheckFailures) {
    // Builds a minimal feed with one asset. The doubled braces are fmt's escape for a literal
    // brace, and the asset's url and sha256 are placeholders because a check never downloads.
    const auto feed = [](std::string_view version, std::string_view asset) {
        return fmt::format(
            R"({{"version":"{}","page_url":"https://releases.example/v","assets":[{{"name":"{}","url":"u","sha256":"00"}}]}})",
            version, asset);
    };
    // An unreachable host and too many redirects give Download, while a redirect to http gives
    // Refused. Invalid text, a body that is not a feed, and a version with only two parts give
    // Damaged. A feed whose only asset is not named for linux-x64 gives Unsupported.
    const struct {
        const char* name;
        std::expected<std::string, FetchError> answer;
        UpdateErrorKind expected;
    } cases[] = {
        {"unreachable", std::unexpected(FetchError{FetchError::Stage::Request, "x", NetKind::Connect}), UpdateErrorKind::Download},
        {"too many redirects", std::unexpected(FetchError{FetchError::Stage::Request, "x", NetKind::TooManyRedirects}), UpdateErrorKind::Download},
        {"redirect to http", std::unexpected(FetchError{FetchError::Stage::Request, "x", NetKind::RedirectRefused}), UpdateErrorKind::Refused},
        {"not UTF-8", feed("0.13.0", "sailingFireflies-linux-x64") + "\xFF", UpdateErrorKind::Damaged},
        {"not a feed", std::string("<html>"), UpdateErrorKind::Damaged},
        {"not a version", feed("0.13", "sailingFireflies-linux-x64"), UpdateErrorKind::Damaged},
        {"no asset for this platform", feed("0.13.0", "sailingFireflies-windows-x64"), UpdateErrorKind::Unsupported},
    };
    for (const auto& c : cases) {
        UpdaterConfig config;
        config.version = "0.12.3";
        config.executable = "/nonexistent/sailing-fireflies";
        config.fetch = [&](const FetchRequest&) { return c.answer; };
        auto outcome = check_for_update(config);
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().kind(), c.expected) << c.name << ": " << outcome.error().message();
    }
}

// check_update_address names the rule that refused an address. Text that does not parse is
// InvalidAddress, http is InsecureAddress, and both file and ftp are UnsupportedScheme.
TEST(UpdateErrorKinds, RefusedAddressesSayWhichRule) {
    const struct {
        const char* address;
        NetKind expected;
    } cases[] = {
        {"not an address", NetKind::InvalidAddress},
        {"http://releases.example/latest.json", NetKind::InsecureAddress},
        {"file:///etc/passwd", NetKind::UnsupportedScheme},
        {"ftp://releases.example/latest.json", NetKind::UnsupportedScheme},
    };
    for (const auto& c : cases) {
        auto allowed = check_update_address(c.address);
        ASSERT_FALSE(allowed) << c.address;
        EXPECT_EQ(allowed.error().kind, c.expected) << c.address;
    }
}

}  // namespace
