// Verifying and installing a downloaded asset over copies of a program and an AppImage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sf/base/codec.hpp"
#include "sf/updater/install.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sf::updater;
using sf::test::read_file;
using sf::test::ScopedEnv;
using sf::test::TempDir;
using sf::test::write_file;
using testing::HasSubstr;
using testing::StartsWith;

// This is the fake download's body. DigestTable builds its accepted and rejected digests from its
// lower-case SHA-256.
const std::string kNewProgram = "#!/bin/sh\necho new version\n";

std::string digest(std::string_view body) { return sf::base::hex_lower(sf::base::sha256(body)); }

// Builds a release of the one Linux asset with the given digest. The staging prefix is the name
// start that names_with_prefix scans for leftovers.
Release release(InstallKind kind, std::string sha256) {
    Release r;
    r.asset = {"sailingFireflies-linux-x64", "https://releases.example/a", std::move(sha256)};
    r.staging_prefix = "sailingFireflies-update";
    r.version = *Version::parse("0.13.0");
    r.kind = kind;
    return r;
}

// Collects the entries directly in dir whose names start with the staging prefix. An empty result
// means no staged file or folder was left behind.
std::vector<std::string> names_with_prefix(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with("sailingFireflies-update")) out.push_back(name);
    }
    return out;
}

// Keeps only the permission bits of p.
fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared so the program is not taken as running from an AppImage unless a test sets these
        // variables itself.
        unsetenv("APPIMAGE");
        unsetenv("APPDIR");
        // Staging folders go to a temporary folder of this test's own: the shared one may
        // hold folders of other runs, which the checks for leftovers would count.
        fs::create_directories(dir_ / "tmp");
        // Held in an optional so it can be made here, once dir_ exists. As a later member it is
        // destroyed before dir_.
        tmpdir_.emplace("TMPDIR", (dir_ / "tmp").string());
        program_ = dir_ / "bin" / "sailing-fireflies";
        fs::create_directories(program_.parent_path());
        write_file(program_, "old program");
        // 0750 is not a usual creation mode. If the replaced file still has it, the install copied
        // the old program's bits rather than getting fresh ones.
        fs::permissions(program_, fs::perms(0750));
        config_.version = "0.12.3";
        config_.executable = program_;
        // Records every request and returns answer_, so a test changes the download by assigning
        // answer_ before the call.
        config_.fetch = [this](const FetchRequest& r) -> std::expected<std::string, FetchError> {
            requests_.push_back(r);
            return answer_;
        };
    }
    TempDir dir_;
    std::optional<ScopedEnv> tmpdir_;
    fs::path program_;
    UpdaterConfig config_;
    std::expected<std::string, FetchError> answer_ = kNewProgram;
    std::vector<FetchRequest> requests_;
};

TEST_F(Install, ReplacesTheProgramWithTheVerifiedDownload) {
    auto result = download_and_install(config_, release(InstallKind::Executable, digest(kNewProgram)));
    ASSERT_TRUE(result) << result.error().message();
    // Installing a plain executable returns no action, only an empty optional.
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(read_file(program_), kNewProgram);
    EXPECT_EQ(mode(program_), fs::perms(0750));  // the program's own permission bits
    // Neither the program's folder nor the temporary folder may keep a staged file after success.
    EXPECT_THAT(names_with_prefix(program_.parent_path()), testing::IsEmpty());
    EXPECT_THAT(names_with_prefix(fs::temp_directory_path()), testing::IsEmpty());
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].url, "https://releases.example/a");
    EXPECT_EQ(requests_[0].user_agent, "sailingFireflies/0.12.3");
    // 268'435'456 bytes is 256 MiB. Together with the 60 s header and 600 s total timeouts, these
    // are the limits an install download hands to the fetcher.
    EXPECT_EQ(requests_[0].limits.max_body, 268'435'456u);
    EXPECT_EQ(requests_[0].limits.header_timeout, std::chrono::seconds(60));
    EXPECT_EQ(requests_[0].limits.total_timeout, std::chrono::seconds(600));
}

// Installing through a symlink writes the file it points at and leaves the link a link.
TEST_F(Install, ALinkToTheProgramReplacesItsTarget) {
    const auto link = dir_ / "sailing-fireflies-link";
    fs::create_symlink(program_, link);
    config_.executable = link;
    ASSERT_TRUE(download_and_install(config_, release(InstallKind::Executable, digest(kNewProgram))));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(program_), kNewProgram);
}

// Hex letter case is ignored, but nothing else is. A trailing newline, a leading space, a wrong
// digest and a 62-character digest each fail with both digests quoted verbatim, and an empty
// digest is refused.
TEST_F(Install, DigestTable) {
    const std::string lower = digest(kNewProgram);
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string wrong = digest("something else");
    const struct {
        std::string sha256;
        std::string error;  // empty: accepted
    } cases[] = {
        {lower, ""},
        {upper, ""},
        {lower + "\n", "checksum mismatch (expected " + lower + "\n, got " + lower + ")"},
        {" " + lower, "checksum mismatch (expected  " + lower + ", got " + lower + ")"},
        {wrong, "checksum mismatch (expected " + wrong + ", got " + lower + ")"},
        {lower.substr(0, 62), "checksum mismatch (expected " + lower.substr(0, 62) + ", got " + lower + ")"},
        {"", "release asset has no sha256; refusing to install"},
    };
    for (const auto& c : cases) {
        // The old program is restored each round, so a case that passed cannot make the next one
        // look installed.
        write_file(program_, "old program");
        requests_.clear();
        auto result = download_and_install(config_, release(InstallKind::Executable, c.sha256));
        // Even the empty digest downloads first, so every case makes exactly one request.
        EXPECT_EQ(requests_.size(), 1u) << "the digest is tested after the download";
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.sha256;
            EXPECT_EQ(read_file(program_), kNewProgram);
        } else {
            ASSERT_FALSE(result) << c.sha256;
            EXPECT_EQ(result.error().message(), c.error);
            EXPECT_EQ(read_file(program_), "old program");
        }
        // A rejected digest must also remove the file it staged beside the program.
        EXPECT_THAT(names_with_prefix(program_.parent_path()), testing::IsEmpty());
    }
}

TEST_F(Install, DownloadFailuresNameTheirStageAndReplaceNothing) {
    // A Request-stage failure names the address in the message, while a Body-stage failure names
    // the asset.
    answer_ = std::unexpected(FetchError{FetchError::Stage::Request, "http status: 404"});
    auto result = download_and_install(config_, release(InstallKind::Executable, digest(kNewProgram)));
    EXPECT_EQ(result.error().message(), "request to https://releases.example/a failed: http status: 404");
    answer_ = std::unexpected(FetchError{FetchError::Stage::Body, "body too large"});
    result = download_and_install(config_, release(InstallKind::Executable, digest(kNewProgram)));
    EXPECT_EQ(result.error().message(), "downloading sailingFireflies-linux-x64: body too large");
    // With the limit one byte under the body's size, the install still rejects a body the fetcher
    // returned, and reports it as a download failure.
    config_.install_limits.max_body = kNewProgram.size() - 1;  // a fetcher that let too much through
    answer_ = kNewProgram;
    result = download_and_install(config_, release(InstallKind::Executable, digest(kNewProgram)));
    EXPECT_THAT(result.error().message(), StartsWith("downloading sailingFireflies-linux-x64: "));
    // None of the three failures touched the program.
    EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(Install, AnUnwritableProgramFolderStagesInTheTemporaryFolderAndCleansUp) {
    // A program path whose folder does not exist stands for one we cannot write to (the
    // tests may run as root, whom permissions do not stop).
    config_.executable = dir_ / "gone" / "sailing-fireflies";
    auto result = download_and_install(config_, release(InstallKind::Executable, digest(kNewProgram)));
    ASSERT_FALSE(result);
    // The failure comes from the replace step, and the file staged in the temporary folder is
    // still removed.
    EXPECT_THAT(result.error().message(), StartsWith("replacing executable: "));
    EXPECT_THAT(names_with_prefix(fs::temp_directory_path()), testing::IsEmpty());
}

TEST_F(Install, ReplaceExecutableLeavesTheProgramWhenTheRenameFails) {
    const auto verified = dir_ / "verified";
    write_file(verified, kNewProgram);
    // A folder in the program's place: the rename over it fails.
    const auto target = dir_ / "bin" / "folder-program";
    fs::create_directories(target / "inside");
    // Called directly with an already verified file, the target path and the staging prefix.
    auto result = replace_executable(verified, target, "sailingFireflies-update");
    ASSERT_FALSE(result);
    // The failed rename leaves the folder and its content in place and removes the copy staged
    // beside it. The verified source is left as it was.
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_THAT(names_with_prefix(target.parent_path()), testing::IsEmpty());
    EXPECT_EQ(read_file(verified), kNewProgram);
}

// APPDIR is a mount folder holding the running inner program, and APPIMAGE names the file to
// replace. Both variables are restored when the ScopedEnv objects end.
TEST_F(Install, ReplacesTheAppImageTheProgramRunsFrom) {
    const auto mount = dir_ / ".mount_sf1234";
    const auto inner = mount / "usr" / "bin" / "sailing-fireflies";
    fs::create_directories(inner.parent_path());
    write_file(inner, "inner program");
    const auto appimage = dir_ / "apps" / "Sailing-Fireflies.AppImage";
    fs::create_directories(appimage.parent_path());
    write_file(appimage, "old appimage");
    config_.executable = inner;
    const ScopedEnv appdir("APPDIR", mount.string());
    const ScopedEnv appimage_env("APPIMAGE", appimage.string());

    auto result = download_and_install(config_, release(InstallKind::AppImage, digest(kNewProgram)));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(appimage), kNewProgram);
    // The new AppImage gets mode 0755, and the inner program in the mount is left alone.
    EXPECT_EQ(mode(appimage), fs::perms(0755));
    EXPECT_EQ(read_file(inner), "inner program");
    EXPECT_THAT(names_with_prefix(appimage.parent_path()), testing::IsEmpty());

    // A wrong digest replaces nothing.
    result = download_and_install(config_, release(InstallKind::AppImage, digest("other")));
    EXPECT_THAT(result.error().message(), StartsWith("checksum mismatch"));
    // The AppImage from the first install is still there.
    EXPECT_EQ(read_file(appimage), kNewProgram);

    // The AppImage's folder is gone: nothing to put the file beside.
    setenv("APPIMAGE", (dir_ / "missing" / "Sf.AppImage").c_str(), 1);
    result = download_and_install(config_, release(InstallKind::AppImage, digest(kNewProgram)));
    EXPECT_THAT(result.error().message(), StartsWith("creating a file in " + (dir_ / "missing").string() + ": "));

    // Without APPIMAGE an AppImage install is refused with a fixed message, even though APPDIR is
    // still set.
    unsetenv("APPIMAGE");
    result = download_and_install(config_, release(InstallKind::AppImage, digest(kNewProgram)));
    EXPECT_EQ(result.error().message(), "not running from an AppImage");
}

TEST(StagingDir, IsMadePrivateAndRemovedUnlessKept) {
    // The kept folder must not outlive the test.
    const TempDir root;
    const ScopedEnv tmp("TMPDIR", root.path().string());
    fs::path made;
    {
        // The staging folder lives only as long as dir. Its destructor removes the folder together
        // with the file written into it, as the check after the block shows.
        auto dir = create_staging_dir("sailingFireflies-update");
        ASSERT_TRUE(dir) << dir.error().message();
        made = dir->path();
        EXPECT_EQ(made.parent_path(), fs::temp_directory_path());
        // The name is the prefix plus six letters or digits, placed in the folder TMPDIR names and
        // private to its owner.
        EXPECT_THAT(made.filename().string(), testing::MatchesRegex("sailingFireflies-update[A-Za-z0-9]{6}"));
        EXPECT_EQ(mode(made), fs::perms(0700));
        write_file(made / "f", "x");
    }
    EXPECT_FALSE(fs::exists(made));
    auto dir = create_staging_dir("sailingFireflies-update");
    ASSERT_TRUE(dir);
    // keep() returns the path and stops the object from removing it. Overwriting dir with an error
    // destroys the object, yet the folder stays.
    const auto kept = dir->keep();
    dir = std::unexpected(UpdateError());
    EXPECT_TRUE(fs::is_directory(kept));
    // A TMPDIR that does not exist makes creation fail, with a message that starts with the step's
    // name.
    const ScopedEnv missing_tmp("TMPDIR", "/nonexistent-sf-tmp");
    auto failed = create_staging_dir("sailingFireflies-update");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), StartsWith("creating staging directory: "));
}

}  // namespace
