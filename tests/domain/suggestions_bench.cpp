// The address field's rows over a full visit list: computed on every change of the typed
// text, so one computation must stay well inside a frame.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

#include "sf/domain/settings.hpp"
#include "sf/domain/suggestions.hpp"

namespace {

using sf::domain::Visit;

std::vector<Visit> make_visits() {
    static const char* const kWords[] = {"news",   "weather", "recipes", "Kitchen", "garden", "Linux",   "release",
                                         "notes",  "forum",   "thread",  "video",   "music",  "Football", "travel",
                                         "Berlin", "guide",   "review",  "docs",    "api",    "search"};
    static const char* const kEngines[] = {"https://duckduckgo.com/?q={}&ia=web", "https://www.google.com/search?q={}",
                                           "https://www.bing.com/search?q={}&form=QBLH",
                                           "https://www.startpage.com/do/search?q={}"};
    std::mt19937 rng(7);
    std::vector<Visit> visits;
    visits.reserve(10'000);
    for (std::uint64_t i = 0; i < 10'000; ++i) {
        std::string address;
        std::string title;
        if (rng() % 5 == 0) {
            // One visit in five is a search result page.
            const std::string term = fmt::format("{}+{}", kWords[rng() % 20], kWords[rng() % 20]);
            address = fmt::vformat(kEngines[rng() % 4], fmt::make_format_args(term));
        } else {
            const unsigned site = rng() % 600;
            address = fmt::format("https://www.site{}.example.com/{}/article-{}?ref=home", site, kWords[rng() % 20],
                                  rng() % 40);
            title = fmt::format("{} {} {} - Site {}", kWords[rng() % 20], kWords[rng() % 20], kWords[rng() % 20], site);
        }
        auto url = sf::domain::parse_navigable_url(address);
        if (url) visits.push_back(Visit{std::move(*url), std::move(title), 1'700'000'000 + i});
    }
    return visits;
}

const std::vector<Visit>& visits() {
    static const std::vector<Visit> v = make_visits();
    return v;
}

void Suggestions(benchmark::State& state, const char* typed) {
    const auto& list = visits();
    const auto engine = sf::domain::default_search_engine();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sf::domain::compute_suggestions(typed, list, engine));
    }
}

// A common word (many terms and pages match), a rare one, a prefix of many hosts, and
// text that matches nothing (every page is tested).
BENCHMARK_CAPTURE(Suggestions, common_word, "garden")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Suggestions, two_words, "news guide")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Suggestions, host_prefix, "site1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Suggestions, no_match, "zzzz")->Unit(benchmark::kMillisecond);

// What the address field does: the index is built once when the field takes the focus,
// then each key asks it again.
void SuggestionIndexBuild(benchmark::State& state) {
    const auto& list = visits();
    const auto engine = sf::domain::default_search_engine();
    for (auto _ : state) benchmark::DoNotOptimize(sf::domain::SuggestionIndex(list, engine));
}
BENCHMARK(SuggestionIndexBuild)->Unit(benchmark::kMillisecond);

// One key: the text typed so far, given a letter at a time; the time is per key.
void SuggestionKeys(benchmark::State& state, const char* word) {
    const auto& list = visits();
    const std::string typed(word);
    sf::domain::SuggestionIndex index(list, sf::domain::default_search_engine());
    for (auto _ : state) {
        // A fresh start each time: the first letter is matched against everything.
        state.PauseTiming();
        index = sf::domain::SuggestionIndex(list, sf::domain::default_search_engine());
        state.ResumeTiming();
        for (std::size_t n = 1; n <= typed.size(); ++n) benchmark::DoNotOptimize(index.suggest(typed.substr(0, n), list));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * typed.size()));
}
BENCHMARK_CAPTURE(SuggestionKeys, common_word, "garden")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SuggestionKeys, no_match, "zzzz")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
