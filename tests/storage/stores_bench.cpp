// The costs of a profile's saves: a history save re-reads, merges and rewrites up to
// 10,000 visits (at most every 5 seconds), a bookmarks save re-reads and merges.
#include <benchmark/benchmark.h>

#include "sf/storage/history_files.hpp"
#include "sf/storage/settings_file.hpp"
#include "support/temp_dir.hpp"

using namespace sf::storage;

namespace {

std::vector<sf::domain::Visit> visits(std::size_t n, std::uint64_t start) {
    std::vector<sf::domain::Visit> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto url = sf::domain::parse_navigable_url("https://site" + std::to_string(i % 700) + ".example/page/" +
                                                   std::to_string(i));
        out.push_back({*url, "A page title of ordinary length " + std::to_string(i), start + i});
    }
    return out;
}

void BM_HistorySaveFullFile(benchmark::State& state) {
    sf::test::TempDir dir;
    FileHistoryRepository repo(dir / "history.json");
    auto list = visits(10'000, 1'000'000);
    (void)repo.save(list);
    std::uint64_t t = 2'000'000;
    for (auto _ : state) {
        list.push_back(visits(1, t++)[0]);
        benchmark::DoNotOptimize(repo.save(list));
    }
}
BENCHMARK(BM_HistorySaveFullFile)->Unit(benchmark::kMillisecond);

void BM_HistoryLoadFullFile(benchmark::State& state) {
    sf::test::TempDir dir;
    FileHistoryRepository repo(dir / "history.json");
    (void)repo.save(visits(10'000, 1'000'000));
    for (auto _ : state) benchmark::DoNotOptimize(repo.load());
}
BENCHMARK(BM_HistoryLoadFullFile)->Unit(benchmark::kMillisecond);

void BM_BookmarksSave(benchmark::State& state) {
    sf::test::TempDir dir;
    FileBookmarkRepository repo(dir / "bookmarks.json");
    sf::domain::Bookmarks b;
    for (const auto& v : visits(static_cast<std::size_t>(state.range(0)), 1)) b.apply_bookmark({v.url, v.title, v.at});
    (void)repo.save(b);
    for (auto _ : state) benchmark::DoNotOptimize(repo.save(b));
}
BENCHMARK(BM_BookmarksSave)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_SettingsSave(benchmark::State& state) {
    sf::test::TempDir dir;
    FileSettingsRepository repo(dir / "settings.toml");
    auto s = sf::domain::Settings::defaults();
    for (int i = 0; i < 50; ++i) s.blocker_allowlist.push_back("site" + std::to_string(i) + ".example");
    for (auto _ : state) benchmark::DoNotOptimize(repo.save(s));
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
