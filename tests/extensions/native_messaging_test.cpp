/*
 * Exercises native messaging from three sides: the lookup rules (host names, manifest folders,
 * manifest checks), the NativeHostRegistry that starts one echo host process per port, and the
 * NativeMessaging hub that answers pages' native.connect, native.post and native.disconnect
 * requests. Each test gets a fresh temporary folder with "user" and "system" manifest folders, and
 * the echo host is copied into "user" with a manifest that admits only kId. A port comes from
 * connect, numbered from 1. Messages go out with post, and the host's replies and its end come
 * back as events, through the registry's channel or the hub's drain. Closing a port, dropping the
 * registry, closing a page or forgetting an extension must end the host process and reap it.
 */
#include "sf/extensions/native_messaging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <set>
#include <thread>

#include "sf/base/unique_fd.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace fs = std::filesystem;
using namespace sf::extensions;
using namespace std::chrono_literals;
using sf::base::json::Value;
using sf::webengine::PageOwner;

namespace {

// Upper bound for every wait in this file, so a host that hangs turns into a failed expectation
// instead of a stuck run.
constexpr auto kDeadline = 30s;
// ext() dereferences the parse result unchecked, so both ids must be text that ExtensionId::parse
// accepts; kId is the extension the echo manifest admits.
const std::string kId = "abcdefghijklmnopabcdefghijklmnop";
// The same letters reversed, used as an extension that the default echo manifest does not list.
const std::string kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

// Precondition: text must parse; a rejected id would be dereferenced anyway.
sf::domain::ExtensionId ext(const std::string& text) { return *sf::domain::ExtensionId::parse(text); }

// Reads the entry names of /proc/<pid>/fd, one per open descriptor of that process, as numbers;
// Linux only, and directory_iterator throws if the process has already gone.
std::set<int> open_descriptors(pid_t pid) {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

std::string manifest_json(const std::string& name, const std::string& path, const std::vector<std::string>& ids) {
    Value manifest = {{"name", name}, {"description", "test host"}, {"path", path}, {"type", "stdio"}};
    manifest["allowed_origins"] = Value::array();
    for (const auto& id : ids) manifest["allowed_origins"].push_back("chrome-extension://" + id + "/");
    return manifest.dump();
}

// Host folders of the test's own: "user" before "system"; the echo host lives beside its
// manifest in "user" and is named there by its bare file name.
class NativeHostTest : public ::testing::Test {
protected:
    // The path "echo-host" is relative, so it is resolved against the manifest's own folder, which
    // is why the program is copied into user() beside the manifest.
    void SetUp() override {
        fs::create_directories(user());
        fs::create_directories(system());
        fs::copy_file(SF_NATIVE_ECHO_HOST, user() / "echo-host");
        sf::test::write_file(user() / "com.example.echo.json", manifest_json("com.example.echo", "echo-host", {kId}));
    }

    fs::path user() const { return dir / "user"; }
    fs::path system() const { return dir / "system"; }

    // Folder order matters: user() is searched before system(). close_grace is how long a closed
    // host that keeps running gets before it is killed, kept short so the stalled-host tests
    // finish quickly.
    NativeHostOptions options() const {
        NativeHostOptions o;
        o.manifest_folders = std::vector<fs::path>{user(), system()};
        o.close_grace = 200ms;
        return o;
    }

    // Waits up to kDeadline for the next event. On timeout it records a failure and returns a
    // made-up Disconnect on port 0, a number no connect hands out, so the caller's later
    // expectations fail instead of crashing.
    static NativeEvent next_event(NativeHostRegistry& registry) {
        auto event = registry.events().recv_for(kDeadline);
        if (!event) {
            ADD_FAILURE() << "no event from the host";
            return NativeEvent{0, NativeEvent::Disconnect{"timed out"}};
        }
        return std::move(*event);
    }

    // Returns a null Value when a disconnect arrives instead; a disconnect with no error prints as
    // "(clean)".
    static Value next_message(NativeHostRegistry& registry) {
        NativeEvent event = next_event(registry);
        auto* message = std::get_if<NativeEvent::Message>(&event.what);
        if (!message) {
            ADD_FAILURE() << "a disconnect instead of a message: "
                          << std::get<NativeEvent::Disconnect>(event.what).error.value_or("(clean)");
            return nullptr;
        }
        return message->value;
    }

    // Builds an echo host command such as {"cmd":"stall"}; a message without "cmd", like {"x":1},
    // comes back unchanged.
    static Value cmd(const std::string& name) { return Value{{"cmd", name}}; }

    // Root of every folder a test creates; each test constructs its own fixture, so no files carry
    // over between tests.
    sf::test::TempDir dir;
};

}  // namespace

// Components are separated by single dots and made of lowercase letters, digits and underscores:
// "a" and "_.9" pass, while an uppercase letter, a hyphen, a space or an empty component
// ("com..example", ".com", "com.") fails.
TEST(NativeHostName, TheAllowedForm) {
    const std::pair<std::string_view, bool> cases[] = {
        {"com.example_1", true}, {"org.keepassxc.keepassxc_browser", true}, {"a", true}, {"_.9", true},
        {"Com.example", false},  {"com..example", false},                   {".com", false}, {"com.", false},
        {"com-example", false},  {"", false},                               {".", false}, {"com.exa mple", false},
    };
    // Streaming the name labels whichever case failed.
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_native_host_name(name), valid) << name;
}

// For each browser the user folder under the config folder comes first, then all system folders,
// with Chrome, Edge and Chromium in that order in both groups.
TEST(NativeHostManifestFolders, UserFoldersThenSystemFolders) {
    const std::vector<fs::path> system = {"/etc/opt/chrome/native-messaging-hosts",
                                          "/etc/opt/edge/native-messaging-hosts", "/etc/chromium/native-messaging-hosts"};
    auto with_user = [&](const fs::path& config) {
        std::vector<fs::path> all = {config / "google-chrome/NativeMessagingHosts",
                                     config / "microsoft-edge/NativeMessagingHosts",
                                     config / "chromium/NativeMessagingHosts"};
        all.insert(all.end(), system.begin(), system.end());
        return all;
    };
    // An absolute config folder is used as given.
    EXPECT_EQ(native_manifest_folders("/x/config", "/home/u"), with_user("/x/config"));
    // A relative XDG_CONFIG_HOME does not count.
    EXPECT_EQ(native_manifest_folders("config", "/home/u"), with_user("/home/u/.config"));
    // An empty config folder falls back to <home>/.config, the same as a relative one.
    EXPECT_EQ(native_manifest_folders("", "/home/u"), with_user("/home/u/.config"));
    // With neither config nor home only the system folders remain.
    EXPECT_EQ(native_manifest_folders("", ""), system);
}

// Every case overwrites the same manifest file and looks up the same name. Read or shape errors
// carry the manifest path as a prefix; a refusal is the bare kNativeHostForbidden, and text that
// is not UTF-8 counts as no manifest at all.
TEST_F(NativeHostTest, ManifestChecksAndTheirErrors) {
    const fs::path m = user() / "com.example.h.json";
    const std::string shown = m.string();
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: the manifest is taken
    };
    // Non-string entries in allowed_origins are skipped rather than rejected, and leading
    // byte-order marks, even two of them, are tolerated.
    const Case cases[] = {
        {"not JSON", "{\"name\":", shown + ": EOF while parsing a value at line 1 column 8"},
        {"an array", "[]", shown + ": not the manifest of com.example.h"},
        {"another host", manifest_json("com.example.other", "h", {kId}), shown + ": not the manifest of com.example.h"},
        {"not stdio", R"({"name":"com.example.h","type":"socket","path":"h","allowed_origins":[]})",
         shown + ": only stdio hosts are supported"},
        {"no path", R"({"name":"com.example.h","type":"stdio","path":5,"allowed_origins":[]})", shown + ": no path"},
        {"another extension", manifest_json("com.example.h", "h", {kOtherId}), std::string(kNativeHostForbidden)},
        {"origin without its slash",
         R"({"name":"com.example.h","type":"stdio","path":"h","allowed_origins":["chrome-extension://)" + kId + "\"]}",
         std::string(kNativeHostForbidden)},
        {"origins not an array",
         R"({"name":"com.example.h","type":"stdio","path":"h","allowed_origins":"chrome-extension://)" + kId + "/\"}",
         std::string(kNativeHostForbidden)},
        {"origins among other values",
         R"({"name":"com.example.h","type":"stdio","path":"h","allowed_origins":[1,null,"chrome-extension://)" + kId +
             "/\"]}",
         ""},
        {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + manifest_json("com.example.h", "h", {kId}), ""},
        {"not UTF-8", "{\"name\":\"\xFF\"}", std::string(kNativeHostNotFound)},
    };
    for (const Case& c : cases) {
        sf::test::write_file(m, c.text);
        // Folders are searched in the order given.
        auto found = find_native_host("com.example.h", ext(kId), {user(), system()});
        if (c.error.empty()) {
            ASSERT_TRUE(found) << c.what << ": " << found.error().message();
            // The relative path "h" is joined to the manifest's folder.
            EXPECT_EQ(found->program, user() / "h") << c.what;
        } else {
            ASSERT_FALSE(found) << c.what;
            EXPECT_EQ(found.error().message(), c.error) << c.what;
        }
    }
    // With the file gone there is nothing to read, so the answer is not found rather than any
    // check error.
    fs::remove(m);
    auto missing = find_native_host("com.example.h", ext(kId), {user(), system()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), kNativeHostNotFound);
}

TEST_F(NativeHostTest, TheFirstAdmittingManifestWinsAndAnAbsolutePathStays) {
    const fs::path chrome = dir / "config/google-chrome/NativeMessagingHosts";
    const fs::path chromium = dir / "config/chromium/NativeMessagingHosts";
    // The order of this list, not the folder names, decides which manifest wins.
    const std::vector<fs::path> folders = {chrome, chromium, system()};
    fs::create_directories(chrome);
    fs::create_directories(chromium);
    sf::test::write_file(chromium / "com.example.h.json", manifest_json("com.example.h", "chromium-host", {kId}));
    // An absolute path in a manifest is returned as written, not joined to its folder.
    sf::test::write_file(system() / "com.example.h.json", manifest_json("com.example.h", "/opt/h/host", {kId}));

    // The Chromium location before the system's.
    auto found = find_native_host("com.example.h", ext(kId), folders);
    ASSERT_TRUE(found) << found.error().message();
    // Chrome's folder is still empty here, so Chromium's manifest is the first one found.
    EXPECT_EQ(found->program, chromium / "chromium-host");
    // The Chrome location before both.
    sf::test::write_file(chrome / "com.example.h.json", manifest_json("com.example.h", "chrome-host", {kId}));
    found = find_native_host("com.example.h", ext(kId), folders);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->program, chrome / "chrome-host");
    // The result also reports which manifest file was used.
    EXPECT_EQ(found->manifest, chrome / "com.example.h.json");
    // A user manifest that does not admit the extension gives way to a system one...
    sf::test::write_file(chrome / "com.example.h.json", manifest_json("com.example.h", "chrome-host", {kOtherId}));
    fs::remove(chromium / "com.example.h.json");
    found = find_native_host("com.example.h", ext(kId), folders);
    ASSERT_TRUE(found) << found.error().message();
    // Chrome's manifest now lists only kOtherId, so the search goes on to the system folder, whose
    // absolute path comes back unchanged.
    EXPECT_EQ(found->program, fs::path("/opt/h/host"));
    // ...and without one the refusal is the answer, not "not found".
    fs::remove(system() / "com.example.h.json");
    found = find_native_host("com.example.h", ext(kId), folders);
    ASSERT_FALSE(found);
    // A manifest that exists but refuses wins over having none: the answer is forbidden, not not
    // found.
    EXPECT_EQ(found.error().message(), kNativeHostForbidden);
}

// Beyond the echo, the host reports its own arguments, working directory and open descriptors, and
// the test checks the descriptors from outside as well.
TEST_F(NativeHostTest, EchoesAndTheHostSeesOnlyItsOriginItsFolderAndThreeDescriptors) {
    // Descriptors of the browser a host must not get: a lock file opened without
    // close-on-exec, a socket.
    const sf::base::UniqueFd lock(::open((dir / "profile.lock").c_str(), O_RDWR | O_CREAT, 0600));
    // A descriptor at 3 or above makes its absence from the host's list meaningful.
    ASSERT_GE(lock.get(), 3);
    int sockets[2];
    // Created without SOCK_CLOEXEC, so these two are also inheritable.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const sf::base::UniqueFd socket_a(sockets[0]), socket_b(sockets[1]);

    NativeHostRegistry registry(options());
    auto port = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(port) << port.error().message();
    // The first port a registry hands out is 1.
    EXPECT_EQ(*port, 1u);
    ASSERT_TRUE(registry.post(*port, Value::parse(R"({"x":1})")));
    EXPECT_EQ(next_message(registry), Value::parse(R"({"x":1})"));

    ASSERT_TRUE(registry.post(*port, cmd("info")));
    const Value info = next_message(registry);
    // The host's only argument is the extension's origin, with its trailing slash.
    EXPECT_EQ(info["argv"], Value::array({"chrome-extension://" + kId + "/"}));
    // The working directory is the folder that holds the host program, compared in canonical form.
    EXPECT_EQ(info["cwd"], fs::canonical(user()).string());
    EXPECT_EQ(info["fds"], Value::array({0, 1, 2}));
    // The host's own report could miss descriptors it cannot see, so /proc is checked too while
    // the host is still running.
    EXPECT_EQ(open_descriptors(*registry.host_pid(*port)), (std::set<int>{0, 1, 2}));
}

// Bytes the host sends are framed and limited; any framing or JSON error ends that port with the
// generic failure and logs the detail.
TEST_F(NativeHostTest, HostMessagesUpToTheLimitArriveAndWhatIsWrongEndsThePort) {
    NativeHostRegistry registry(options());
    auto port = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(port) << port.error().message();
    ASSERT_TRUE(registry.post(*port, cmd("exact")));
    const Value exact = next_message(registry);
    ASSERT_TRUE(exact.is_string());
    // The reply is a string of kMaxNativeMessageBytes - 2 characters; with its two quotes the JSON
    // is exactly kMaxNativeMessageBytes, the largest size that must still arrive.
    EXPECT_EQ(exact.get_ref<const std::string&>().size(), kMaxNativeMessageBytes - 2);

    // Each command makes the host write bad output: too long, not JSON, or cut off before the end
    // of a message.
    const std::pair<const char*, const char*> cases[] = {
        {"oversize", "native message too big"},
        {"garbage", "key must be a string at line 1 column 2"},
        {"truncated", "the host's output ended inside a message"},
    };
    for (const auto& [what, warning] : cases) {
        // A fresh capture per case, so each text holds only that case's warning.
        sf::test::LogCapture log("infrastructure::native_messaging");
        auto bad = registry.connect("com.example.echo", ext(kId));
        ASSERT_TRUE(bad) << bad.error().message();
        ASSERT_TRUE(registry.post(*bad, cmd(what)));
        const NativeEvent event = next_event(registry);
        EXPECT_EQ(event.port, *bad) << what;
        const auto* ended = std::get_if<NativeEvent::Disconnect>(&event.what);
        ASSERT_NE(ended, nullptr) << what;
        // The page sees only kNativeHostFailed; the cause appears only in the log.
        EXPECT_EQ(ended->error, std::optional<std::string>(kNativeHostFailed)) << what;
        EXPECT_EQ(log.text(), std::string("warning native messaging: ") + warning + "\n") << what;
        // Closing releases the registry's entry for a port whose host already failed.
        registry.close(*bad);
    }
}

// The host sends two messages and then exits by itself.
TEST_F(NativeHostTest, TwoMessagesThenExitGiveTwoMessagesAndACleanEnd) {
    NativeHostRegistry registry(options());
    auto port = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(port) << port.error().message();
    const pid_t pid = *registry.host_pid(*port);
    ASSERT_TRUE(registry.post(*port, Value{{"cmd", "send"}, {"count", 2}}));
    EXPECT_EQ(next_message(registry), Value({{"n", 0}}));
    EXPECT_EQ(next_message(registry), Value({{"n", 1}}));
    const NativeEvent end = next_event(registry);
    ASSERT_TRUE(std::holds_alternative<NativeEvent::Disconnect>(end.what));
    // An exit without an error gives a Disconnect whose error is empty, unlike the
    // kNativeHostFailed of a broken host.
    EXPECT_EQ(std::get<NativeEvent::Disconnect>(end.what).error, std::nullopt);
    // A host that ended by itself is collected without waiting for the port to close.
    EXPECT_TRUE(sf::test::gone(pid, kDeadline));
    registry.close(*port);
    // After close the port counts as not running.
    EXPECT_FALSE(registry.is_running(*port));
}

// One host keeps reading its input, the other has stopped reading; close must end both.
TEST_F(NativeHostTest, CloseEndsAndReapsTheHostWhetherItReadsOrNot) {
    NativeHostRegistry registry(options());
    auto reading = registry.connect("com.example.echo", ext(kId));
    auto stalled = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(reading && stalled);
    // After "stall" the host stops reading its input and says so once.
    ASSERT_TRUE(registry.post(*stalled, cmd("stall")));
    EXPECT_EQ(next_message(registry), Value({{"stalled", true}}));
    const pid_t reading_pid = *registry.host_pid(*reading);
    const pid_t stalled_pid = *registry.host_pid(*stalled);

    registry.close(*reading);
    registry.close(*stalled);
    EXPECT_FALSE(registry.is_running(*reading));
    // The pid is forgotten at once, even though the stalled process may still be alive.
    EXPECT_FALSE(registry.host_pid(*stalled));
    // The one that reads ends at the end of its input; the other is killed after the grace.
    EXPECT_TRUE(sf::test::gone(reading_pid, kDeadline));
    EXPECT_TRUE(sf::test::gone(stalled_pid, kDeadline));
    // A closed port answers like an unknown one.
    EXPECT_EQ(registry.post(*reading, Value(1)).error().message(), kNativePortDisconnected);
    registry.close(*reading);  // a second close is ignored
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (registry.hosts_ending() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(registry.hosts_ending(), 0u);
}

// Posting must not block on a host whose input pipe is full.
TEST_F(NativeHostTest, AHostThatNeverReadsDoesNotHoldUpTheCaller) {
    NativeHostRegistry registry(options());
    auto stalled = registry.connect("com.example.echo", ext(kId));
    auto other = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(stalled && other);
    ASSERT_TRUE(registry.post(*stalled, cmd("stall")));
    EXPECT_EQ(next_message(registry), Value({{"stalled", true}}));

    // 10 MB that the host will never take, in two messages; the posts must return all the
    // same (run aside, so that a post that waited would fail the test rather than hang it).
    const Value big(std::string(5'000'000, 'b'));
    // Running the posts on another thread lets wait_for detect a post that blocks.
    auto posting = std::async(std::launch::async, [&] {
        return registry.post(*stalled, big).has_value() && registry.post(*stalled, big).has_value();
    });
    ASSERT_EQ(posting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(posting.get());
    // Another host is served meanwhile.
    ASSERT_TRUE(registry.post(*other, Value::parse(R"({"y":2})")));
    EXPECT_EQ(next_message(registry), Value::parse(R"({"y":2})"));

    const pid_t pid = *registry.host_pid(*stalled);
    // Close also ends a host that still has unread data queued for it.
    registry.close(*stalled);
    EXPECT_TRUE(sf::test::gone(pid, kDeadline));
}

// A host that closed its input must turn a write into an error instead of killing the process.
TEST_F(NativeHostTest, WritingToAHostThatClosedItsInputIsAnErrorNotASignal) {
    // Whatever the program does with SIGPIPE, a write to a host gone deaf is EPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    NativeHostRegistry registry(options());
    auto port = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(port) << port.error().message();
    // The host closes its input and then replies, so the next write finds no reader.
    ASSERT_TRUE(registry.post(*port, cmd("close_stdin")));
    EXPECT_EQ(next_message(registry), Value({{"closed", true}}));
    {
        sf::test::LogCapture log("infrastructure::native_messaging");
        EXPECT_EQ(registry.post(*port, Value(1)).error().message(), kNativeHostFailed);
        // The OS error text goes to the log; the caller gets only the generic failure.
        EXPECT_EQ(log.text(), "warning native messaging: Broken pipe (os error 32)\n");
    }
    // The port stays open, and what follows fails too.
    EXPECT_TRUE(registry.is_running(*port));
    EXPECT_EQ(registry.post(*port, Value(2)).error().message(), kNativeHostFailed);
    std::signal(SIGPIPE, previous);
}

// The manifest folder is reached through a directory symlink, and the host path in it starts with
// "..".
TEST_F(NativeHostTest, AHostPathGoesThroughSymlinksAsTheSystemResolvesIt) {
    // A folder of manifests shared between browsers through a link, whose host lies beside
    // the folder the link points to: "..", taken after the link, leaves the real folder.
    const fs::path shared = dir / "shared";
    fs::create_directories(shared / "NativeMessagingHosts");
    fs::create_directories(shared / "bin");
    fs::copy_file(SF_NATIVE_ECHO_HOST, shared / "bin" / "echo-host");
    const fs::path linked = dir / "config" / "chromium";
    fs::create_directories(linked);
    // Chromium's manifest folder becomes a symlink to the shared folder.
    fs::create_directory_symlink(shared / "NativeMessagingHosts", linked / "NativeMessagingHosts");
    sf::test::write_file(shared / "NativeMessagingHosts" / "com.example.shared.json",
                         manifest_json("com.example.shared", "../bin/echo-host", {kId}));
    NativeHostOptions o = options();
    o.manifest_folders = std::vector<fs::path>{linked / "NativeMessagingHosts"};
    NativeHostRegistry registry(o);
    auto port = registry.connect("com.example.shared", ext(kId));
    ASSERT_TRUE(port) << port.error().message();
    ASSERT_TRUE(registry.post(*port, cmd("info")));
    // The canonical working directory shows the real folder was used.
    EXPECT_EQ(next_message(registry)["cwd"], fs::canonical(shared / "bin").string());
}

// Each failed connect must leave the port counter untouched.
TEST_F(NativeHostTest, RefusalsAndFailedStartsUseNoPortNumber) {
    // This manifest is valid and admits kId, but its program does not exist.
    sf::test::write_file(user() / "com.example.gone.json", manifest_json("com.example.gone", "no-such-host", {kId}));
    NativeHostRegistry registry(options());
    // A malformed name is refused before any folder is searched.
    EXPECT_EQ(registry.connect("Com.example", ext(kId)).error().message(), kNativeHostNameInvalid);
    EXPECT_EQ(registry.connect("com.example.unknown", ext(kId)).error().message(), kNativeHostNotFound);
    EXPECT_EQ(registry.connect("com.example.echo", ext(kOtherId)).error().message(), kNativeHostForbidden);
    {
        sf::test::LogCapture log("infrastructure::native_messaging");
        // Starting the program fails, and the log shows the normalized path of the program that
        // was missing.
        EXPECT_EQ(registry.connect("com.example.gone", ext(kId)).error().message(), kNativeHostFailed);
        EXPECT_EQ(log.text(), "warning native messaging: " + (user() / "no-such-host").lexically_normal().string() +
                                  ": No such file or directory (os error 2)\n");
    }
    // Two ports to one host are two processes.
    auto first = registry.connect("com.example.echo", ext(kId));
    auto second = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(first && second);
    // After four failed connects the first success still gets port 1, the next gets 2.
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 2u);
    EXPECT_NE(registry.host_pid(1), registry.host_pid(2));
    // ports() lists the open ports in ascending order.
    EXPECT_EQ(registry.ports(), (std::vector<std::uint64_t>{1, 2}));
    // A port that was never handed out answers like a closed one.
    EXPECT_EQ(registry.post(3, Value(1)).error().message(), kNativePortDisconnected);
}

// The hook runs once for each event the registry queues.
TEST_F(NativeHostTest, TheWakeHookFollowsEveryEventAndCanBeReplaced) {
    NativeHostRegistry registry(options());
    auto port = registry.connect("com.example.echo", ext(kId));
    ASSERT_TRUE(port) << port.error().message();
    // Installed after the host started: its reader uses the new hook too.
    std::atomic<int> wakes{0};
    // Replaced after the host's reader already started, so the reader must pick up the current
    // hook when it runs, not a copy from its own start.
    registry.set_wake(sf::base::RepaintHook([&] { ++wakes; }));
    ASSERT_TRUE(registry.post(*port, Value{{"cmd", "send"}, {"count", 2}}));
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (wakes.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(wakes.load(), 3);  // two messages and the end
    // Nothing read the channel, so the three events are still queued for take_events: two messages
    // and the disconnect.
    EXPECT_EQ(registry.take_events().size(), 3u);
}

// Destroying the registry must end and reap every host, including one that no longer reads.
TEST_F(NativeHostTest, DroppingTheRegistryEndsEveryHost) {
    std::vector<pid_t> pids;
    {
        NativeHostRegistry registry(options());
        for (int i = 0; i < 3; ++i) {
            auto port = registry.connect("com.example.echo", ext(kId));
            ASSERT_TRUE(port) << port.error().message();
            pids.push_back(*registry.host_pid(*port));
        }
        // Port 2 is the second of the three, so the destructor meets a reading host on each side
        // of a stalled one.
        ASSERT_TRUE(registry.post(2, cmd("stall")));
        EXPECT_EQ(next_message(registry), Value({{"stalled", true}}));
    }
    // Nothing waits any more: every host is gone and collected.
    for (pid_t pid : pids) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
}

// ---------------------------------------------------------------------------------------
// The hub's side.

namespace {

// Adds an extensions folder. kId declares nativeMessaging, kOtherId only storage, so the hub's
// permission check has one of each.
class NativeMessagingTest : public NativeHostTest {
protected:
    void SetUp() override {
        NativeHostTest::SetUp();
        // The hub reads these manifests from extensions() to decide whether an owner may use
        // native messaging.
        write_extension(kId, R"({"name":"t","version":"1","permissions":["storage","nativeMessaging"]})");
        write_extension(kOtherId, R"({"name":"u","version":"1","permissions":["storage"]})");
    }

    // Calling it again for the same id overwrites the manifest, as the last test does for
    // kOtherId.
    void write_extension(const std::string& id, const std::string& manifest) {
        fs::create_directories(extensions() / id);
        sf::test::write_file(extensions() / id / "manifest.json", manifest);
    }

    fs::path extensions() const { return dir / "extensions"; }

    // Builds the JSON a page would send, with a fixed token and request id; caller fields are
    // merged in and may replace the defaults. The text is assumed to parse as an IpcMessage.
    static IpcMessage request(const std::string& who, const std::string& ctx, const std::string& op, Value fields) {
        Value text = {{"t", "token"}, {"id", 1}, {"owner", who}, {"ctx", ctx}, {"op", op}};
        for (auto& [key, value] : fields.items()) text[key] = value;
        auto parsed = parse_page_message(text.dump());
        return std::get<IpcMessage>(*parsed);
    }

    // A std::nullopt result means the hub gave no answer at all, which is different from an answer
    // with an error.
    std::optional<ReplyOutcome> send(NativeMessaging& native, const PageOwner& page, const std::string& who,
                                     const std::string& ctx, const std::string& op, Value fields = Value::object()) {
        return native.handle(page, request(who, ctx, op, std::move(fields)), extensions());
    }

    struct Posted {
        PageOwner page;
        Value event;
    };

    // Drains once per pass until `count` events reached pages.
    static std::vector<Posted> drain_until(NativeMessaging& native, std::size_t count) {
        std::vector<Posted> posted;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (posted.size() < count && std::chrono::steady_clock::now() < deadline) {
            native.drain([&](const PageOwner& page, const std::string& json) {
                posted.push_back({page, Value::parse(json)});
            });
            if (posted.size() < count) std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(posted.size(), count);
        return posted;
    }

    // Owners of extension pages take the form "ext:<id>".
    const std::string owner = "ext:" + kId;
    const PageOwner tab = PageOwner::tab(sf::domain::TabId{7});
};

// A successful connect answers with the port number as a Value; an error or no answer is a
// recorded failure and gives null.
Value port_of(const std::optional<ReplyOutcome>& outcome) {
    if (!outcome || !std::holds_alternative<Value>(*outcome)) {
        ADD_FAILURE() << "no port: "
                      << (outcome ? std::get<ReplyError>(*outcome).text : std::string("no answer"));
        return nullptr;
    }
    return std::get<Value>(*outcome);
}

// Both success and no answer give "(no error)", so comparing with an error constant fails in
// either case.
std::string error_of(const std::optional<ReplyOutcome>& outcome) {
    if (!outcome || !std::holds_alternative<ReplyError>(*outcome)) return "(no error)";
    return std::get<ReplyError>(*outcome).text;
}

}  // namespace

// A port's full life through the hub: connect, a message both ways, another owner's attempts, then
// the owner's disconnect.
TEST_F(NativeMessagingTest, ConnectPostDrainAndDisconnect) {
    NativeMessaging native(options());
    const Value port = port_of(send(native, tab, owner, "background", "native.connect", {{"app", "com.example.echo"}}));
    ASSERT_EQ(port, Value(1));
    // The hub records the page and the owner of each port; both decide who may use it and where
    // its events go.
    EXPECT_EQ(native.ports().at(1), (NativePortRecord{tab, owner}));
    const pid_t pid = *native.registry().host_pid(1);

    // A post that was accepted is answered with null.
    EXPECT_EQ(send(native, tab, owner, "background", "native.post", {{"port", 1}, {"msg", {{"x", 1}}}}),
              ReplyOutcome(Value(nullptr)));
    const auto posted = drain_until(native, 1);
    EXPECT_EQ(posted[0].page, tab);
    // The event is compared as exact text, so the key order of the dump matters here.
    EXPECT_EQ(sf::base::json::dump(posted[0].event),
              R"({"event":"native","msg":{"x":1},"owner":"ext:)" + kId + R"(","port":1})");

    // Another owner can neither use nor close the port.
    const std::string stranger = "ext:" + kOtherId;
    // Another owner gets the same answer as for a port that does not exist.
    EXPECT_EQ(error_of(send(native, tab, stranger, "background", "native.post", {{"port", 1}, {"msg", 1}})),
              kNativePortDisconnected);
    // A stranger's disconnect is answered with null but changes nothing, as the next line checks.
    EXPECT_EQ(send(native, tab, stranger, "background", "native.disconnect", {{"port", 1}}),
              ReplyOutcome(Value(nullptr)));
    EXPECT_TRUE(native.registry().is_running(1));

    EXPECT_EQ(send(native, tab, owner, "background", "native.disconnect", {{"port", 1}}), ReplyOutcome(Value(nullptr)));
    // The owner's disconnect removes the hub's record at once and ends the host.
    EXPECT_TRUE(native.ports().empty());
    EXPECT_TRUE(sf::test::gone(pid, kDeadline));
    EXPECT_EQ(error_of(send(native, tab, owner, "background", "native.post", {{"port", 1}, {"msg", 1}})),
              kNativePortDisconnected);
    // No event follows a disconnect by the page.
    native.drain([](const PageOwner&, const std::string& json) { ADD_FAILURE() << json; });
}

TEST_F(NativeMessagingTest, RefusedConnectsAndRequestsWithoutAnAnswer) {
    NativeMessaging native(options());
    const Value echo = {{"app", "com.example.echo"}};
    // A content script, even though the host exists.
    EXPECT_EQ(error_of(send(native, tab, owner, "content", "native.connect", echo)), kNativeHostNotFound);
    // An extension without the permission.
    EXPECT_EQ(error_of(send(native, tab, "ext:" + kOtherId, "background", "native.connect", echo)),
              kNativeHostNotFound);
    // An extension whose manifest cannot be read.
    EXPECT_EQ(error_of(send(native, tab, "ext:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "page", "native.connect", echo)),
              kNativeHostNotFound);
    EXPECT_EQ(error_of(send(native, tab, owner, "page", "native.connect", {{"app", "Com.example"}})),
              kNativeHostNameInvalid);
    // A name that is not a string counts as an invalid name.
    EXPECT_EQ(error_of(send(native, tab, owner, "page", "native.connect", {{"app", 5}})), kNativeHostNameInvalid);
    EXPECT_EQ(error_of(send(native, tab, owner, "page", "native.connect", {{"app", "com.example.nothing"}})),
              kNativeHostNotFound);
    // No refused connect leaves a port record.
    EXPECT_TRUE(native.ports().empty());

    // Not an extension's request: no answer at all.
    EXPECT_EQ(send(native, tab, "us:script", "content", "native.connect", echo), std::nullopt);
    EXPECT_EQ(send(native, tab, "blocker", "content", "native.connect", echo), std::nullopt);
    // A port that is not a whole number: no answer at all.
    for (const char* port : {"1.0", "-1", "\"1\"", "null", "1e0", "18446744073709551616"}) {
        const Value fields = {{"port", Value::parse(port)}, {"msg", 1}};
        EXPECT_EQ(send(native, tab, owner, "page", "native.post", fields), std::nullopt) << port;
        EXPECT_EQ(send(native, tab, owner, "page", "native.disconnect", fields), std::nullopt) << port;
    }
    // A post without a port, and an unknown op, also get no answer.
    EXPECT_EQ(send(native, tab, owner, "page", "native.post"), std::nullopt);
    EXPECT_EQ(send(native, tab, owner, "page", "native.other"), std::nullopt);
}

// Two hosts end in different ways: port 1 exits cleanly after two messages, port 2 fails on
// oversized output.
TEST_F(NativeMessagingTest, AHostThatEndsGivesItsMessagesThenOneDisconnect) {
    NativeMessaging native(options());
    ASSERT_EQ(port_of(send(native, tab, owner, "page", "native.connect", {{"app", "com.example.echo"}})), Value(1));
    ASSERT_EQ(port_of(send(native, tab, owner, "page", "native.connect", {{"app", "com.example.echo"}})), Value(2));
    send(native, tab, owner, "page", "native.post", {{"port", 1}, {"msg", {{"cmd", "send"}, {"count", 2}}}});
    send(native, tab, owner, "page", "native.post", {{"port", 2}, {"msg", {{"cmd", "oversize"}}}});

    std::vector<std::string> port1;
    std::vector<std::string> port2;
    // Events from both ports may interleave, so they are split by port; order within one port is
    // kept.
    for (const Posted& p : drain_until(native, 4)) {
        EXPECT_EQ(p.page, tab);
        (p.event["port"] == 1 ? port1 : port2).push_back(sf::base::json::dump(p.event));
    }
    const std::string o = R"("owner":"ext:)" + kId + "\"";
    EXPECT_EQ(port1, (std::vector<std::string>{
                         R"({"event":"native","msg":{"n":0},)" + o + R"(,"port":1})",
                         R"({"event":"native","msg":{"n":1},)" + o + R"(,"port":1})",
                         R"({"error":null,"event":"nativeDisconnect",)" + o + R"(,"port":1})",
                     }));
    // The oversized output gives one disconnect carrying kNativeHostFailed and no message.
    EXPECT_EQ(port2, (std::vector<std::string>{R"({"error":")" + std::string(kNativeHostFailed) +
                                               R"(","event":"nativeDisconnect",)" + o + R"(,"port":2})"}));
    // Once the disconnects have been drained, neither the hub nor the registry keeps these ports.
    EXPECT_TRUE(native.ports().empty());
    EXPECT_TRUE(native.registry().ports().empty());
}

TEST_F(NativeMessagingTest, APageThatGoesAwayAndARemovedExtensionEndTheirHosts) {
    // kOtherId now has nativeMessaging only as an optional permission, which is still enough to
    // connect below.
    write_extension(kOtherId, R"({"name":"u","version":"1","optional_permissions":["nativeMessaging"]})");
    // The echo manifest now admits both extensions.
    sf::test::write_file(user() / "com.example.echo.json", manifest_json("com.example.echo", "echo-host", {kId, kOtherId}));
    NativeMessaging native(options());
    const PageOwner other_tab = PageOwner::tab(sf::domain::TabId{8});
    const PageOwner background = PageOwner::background(ext(kOtherId));
    const Value echo = {{"app", "com.example.echo"}};
    ASSERT_EQ(port_of(send(native, tab, owner, "page", "native.connect", echo)), Value(1));
    ASSERT_EQ(port_of(send(native, tab, owner, "page", "native.connect", echo)), Value(2));
    ASSERT_EQ(port_of(send(native, other_tab, owner, "page", "native.connect", echo)), Value(3));
    // Port 4 belongs to kOtherId's background page, not to any tab.
    ASSERT_EQ(port_of(send(native, background, "ext:" + kOtherId, "background", "native.connect", echo)), Value(4));
    std::map<std::uint64_t, pid_t> pids;
    for (std::uint64_t port = 1; port <= 4; ++port) pids[port] = *native.registry().host_pid(port);

    // Closing tab 7 ends only the hosts of ports 1 and 2, which that page opened.
    native.close_page(tab);
    EXPECT_TRUE(sf::test::gone(pids[1], kDeadline));
    EXPECT_TRUE(sf::test::gone(pids[2], kDeadline));
    EXPECT_EQ(native.registry().ports(), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(native.ports().size(), 2u);

    // Forgetting kId ends port 3, opened by kId from another tab, and leaves kOtherId's port 4.
    native.forget_extension(ext(kId));
    EXPECT_TRUE(sf::test::gone(pids[3], kDeadline));
    EXPECT_EQ(native.registry().ports(), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(native.ports().at(4), (NativePortRecord{background, "ext:" + kOtherId}));
    // The other extension's host still answers.
    send(native, background, "ext:" + kOtherId, "background", "native.post", {{"port", 4}, {"msg", "hi"}});
    const auto posted = drain_until(native, 1);
    EXPECT_EQ(posted[0].page, background);
    EXPECT_EQ(posted[0].event["msg"], "hi");
}
