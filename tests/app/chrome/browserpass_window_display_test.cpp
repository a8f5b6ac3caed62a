// Browserpass (Debian's webext-browserpass) in the real program, as a user sets it up: the
// package's folder of symlinks installed through the Extensions section, the package's own
// native host found through its manifest under /etc/chromium, and a password store of the
// test's own, encrypted to a throwaway GnuPG key without a passphrase. The pop-up lists the
// entry named for the page's host, fills the page's login form with it, and closes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sf/process/child.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kExtension = "/usr/share/chromium/extensions/browserpass";
const fs::path kHostManifest = "/etc/chromium/native-messaging-hosts/com.github.browserpass.native.json";
// The id the manifest's key gives the extension: one of those the host manifest admits.
constexpr std::string_view kId = "klfoddkbhleoaabpmiigbmpbjfljimgb";
const std::string kLogin = "alice";
const std::string kPassword = "s3cret: with spaces & symbols!";

// Runs a program with `input` on its standard input and `env` added; its exit status, or
// -1 when it could not be run or did not end.
int run(const fs::path& program, const std::vector<std::string>& arguments, const std::string& input,
        const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = arguments;
    fs::path tool = program;
    if (!env.empty()) {
        argv.insert(argv.begin(), program.string());
        argv.insert(argv.begin(), env.begin(), env.end());
        tool = "/usr/bin/env";
    }
    auto child = process::spawn_piped(tool, argv, "");
    if (!child) return -1;
    if (process::write_without_sigpipe(child->input.get(), input.data(), input.size()) !=
        static_cast<ssize_t>(input.size()))
        return -1;
    child->input.reset();
    if (!child->process.wait_for_exit(60s)) return -1;
    const auto status = child->process.reap();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Ends the GnuPG agent the test's key generation started in the test's home.
struct AgentGuard {
    ~AgentGuard() { run("/usr/bin/gpgconf", {"--kill", "gpg-agent"}, ""); }
};

TEST(BrowserpassWindow, ItsPopupListsThePagesEntryAndFillsTheLoginForm) {
    if (!fs::exists(kExtension / "manifest.json") || !fs::exists(kHostManifest))
        GTEST_SKIP() << "tools/install-deps installs webext-browserpass";
    for (const char* tool : {"/usr/bin/gpg", "/usr/bin/pass", "/usr/bin/gpgconf"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: tools/install-deps installs gnupg and pass";
    const fs::path home = env_path("HOME");
    const fs::path profile = env_path("SF_PROFILE_DIR");
    ASSERT_FALSE(home.empty() || profile.empty() || env_path("SF_TEST_ROOT").empty()) << "run through tools/test-env";
    TempDir dir;

    // A throwaway key without a passphrase in the test's home, and a store encrypted to it
    // with one entry named for the page's host.
    fs::create_directories(home / ".gnupg");
    fs::permissions(home / ".gnupg", fs::perms::owner_all);
    AgentGuard agent;
    ASSERT_EQ(run("/usr/bin/gpg", {"--batch", "--passphrase", "", "--quick-gen-key", "Browserpass Test <test@example.invalid>",
                                   "default", "default", "never"},
                  ""),
              0);
    const fs::path store = dir / "password-store";
    const std::string store_env = "PASSWORD_STORE_DIR=" + store.string();
    ASSERT_EQ(run("/usr/bin/pass", {"init", "test@example.invalid"}, "", {store_env}), 0);
    ASSERT_EQ(run("/usr/bin/pass", {"insert", "--multiline", "127.0.0.1/" + kLogin}, kPassword + "\nlogin: " + kLogin + "\n",
                  {store_env}),
              0);
    ASSERT_TRUE(fs::exists(store / "127.0.0.1" / (kLogin + ".gpg")));

    // A login form that tells the server what its fields hold once both are filled.
    TestServer server;
    server.serve("/login",
                 "<!doctype html><title>Login</title><body><form action='/submitted'>"
                 "<input name='user' id='user'><input type='password' name='pass' id='pass'><button>Log in</button></form>"
                 "<script>let told = false; setInterval(() => {"
                 " const user = document.getElementById('user').value, pass = document.getElementById('pass').value;"
                 " if (told || !user || !pass) return; told = true;"
                 " fetch('/filled?user=' + encodeURIComponent(user) + '&pass=' + encodeURIComponent(pass));"
                 "}, 50);</script></body>");
    std::mutex lock;
    std::optional<std::pair<std::string, std::string>> filled;
    server.on("/filled", [&](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard guard(lock);
        filled = std::pair{request.get_param_value("user"), request.get_param_value("pass")};
        response.set_content("", "text/plain");
    });
    for (const char* name : {"extensions", "extensions.json", "extension-state"}) fs::remove_all(profile / name);
    write_file(profile / "session.json", "{\"tabs\":[\"" + server.url("/login") + "\"],\"active\":0}");

    WindowManager window_manager;
    WindowHook hook;
    Process browser({kBinary}, {hook.env(), "SF_LOG=info", store_env});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
    ASSERT_TRUE(hook.wait_event("page loaded"));

    // The package's folder through the field, as a user installs it.
    ASSERT_TRUE(hook.show_section("extensions"));
    ASSERT_TRUE(hook.type_into("extension source", kExtension.string()));
    xdo("key Return");
    ASSERT_TRUE(hook.wait_until([](const HookWindow& w) { return w.text("extension message").ends_with("."); }, 60s))
        << hook.window()->text("extension error");
    const std::string owner = "ext:" + std::string(kId);
    ASSERT_TRUE(fs::exists(profile / "extensions" / std::string(kId) / "js" / "popup.dist.js"))
        << "the folder was not installed whole, or under another id: " << read_file(profile / "extensions.json");
    ASSERT_TRUE(hook.wait_event("extension pages", [&](const nlohmann::json& d) {
        const auto& b = d.at("background hellos");
        return std::find(b.begin(), b.end(), owner) != b.end();
    }, 30s)) << browser.stderr_text();

    // Its pop-up over the page. Enter in its search field fills the first entry it lists
    // for the page's host; the pop-up asks the native host for the list after it shows,
    // so Enter is pressed again until the form is filled.
    ASSERT_TRUE(hook.widget("extension " + std::string(kId)));
    ASSERT_TRUE(hook.click("extension " + std::string(kId)));
    const auto shown = hook.wait_event("extension pages", [&](const nlohmann::json& d) {
        return d.at("popup") == owner && d.at("panel").is_array();
    }, 30s);
    ASSERT_TRUE(shown) << browser.stderr_text();
    const auto got = [&] {
        const std::lock_guard guard(lock);
        return filled;
    };
    const auto started = std::chrono::steady_clock::now();
    while (!got() && std::chrono::steady_clock::now() - started < 60s) {
        // The search field is at the top of the pop-up; the panel may have grown meanwhile.
        const auto now = hook.wait_event("extension pages", [](const nlohmann::json& d) { return d.at("panel").is_array(); }, 1s);
        const nlohmann::json panel = (now ? now->data : shown->data).at("panel");
        if (!panel.is_array()) break;
        hook.click_at(panel[0].get<int>() + 40, panel[1].get<int>() + 15);
        xdo("key Return");
        wait_until([&] { return got().has_value(); }, 3s, 50ms);
    }
    save_screenshot(artifact("browserpass-filled.png"));
    const auto result = got();
    ASSERT_TRUE(result) << "the form was not filled\n" << browser.stderr_text();
    EXPECT_EQ(result->first, kLogin);
    EXPECT_EQ(result->second, kPassword);
    // Having filled the form, the pop-up closes itself (window.close()), as its button would.
    EXPECT_TRUE(hook.wait_event("extension pages", [&](const nlohmann::json& d) { return d.at("popup") != owner; }, 30s))
        << "the pop-up stayed open after filling the form";
}

}  // namespace
}  // namespace sf::test
