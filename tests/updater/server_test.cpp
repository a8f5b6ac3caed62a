// Check, download and install over the program's HTTP layer against a feed and asset
// server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "relaunch_support.hpp"
#include "sf/base/codec.hpp"
#include "sf/base/text.hpp"
#include "sf/net/http.hpp"
#include "sf/updater/background.hpp"
#include "sf/updater/install.hpp"
#include "sf/updater/release.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sf::updater;
using namespace std::chrono_literals;
using sf::test::read_file;
using sf::test::TempDir;
using sf::test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kNewProgram = "#!/bin/sh\nexit 0\n";

std::string digest(std::string_view body) { return sf::base::hex_lower(sf::base::sha256(body)); }

class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sf::net::http::global_init(); }

    void SetUp() override {
        unsetenv("APPIMAGE");
        unsetenv("APPDIR");
        program_ = dir_ / "bin" / "sailing-fireflies";
        fs::create_directories(program_.parent_path());
        write_file(program_, "old program");
        config_.version = "0.12.3";
        config_.feed_url = server_.url("/sailingFireflies/latest.json");
        config_.executable = program_;
        serve_asset(kNewProgram);
    }

    void serve_feed(std::string_view version, std::string sha256, std::string asset_path = "/files/sf") {
        server_.serve("/sailingFireflies/latest.json",
                      fmt::format(R"({{"version":"{}","notes":"Fixes.","page_url":"https://example.org/r",)"
                                  R"("assets":[{{"name":"sailingFireflies-linux-x64","url":"{}","sha256":"{}"}}]}})",
                                  version, server_.url(asset_path), sha256),
                      "application/json");
    }
    void serve_asset(std::string body) { server_.serve("/files/sf", std::move(body), "application/octet-stream"); }

    Release found() {
        auto outcome = check_for_update(config_);
        EXPECT_TRUE(outcome && *outcome) << (outcome ? "no update" : outcome.error().message());
        return outcome && *outcome ? **outcome : Release{};
    }

    TempDir dir_;
    fs::path program_;
    sf::test::TestServer server_;
    UpdaterConfig config_;
};

TEST_F(UpdateServer, ChecksTheFeedWithTheProgramsUserAgent) {
    const struct {
        const char* version;
        bool offered;
    } cases[] = {{"v0.13.0", true}, {"0.12.3", false}, {"0.12.2", false}, {"0.12.3+1", true}};
    for (const auto& c : cases) {
        serve_feed(c.version, digest(kNewProgram));
        auto outcome = check_for_update(config_);
        ASSERT_TRUE(outcome) << c.version << ": " << outcome.error().message();
        EXPECT_EQ(outcome->has_value(), c.offered) << c.version;
    }
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("User-Agent"), "sailingFireflies/0.12.3");
}

TEST_F(UpdateServer, DownloadsVerifiesAndReplacesTheProgram) {
    serve_feed("0.13.0", digest(kNewProgram));
    auto result = download_and_install(config_, found());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(program_), kNewProgram);
    EXPECT_EQ(server_.requests().back().header("User-Agent"), "sailingFireflies/0.12.3");
}

TEST_F(UpdateServer, FeedAndAssetAreFetchedWhereOurParserReadsTheirAddresses) {
    // libcurl alone would read "127.0.0.1:PORT\" as a login for the host 192.0.2.1.
    const std::string tricky = server_.origin() + "\\@192.0.2.1";
    server_.serve("/@192.0.2.1/sailingFireflies/latest.json",
                  fmt::format(R"({{"version":"0.13.0","notes":"","page_url":"https://example.org/r",)"
                              R"("assets":[{{"name":"sailingFireflies-linux-x64","url":"{}","sha256":"{}"}}]}})",
                              sf::base::replace_all(tricky, "\\", "\\\\") + "/files/sf", digest(kNewProgram)),
                  "application/json");
    server_.serve("/@192.0.2.1/files/sf", kNewProgram, "application/octet-stream");
    config_.feed_url = tricky + "/sailingFireflies/latest.json";
    config_.check_limits.connect_timeout = 2s;
    config_.install_limits.connect_timeout = 2s;
    auto result = download_and_install(config_, found());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(read_file(program_), kNewProgram);
    EXPECT_EQ(server_.count("/@192.0.2.1/sailingFireflies/latest.json"), 1u);
    EXPECT_EQ(server_.count("/@192.0.2.1/files/sf"), 1u);
}

TEST_F(UpdateServer, AWrongDigestReplacesNothing) {
    serve_feed("0.13.0", digest("what the feed's author built"));
    auto result = download_and_install(config_, found());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), StartsWith("checksum mismatch (expected "));
    EXPECT_EQ(read_file(program_), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdateServer, FailedRequestsAndOversizedBodies) {
    server_.serve("/sailingFireflies/latest.json", "gone", "text/plain", 404);
    EXPECT_EQ(check_for_update(config_).error().message(), "request to " + config_.feed_url + " failed: http status: 404");

    // The feed's own limit: exactly 10 MiB is read, one byte more is not.
    std::string feed = R"({"version":"0.12.0","page_url":"p"})";
    feed.resize(10'485'760, ' ');
    server_.serve("/sailingFireflies/latest.json", feed, "application/json");
    auto at_limit = check_for_update(config_);
    ASSERT_TRUE(at_limit) << at_limit.error().message();
    feed += ' ';
    server_.serve("/sailingFireflies/latest.json", feed, "application/json");
    EXPECT_THAT(check_for_update(config_).error().message(), StartsWith("reading release manifest: "));

    serve_feed("0.13.0", digest(kNewProgram));
    const Release release = found();
    config_.install_limits.max_body = kNewProgram.size() - 1;
    auto result = download_and_install(config_, release);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), StartsWith("downloading sailingFireflies-linux-x64: "));
    EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(UpdateServer, ASlowAnswerFailsAtTheShortenedDeadline) {
    server_.on("/files/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(2s);
        res.set_content(kNewProgram, "application/octet-stream");
    });
    serve_feed("0.13.0", digest(kNewProgram), "/files/slow");
    const Release release = found();
    config_.install_limits.header_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto result = download_and_install(config_, release);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), StartsWith("request to " + server_.url("/files/slow") + " failed: timeout"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(read_file(program_), "old program");

    server_.on("/sailingFireflies/latest.json", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(2s);
        res.set_content("{}", "application/json");
    });
    config_.check_limits.total_timeout = 300ms;
    EXPECT_THAT(check_for_update(config_).error().message(), StartsWith("request to " + config_.feed_url + " failed: timeout"));
}

TEST_F(UpdateServer, OnlyHttpsAddressesAndRedirectsAreFollowed) {
    // Plain http is only for this machine; nothing is even sent elsewhere.
    config_.feed_url = "http://releases.example/sailingFireflies/latest.json";
    EXPECT_THAT(check_for_update(config_).error().message(),
                StartsWith("request to http://releases.example/sailingFireflies/latest.json failed: refusing"));

    config_.feed_url = server_.url("/feed");
    server_.redirect("/feed", "file:///etc/passwd");
    EXPECT_THAT(check_for_update(config_).error().message(), HasSubstr("failed: redirect refused: refusing file:///etc/passwd"));
    server_.redirect("/feed", "http://releases.example/latest.json");
    EXPECT_THAT(check_for_update(config_).error().message(), HasSubstr("failed: redirect refused: refusing http://releases.example/"));

    // A relative redirect on this machine is followed, for the feed and the asset alike.
    server_.redirect("/feed", "/sailingFireflies/latest.json", 301);
    serve_feed("0.13.0", digest(kNewProgram), "/files/moved");
    server_.redirect("/files/moved", "sf", 307);
    const Release release = found();
    ASSERT_TRUE(download_and_install(config_, release));
    EXPECT_EQ(read_file(program_), kNewProgram);

    // An asset address that leaves for a file: address is refused before any rename.
    write_file(program_, "old program");
    server_.redirect("/files/moved", "file:///bin/sh");
    auto refused = download_and_install(config_, release);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("redirect refused"));
    EXPECT_EQ(read_file(program_), "old program");

    // Redirect loops end.
    server_.redirect("/feed", "/feed");
    EXPECT_THAT(check_for_update(config_).error().message(), HasSubstr("too many redirects"));
    EXPECT_TRUE(check_update_address("https://releases.example/x"));
    for (const char* ok : {"http://127.0.0.1:1/x", "http://127.9.8.7/x", "http://localhost:8/x", "http://[::1]/x"}) {
        EXPECT_TRUE(check_update_address(ok)) << ok;
    }
    for (const char* bad : {"http://127.0.0.1.example/x", "http://10.0.0.1/x", "ftp://127.0.0.1/x", "file:///x",
                            "data:text/plain,x", "not an address"}) {
        EXPECT_FALSE(check_update_address(bad)) << bad;
    }
}

// From the feed to the relaunch: the window's updater finds, installs and restarts into
// the new program, which the entry then starts from the recorded path.
TEST_F(UpdateServer, CheckInstallRestartAndRelaunch) {
    const std::string recorder = read_file(SF_RELAUNCH_RECORDER);
    serve_asset(recorder);
    serve_feed("0.13.0", digest(recorder));
    fs::permissions(program_, fs::perms(0755));
    const auto record = dir_ / "record.txt";
    setenv("SF_RELAUNCH_RECORD", record.c_str(), 1);

    auto config = std::make_shared<UpdaterConfig>(config_);
    auto wakes = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    sf::base::JobRunner jobs;
    int woken = 0;
    BackgroundUpdater updater(config, sf::base::RepaintHook([wakes, &woken] {
                                  std::lock_guard lock(wakes->first);
                                  ++woken;
                                  wakes->second.notify_all();
                              }),
                              dir_ / "profile", jobs);
    auto next_event = [&](int n) {
        std::unique_lock lock(wakes->first);
        EXPECT_TRUE(wakes->second.wait_for(lock, 30s, [&] { return woken >= n; }));
        lock.unlock();
        return updater.poll();
    };
    updater.check_if_due();
    auto event = next_event(1);
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<UpdateEvent::Available>(event->value)) << (updater.state().is<UpdateState::Failed>() ? updater.state().get<UpdateState::Failed>()->error : "");
    EXPECT_TRUE(fs::exists(dir_ / "profile" / "last_update_check"));
    updater.install();
    event = next_event(2);
    ASSERT_EQ(event, (UpdateEvent{UpdateEvent::Installed{}}))
        << (updater.state().is<UpdateState::Failed>() ? updater.state().get<UpdateState::Failed>()->error : "");
    updater.restart_now();
    PostExitSlot slot;
    updater.on_exit(slot);
    auto action = slot.take();
    ASSERT_EQ(action, PostExitAction::relaunch());
    auto relaunched = run_post_exit_action(*action, program_);
    ASSERT_TRUE(relaunched) << relaunched.error().message();
    auto recorded = sf::updater::relaunch_test::wait_for_record(record);
    ASSERT_TRUE(recorded);
    EXPECT_THAT(*recorded, StartsWith("exe " + program_.string() + "\narg " + program_.string() + "\nfd 0"));
}

}  // namespace
