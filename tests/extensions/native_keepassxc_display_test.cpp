// A real native-messaging host: KeePassXC's own proxy, started through the registry from
// a host manifest in the test's configuration folder, relays the KeePassXC-Browser
// protocol to a KeePassXC that runs on the test's display with browser integration on and
// a database made for the test. The exchange is the extension's first one: its public key
// for KeePassXC's, then the database hash in a message sealed with those keys.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sf/extensions/native_messaging.hpp"
#include "sf/process/child.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::extensions;
using namespace std::chrono_literals;
using sf::base::json::Value;

namespace {

constexpr auto kDeadline = 60s;
// KeePassXC-Browser's id in the Chrome Web Store, which KeePassXC's own manifests admit.
const std::string kExtensionId = "oboonakemofpalcgghocfoadofidjkkk";
const std::string kPassword = "correct horse battery staple";

fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

std::optional<std::string> unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

using Nonce = std::array<unsigned char, crypto_box_NONCEBYTES>;

Nonce random_nonce() {
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

// The answer to a request carries the request's nonce plus one (little-endian).
std::string incremented(Nonce nonce) {
    sodium_increment(nonce.data(), nonce.size());
    return base64(nonce.data(), nonce.size());
}

// Runs a program with `input` on its standard input and waits for it to succeed.
void run(const fs::path& program, const std::vector<std::string>& arguments, const std::string& input) {
    auto child = sf::process::spawn_piped(program, arguments, "");
    ASSERT_TRUE(child) << program << ": " << child.error().message();
    ASSERT_EQ(sf::process::write_without_sigpipe(child->input.get(), input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
    child->input.reset();
    ASSERT_TRUE(child->process.wait_for_exit(kDeadline)) << program;
    const auto status = child->process.reap();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program;
}

Value next_message(NativeHostRegistry& registry) {
    auto event = registry.events().recv_for(kDeadline);
    if (!event) {
        ADD_FAILURE() << "no answer through the proxy";
        return nullptr;
    }
    if (auto* ended = std::get_if<NativeEvent::Disconnect>(&event->what)) {
        ADD_FAILURE() << "the proxy ended: " << ended->error.value_or("(clean)");
        return nullptr;
    }
    return std::get<NativeEvent::Message>(event->what).value;
}

std::string text_of(const Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

TEST(KeePassXcProxy, CompletesTheKeyExchangeAndAnswersASealedRequest) {
    ASSERT_GE(sodium_init(), 0);
    for (const char* tool : {"/usr/bin/keepassxc", "/usr/bin/keepassxc-cli", "/usr/bin/keepassxc-proxy"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: tools/install-deps installs keepassxc";
    const fs::path config = env_path("XDG_CONFIG_HOME");
    const fs::path runtime = env_path("XDG_RUNTIME_DIR");
    ASSERT_FALSE(config.empty() || runtime.empty()) << "run through tools/test-env";
    sf::test::TempDir dir;

    // A database of the test's own, opened by a KeePassXC with browser integration on (and
    // nothing written into other browsers' folders or fetched from outside).
    const fs::path database = dir / "passwords.kdbx";
    run("/usr/bin/keepassxc-cli", {"db-create", "-q", "--set-password", "-t", "100", database.string()},
        kPassword + "\n" + kPassword + "\n");
    fs::create_directories(config / "keepassxc");
    sf::test::write_file(config / "keepassxc" / "keepassxc.ini",
                         "[General]\nConfigVersion=2\n\n"
                         "[Browser]\nEnabled=true\nUpdateBinaryPath=false\n\n"
                         "[GUI]\nCheckForUpdates=false\nMinimizeOnStartup=true\n");
    auto keepassxc = sf::process::spawn_piped("/usr/bin/keepassxc", {"--pw-stdin", database.string()}, "");
    ASSERT_TRUE(keepassxc) << keepassxc.error().message();
    const std::string password_line = kPassword + "\n";
    ASSERT_EQ(sf::process::write_without_sigpipe(keepassxc->input.get(), password_line.data(), password_line.size()),
              static_cast<ssize_t>(password_line.size()));

    // The host manifest where the user's Chromium keeps them.
    const fs::path hosts = config / "chromium" / "NativeMessagingHosts";
    fs::create_directories(hosts);
    Value manifest = {{"name", "org.keepassxc.keepassxc_browser"},
                      {"description", "KeePassXC integration with native messaging support"},
                      {"path", "/usr/bin/keepassxc-proxy"},
                      {"type", "stdio"},
                      {"allowed_origins", Value::array({"chrome-extension://" + kExtensionId + "/"})}};
    sf::test::write_file(hosts / "org.keepassxc.keepassxc_browser.json", manifest.dump());

    // The proxy reaches KeePassXC through the browser-integration socket in the runtime
    // folder; wait for KeePassXC to have made it.
    const fs::path socket = runtime / "app" / "org.keepassxc.KeePassXC" / "org.keepassxc.KeePassXC.BrowserServer";
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(socket) && std::chrono::steady_clock::now() - started < kDeadline) {
        ASSERT_FALSE(keepassxc->process.wait_for_exit(0ms)) << "KeePassXC ended";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(socket)) << "KeePassXC made no browser-integration socket";

    NativeHostRegistry registry;  // the real search: the user's folders, then the system's
    auto port = registry.connect("org.keepassxc.keepassxc_browser", *sf::domain::ExtensionId::parse(kExtensionId));
    ASSERT_TRUE(port) << port.error().message();

    // change-public-keys: KeePassXC answers with its own key and the nonce plus one.
    unsigned char public_key[crypto_box_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(public_key, secret_key);
    const Nonce client_id = random_nonce();
    const std::string client = base64(client_id.data(), client_id.size());
    const Nonce keys_nonce = random_nonce();
    ASSERT_TRUE(registry.post(*port, Value{{"action", "change-public-keys"},
                                           {"publicKey", base64(public_key, sizeof public_key)},
                                           {"nonce", base64(keys_nonce.data(), keys_nonce.size())},
                                           {"clientID", client}}));
    const Value keys = next_message(registry);
    ASSERT_TRUE(keys.is_object()) << keys;
    EXPECT_EQ(text_of(keys, "action"), "change-public-keys");
    EXPECT_EQ(text_of(keys, "success"), "true") << keys;
    EXPECT_EQ(text_of(keys, "nonce"), incremented(keys_nonce));
    EXPECT_FALSE(text_of(keys, "version").empty());
    const auto server_key = unbase64(text_of(keys, "publicKey"));
    ASSERT_TRUE(server_key && server_key->size() == crypto_box_PUBLICKEYBYTES) << keys;
    const auto* server_public = reinterpret_cast<const unsigned char*>(server_key->data());

    // get-databasehash, sealed with the exchanged keys, until the database is open.
    Value hash_answer;
    for (;;) {
        const Nonce nonce = random_nonce();
        const std::string inner = R"({"action":"get-databasehash"})";
        std::string sealed(inner.size() + crypto_box_MACBYTES, '\0');
        ASSERT_EQ(crypto_box_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                                  reinterpret_cast<const unsigned char*>(inner.data()), inner.size(), nonce.data(),
                                  server_public, secret_key),
                  0);
        ASSERT_TRUE(registry.post(*port, Value{{"action", "get-databasehash"},
                                               {"message", base64(reinterpret_cast<const unsigned char*>(sealed.data()),
                                                                  sealed.size())},
                                               {"nonce", base64(nonce.data(), nonce.size())},
                                               {"clientID", client}}));
        Value answer = next_message(registry);
        // KeePassXC tells every client when the database opens or closes, between answers.
        while (answer.is_object() &&
               (text_of(answer, "action") == "database-unlocked" || text_of(answer, "action") == "database-locked")) {
            answer = next_message(registry);
        }
        ASSERT_TRUE(answer.is_object()) << answer;
        if (text_of(answer, "errorCode") == "1" && std::chrono::steady_clock::now() - started < kDeadline) {
            // "Database not opened": KeePassXC is still unlocking it.
            std::this_thread::sleep_for(50ms);
            continue;
        }
        const auto box = unbase64(text_of(answer, "message"));
        const auto answer_nonce = unbase64(text_of(answer, "nonce"));
        ASSERT_TRUE(box && answer_nonce && box->size() > crypto_box_MACBYTES &&
                    answer_nonce->size() == crypto_box_NONCEBYTES)
            << answer;
        std::string opened(box->size() - crypto_box_MACBYTES, '\0');
        ASSERT_EQ(crypto_box_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                       reinterpret_cast<const unsigned char*>(box->data()), box->size(),
                                       reinterpret_cast<const unsigned char*>(answer_nonce->data()), server_public,
                                       secret_key),
                  0)
            << "the answer is not sealed for this client";
        hash_answer = Value::parse(opened);
        EXPECT_EQ(text_of(hash_answer, "nonce"), incremented(nonce));
        break;
    }
    EXPECT_EQ(text_of(hash_answer, "success"), "true") << hash_answer;
    EXPECT_EQ(text_of(hash_answer, "hash").size(), 64u) << hash_answer;

    // Closing the port ends the proxy.
    const pid_t proxy = *registry.host_pid(*port);
    registry.close(*port);
    const auto closing = std::chrono::steady_clock::now();
    while (fs::exists("/proc/" + std::to_string(proxy)) && std::chrono::steady_clock::now() - closing < kDeadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(proxy)));
}
