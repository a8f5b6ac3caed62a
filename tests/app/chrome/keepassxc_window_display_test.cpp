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
#include <map>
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

// KeePassXC with browser integration on (giving entries without asking) and a database of
// the test's own holding the login pages' entry, already associated; the proxy behind a
// recorder as the extension's host, found where the user's Chromium keeps hosts; the
// extension installed and enabled, holding its side of the association and its setting that
// fills a page's only login at once. The login pages (/login, with any query) tell the
// server what their fields hold once both are filled.
class KeePassXcWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kExtension / "manifest.json")) << "tools/install-deps installs webext-keepassxc-browser";
        for (const char* tool : {"/usr/bin/keepassxc", "/usr/bin/keepassxc-cli", "/usr/bin/keepassxc-proxy"})
            ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: tools/install-deps installs keepassxc";
        config_ = env_path("XDG_CONFIG_HOME");
        const fs::path runtime = env_path("XDG_RUNTIME_DIR");
        profile_ = env_path("SF_PROFILE_DIR");
        ASSERT_FALSE(config_.empty() || runtime.empty() || profile_.empty()) << "run through tools/test-env";

        server_.serve("/login",
                      "<!doctype html><title>Login</title><body><form action='/submitted'>"
                      "<input name='user' id='user'><input type='password' name='pass' id='pass'><button>Go</button></form>"
                      "<script>let told = false; setInterval(() => {"
                      " const user = document.getElementById('user').value, pass = document.getElementById('pass').value;"
                      " if (told || !user || !pass) return; told = true;"
                      " fetch('/filled?page=' + encodeURIComponent(location.search) + '&user=' + encodeURIComponent(user) +"
                      "       '&pass=' + encodeURIComponent(pass));"
                      "}, 50);</script></body>");
        server_.on("/filled", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard guard(lock_);
            filled_[request.get_param_value("page")] = std::pair{request.get_param_value("user"), request.get_param_value("pass")};
            response.set_content("", "text/plain");
        });

        const fs::path database = dir_ / "passwords.kdbx";
        write_file(dir_ / "passwords.xml", database_xml(server_.url("/login")));
        ASSERT_TRUE(run("/usr/bin/keepassxc-cli",
                        {"import", "-q", "--set-password", "-t", "100", (dir_ / "passwords.xml").string(), database.string()},
                        kPassword + "\n" + kPassword + "\n"));
        fs::create_directories(config_ / "keepassxc");
        write_file(config_ / "keepassxc" / "keepassxc.ini",
                   "[General]\nConfigVersion=2\n\n[Browser]\nEnabled=true\nUpdateBinaryPath=false\nAlwaysAllowAccess=true\n\n"
                   "[GUI]\nCheckForUpdates=false\nMinimizeOnStartup=true\n");
        auto keepassxc = process::spawn_piped("/usr/bin/keepassxc", {"--pw-stdin", database.string()}, "");
        ASSERT_TRUE(keepassxc) << keepassxc.error().message();
        keepassxc_.emplace(std::move(*keepassxc));
        const std::string password_line = kPassword + "\n";
        ASSERT_EQ(process::write_without_sigpipe(keepassxc_->input.get(), password_line.data(), password_line.size()),
                  static_cast<ssize_t>(password_line.size()));
        const fs::path socket = runtime / "app" / "org.keepassxc.KeePassXC" / "org.keepassxc.KeePassXC.BrowserServer";
        const auto started = std::chrono::steady_clock::now();
        while (!fs::exists(socket) && std::chrono::steady_clock::now() - started < kDeadline) {
            ASSERT_FALSE(keepassxc_->process.wait_for_exit(0ms)) << "KeePassXC ended";
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(fs::exists(socket)) << "KeePassXC made no browser-integration socket";

        const fs::path recorder = dir_ / "recording-proxy";
        write_file(recorder, "#!/bin/sh\ntee -a '" + to_proxy_.string() + "' | /usr/bin/keepassxc-proxy \"$@\" | tee -a '" +
                                 from_proxy_.string() + "'\n");
        fs::permissions(recorder, fs::perms::owner_all);
        const fs::path hosts = config_ / "chromium" / "NativeMessagingHosts";
        fs::create_directories(hosts);
        json::Value manifest = {{"name", "org.keepassxc.keepassxc_browser"},
                                {"description", "KeePassXC integration with native messaging support"},
                                {"path", recorder.string()},
                                {"type", "stdio"},
                                {"allowed_origins", json::Value::array({"chrome-extension://" + std::string(kId) + "/"})}};
        write_file(hosts / "org.keepassxc.keepassxc_browser.json", manifest.dump());

        fs::create_directories(profile_ / "extensions");
        fs::copy(kExtension, profile_ / "extensions" / std::string(kId), fs::copy_options::recursive);
        write_file(profile_ / "extensions.json",
                   R"({"extensions":[{"id":")" + std::string(kId) +
                       R"(","name":"KeePassXC-Browser","version":"1.8.4","description":"","enabled":true,"popup":null,"options":null}]})");
        const std::string hash = base::hex_lower(base::sha256(kRootGroupHex));
        json::Value ring = json::Value::object();
        ring[hash] = {{"id", std::string(kAssociation)}, {"key", std::string(kAssociationKey)}, {"hash", hash},
                      {"created", 1700000000000}, {"lastUsed", 1700000000000}};
        json::Value area = {{"keyRing", ring}, {"settings", {{"autoFillSingleEntry", true}}}};
        fs::create_directories(profile_ / "script-storage");
        write_file(profile_ / "script-storage" / ("ext-" + std::string(kId) + ".local.json"), area.dump());
    }

    // The login page's query (its own text, "" for /login) → the user and password it was
    // filled with.
    std::map<std::string, std::pair<std::string, std::string>> filled() {
        const std::lock_guard guard(lock_);
        return filled_;
    }
    void forget_filled() {
        const std::lock_guard guard(lock_);
        filled_.clear();
    }

    fs::path config_;
    fs::path profile_;
    TempDir dir_;
    fs::path to_proxy_ = dir_ / "to-proxy";
    fs::path from_proxy_ = dir_ / "from-proxy";
    std::optional<process::PipedChild> keepassxc_;
    std::mutex lock_;
    std::map<std::string, std::pair<std::string, std::string>> filled_;
    // Last, so that it stops before what its handlers use goes.
    TestServer server_;
};

TEST_F(KeePassXcWindow, TheExtensionsBackgroundPageCompletesItsKeyExchangeThroughTheProxy) {
    // The window starts on a page that goes to the login page once the test says so.
    std::atomic<bool> ready{false};
    server_.on("/ready", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(ready ? "yes" : "no", "text/plain");
    });
    server_.serve("/start", "<!doctype html><title>Start</title><body>waiting<script>"
                            "const go = () => fetch('/ready').then((r) => r.text()).then("
                            "  (t) => { if (t === 'yes') location.href = '/login'; else setTimeout(go, 100); },"
                            "  () => setTimeout(go, 100));"
                            "go();</script></body>");

    WindowHook hook;
    Process browser({kBinary, server_.url("/start")}, {hook.env(), "SF_LOG=info"});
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
        sent = frames(to_proxy_);
        received = frames(from_proxy_);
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
        for (const json::Value& m : frames(from_proxy_)) {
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
    const bool was_filled = wait_until([&] { return filled().contains(""); }, kDeadline, 50ms);
    save_screenshot(artifact("keepassxc-filled.png"));
    EXPECT_NE(find_action(frames(to_proxy_), "get-logins"), nullptr) << "no request for the page's logins reached KeePassXC";
    ASSERT_TRUE(was_filled) << "the form was not filled\n" << browser.stderr_text();
    EXPECT_EQ(filled()[""].first, kLogin);
    EXPECT_EQ(filled()[""].second, kLoginPassword);
    // The WebExtension polyfill at the head of its content scripts found the API among the
    // globals of the extension's world.
    EXPECT_EQ(browser.stderr_text().find("should only be loaded in a browser extension"), std::string::npos)
        << browser.stderr_text();

    // The background page never lost its host.
    // (Its console errors reach the log; this is what it says when its port ends.)
    EXPECT_EQ(browser.stderr_text().find("Failed to connect: "), std::string::npos) << browser.stderr_text();
}

// Login pages among the tabs restored at start, in the hard form: the extension's background
// page (the test's copy wraps its scripts in a page that first waits for this server) is
// still loading when the window shows, and the test shows the other restored login tabs
// before it has loaded. Each restored login tab is filled, the shown one at once and the
// others when shown again, over several starts, each with another tab shown first; after
// the last, a reload is filled too.
TEST_F(KeePassXcWindow, LoginTabsRestoredAtStartAreFilled) {
    const fs::path copy = profile_ / "extensions" / std::string(kId);
    json::Value manifest = json::parse_value(read_file(copy / "manifest.json")).value();
    std::string scripts;
    for (const json::Value& script : manifest["background"]["scripts"])
        scripts += "<script src=\"/" + script.get<std::string>() + "\"></script>";
    manifest["background"] = {{"page", "held-background.html"}};
    write_file(copy / "manifest.json", manifest.dump());
    write_file(copy / "held-background.html",
               "<!doctype html><html><script>const held = new XMLHttpRequest(); held.open('GET', '" + server_.url("/held") +
                   "', false); held.send();</script><head></head><body>" + scripts + "</body></html>");
    std::atomic<bool> go{false};
    std::atomic<bool> finished{false};
    server_.on("/held", [&](const httplib::Request&, httplib::Response& response) {
        wait_until([&] { return go.load() || finished.load(); }, 60s);
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_content("ok", "text/plain");
    });
    struct Finish {
        std::atomic<bool>& finished;
        ~Finish() { finished = true; }
    } finish{finished};

    const std::vector<std::string> tabs = {"?tab=a", "?tab=b", "?tab=c"};
    for (std::size_t start = 0; start < tabs.size(); ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::string session = "{\"tabs\":[";
        for (std::size_t i = 0; i < tabs.size(); ++i) session += (i ? ",\"" : "\"") + server_.url("/login" + tabs[i]) + "\"";
        write_file(profile_ / "session.json", session + "],\"active\":" + std::to_string(start) + "}");
        forget_filled();
        go = false;
        const std::size_t asked = server_.count("/held");

        WindowHook hook;
        Process browser({kBinary}, {hook.env(), "SF_LOG=info"});
        ASSERT_TRUE(hook.wait_event("window")) << browser.stderr_text();
        // The background page loads (and waits); the other tabs are shown meanwhile.
        ASSERT_TRUE(wait_until([&] { return server_.count("/held") > asked; }, kDeadline)) << browser.stderr_text();
        std::size_t shown = start;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (i == start) continue;
            ASSERT_TRUE(hook.click("tab " + std::to_string(i))) << browser.stderr_text();
            shown = i;
        }
        go = true;
        const auto filled_with = [&](const std::string& tab) {
            return wait_until([&] { return filled().contains(tab); }, kDeadline, 50ms);
        };
        // The tab shown last is filled as it loads; each other one when shown again.
        ASSERT_TRUE(filled_with(tabs[shown])) << "the restored tab " << tabs[shown] << " was not filled\n"
                                              << browser.stderr_text();
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (i == shown) continue;
            ASSERT_TRUE(hook.click("tab " + std::to_string(i))) << browser.stderr_text();
            ASSERT_TRUE(filled_with(tabs[i])) << "the restored tab " << tabs[i] << " was not filled when shown\n"
                                              << browser.stderr_text();
            shown = i;
        }
        for (const auto& [tab, login] : filled()) {
            EXPECT_EQ(login.first, kLogin) << tab;
            EXPECT_EQ(login.second, kLoginPassword) << tab;
        }
        if (start + 1 == tabs.size()) {
            // Nothing stayed stuck: the tab shown last, loaded again, is filled again.
            forget_filled();
            ASSERT_TRUE(hook.click("reload")) << browser.stderr_text();
            EXPECT_TRUE(filled_with(tabs[shown])) << "the reloaded tab was not filled\n" << browser.stderr_text();
        }
        if (HasFailure()) save_screenshot(artifact("keepassxc-restored-" + std::to_string(start) + ".png"));
        ask_to_close(hook.window()->xid);
        EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace sf::test
