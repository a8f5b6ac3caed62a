// The costs of a profile's saves: a history save re-reads, merges and rewrites up to
// 10,000 visits (at most every 5 seconds), a bookmarks save (after every change of
// them) re-reads, merges and rewrites the whole collection.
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

sf::domain::Bookmarks bookmarks(std::size_t n) {
    sf::domain::Bookmarks b;
    for (const auto& v : visits(n, 1)) b.bookmarks.push_back({v.url, v.title, v.at});
    return b;
}

// Ctrl+D in a window of a big profile: one bookmark more, then the save re-reads the file,
// merges the window's collection into it and rewrites it.
void BM_BookmarksSave(benchmark::State& state) {
    sf::test::TempDir dir;
    FileBookmarkRepository repo(dir / "bookmarks.json");
    sf::domain::Bookmarks b = bookmarks(static_cast<std::size_t>(state.range(0)));
    (void)repo.save(b);
    std::uint64_t t = 2'000'000;
    for (auto _ : state) {
        b.apply_bookmark({*sf::domain::parse_navigable_url("https://new.example/" + std::to_string(t)), "New", t});
        ++t;
        benchmark::DoNotOptimize(repo.save(b));
    }
}
BENCHMARK(BM_BookmarksSave)->Arg(2'500)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// The parts of that save without the file: rebuilding the stored collection, merging the
// window's into it, and the text written.
void BM_BookmarksParse(benchmark::State& state) {
    const std::string text = BookmarksDto::from_bookmarks(bookmarks(static_cast<std::size_t>(state.range(0)))).serialize();
    for (auto _ : state) benchmark::DoNotOptimize(sf::base::json::from_text<BookmarksDto>(text));
}
BENCHMARK(BM_BookmarksParse)->Arg(2'500)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_BookmarksRebuild(benchmark::State& state) {
    const BookmarksDto dto = BookmarksDto::from_bookmarks(bookmarks(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(BookmarksDto(dto).into_bookmarks());
}
BENCHMARK(BM_BookmarksRebuild)->Arg(2'500)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_BookmarksMerge(benchmark::State& state) {
    const sf::domain::Bookmarks stored = bookmarks(static_cast<std::size_t>(state.range(0)));
    sf::domain::Bookmarks window = stored;
    window.apply_bookmark({*sf::domain::parse_navigable_url("https://new.example/"), "New", 5});
    for (auto _ : state) {
        sf::domain::Bookmarks merged = stored;
        benchmark::DoNotOptimize(merged.merge(window));
    }
}
BENCHMARK(BM_BookmarksMerge)->Arg(2'500)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_BookmarksSerialize(benchmark::State& state) {
    const sf::domain::Bookmarks b = bookmarks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bookmarks_text(b));
}
BENCHMARK(BM_BookmarksSerialize)->Arg(2'500)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

// Reading the text of the history file of a start-up and of a big bookmarks file: as a
// whole document first (range 0), or straight into the records (range 1), as the loaders do.
std::string history_file_text(std::size_t n) {
    HistoryFile file;
    file.visits.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        file.visits.push_back(VisitDto{"https://site" + std::to_string(i % 700) + ".example/page/" + std::to_string(i),
                                       "A page title of ordinary length " + std::to_string(i), 1'000'000 + i});
    }
    return sf::base::json::to_text(file);
}

template <typename T>
void read_text(benchmark::State& state, const std::string& text) {
    const bool direct = state.range(0) == 1;
    state.SetLabel(direct ? "direct" : "tree");
    for (auto _ : state) {
        auto record = direct ? sf::base::json::from_text_direct<T>(text) : sf::base::json::from_text<T>(text);
        if (!record) state.SkipWithError(record.error().message.c_str());
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_HistoryText100k(benchmark::State& state) { read_text<HistoryFile>(state, history_file_text(100'000)); }
BENCHMARK(BM_HistoryText100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BookmarksText20k(benchmark::State& state) { read_text<BookmarksDto>(state, bookmarks_text(bookmarks(20'000))); }
BENCHMARK(BM_BookmarksText20k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
