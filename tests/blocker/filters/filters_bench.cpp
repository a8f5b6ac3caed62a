// The ad-block engine on EasyList and EasyPrivacy: parse and build time, serialised size,
// load time, hide-selector lookups per page, conversion to WebKit rules, dropped filters
// and peak memory. Prints a summary, then runs the Google Benchmark cases.

#include <sf/blocker/filters/content_rules.hpp>
#include <sf/blocker/filters/hiding_engine.hpp>

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sf::blocker::filters;
using Clock = std::chrono::steady_clock;

// main checks both files here and exits with status 0 when either is missing, so the benchmark
// does not fail where the lists are absent.
constexpr const char* kListDir = "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/";

struct Lists {
    std::string easylist;
    std::string easyprivacy;
};

// Reads both lists once, on the first call, into a function-local static. Every later parse reuses
// the same text, so file reading stays out of all timings.
const Lists& lists() {
    static const Lists l{sf::test::read_file(std::filesystem::path(kListDir) / "easylist.txt"),
                         sf::test::read_file(std::filesystem::path(kListDir) / "easyprivacy.txt")};
    return l;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the samples by value, so sorting leaves the caller's vector unchanged. For an even count
// it returns the upper middle value, e.g. index 2 of 5 or index 10 of 20. Callers must pass at
// least one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ru_maxrss is the peak resident set size, in kibibytes on Linux. It only grows, so each reading
// includes every earlier phase.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Parses EasyList then EasyPrivacy into one set, so its stats and filters cover both lists.
FilterSet parse_all(const ParseOptions& options, bool keep_source) {
    FilterSet set(keep_source);
    set.add_filter_list(lists().easylist, options);
    set.add_filter_list(lists().easyprivacy, options);
    return set;
}

// Page addresses of the kind a browser sees: sites the lists name, popular sites and
// made-up ones, with and without "www." and subdomains, with article paths and queries.
std::vector<std::string> page_addresses(const FilterSet& set, std::size_t count) {
    // Collects every site that element-hiding filters name. A wildcard entry such as news.*
    // becomes news.com so it forms a real host. Duplicates stay in, so sites named often are
    // picked more often.
    std::vector<std::string> named;
    for (const auto& f : set.cosmetic_filters()) {
        for (const auto& d : f.domains) {
            if (d.size() > 2 && d.substr(d.size() - 2) == ".*") {
                named.push_back(d.substr(0, d.size() - 2) + ".com");
            } else {
                named.push_back(d);
            }
        }
    }
    const std::vector<std::string> popular{
        "google.com", "youtube.com", "facebook.com", "wikipedia.org", "amazon.co.uk", "bbc.co.uk", "cnn.com",
        "nytimes.com", "reddit.com", "twitter.com", "instagram.com", "linkedin.com", "github.com", "yahoo.co.jp",
        "ebay.de", "theguardian.com", "lemonde.fr", "spiegel.de", "stackoverflow.com", "imdb.com", "twitch.tv",
        "weather.com", "espn.com", "forbes.com", "bing.com", "duckduckgo.com", "news.ycombinator.com",
        "apple.com", "microsoft.com", "netflix.com"};
    const std::vector<std::string> prefixes{"", "www.", "m.", "news.", "en."};
    const std::vector<std::string> paths{"/", "/news/2024/05/17/article-48213.html", "/watch?v=dQw4w9WgXcQ",
                                         "/search?q=weather+tomorrow&hl=en", "/r/programming/comments/abc/",
                                         "/products/item/123456?ref=home&utm_source=newsletter", "/index.php",
                                         "/en-us/support/kb/article/42"};
    // A fixed seed gives the same addresses on every run, so timings stay comparable.
    std::mt19937 rng(12345);
    // Draws a fresh uniform index on each call; v must not be empty, which is why named is checked
    // before use.
    auto pick = [&](const auto& v) -> const auto& { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]; };
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string host;
        // For i = 0..3 the hosts come from named, named, popular and made-up: half from list-named
        // sites, a quarter each from the other two.
        switch (i % 4) {
            case 0:
            case 1: host = named.empty() ? "example.com" : pick(named); break;
            case 2: host = pick(popular); break;
            default: host = "site" + std::to_string(rng() % 100000) + ".example.net"; break;
        }
        out.push_back("https://" + pick(prefixes) + host + pick(paths));
    }
    return out;
}

void print_summary() {
    const double kib = 1024.0;
    (void)lists();
    // The lists are loaded just before this reading, so it measures the process with the list
    // texts alone.
    const long rss_lists = peak_rss_kib();
    std::printf("lists: EasyList %.0f KiB, EasyPrivacy %.0f KiB\n", static_cast<double>(lists().easylist.size()) / kib,
                static_cast<double>(lists().easyprivacy.size()) / kib);

    // Parse and build, as the filter-list job does.
    std::vector<double> parse_ms, build_ms;
    std::vector<std::uint8_t> bytes;
    ListStats stats;
    std::vector<std::string> pages;
    // Five runs, reported as medians. Only the first run keeps the serialised bytes, stats and
    // test addresses that later phases reuse.
    for (int run = 0; run < 5; ++run) {
        auto t = Clock::now();
        FilterSet set = parse_all({}, false);
        parse_ms.push_back(ms_since(t));
        t = Clock::now();
        Engine engine = Engine::from_filter_set(set);
        build_ms.push_back(ms_since(t));
        if (run == 0) {
            bytes = engine.serialize();
            stats = set.stats();
            pages = page_addresses(set, 4000);
        }
    }
    const long rss_build = peak_rss_kib();
    std::printf("filters: %zu request, %zu element hiding, %zu set aside, %zu invalid\n", stats.network,
                stats.cosmetic, stats.set_aside, stats.invalid);
    std::printf("parse %.1f ms + build %.1f ms = %.1f ms (target < 300 ms)\n", median(parse_ms), median(build_ms),
                median(parse_ms) + median(build_ms));
    std::printf("serialised engine: %zu bytes (%.0f KiB)\n", bytes.size(), static_cast<double>(bytes.size()) / kib);

    std::vector<double> load_ms;
    for (int run = 0; run < 20; ++run) {
        const auto t = Clock::now();
        auto loaded = Engine::deserialize(bytes);
        load_ms.push_back(ms_since(t));
        // A failed load is printed but the loop goes on, so every run is still timed.
        if (!loaded) std::printf("load failed: %s\n", to_string(loaded.error()).data());
    }
    std::printf("load %.2f ms (target < 50 ms)\n", median(load_ms));

    // Lookups use a deserialised engine, so they measure what a loaded engine serves.
    const Engine engine = *Engine::deserialize(bytes);
    std::vector<double> lookup_us;
    std::size_t selectors = 0;
    // Four passes over the same 4000 addresses. The first pass is dropped, so lookup_us holds
    // 12000 samples, while selectors counts all four passes; hence the division by pages.size() *
    // 4.
    for (int pass = 0; pass < 4; ++pass) {
        for (const auto& page : pages) {
            const auto t = Clock::now();
            const auto h = engine.hide_selectors(page);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
            if (pass > 0) lookup_us.push_back(us);  // the first pass warms the caches
            selectors += h.selectors.size();
        }
    }
    std::sort(lookup_us.begin(), lookup_us.end());
    // Nearest-rank percentile on the sorted samples: with 12000 samples, p = 0.99 gives index
    // floor(0.99 * 11999) = 11879.
    auto pct = [&](double p) { return lookup_us[static_cast<std::size_t>(p * static_cast<double>(lookup_us.size() - 1))]; };
    std::printf("hide-selector lookup over %zu addresses: p50 %.1f us, p99 %.1f us (target < 100 us), max %.1f us; "
                "%.1f site selectors per page\n",
                pages.size(), pct(0.5), pct(0.99), lookup_us.back(),
                static_cast<double>(selectors) / static_cast<double>(pages.size() * 4));
    std::printf("generic selectors: %zu of %zu\n", engine.generic_selectors().size(), engine.selector_count());

    // Conversion, as the rule worker does it: network filters only, with source text.
    std::vector<double> convert_parse_ms, convert_ms;
    ConversionReport report;
    std::size_t json_size = 0;
    std::size_t json_hint = 0;
    std::size_t rules = 0;
    // Three runs as the rule worker does it: a network-only parse that keeps source text, then
    // conversion streamed into a JSON writer sized in advance by json_size_hint. The printed
    // counts come from the last run.
    for (int run = 0; run < 3; ++run) {
        auto t = Clock::now();
        FilterSet set = parse_all(ParseOptions{RuleTypes::NetworkOnly}, true);
        convert_parse_ms.push_back(ms_since(t));
        t = Clock::now();
        json_hint = json_size_hint(set);
        ContentRulesJson json(json_hint);
        report = convert_to_content_rules(set, [&](const ContentRule& r) { json.add_converted(r); });
        rules = json.count();
        // finish consumes the writer, which is why count is read on the line before.
        json_size = std::move(json).finish().size();
        convert_ms.push_back(ms_since(t));
    }
    const long rss_convert = peak_rss_kib();
    std::printf("conversion: parse %.1f ms, convert and write %.1f ms (target < 500 ms); %zu rules, %.1f MiB of JSON "
                "(%.1f MiB reserved)\n",
                median(convert_parse_ms), median(convert_ms), rules, static_cast<double>(json_size) / kib / kib,
                static_cast<double>(json_hint) / kib / kib);
    std::printf("request filters: %zu looked at, %zu converted (%zu of them narrowed to the request types WebKit can "
                "name), %zu cancelled by $badfilter, %zu only about hiding\n",
                report.filters, report.converted, report.narrowed, report.cancelled, report.cosmetic_only);
    // Walks every DropReason by index, prints only reasons with drops and marks those that
    // is_webkit_limit accepts.
    for (std::size_t i = 0; i < kDropReasonCount; ++i) {
        const auto reason = static_cast<DropReason>(i);
        if (report.dropped[i] == 0) continue;
        std::printf("  dropped, %s: %zu%s\n", to_string(reason).data(), report.dropped[i],
                    is_webkit_limit(reason) ? " (WebKit's limit)" : "");
    }
    // The share is taken over every request filter looked at, with drops due to WebKit limits not
    // counted.
    std::printf("dropped for reasons other than WebKit's limits: %zu of %zu (%.3f %%, target < 1 %%)\n",
                report.dropped_by_conversion(), report.filters,
                100.0 * static_cast<double>(report.dropped_by_conversion()) / static_cast<double>(report.filters));
    std::printf("peak memory (RSS): %.1f MiB with the list texts, %.1f MiB after parse and build, %.1f MiB after "
                "conversion\n",
                static_cast<double>(rss_lists) / kib, static_cast<double>(rss_build) / kib,
                static_cast<double>(rss_convert) / kib);
    // Flushes so the summary appears before Google Benchmark's own output.
    std::fflush(stdout);
}

void BM_ParseAndBuild(benchmark::State& state) {
    for (auto _ : state) {
        FilterSet set = parse_all({}, false);
        benchmark::DoNotOptimize(Engine::from_filter_set(set));
    }
}
// Iterations(5) caps the slow full parse and build at five timed runs.
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Load(benchmark::State& state) {
    // The engine is built and serialised once, outside the timed loop, so only deserialize is
    // measured.
    const auto bytes = Engine::from_filter_set(parse_all({}, false)).serialize();
    for (auto _ : state) benchmark::DoNotOptimize(Engine::deserialize(bytes));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
    const FilterSet set = parse_all({}, false);
    const Engine engine = Engine::from_filter_set(set);
    const auto pages = page_addresses(set, 4000);
    // A wrapping index walks through all 4000 addresses, so each iteration looks up a different
    // page.
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.hide_selectors(pages[i]));
        i = (i + 1) % pages.size();
    }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond);

void BM_Convert(benchmark::State& state) {
    const FilterSet set = parse_all(ParseOptions{RuleTypes::NetworkOnly}, true);
    for (auto _ : state) {
        // A new writer is made on every iteration because finish consumes it.
        ContentRulesJson json(json_size_hint(set));
        convert_to_content_rules(set, [&](const ContentRule& r) { json.add_converted(r); });
        benchmark::DoNotOptimize(std::move(json).finish());
    }
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir(kListDir);
    if (!std::filesystem::exists(dir / "easylist.txt") || !std::filesystem::exists(dir / "easyprivacy.txt")) {
        std::printf("EasyList and EasyPrivacy not found in %s (package webext-ublock-origin-chromium)\n", kListDir);
        return 0;
    }
    // The summary runs before benchmark::Initialize reads its flags, so it is printed whatever
    // benchmark filter is given.
    print_summary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
