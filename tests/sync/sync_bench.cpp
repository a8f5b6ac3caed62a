// What one sync cycle costs a group of 5 devices, each with 2,000 visits and 1,000
// bookmarks, against the in-process test relay:
//   BM_SyncRound       the job, off the main thread: seal and push this device's record,
//                      pull the group and open all 5 records (aim: 100 ms of CPU)
//   BM_BuildRecord     the main thread's part at the start: this device's record
//   BM_MergeSteady     the main thread's part at the end (aim: 2 ms of CPU): the 4 other
//                      records merged into a window that has already seen them all
//   BM_MergeFirst      the same into a window that has seen none of them (its first cycle)
// and the round's phases alone:
//   BM_RoundSeal       this device's record to its sealed blob
//   BM_RoundPush       the blob's PUT to the relay
//   BM_RoundPull       the group's GET: 5 blobs, base64 decoded
//   BM_RoundOpen       the 5 blobs opened and read as records
// CPU time is that of the benchmark's thread only: the relay's threads are not counted.

#include "sf/net/http.hpp"
#include "sf/sync/sync_record.hpp"
#include "sf/sync/sync_relay_client.hpp"
#include "sf/sync/sync_round.hpp"
#include "sync/test_relay.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

using namespace sf::sync;
namespace domain = sf::domain;

namespace {

constexpr int kDevices = 5;
constexpr int kVisits = 2'000;
constexpr int kBookmarks = 1'000;

domain::NavigableUrl url(const std::string& text) { return domain::parse_navigable_url(text).value(); }

struct DeviceData {
    SyncConfig config;
    domain::Bookmarks bookmarks;
    std::vector<domain::Visit> visits;
    domain::Session session;
    domain::Settings settings = domain::Settings::defaults();
};

DeviceData make_device(int n, const SyncKey& key, const std::string& relay) {
    static const char* const kWords[] = {"news", "weather", "recipes", "Kitchen", "garden", "Linux", "release", "notes",
                                         "forum", "thread", "video", "music", "travel", "guide", "review", "docs"};
    std::mt19937 rng(static_cast<unsigned>(n + 1));
    DeviceData d{SyncConfig{*DeviceId::parse(fmt::format("{:016x}", 0xabc000u + static_cast<unsigned>(n))),
                            fmt::format("Device {}", n), relay, key},
                 {}, {}, {}, domain::Settings::defaults()};
    // The group has converged on the same bookmarks; each device's history is its own.
    for (int i = 0; i < kBookmarks; ++i) {
        d.bookmarks.apply_bookmark(domain::Bookmark{url(fmt::format("https://site{}.example.com/page/{}", i % 97, i)),
                                                    fmt::format("{} {} bookmark {}", kWords[i % 16], kWords[(i / 16) % 16], i),
                                                    1'690'000'000u + static_cast<std::uint64_t>(i)});
    }
    for (int i = 0; i < kVisits; ++i) {
        d.visits.push_back(domain::Visit{
            url(fmt::format("https://www.site{}.example.com/section/{}/article-{}?ref=home", rng() % 400, rng() % 8, i)),
            fmt::format("{} {} {} - device {}", kWords[rng() % 16], kWords[rng() % 16], kWords[rng() % 16], n),
            1'700'000'000u + static_cast<std::uint64_t>(i * kDevices + n)});
    }
    for (std::uint64_t t = 1; t <= 12; ++t) {
        domain::BrowserTab tab;
        tab.id = domain::TabId{t};
        tab.title = fmt::format(" Tab {} ", t);
        tab.history.entries = {url(fmt::format("https://tab{}.example.org/", t))};
        d.session.tabs.push_back(std::move(tab));
    }
    return d;
}

struct Group {
    sf::test::TestRelay relay;
    std::vector<DeviceData> devices;
    SharedTransport transport;  // device 0's
    std::vector<DeviceRecord> others;  // what a cycle of device 0 brings

    Group() {
        sf::net::http::global_init();
        relay.keep_requests(false);
        const SyncKey key = generate_sync_key();
        for (int n = 0; n < kDevices; ++n) devices.push_back(make_device(n, key, relay.url()));
        for (const DeviceData& d : devices) {
            const auto pushed = RelayClient::create(d.config)->push(record_of(d));
            if (!pushed) throw std::runtime_error(pushed.error().text);
        }
        transport = RelayClient::create(devices[0].config);
        auto outcome = run_sync_round(transport, record_of(devices[0]));
        if (!outcome.records || outcome.records->size() != kDevices - 1) throw std::runtime_error("the group is not whole");
        others = std::move(*outcome.records);
    }

    static DeviceRecord record_of(const DeviceData& d) {
        return build_device_record(d.config, 1'700'100'000, d.bookmarks, d.visits, d.session, d.settings);
    }
};

Group& group() {
    static Group g;
    return g;
}

void BM_SyncRound(benchmark::State& state) {
    Group& g = group();
    const DeviceRecord record = Group::record_of(g.devices[0]);
    for (auto _ : state) {
        SyncOutcome outcome = run_sync_round(g.transport, record);  // the job's own copy
        if (!outcome.records) state.SkipWithError(outcome.records.error().text.c_str());
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_SyncRound)->Unit(benchmark::kMillisecond);

void BM_BuildRecord(benchmark::State& state) {
    const DeviceData& d = group().devices[0];
    for (auto _ : state) benchmark::DoNotOptimize(Group::record_of(d));
}
BENCHMARK(BM_BuildRecord)->Unit(benchmark::kMillisecond);

// A window that has taken every other device's data in before.
struct Merged {
    domain::Bookmarks bookmarks;
    std::vector<domain::Visit> visits;
    domain::Settings settings;
};

Merged merged_window() {
    Group& g = group();
    Merged m{g.devices[0].bookmarks, g.devices[0].visits, g.devices[0].settings};
    merge_device_records(g.others, m.bookmarks, m.visits, m.settings, std::nullopt);
    return m;
}

void BM_MergeSteady(benchmark::State& state) {
    Group& g = group();
    Merged m = merged_window();
    for (auto _ : state) {
        SyncMerge merge = merge_device_records(g.others, m.bookmarks, m.visits, m.settings, 1'600'000'000);
        if (merge.bookmarks_changed || merge.visits_changed) state.SkipWithError("not a steady state");
        benchmark::DoNotOptimize(merge);
    }
    state.counters["visits"] = static_cast<double>(m.visits.size());
}
BENCHMARK(BM_MergeSteady)->Unit(benchmark::kMillisecond);

void BM_MergeFirst(benchmark::State& state) {
    Group& g = group();
    const DeviceData& own = g.devices[0];
    for (auto _ : state) {
        state.PauseTiming();
        Merged m{own.bookmarks, own.visits, own.settings};
        state.ResumeTiming();
        SyncMerge merge = merge_device_records(g.others, m.bookmarks, m.visits, m.settings, std::nullopt);
        benchmark::DoNotOptimize(merge);
        state.PauseTiming();
        m = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeFirst)->Unit(benchmark::kMillisecond);

void BM_RoundSeal(benchmark::State& state) {
    const DeviceData& d = group().devices[0];
    const DeviceRecord record = Group::record_of(d);
    for (auto _ : state) benchmark::DoNotOptimize(seal_record(d.config.key, record));
}
BENCHMARK(BM_RoundSeal)->Unit(benchmark::kMillisecond);

void BM_RoundPush(benchmark::State& state) {
    Group& g = group();
    const DeviceData& d = g.devices[0];
    const RelayBlobClient client(d.config.relay_url, d.config.key);
    const std::string blob = seal_record(d.config.key, Group::record_of(d)).value();
    for (auto _ : state) {
        auto pushed = client.push(d.config.device.text(), blob);
        if (!pushed) state.SkipWithError(pushed.error().text.c_str());
    }
}
BENCHMARK(BM_RoundPush)->Unit(benchmark::kMillisecond);

void BM_RoundPull(benchmark::State& state) {
    Group& g = group();
    const DeviceData& d = g.devices[0];
    const RelayBlobClient client(d.config.relay_url, d.config.key);
    for (auto _ : state) {
        auto pulled = client.pull();
        if (!pulled || pulled->size() != kDevices) state.SkipWithError("the group is not whole");
        benchmark::DoNotOptimize(pulled);
    }
}
BENCHMARK(BM_RoundPull)->Unit(benchmark::kMillisecond);

void BM_RoundOpen(benchmark::State& state) {
    Group& g = group();
    const DeviceData& d = g.devices[0];
    const auto blobs = RelayBlobClient(d.config.relay_url, d.config.key).pull().value();
    for (auto _ : state) {
        auto records = open_sealed_record(d.config.key, blobs);
        if (records.size() != kDevices) state.SkipWithError("a record did not open");
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_RoundOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
