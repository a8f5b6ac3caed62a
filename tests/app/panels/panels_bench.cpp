// What the History section costs per drawn frame over a full history: a frame that
// changed nothing, and the search that runs only when the filter or the visits changed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sf/application/panel_rules.hpp"

namespace {

using namespace sf;

std::vector<domain::Visit> full_history() {
    std::vector<domain::Visit> visits;
    visits.reserve(domain::kMaxVisits);
    for (std::size_t i = 0; i < domain::kMaxVisits; ++i) {
        auto url = domain::parse_navigable_url("https://site" + std::to_string(i % 700) + ".example.org/articles/" +
                                               std::to_string(i) + "?ref=home");
        visits.push_back(domain::Visit{*url, "Article number " + std::to_string(i) + " \u2014 Example Site News",
                                       1'700'000'000 + i});
    }
    return visits;
}

// A frame whose filter and visits did not change.
void BM_HistoryRowsUnchanged(benchmark::State& state) {
    const auto visits = full_history();
    application::HistoryRows rows;
    rows.rows(visits, 1, "news 99");
    for (auto _ : state) benchmark::DoNotOptimize(rows.rows(visits, 1, "news 99").size());
}
BENCHMARK(BM_HistoryRowsUnchanged)->Unit(benchmark::kMicrosecond);

// A frame after a keystroke in the filter: the search runs over every address.
void BM_HistoryRowsSearch(benchmark::State& state) {
    const auto visits = full_history();
    application::HistoryRows rows;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(rows.rows(visits, 1, flip ? "news 99" : "news 98").size());
    }
}
BENCHMARK(BM_HistoryRowsSearch)->Unit(benchmark::kMicrosecond);

// The first search after the visits changed: every address's text is lower-cased again.
void BM_HistoryRowsVisitsChanged(benchmark::State& state) {
    const auto visits = full_history();
    application::HistoryRows rows;
    std::uint64_t revision = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows.rows(visits, ++revision, "news 99").size());
}
BENCHMARK(BM_HistoryRowsVisitsChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
