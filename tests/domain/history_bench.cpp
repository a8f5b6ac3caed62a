// History search over a full visit list: the history panel runs it on each keystroke and
// the address field filters its suggestions with visit_matches_terms.

#include "sf/domain/visits.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

namespace {

using sf::domain::HistorySearch;
using sf::domain::Visit;

// Builds 10,000 visits over 400 sites, 8 sections and 50 articles. The term "site1" then occurs in
// the hosts of site1, site10 to site19 and site100 to site199.
std::vector<Visit> make_visits() {
    static const char* const kWords[] = {"news",   "weather", "recipes", "Kitchen", "garden", "Linux",   "release",
                                         "notes",  "forum",   "thread",  "video",   "music",  "Football", "travel",
                                         "Berlin", "guide",   "review",  "docs",    "api",    "search"};
    static const char* const kUnicode[] = {"Caf\xc3\xa9", ("\xc3\x9c" "bersicht"), "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1",
                                           "\xe6\x9d\xb1\xe4\xba\xac"};
    // The fixed seed makes every run build the same list, so timings compare from run to run.
    std::mt19937 rng(42);
    std::vector<Visit> visits;
    visits.reserve(10'000);
    for (std::uint64_t i = 0; i < 10'000; ++i) {
        const unsigned site = rng() % 400;
        const unsigned page = rng() % 8;
        std::string title = fmt::format("{} {} {} - Site {}", kWords[rng() % 20], kWords[rng() % 20],
                                        kWords[rng() % 20], site);
        // About one title in ten gets a non-ASCII word in front, so searches also walk such
        // titles.
        if (rng() % 10 == 0) title = fmt::format("{} {}", kUnicode[rng() % 4], title);
        auto url = sf::domain::parse_navigable_url(
            fmt::format("https://www.site{}.example.com/section/{}/article-{}?ref=home", site, page, rng() % 50));
        // Timestamps rise by one per visit from 1,700,000,000, so list order follows time.
        visits.push_back(Visit{std::move(*url), std::move(title), 1'700'000'000 + i});
    }
    return visits;
}

// Built once on first call and shared by every benchmark, which keeps list construction out of the
// timed loops.
const std::vector<Visit>& visits() {
    static const std::vector<Visit> v = make_visits();
    return v;
}

// Returns the first n of three terms; n must lie from 0 to 3.
std::vector<std::string> terms_for(int n) {
    const std::vector<std::string> all = {"news", "site1", "article"};
    return {all.begin(), all.begin() + n};
}

// The whole list, every matching row (the worst case of a search).
void BM_HistorySearchFull(benchmark::State& state) {
    const auto terms = terms_for(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        // The search object is built inside the timed loop, so its setup is measured together with
        // the walk.
        HistorySearch search(visits(), {}, terms);
        rows = 0;
        while (const Visit* v = search.next()) {
            benchmark::DoNotOptimize(v);
            ++rows;
        }
    }
    // The counters come from the last iteration. Rows is the same every time, since the list and
    // the terms are fixed.
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["visits"] = static_cast<double>(visits().size());
}
// The argument is the number of terms, from none up to all three.
BENCHMARK(BM_HistorySearchFull)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// What the history panel takes: the first 300 rows.
void BM_HistorySearchFirst300(benchmark::State& state) {
    const auto terms = terms_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        HistorySearch search(visits(), {}, terms);
        for (int i = 0; i < 300; ++i) {
            const Visit* v = search.next();
            if (v == nullptr) break;
            benchmark::DoNotOptimize(v);
        }
    }
}
BENCHMARK(BM_HistorySearchFirst300)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The address field's filter over every visit.
void BM_VisitMatchesTerms(benchmark::State& state) {
    const auto terms = terms_for(static_cast<int>(state.range(0)));
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Visit& v : visits()) hits += sf::domain::visit_matches_terms(v.title, v.url.text(), terms) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_VisitMatchesTerms)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// A history save merges the window's list into the stored one.
void BM_MergeVisits(benchmark::State& state) {
    const auto& incoming = visits();
    for (auto _ : state) {
        // Copying the first 9,000 visits is kept out of timing, so only merge_visits is measured.
        // Each iteration merges into a fresh stored list.
        state.PauseTiming();
        std::vector<Visit> stored(incoming.begin(), incoming.begin() + 9'000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(sf::domain::merge_visits(stored, incoming));
    }
}
BENCHMARK(BM_MergeVisits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
