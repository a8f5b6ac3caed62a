// KeePassXC-Browser (Debian's webext-keepassxc-browser) in the real program talks to
// KeePassXC through KeePassXC's own proxy: the extension's background page connects, hands
// over its public key and gets KeePassXC's, then asks for the database hash in a message
// sealed with those keys. A small wrapper in the host manifest's place records what passes
// through the proxy in both directions.
//
// The database and the extension's storage come already associated, as KeePassXC's dialog
// leaves them once a user has named the connection: the database holds the connection's
// key under KPXC_BROWSER_<name>, and the extension's key ring holds the name and key under
// the database's hash (SHA-256 of the root group's id in hexadecimal). So the extension's
// content script, once it starts on a login page, asks its background page for the page's
// logins, which asks KeePassXC, and fills the form with the one entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "sf/base/codec.hpp"
#include "sf/base/json.hpp"
#include "sf/process/child.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"
#include "support/test_server.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const fs::path kExtension = "/usr/share/webext/keepassxc-browser";
// The id the extension's manifest key gives it, which the host manifest admits.
constexpr std::string_view kId = "oboonakemofpalcgghocfoadofidjkkk";
const std::string kPassword = "correct horse battery staple";
constexpr auto kDeadline = 90s;
// The database's root group id (16 bytes 00 to 0f) and the association's name and key.
constexpr std::string_view kRootGroup = "AAECAwQFBgcICQoLDA0ODw==";
constexpr std::string_view kRootGroupHex = "000102030405060708090a0b0c0d0e0f";
constexpr std::string_view kAssociation = "sf-test";
constexpr std::string_view kAssociationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kLogin = "alice@example.invalid";
const std::string kLoginPassword = "s3cret-for-the-form";

// A KeePass XML database with one entry for `url` and the browser association.
std::string database_xml(const std::string& url) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
           "<Generator>sf-test</Generator><CustomData><Item><Key>KPXC_BROWSER_" + std::string(kAssociation) +
           "</Key><Value>" + std::string(kAssociationKey) + "</Value></Item></CustomData></Meta><Root><Group><UUID>" +
           std::string(kRootGroup) + "</UUID><Name>Passwords</Name><Entry><UUID>EBESExQVFhcYGRobHB0eHw==</UUID>"
           "<String><Key>Title</Key><Value>Login</Value></String>"
           "<String><Key>UserName</Key><Value>" + kLogin + "</Value></String>"
           "<String><Key>Password</Key><Value>" + kLoginPassword + "</Value></String>"
           "<String><Key>URL</Key><Value>" + url + "</Value></String></Entry></Group></Root></KeePassFile>\n";
}

// Runs a program with `input` on its standard input; whether it succeeded.
bool run(const fs::path& program, const std::vector<std::string>& arguments, const std::string& input) {
    auto child = process::spawn_piped(program, arguments, "");
    if (!child) return false;
    if (process::write_without_sigpipe(child->input.get(), input.data(), input.size()) !=
        static_cast<ssize_t>(input.size()))
        return false;
    child->input.reset();
    if (!child->process.wait_for_exit(60s)) return false;
    const auto status = child->process.reap();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The framed JSON messages of a recording (a message still being written is left out).
std::vector<json::Value> frames(const fs::path& file) {
    std::vector<json::Value> out;
    if (!fs::exists(file)) return out;
    const std::string bytes = read_file(file);
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        if (at + 4 + length > bytes.size()) break;
        auto value = json::parse_value(std::string_view(bytes).substr(at + 4, length));
        out.push_back(value ? std::move(*value) : json::Value("(not JSON)"));
        at += 4 + length;
    }
    return out;
}

std::string text_of(const json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json::Value* find_action(const std::vector<json::Value>& messages, std::string_view action,
                               std::string_view with_member = {}) {
    for (const json::Value& m : messages) {
        if (text_of(m, "action") == action && (with_member.empty() || !text_of(m, std::string(with_member).c_str()).empty()))
            return &m;
    }
    return nullptr;
}

TEST(KeePassXcWindow, TheExtensionsBackgroundPageCompletesItsKeyExchangeThroughTheProxy) {
    if (!fs::exists(kExtension / "manifest.json")) GTEST_SKIP() << "tools/install-deps installs webext-keepassxc-browser";
    for (const char* tool : {"/usr/bin/keepassxc", "/usr/bin/keepassxc-cli", "/usr/bin/keepassxc-proxy"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: tools/install-deps installs keepassxc";
    const fs::path config = env_path("XDG_CONFIG_HOME");
    const fs::path runtime = env_path("XDG_RUNTIME_DIR");
    const fs::path profile = env_path("SF_PROFILE_DIR");
    ASSERT_FALSE(config.empty() || runtime.empty() || profile.empty()) << "run through tools/test-env";
    TempDir dir;

    // A login form that tells the server what its fields hold once both are filled; the
    // window starts on a page that goes there once the test says so.
    TestServer server;
    server.serve("/login",
                 "<!doctype html><title>Login</title><body><form action='/submitted'>"
                 "<input name='user' id='user'><input type='password' name='pass' id='pass'><button>Go</button></form>"
                 "<script>let told = false; setInterval(() => {"
                 " const user = document.getElementById('user').value, pass = document.getElementById('pass').value;"
                 " if (told || !user || !pass) return; told = true;"
                 " fetch('/filled?user=' + encodeURIComponent(user) + '&pass=' + encodeURIComponent(pass));"
                 "}, 50);</script></body>");
    std::atomic<bool> ready{false};
    server.on("/ready", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(ready ? "yes" : "no", "text/plain");
    });
    server.serve("/start", "<!doctype html><title>Start</title><body>waiting<script>"
                           "const go = () => fetch('/ready').then((r) => r.text()).then("
                           "  (t) => { if (t === 'yes') location.href = '/login'; else setTimeout(go, 100); },"
                           "  () => setTimeout(go, 100));"
                           "go();</script></body>");
    std::mutex lock;
    std::optional<std::pair<std::string, std::string>> filled;
    server.on("/filled", [&](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard guard(lock);
        filled = std::pair{request.get_param_value("user"), request.get_param_value("pass")};
        response.set_content("", "text/plain");
    });

    // KeePassXC with browser integration on (giving entries without asking), and a database
    // of the test's own with the login page's entry, already associated.
    const fs::path database = dir / "passwords.kdbx";
    write_file(dir / "passwords.xml", database_xml(server.url("/login")));
    ASSERT_TRUE(run("/usr/bin/keepassxc-cli",
                    {"import", "-q", "--set-password", "-t", "100", (dir / "passwords.xml").string(), database.string()},
                    kPassword + "\n" + kPassword + "\n"));
    fs::create_directories(config / "keepassxc");
    write_file(config / "keepassxc" / "keepassxc.ini",
               "[General]\nConfigVersion=2\n\n[Browser]\nEnabled=true\nUpdateBinaryPath=false\nAlwaysAllowAccess=true\n\n"
               "[GUI]\nCheckForUpdates=false\nMinimizeOnStartup=true\n");
    auto keepassxc = process::spawn_piped("/usr/bin/keepassxc", {"--pw-stdin", database.string()}, "");
    ASSERT_TRUE(keepassxc) << keepassxc.error().message();
    const std::string password_line = kPassword + "\n";
    ASSERT_EQ(process::write_without_sigpipe(keepassxc->input.get(), password_line.data(), password_line.size()),
              static_cast<ssize_t>(password_line.size()));
    const fs::path socket = runtime / "app" / "org.keepassxc.KeePassXC" / "org.keepassxc.KeePassXC.BrowserServer";
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(socket) && std::chrono::steady_clock::now() - started < kDeadline) {
        ASSERT_FALSE(keepassxc->process.wait_for_exit(0ms)) << "KeePassXC ended";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(socket)) << "KeePassXC made no browser-integration socket";

    // The host: the proxy behind a recorder, found where the user's Chromium keeps hosts.
    const fs::path to_proxy = dir / "to-proxy";
    const fs::path from_proxy = dir / "from-proxy";
    const fs::path recorder = dir / "recording-proxy";
    write_file(recorder, "#!/bin/sh\ntee -a '" + to_proxy.string() + "' | /usr/bin/keepassxc-proxy \"$@\" | tee -a '" +
                             from_proxy.string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    const fs::path hosts = config / "chromium" / "NativeMessagingHosts";
    fs::create_directories(hosts);
    json::Value manifest = {{"name", "org.keepassxc.keepassxc_browser"},
                            {"description", "KeePassXC integration with native messaging support"},
                            {"path", recorder.string()},
                            {"type", "stdio"},
                            {"allowed_origins", json::Value::array({"chrome-extension://" + std::string(kId) + "/"})}};
    write_file(hosts / "org.keepassxc.keepassxc_browser.json", manifest.dump());

    // The extension, installed and enabled.
    fs::create_directories(profile / "extensions");
    fs::copy(kExtension, profile / "extensions" / std::string(kId), fs::copy_options::recursive);
    write_file(profile / "extensions.json",
               R"({"extensions":[{"id":")" + std::string(kId) +
                   R"(","name":"KeePassXC-Browser","version":"1.8.4","description":"","enabled":true,"popup":null,"options":null}]})");

    // The extension's side of the association, and its setting that fills a page's only
    // login at once.
    const std::string hash = base::hex_lower(base::sha256(kRootGroupHex));
    json::Value ring = json::Value::object();
    ring[hash] = {{"id", std::string(kAssociation)}, {"key", std::string(kAssociationKey)}, {"hash", hash},
                  {"created", 1700000000000}, {"lastUsed", 1700000000000}};
    json::Value area = {{"keyRing", ring}, {"settings", {{"autoFillSingleEntry", true}}}};
    fs::create_directories(profile / "script-storage");
    write_file(profile / "script-storage" / ("ext-" + std::string(kId) + ".local.json"), area.dump());

    WindowHook hook;
    Process browser({kBinary, server.url("/start")}, {hook.env(), "SF_LOG=info"});
    ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();

    // The extension's public key goes out; KeePassXC's comes back; then a request sealed
    // with the exchanged keys goes out under the same client id, and KeePassXC answers it.
    std::vector<json::Value> sent, received;
    const auto exchanged = [&]() -> std::optional<std::pair<json::Value, json::Value>> {
        const json::Value* keys_answer = find_action(received, "change-public-keys", "publicKey");
        const json::Value* sealed_answer = find_action(received, "get-databasehash");
        if (!keys_answer || !sealed_answer) return std::nullopt;
        for (const json::Value& keys : sent) {
            if (text_of(keys, "action") != "change-public-keys" || text_of(keys, "publicKey").empty()) continue;
            for (const json::Value& sealed : sent) {
                if (text_of(sealed, "action") == "get-databasehash" && !text_of(sealed, "message").empty() &&
                    text_of(sealed, "clientID") == text_of(keys, "clientID"))
                    return std::pair{*keys_answer, *sealed_answer};
            }
        }
        return std::nullopt;
    };
    std::optional<std::pair<json::Value, json::Value>> answers;
    const auto waiting = std::chrono::steady_clock::now();
    while (!answers && std::chrono::steady_clock::now() - waiting < kDeadline) {
        sent = frames(to_proxy);
        received = frames(from_proxy);
        answers = exchanged();
        if (!answers) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(answers) << "sent " << sent.size() << ", received " << received.size() << "\n" << browser.stderr_text();
    const auto& [keys_answer, sealed_answer] = *answers;
    EXPECT_EQ(text_of(keys_answer, "success"), "true") << keys_answer.dump();
    // Either the hash sealed for the extension, or KeePassXC's plain "database not open" while
    // it still unlocks the database: an answer to the sealed request either way.
    EXPECT_TRUE(!text_of(sealed_answer, "message").empty() || !text_of(sealed_answer, "errorCode").empty())
        << sealed_answer.dump();

    // KeePassXC takes the association the extension holds (it answers test-associate with
    // a sealed message, not an error).
    const auto answered = [&](std::string_view action) {
        for (const json::Value& m : frames(from_proxy)) {
            if (text_of(m, "action") == action && !text_of(m, "message").empty() && text_of(m, "errorCode").empty())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return answered("test-associate"); }, kDeadline, 50ms))
        << "KeePassXC did not take the association\n" << browser.stderr_text();

    // On the login page the content script starts, asks its background page for the page's
    // logins, which asks KeePassXC for them, and fills the form with the one entry.
    ready = true;
    const auto got = [&] {
        const std::lock_guard guard(lock);
        return filled;
    };
    const bool was_filled = wait_until([&] { return got().has_value(); }, kDeadline, 50ms);
    save_screenshot(artifact("keepassxc-filled.png"));
    EXPECT_NE(find_action(frames(to_proxy), "get-logins"), nullptr) << "no request for the page's logins reached KeePassXC";
    ASSERT_TRUE(was_filled) << "the form was not filled\n" << browser.stderr_text();
    EXPECT_EQ(got()->first, kLogin);
    EXPECT_EQ(got()->second, kLoginPassword);
    // The WebExtension polyfill at the head of its content scripts found the API among the
    // globals of the extension's world.
    EXPECT_EQ(browser.stderr_text().find("should only be loaded in a browser extension"), std::string::npos)
        << browser.stderr_text();

    // The background page never lost its host.
    // (Its console errors reach the log; this is what it says when its port ends.)
    EXPECT_EQ(browser.stderr_text().find("Failed to connect: "), std::string::npos) << browser.stderr_text();
}

}  // namespace
}  // namespace sf::test
