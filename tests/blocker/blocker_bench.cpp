// The ad blocker of a window on EasyList and EasyPrivacy: loading the cached engine at
// start, the rules worker's run, a page's element-hiding style sheet (on the main thread,
// once per page load) and the reading and answering of one page message; and what a start
// waits for before its first page can be filtered: WebKit compiling the rules, against
// loading the compiled filter that the last run kept.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sf/blocker/blocker_lists.hpp"
#include "sf/blocker/blocker_rules.hpp"
#include "sf/extensions/page_messages.hpp"
#include "sf/webengine/content_filter.hpp"
#include "support/temp_dir.hpp"

#include <glib.h>

namespace {

using namespace sf::webengine;
using namespace sf::blocker;
using namespace sf::extensions;
namespace fs = std::filesystem;

constexpr const char* kListDir = "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/";

// A blocker folder holding the real lists and their cached engine.
struct Folder {
    Folder() {
        for (const char* name : {"easylist.txt", "easyprivacy.txt"})
            fs::copy_file(fs::path(kListDir) / name, dir / name);
        auto built = build_engine(dir.path(), filter_lists());
        if (built) save_engine(dir.path(), built->engine());
    }
    sf::test::TempDir dir;
};

Folder& folder() {
    static Folder f;
    return f;
}

const Blocker& blocker() {
    static const Blocker b = [] {
        Blocker made;
        if (auto loaded = load_engine(folder().dir.path(), filter_lists(), false)) made.install(std::move(*loaded));
        return made;
    }();
    return b;
}

const std::vector<std::string> kPages = {
    "https://www.example.com/",
    "https://news.ycombinator.com/item?id=1",
    "https://www.theguardian.com/world/2024/jan/01/article",
    "https://www.reddit.com/r/programming/",
    "https://www.youtube.com/watch?v=abc",
    "https://edition.cnn.com/",
    "https://stackoverflow.com/questions/1/title",
    "https://unknown-site.test/path",
};

void LoadCachedEngine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(load_engine(folder().dir.path(), filter_lists(), false));
}
BENCHMARK(LoadCachedEngine)->Unit(benchmark::kMillisecond);

void RulesWorker(benchmark::State& state) {
    BlockerSettings settings;
    for (int i = 0; i < state.range(0); ++i) settings.allowlist.push_back(fmt::format("site{}.example", i));
    (void)folder();  // copying the lists and building the cached engine is no part of a run
    std::size_t size = 0;
    for (auto _ : state) {
        auto rules = blocker_rules_json(settings, folder().dir.path(), filter_lists());
        size = rules ? rules->size() : 0;
    }
    state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(RulesWorker)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

void CosmeticCss(benchmark::State& state) {
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string css = blocker().cosmetic_css(kPages[i++ % kPages.size()]);
        bytes += css.size();
        benchmark::DoNotOptimize(css);
    }
    state.counters["css_bytes_per_page"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(CosmeticCss)->Unit(benchmark::kMicrosecond);

void PageMessage(benchmark::State& state) {
    const std::string token(32, 'a');
    const std::string text = fmt::format(
        R"({{"t":"{}","ch":"0123456789abcdef0123456789abcdef","id":1,"owner":"blocker","ctx":"content",)"
        R"("op":"blocker.cosmetic","url":"https://www.theguardian.com/world/2024/jan/01/article"}})",
        token);
    std::size_t replies = 0;
    const PageMessageContext context{token, &blocker(), [&](const PageOwner&, const std::string&) { ++replies; }};
    for (auto _ : state) dispatch_page_message(PageOwner::panel(), text, context);
    benchmark::DoNotOptimize(replies);
}
BENCHMARK(PageMessage)->Unit(benchmark::kMicrosecond);

// Runs one store call to its end, pumping GLib's main loop as the window's frames do.
bool run_store_call(const std::function<void(ContentFilterStore::Completion)>& call) {
    std::optional<bool> done;
    call([&](std::expected<ContentFilter, std::string> result) {
        if (!result) std::fprintf(stderr, "blocker_bench: %s\n", result.error().c_str());
        done = result.has_value();
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return *done;
}

struct Store {
    sf::test::TempDir dir;
    WebKitContentFilterStore store{dir / "content-filters"};
    std::string rules = blocker_rules_json(BlockerSettings{}, folder().dir.path(), filter_lists()).value_or("[]");
};
Store& store() {
    static Store s;
    return s;
}

void CompileWebKitFilter(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        if (!run_store_call([&](auto done) { s.store.compile("sf-blocker", s.rules, std::move(done)); }))
            state.SkipWithError("WebKit refused the rules");
    }
    state.counters["json_bytes"] = static_cast<double>(s.rules.size());
}
BENCHMARK(CompileWebKitFilter)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs after the compilation above, which left the filter in the store.
void LoadStoredWebKitFilter(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        if (!run_store_call([&](auto done) { s.store.load("sf-blocker", std::move(done)); }))
            state.SkipWithError("nothing stored");
    }
}
BENCHMARK(LoadStoredWebKitFilter)->Unit(benchmark::kMillisecond);

// What the slot does with every rules worker's result before it decides to compile.
void RulesChecksum(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) benchmark::DoNotOptimize(rules_checksum(s.rules));
}
BENCHMARK(RulesChecksum)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(fs::path(kListDir) / "easylist.txt")) {
        std::fprintf(stderr, "blocker_bench: no EasyList in %s (webext-ublock-origin-chromium)\n", kListDir);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
