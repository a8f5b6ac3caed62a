// Native messaging in the real program: an extension page in a tab and the extension's
// background page talk to the echo host through host manifests in the user's
// configuration folder; a content script is refused; closing the tab ends its hosts, one
// of which stopped reading with 10 MB waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sf/base/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kFixture = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/native";
constexpr std::string_view kId = "nabcdefghijklmnopabcdefghijklmno";
constexpr std::string_view kFailed = "Error when communicating with the native messaging host.";

void install_fixture() {
    const fs::path profile = env_path("SF_PROFILE_DIR");
    fs::create_directories(profile / "extensions");
    fs::copy(kFixture, profile / "extensions" / std::string(kId), fs::copy_options::recursive);
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"Native echo","version":"1.0","description":"","enabled":true,"popup":null,"options":null}]})");
}

// The echo host in a folder of its own, found through the user's Chromium folder; a second
// manifest names a host that admits another extension only.
fs::path install_host() {
    const fs::path config = env_path("XDG_CONFIG_HOME");
    const fs::path folder = config / "echo-host";
    fs::create_directories(folder);
    fs::copy_file(SF_NATIVE_ECHO_HOST, folder / "echo-host");
    const fs::path manifests = config / "chromium" / "NativeMessagingHosts";
    fs::create_directories(manifests);
    const auto manifest = [&](const std::string& name, std::string_view id) {
        json::Value m = {{"name", name}, {"path", (folder / "echo-host").string()}, {"type", "stdio"}};
        m["allowed_origins"] = json::Value::array({"chrome-extension://" + std::string(id) + "/"});
        write_file(manifests / (name + ".json"), m.dump());
    };
    manifest("com.example.echo", kId);
    manifest("com.example.locked", std::string(32, 'z'));
    return fs::canonical(folder);
}

std::string tab_title(WindowHook& hook, std::string_view prefix, std::string_view or_prefix) {
    std::string title;
    hook.wait_until(
        [&](const HookWindow& w) {
            for (const auto& tab : w.tabs) {
                const std::string t = tab.value("title", "");
                if (t.starts_with(prefix) || (!or_prefix.empty() && t.starts_with(or_prefix))) {
                    title = t;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(90));
    return title;
}

// The children of `parent` named `comm`, running or not yet reaped.
std::vector<pid_t> children_named(pid_t parent, std::string_view comm) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        long ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != parent) continue;
        if (std::string_view(line).substr(open + 1, close - open - 1) == comm) found.push_back(std::stoi(name));
    }
    return found;
}

TEST(NativeMessagingWindow, ExtensionPagesTalkToHostsThatEndWithTheirTab) {
    TestServer server;
    server.serve("/content", "<!doctype html><html><head><title>content</title></head><body>c</body></html>");
    install_fixture();
    const fs::path host_folder = install_host();

    WindowHook hook;
    // The page opens the server's page in a second tab.
    const std::string page = "sf-ext://" + std::string(kId) + "/page.html?server=" + server.origin();
    Process browser({kBinary, page}, {hook.env()});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();

    EXPECT_EQ(tab_title(hook, "content:", ""), "content:Specified native messaging host not found.");
    const std::string title = tab_title(hook, "native:", "native-error:");
    ASSERT_TRUE(title.starts_with("native:")) << title << " " << hook.window()->tabs.dump() << "\n"
                                              << browser.stderr_text();
    const json::Value out = json::parse_value(title.substr(7)).value();

    EXPECT_EQ(json::dump(out["echo"]), R"({"ok":{"x":1}})");
    const json::Value& info = out["info"]["ok"];
    EXPECT_EQ(json::dump(info["argv"]), R"(["chrome-extension://)" + std::string(kId) + R"(/"])");
    EXPECT_EQ(info["cwd"], host_folder.string());
    // Nothing of the browser's (its X connection, WebKit's sockets, the profile's files)
    // reached the host.
    EXPECT_EQ(json::dump(info["fds"]), "[0,1,2]");
    EXPECT_EQ(out["invalid"]["error"], "Invalid native messaging host name specified.");
    EXPECT_EQ(out["unknown"]["error"], "Specified native messaging host not found.");
    EXPECT_EQ(out["forbidden"]["error"], "Access to the specified native messaging host is forbidden.");
    // A message of exactly 1,048,576 bytes (a string's quotes included) arrives; one byte
    // more ends the port with the error.
    EXPECT_EQ(out["exact"], 1'048'574);
    EXPECT_EQ(json::dump(out["oversize"]), R"({"error":")" + std::string(kFailed) + R"(","got":[]})");
    EXPECT_EQ(json::dump(out["two"]), R"({"error":null,"got":[{"n":0},{"n":1}]})");
    EXPECT_EQ(json::dump(out["background"]), R"({"ok":{"y":2}})");
    EXPECT_EQ(json::dump(out["afterStall"]), R"({"ok":{"after":"stall"}})");

    // Two hosts still run for the tab: the open port's and the one that stopped reading.
    const pid_t open_host = out["open"].get<pid_t>();
    // (The hosts of the ports that closed are reaped off the frame loop, maybe a moment later.)
    EXPECT_TRUE(wait_until([&] { return children_named(browser.pid(), "echo-host").size() == 2; }, 30s))
        << children_named(browser.pid(), "echo-host").size();
    ASSERT_TRUE(hook.wait_until([](const HookWindow& w) { return w.tabs.size() == 2 && w.box("tab 0"); }));
    ASSERT_TRUE(hook.click("tab 0", 2));
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(open_host)); }, 30s));
    EXPECT_TRUE(wait_until([&] { return children_named(browser.pid(), "echo-host").empty(); }, 30s))
        << children_named(browser.pid(), "echo-host").size();
}

}  // namespace
}  // namespace sf::test
