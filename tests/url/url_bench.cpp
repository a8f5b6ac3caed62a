// Parsing speed over a realistic mix of addresses: what history search and the blocker
// parse in bulk. Reports the time per address.
#include "sf/url/url.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Size of every address list; report divides the timed work by it, so the per-address figure is
// the iteration time divided by 10000.
constexpr std::size_t kAddresses = 10000;

// A fixed, seeded mix: mostly https pages of common shapes (paths, queries with tracking
// parameters, fragments), some http, upper-case schemes and hosts, ports, IP hosts,
// percent-encoded and non-ASCII paths, a few international domains, file and about
// addresses.
std::vector<std::string> mix() {
    // A fixed nonzero seed makes every run build the same list; a xorshift state of zero would
    // stay zero and every pick would be the first entry.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // Xorshift step: three shift-and-xor rounds (13, 7, 17) over the shared state, returning the
    // new state. Each call advances the sequence, so adding, removing or reordering a call changes
    // every address that follows.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Chooses an entry by taking the next value modulo the array's length; std::size works on any
    // of the static arrays below.
    auto pick = [&](const auto& list) { return list[next() % std::size(list)]; };
    static const char* const sites[] = {
        "www.example.com", "news.example.org", "en.wikipedia.org", "github.com", "docs.rs",
        "www.youtube.com", "mail.google.com", "stackoverflow.com", "cdn.jsdelivr.net",
        "static.xx.fbcdn.net", "api.weather.gov", "www.bbc.co.uk", "forum.example.de",
        "shop.example.fr", "images.example-cdn.com", "a.b.c.d.example.net", "localhost",
        "Www.Example.COM", "ads.tracker.example", "sub.domain.example.co.jp"};
    static const char* const segments[] = {
        "index.html", "wiki", "Main_Page", "questions", "12345678", "a-long-article-title-with-words",
        "static", "js", "app.min.js", "img", "logo.png", "user", "settings", "search", "v1", "api",
        "%E2%9C%93", "caf\xC3\xA9", "2024", "05", "docs", "latest", "src", "lib.rs"};
    static const char* const queries[] = {
        "q=rust+url+parser", "utm_source=newsletter&utm_medium=email&utm_campaign=spring",
        "id=42", "page=2&sort=desc", "v=dQw4w9WgXcQ&t=42s", "s=a%20b", "lang=en-US&ref=home",
        "token=eyJhbGciOiJIUzI1NiJ9.e30.abc"};
    static const char* const fragments[] = {"top", "section-2", "L10-L20", "comments"};
    std::vector<std::string> out;
    out.reserve(kAddresses);
    for (std::size_t i = 0; i < kAddresses; ++i) {
        // Kind 0..99 fixes the shape: 0–1 about:blank, 2–3 file, 4–5 an IP host with port 8080,
        // 6–7 a non-ASCII host, and 8–99 a site (8–19 http, 20–22 upper-case HTTPS, 23–99 https),
        // so 92% are site addresses.
        const std::uint64_t kind = next() % 100;
        std::string url;
        if (kind < 2) {
            url = "about:blank";
        } else if (kind < 4) {
            url = "file:///home/user/Documents/" + std::string(pick(segments));
        } else if (kind < 6) {
            // Last octet is 0..254, since the modulus is 255.
            url = "http://192.168.1." + std::to_string(next() % 255) + ":8080/" + pick(segments);
        } else if (kind < 8) {
            url = "https://b\xC3\xBC" "cher.example/" + std::string(pick(segments));
        } else {
            url = kind < 20 ? "http://" : (kind < 23 ? "HTTPS://" : "https://");
            url += pick(sites);
            // Among kinds 8..99 only 17, 34, 51, 68 and 85 are multiples of 17, so five kinds in a
            // hundred get the port.
            if (kind % 17 == 0) url += ":8443";
            const std::uint64_t depth = next() % 5;
            for (std::uint64_t d = 0; d < depth; ++d) {
                url += '/';
                url += pick(segments);
            }
            // With depth 0 the host always gets a bare '/'; the short-circuit skips next() in that
            // case, which also shapes the rest of the sequence.
            if (depth == 0 || next() % 3 == 0) url += '/';
            if (next() % 3 == 0) {
                url += '?';
                url += pick(queries);
            }
            if (next() % 10 == 0) {
                url += '#';
                url += pick(fragments);
            }
        }
        out.push_back(std::move(url));
    }
    return out;
}

// Items processed is iterations × 10000. The counter is multiplied by the iteration count, divided
// by the elapsed time, then inverted: 2 iterations in 10 ms give 10 ms / 20000 = 0.5 µs per
// address.
void report(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kAddresses));
    state.counters["per_address"] = benchmark::Counter(static_cast<double>(kAddresses),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void ParseAbsoluteMix(benchmark::State& state) {
    // Built before the timed loop so only parsing is measured.
    const auto inputs = mix();
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = sf::url::Url::parse(input);
            // Keeps the result observable so the compiler cannot drop the parse.
            benchmark::DoNotOptimize(url);
        }
    }
    report(state);
}
BENCHMARK(ParseAbsoluteMix)->Unit(benchmark::kMicrosecond);

// The same addresses without their international and IP hosts: the plain ASCII path.
void ParseAsciiHosts(benchmark::State& state) {
    std::vector<std::string> inputs;
    for (auto& s : mix()) {
        if (s.find("\xC3\xBC") == std::string::npos && s.find("192.168") == std::string::npos) inputs.push_back(s);
    }
    // The filtered list is never longer than kAddresses, so this only trims nothing; the loop
    // below refills by copying the first 100 entries in turn (size 9600 copies entry 0, 9601 entry
    // 1), which needs at least 100 survivors.
    inputs.resize(std::min(inputs.size(), kAddresses));
    while (inputs.size() < kAddresses) inputs.push_back(inputs[inputs.size() % 100]);
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = sf::url::Url::parse(input);
            benchmark::DoNotOptimize(url);
        }
    }
    report(state);
}
BENCHMARK(ParseAsciiHosts)->Unit(benchmark::kMicrosecond);

// Links of a page resolved against its address.
void ResolveRelativeMix(benchmark::State& state) {
    // Dereferenced without a check: the base must parse.
    const auto base = *sf::url::Url::parse("https://www.example.com/news/2024/05/article.html?page=2");
    static const char* const refs[] = {"../index.html", "/static/app.min.js", "img/logo.png", "?page=3",
                                       "#comments", "//cdn.example.net/lib.js", "./a/b/../c",
                                       "https://other.example.org/x", "search?q=a+b", "/"};
    std::vector<std::string> inputs;
    // Cycles the ten references, 1000 copies each.
    for (std::size_t i = 0; i < kAddresses; ++i) inputs.emplace_back(refs[i % std::size(refs)]);
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = sf::url::Url::parse(input, &base);
            benchmark::DoNotOptimize(url);
        }
    }
    report(state);
}
BENCHMARK(ResolveRelativeMix)->Unit(benchmark::kMicrosecond);

// One host of many short international labels ("ü.ü.ü..."), the size in bytes given:
// converting it must take time in proportion to its length.
void ParseLongHostOfShortLabels(benchmark::State& state) {
    // Each label adds 3 bytes and the loop stops before passing range(0): 16384 gives 5461 labels,
    // 16383 bytes, then "x" closes the host.
    std::string host;
    while (host.size() + 3 <= static_cast<std::size_t>(state.range(0))) host += "\xC3\xBC.";
    const std::string input = "https://" + host + "x/";
    for (auto _ : state) {
        auto url = sf::url::Url::parse(input);
        benchmark::DoNotOptimize(url);
    }
    // Bytes count the whole input, scheme included, so throughput can be compared across the three
    // sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
// 16 KiB to 1.5 MiB is a 96× span; time growing much faster than that shows conversion that is not
// linear in length.
BENCHMARK(ParseLongHostOfShortLabels)->Arg(16 << 10)->Arg(128 << 10)->Arg(1536 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
