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

void xdo(const std::string& arguments) { command_output("xdotool " + arguments); }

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

    void type_address(const std::string& text) {
        xdo("key ctrl+l");
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.focus == "address"; }));
        xdo("type --delay 20 " + text);
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text("address") == text; }));
        xdo("key Return");
    }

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

    type_address("http://news.test/");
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

}  // namespace
}  // namespace sf::test
