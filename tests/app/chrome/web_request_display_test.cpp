// webRequest in the real program. The pages come from made-up host names (news.test,
// ads.test) that the test's server answers as the pages' proxy (SF_WEB_PROXY):
// - fixture extensions (fixtures/webrequest) hear a tab's loads, through their filters,
//   only with the "webRequest" permission and a host permission for the address, and a
//   listener's "cancel" stops nothing;
// - Privacy Badger as Debian ships it lists the tracker a local page embeds in its pop-up.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "sf/base/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = base::json;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kFixture = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/webrequest";
const fs::path kPrivacyBadger = "/usr/share/webext/privacy-badger";

// A 1x1 transparent PNG.
const std::string kPixel = [] {
    const unsigned char bytes[] = {
        137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0,
        31, 21, 196, 137, 0, 0, 0, 11, 73, 68, 65, 84, 120, 156, 99, 96, 0, 2, 0, 0, 5, 0, 1, 122, 94, 171,
        63, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

// Every /report the server received, by key (the last one of a key wins).
std::map<std::string, json::Value> reports(const TestServer& server) {
    std::map<std::string, json::Value> out;
    for (const RecordedRequest& request : server.requests()) {
        if (request.path != "/report") continue;
        const std::string query = request.target.substr(request.target.find('?') + 1);
        const std::size_t equals = query.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = httplib::detail::decode_url(query.substr(0, equals), false);
        auto value = json::parse_value(httplib::detail::decode_url(query.substr(equals + 1), false));
        out[key] = value ? *value : json::Value("unreadable: " + query);
    }
    return out;
}

bool contains(const json::Value& list, const json::Value& item) {
    for (const json::Value& entry : list)
        if (entry == item) return true;
    return false;
}

class WebRequestWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"extensions", "extensions.json", "extension-state", "script-storage"})
            fs::remove_all(profile() / name);
        // The page of the made-up site, with a script and an image from another.
        server_.serve("http://news.test/",
                      "<!doctype html><html><head><title>News</title><script src='http://ads.test/ad.js'></script>"
                      "</head><body><p>news</p><img src='http://ads.test/pixel.png'></body></html>");
        server_.serve("http://ads.test/ad.js", "document.title = 'News with ad';", "text/javascript");
        server_.serve("http://ads.test/pixel.png", kPixel, "image/png");
        server_.serve("/report", "ok", "text/plain");
    }
    void TearDown() override {
        if (HasFailure()) save_screenshot(artifact("web-request-failed.png"));
    }

    static fs::path profile() { return env_path("SF_PROFILE_DIR"); }
    std::string proxy_env() const { return "SF_WEB_PROXY=" + server_.origin(); }

    TestServer server_;
    WindowHook hook_;
};

TEST_F(WebRequestWindow, ListenersHearTheTabsLoadsThroughTheirFiltersAndPermissions) {
    struct Fixture {
        std::string id, name, permissions;
    };
    // Full: the permission and the hosts. Elsewhere: the permission, other hosts. Unpermitted:
    // the hosts without the permission.
    const Fixture fixtures[] = {
        {std::string(32, 'a'), "full", R"(["webRequest","tabs","http://news.test/*","http://ads.test/*","http://127.0.0.1/*"])"},
        {std::string(32, 'b'), "elsewhere", R"(["webRequest","tabs","http://other.test/*","http://127.0.0.1/*"])"},
        {std::string(32, 'c'), "unpermitted", R"(["tabs","http://news.test/*","http://ads.test/*","http://127.0.0.1/*"])"},
    };
    std::string listed;
    for (const Fixture& f : fixtures) {
        const fs::path folder = profile() / "extensions" / f.id;
        fs::create_directories(folder);
        fs::copy(kFixture / "background.js", folder / "background.js");
        write_file(folder / "manifest.json", R"({"manifest_version":2,"name":"WR )" + f.name +
                                                 R"(","version":"1.0","permissions":)" + f.permissions +
                                                 R"(,"background":{"scripts":["config.js","background.js"]}})");
        write_file(folder / "config.js",
                   "const SERVER = \"" + server_.origin() + "\";\nconst NAME = \"" + f.name + "\";\n");
        listed += std::string(listed.empty() ? "" : ",") + R"({"id":")" + f.id + R"(","name":"WR )" + f.name +
                  R"(","version":"1.0","description":"","enabled":true,"popup":null,"options":null})";
    }
    write_file(profile() / "extensions.json", R"({"extensions":[)" + listed + "]}");

    Process browser({kBinary, "about:blank"}, {hook_.env(), proxy_env()});
    ASSERT_TRUE(hook_.wait_event("window")) << browser.stderr_text();
    // Every listener is announced before the page loads.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto got = reports(server_);
            return got.contains("ready-full") && got.contains("ready-elsewhere") && got.contains("ready-unpermitted");
        },
        60s, 50ms))
        << browser.stderr_text();

    ASSERT_TRUE(hook_.enter_address("http://news.test/"));
    std::map<std::string, json::Value> got;
    ASSERT_TRUE(wait_until(
        [&] {
            got = reports(server_);
            return got.contains("full") && got.contains("elsewhere") && got.contains("unpermitted");
        },
        60s, 50ms))
        << browser.stderr_text();
    const json::Value& full = got["full"];
    const std::string seen = json::dump(full);

    // The page's own document first, then its script and image, each with its tab.
    ASSERT_FALSE(full["all"].empty()) << seen;
    EXPECT_EQ(full["all"][0], json::parse_value(R"(["main_frame","news.test/",true,0,-1,"GET","string","number"])").value())
        << seen;
    EXPECT_TRUE(contains(full["all"], json::parse_value(R"(["script","ads.test/ad.js",true,0,0,"GET","string","number"])").value()))
        << seen;
    EXPECT_TRUE(contains(full["all"], json::parse_value(R"(["image","ads.test/pixel.png",true,0,0,"GET","string","number"])").value()))
        << seen;
    // The type filter takes the image alone.
    EXPECT_EQ(json::dump(full["images"]), R"(["ads.test/pixel.png"])") << seen;
    EXPECT_TRUE(contains(full["sent"], json::parse_value(R"(["ads.test/ad.js",true])").value())) << seen;
    EXPECT_TRUE(contains(full["completed"], json::parse_value(R"(["ads.test/pixel.png",200,true])").value())) << seen;
    // Nothing for the extension without the host permission or without the permission.
    EXPECT_EQ(json::dump(got["elsewhere"]), R"({"all":[],"completed":[],"images":[],"sent":[]})");
    EXPECT_EQ(json::dump(got["unpermitted"]), R"({"all":[],"completed":[],"images":[],"sent":[]})");
    // The listener's "cancel" stopped nothing: the script ran.
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return !w.tabs.empty() && w.tabs[0].value("title", "") == "News with ad";
    }));
    EXPECT_EQ(server_.count("http://ads.test/ad.js"), 1u);

    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

// Privacy Badger learns a tab's third parties from webRequest and lists them in its pop-up;
// ad.doubleclick.net is a tracker its shipped data blocks.
TEST_F(WebRequestWindow, PrivacyBadgersPopupListsTheTrackerAPageEmbeds) {
    if (!fs::exists(kPrivacyBadger / "manifest.json"))
        GTEST_SKIP() << "privacy-badger is not installed (tools/install-deps installs it)";
    server_.serve("http://news.test/tracked",
                  "<!doctype html><html><head><title>Tracked</title>"
                  "<script src='http://ad.doubleclick.net/ad.js'></script></head>"
                  "<body><p>news</p><img src='http://ad.doubleclick.net/pixel.png'></body></html>");
    server_.serve("http://ad.doubleclick.net/ad.js", "window.adRan = true;", "text/javascript");
    server_.serve("http://ad.doubleclick.net/pixel.png", kPixel, "image/png");
    server_.serve("/page", "<!doctype html><title>Start</title><p>start</p>");
    write_file(profile() / "session.json", "{\"tabs\":[\"" + server_.url("/page") + "\"],\"active\":0}");

    WindowManager window_manager;
    Process browser({kBinary}, {hook_.env(), proxy_env(), "SF_LOG=info"});
    ASSERT_TRUE(hook_.wait_event("window")) << browser.stderr_text();
    ASSERT_TRUE(hook_.wait_event("page loaded"));

    // The unpacked folder through the Extensions section's field.
    ASSERT_TRUE(hook_.show_section("extensions"));
    ASSERT_TRUE(hook_.type_into("extension source", kPrivacyBadger.string()));
    xdo("key Return");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("extension message").ends_with("."); }, 60s))
        << hook_.window()->text("extension error");
    const auto list = nlohmann::json::parse(read_file(profile() / "extensions.json"), nullptr, false);
    ASSERT_TRUE(list.is_object() && list.contains("extensions") && list["extensions"].size() == 1u) << list;
    const std::string id = list["extensions"][0].at("id");

    // Its first run opens its welcome page in a tab of its own; its listeners were added
    // before (when its scripts ran).
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.tabs.size() == 2u; }, 60s)) << browser.stderr_text();
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.active == 1u && w.tabs[1].value("url", "").find("firstRun") != std::string::npos;
    }));
    ASSERT_TRUE(hook_.enter_address("http://news.test/tracked"));
    ASSERT_TRUE(hook_.wait_event("page loaded", [](const nlohmann::json& e) {
        return e.value("url", "") == "http://news.test/tracked";
    }, 60s)) << browser.stderr_text();
    // The welcome page's load may end after the typed address was asked for, so that end
    // can come first: the tracked page's own load fetches its tracker once.
    EXPECT_TRUE(wait_until([&] { return server_.count("http://ad.doubleclick.net/ad.js") > 0; }, 60s));
    EXPECT_EQ(server_.count("http://ad.doubleclick.net/ad.js"), 1u);

    // Its pop-up, for that tab, names the tracker.
    ASSERT_TRUE(hook_.widget("extension " + id));
    ASSERT_TRUE(hook_.click("extension " + id));
    std::string shown;
    const auto listed = hook_.wait_event("popup text", [&](const nlohmann::json& e) {
        shown = e.value("text", "");
        return shown.find("ad.doubleclick.net") != std::string::npos;
    }, 60s);
    save_screenshot(artifact("privacy-badger-tracker-popup.png"));
    EXPECT_TRUE(listed) << "the pop-up shows: " << shown << "\n" << browser.stderr_text();

    ::kill(browser.pid(), SIGTERM);
    EXPECT_EQ(browser.wait(20s), 0) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
