// The native-messaging round trip below the window: a message posted to the echo host
// until its echo arrives on the registry's event channel (framing, the pipe both ways,
// the host's reader thread, JSON in and out), for a small message and a 64 KiB one; and
// the same through the extension hub as a page's runtime drives it: the page's
// "native.post" text dispatched, the echo drained in the frame step and handed to the
// page's waiting "events" request (what the page's port.onMessage fires from).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fake_browser_host.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/native_messaging.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace sf::extensions;
using sf::base::json::Value;

// The id is dereferenced after ExtensionId::parse without a check, so it must stay a valid id. It
// also appears in allowed_origins and as the installed extension's folder name.
const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

// Takes a copy, sorts it and rounds fraction*(n-1) half up to an index. For example, 100 samples
// at 0.99 give 98.01+0.5, index 98, the 99th value. Callers return before calling with an empty
// vector.
double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// The temp folder is the only manifest folder searched, so connect finds just this echo host. The
// benchmark is skipped when the host cannot start.
void NativeRoundTrip(benchmark::State& state) {
    sf::test::TempDir dir;
    Value manifest = {{"name", "com.example.echo"},
                      {"path", SF_NATIVE_ECHO_HOST},
                      {"type", "stdio"},
                      {"allowed_origins", Value::array({"chrome-extension://" + kId + "/"})}};
    sf::test::write_file(dir / "com.example.echo.json", manifest.dump());
    NativeHostOptions options;
    options.manifest_folders = std::vector<std::filesystem::path>{dir.path()};
    NativeHostRegistry registry(options);
    auto port = registry.connect("com.example.echo", *sf::domain::ExtensionId::parse(kId));
    if (!port) {
        state.SkipWithError(port.error().message().c_str());
        return;
    }
    // Range 0 posts a small object; any other range posts a "data" string of that many bytes.
    const Value message = state.range(0) == 0 ? Value::parse(R"({"x":1})")
                                              : Value{{"data", std::string(static_cast<std::size_t>(state.range(0)), 'd')}};
    std::vector<double> micros;
    // Each iteration times one post until the next event. Any event that is not a Message ends the
    // run.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!registry.post(*port, message)) {
            state.SkipWithError("post failed");
            break;
        }
        // recv waits with no deadline, so a host that never echoes hangs here.
        auto event = registry.events().recv();
        const auto end = std::chrono::steady_clock::now();
        if (!event || !std::holds_alternative<NativeEvent::Message>(event->what)) {
            state.SkipWithError("no echo");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    // When the first iteration failed, no counters are set.
    if (micros.empty()) return;
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

void NativeRoundTripThroughTheHub(benchmark::State& state) {
    sf::test::TempDir profile;
    Value manifest = {{"name", "com.example.echo"},
                      {"path", SF_NATIVE_ECHO_HOST},
                      {"type", "stdio"},
                      {"allowed_origins", Value::array({"chrome-extension://" + kId + "/"})}};
    sf::test::write_file(profile / "hosts" / "com.example.echo.json", manifest.dump());
    sf::test::write_file(profile / "extensions" / kId / "manifest.json",
                         R"({"name":"e","version":"1","manifest_version":3,"permissions":["nativeMessaging"]})");
    // The secrets are updated with one enabled extension so page_secret(kId) yields the secret
    // placed in each request's "t". It is dereferenced without a check.
    auto secrets = std::make_shared<PageSecrets>();
    const std::vector<sf::domain::InstalledExtension> extensions{
        sf::domain::InstalledExtension{kId, "e", "1", "", std::nullopt, std::nullopt, true}};
    secrets->update(extensions, std::vector<sf::domain::UserScript>{});
    NativeHostOptions options;
    options.manifest_folders = std::vector<std::filesystem::path>{profile / "hosts"};
    const std::string token(32, '0');
    ExtensionHub hub(token, profile.path(), secrets, options);
    sf::test::FakeBrowserHost host;
    const auto background = sf::webengine::PageOwner::background(*sf::domain::ExtensionId::parse(kId));
    const std::string secret = *secrets->page_secret(kId);
    std::uint64_t id = 0;
    ReplyId reply = 0;
    // Formats one background-page request with fresh request and reply ids, dispatches it and
    // returns the reply id. Both counters are shared across every call.
    const auto say = [&](std::string_view op, const std::string& extra) {
        const std::string text = fmt::format(R"({{"t":"{}","id":{},"owner":"ext:{}","ctx":"background","op":"{}"{}}})",
                                             secret, ++id, kId, op, extra);
        hub.dispatch(PostedMessage{background, "sf-page", "", text, ++reply}, host);
        return reply;
    };
    // The connect reply must carry result 1, the port number that the post text below hard-codes.
    say("native.connect", R"(,"app":"com.example.echo")");
    if (host.deliveries.empty() || host.deliveries.back().text.find("\"result\":1") == std::string::npos) {
        state.SkipWithError("no port");
        return;
    }
    // The large case sends msg as a JSON string, not an object.
    const std::string post = state.range(0) == 0
                                 ? std::string(R"(,"port":1,"msg":{"x":1})")
                                 : R"(,"port":1,"msg":")" + std::string(static_cast<std::size_t>(state.range(0)), 'd') + "\"";
    std::vector<double> micros;
    for (auto _ : state) {
        // Clearing the host each iteration leaves host.to with only this iteration's replies.
        host.clear();
        // The "events" request is sent before the post and before the timer starts, so its reply
        // is the one the echo completes.
        const ReplyId waiting = say("events", "");
        const auto start = std::chrono::steady_clock::now();
        say("native.post", post);
        const std::string to = "reply " + std::to_string(waiting);
        // Drains native events into the hub until the waiting reply arrives, yielding between
        // tries. There is no deadline.
        while (host.to(to).empty()) {
            hub.drain_native(host);
            if (host.to(to).empty()) std::this_thread::yield();
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (micros.empty()) return;
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

}  // namespace

// Real time is used because the work runs in the host process and reader threads, not on the
// benchmark thread.
BENCHMARK(NativeRoundTripThroughTheHub)->Arg(0)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(NativeRoundTrip)->Arg(0)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
