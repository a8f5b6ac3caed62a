// The native-messaging round trip below the window: a message posted to the echo host
// until its echo arrives on the registry's event channel (framing, the pipe both ways,
// the host's reader thread, JSON in and out), for a small message and a 64 KiB one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "sf/extensions/native_messaging.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace sf::extensions;
using sf::base::json::Value;

const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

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
        state.SkipWithError(port.error().c_str());
        return;
    }
    const Value message = state.range(0) == 0 ? Value::parse(R"({"x":1})")
                                              : Value{{"data", std::string(static_cast<std::size_t>(state.range(0)), 'd')}};
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!registry.post(*port, message)) {
            state.SkipWithError("post failed");
            break;
        }
        auto event = registry.events().recv();
        const auto end = std::chrono::steady_clock::now();
        if (!event || !std::holds_alternative<NativeEvent::Message>(event->what)) {
            state.SkipWithError("no echo");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (micros.empty()) return;
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

}  // namespace

BENCHMARK(NativeRoundTrip)->Arg(0)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
