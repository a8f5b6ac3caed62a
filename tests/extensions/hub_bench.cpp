// The hub's share of a storage round trip from a content script: the posted text parsed,
// the sender checked, the area read or changed (and written), the answer text made. The
// window's own share (WebKit's message and reply) is measured by the window's benchmark.
#include <benchmark/benchmark.h>

#include <fstream>

#include <fmt/format.h>

#include "sf/extensions/extension_hub.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace sf::extensions;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
const std::string kId(32, 'a');

// Keeps only the size of what it is handed.
class CountingHost final : public BrowserHost {
public:
    std::size_t bytes = 0;
    std::vector<TabInfo> tabs() override { return {}; }
    std::optional<sf::domain::TabId> open_tab(const std::optional<std::string>&, bool) override { return std::nullopt; }
    void update_tab(sf::domain::TabId, const std::optional<std::string>&, bool) override {}
    bool close_tab(sf::domain::TabId) override { return false; }
    void reload_tab(sf::domain::TabId) override {}
    void post_to_page(const sf::webengine::PageOwner&, const std::string& json) override { bytes += json.size(); }
    void run_script(sf::domain::TabId, const std::string&, const sf::webengine::ScriptWorld&, ScriptDone) override {}
    void refresh_extensions() override {}
    void reply(ReplyId, const std::string& text) override { bytes += text.size(); }
    void release(ReplyId) override {}
    void add_style_fallback(sf::domain::TabId, const std::string&, const std::string&) override {}
};

struct Fixture {
    sf::test::TempDir profile;
    std::shared_ptr<PageSecrets> secrets = std::make_shared<PageSecrets>();
    std::unique_ptr<ExtensionHub> hub;
    CountingHost host;
    const sf::webengine::PageOwner tab = sf::webengine::PageOwner::tab(sf::domain::TabId{1});

    explicit Fixture(int stored_keys) {
        secrets->update(std::vector{sf::domain::InstalledExtension{kId, "Bench", "1", "", std::nullopt, std::nullopt, true}},
                        {});
        hub = std::make_unique<ExtensionHub>(std::string(kToken), profile.path(), secrets);
        std::string items;
        for (int i = 0; i < stored_keys; ++i)
            items += fmt::format(R"({}"key{}":{{"n":{},"text":"value number {}"}})", i ? "," : "", i, i, i);
        post(fmt::format(R"({{"t":"{}","ch":"c","id":1,"owner":"ext:{}","op":"set","items":{{{}}}}})", kToken, kId, items));
    }
    void post(std::string text) {
        hub->dispatch(PostedMessage{tab, "sf-ext-" + kId, "https://site.example/", std::move(text), 1}, host);
    }
};

void StorageGet(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const std::string text =
        fmt::format(R"({{"t":"{}","ch":"0123456789abcdef0123456789abcdef","id":7,"owner":"ext:{}","ctx":"content",)"
                    R"("op":"get","keys":["key1","key2"]}})",
                    kToken, kId);
    for (auto _ : state) f.post(text);
    benchmark::DoNotOptimize(f.host.bytes);
}
BENCHMARK(StorageGet)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A set writes the area's file (re-read only when another window changed it).
void StorageSet(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    std::uint64_t n = 0;
    for (auto _ : state) {
        f.post(fmt::format(R"({{"t":"{}","ch":"0123456789abcdef0123456789abcdef","id":{},"owner":"ext:{}",)"
                           R"("ctx":"content","op":"set","items":{{"counter":{}}}}})",
                           kToken, ++n, kId, n));
    }
    benchmark::DoNotOptimize(f.host.bytes);
}
BENCHMARK(StorageSet)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The per-frame look at a strip of 50 tabs that did not change: one comparison, no event
// and no allocation.
class StripHost final : public BrowserHost {
public:
    std::vector<TabInfo> strip;
    std::vector<TabInfo> tabs() override { return strip; }
    void tabs_into(std::vector<TabInfo>& out) override {
        out.resize(strip.size());
        for (std::size_t i = 0; i < strip.size(); ++i) {
            out[i].url.assign(strip[i].url);
            out[i].title.assign(strip[i].title);
            out[i].id = strip[i].id;
            out[i].active = strip[i].active;
            out[i].loading = strip[i].loading;
        }
    }
    std::optional<sf::domain::TabId> open_tab(const std::optional<std::string>&, bool) override { return std::nullopt; }
    void update_tab(sf::domain::TabId, const std::optional<std::string>&, bool) override {}
    bool close_tab(sf::domain::TabId) override { return false; }
    void reload_tab(sf::domain::TabId) override {}
    void post_to_page(const sf::webengine::PageOwner&, const std::string&) override {}
    void run_script(sf::domain::TabId, const std::string&, const sf::webengine::ScriptWorld&, ScriptDone) override {}
    void refresh_extensions() override {}
    void reply(ReplyId, const std::string&) override {}
    void release(ReplyId) override {}
    void add_style_fallback(sf::domain::TabId, const std::string&, const std::string&) override {}
};

void EmitTabEventsIdle(benchmark::State& state) {
    sf::test::TempDir profile;
    ExtensionHub hub(std::string(kToken), profile.path(), std::make_shared<PageSecrets>());
    StripHost host;
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(state.range(0)); ++i)
        host.strip.push_back(TabInfo{fmt::format("https://site{}.example/some/longer/path?q={}", i, i),
                                     fmt::format("A page title of some length {}", i), sf::domain::TabId{i + 1}, i == 0,
                                     false});
    hub.emit_tab_events(host);
    for (auto _ : state) hub.emit_tab_events(host);
}
BENCHMARK(EmitTabEventsIdle)->Arg(50)->Unit(benchmark::kMicrosecond);

// A frame in which one of 50 tabs changed its title, with a background page that said
// hello: the comparison, the copy of the strip, what the extension may see of tabs (its
// manifest and state file read), one "onUpdated" built and queued for it.
void EmitTabEventsOneChange(benchmark::State& state) {
    sf::test::TempDir profile;
    std::filesystem::create_directories(profile / "extensions" / kId);
    std::ofstream(profile / "extensions" / kId / "manifest.json")
        << R"({"name":"Bench","version":"1","permissions":["tabs"],"host_permissions":["https://*/*"]})";
    auto secrets = std::make_shared<PageSecrets>();
    secrets->update(std::vector{sf::domain::InstalledExtension{kId, "Bench", "1", "", std::nullopt, std::nullopt, true}},
                    {});
    ExtensionHub hub(std::string(kToken), profile.path(), secrets);
    StripHost host;
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(state.range(0)); ++i)
        host.strip.push_back(TabInfo{fmt::format("https://site{}.example/some/longer/path?q={}", i, i),
                                     fmt::format("A page title of some length {}", i), sf::domain::TabId{i + 1}, i == 0,
                                     false});
    const auto background = sf::webengine::PageOwner::background(*sf::domain::ExtensionId::parse(kId));
    hub.dispatch(PostedMessage{background, "sf-page", "",
                               fmt::format(R"({{"t":"{}","id":1,"owner":"ext:{}","ctx":"background","op":"hello"}})",
                                           *secrets->page_secret(kId), kId),
                               1},
                 host);
    hub.emit_tab_events(host);
    std::uint64_t n = 0;
    for (auto _ : state) {
        host.strip[n % host.strip.size()].title = fmt::format("A changed title {}", n);
        ++n;
        hub.emit_tab_events(host);
    }
}
BENCHMARK(EmitTabEventsOneChange)->Arg(50)->Unit(benchmark::kMicrosecond);

// The hub's share of a message round trip: a content script's sendMessage routed to the
// background page (an event to its waiting events request), and the background's respond
// answering the content script.
void MessageRoundTrip(benchmark::State& state) {
    Fixture f(0);
    const auto background = sf::webengine::PageOwner::background(*sf::domain::ExtensionId::parse(kId));
    const std::string secret = *f.secrets->page_secret(kId);
    const auto from_background = [&](std::string text) {
        f.hub->dispatch(PostedMessage{background, "sf-page", "", std::move(text), 2}, f.host);
    };
    from_background(fmt::format(R"({{"t":"{}","id":1,"owner":"ext:{}","ctx":"background","op":"hello"}})", secret, kId));
    std::uint64_t rid = 0;
    for (auto _ : state) {
        from_background(fmt::format(R"({{"t":"{}","id":2,"owner":"ext:{}","ctx":"background","op":"events"}})", secret, kId));
        f.post(fmt::format(R"({{"t":"{}","ch":"c","id":3,"owner":"ext:{}","ctx":"content","op":"sendMessage","payload":{{"ping":1}}}})",
                           kToken, kId));
        from_background(fmt::format(R"({{"t":"{}","id":4,"owner":"ext:{}","ctx":"background","op":"respond","rid":{},"payload":{{"pong":1}}}})",
                                    secret, kId, ++rid));
    }
    benchmark::DoNotOptimize(f.host.bytes);
}
BENCHMARK(MessageRoundTrip)->Unit(benchmark::kMicrosecond);

// One step of a tab's resource load (its start) as webRequest events: none with no page
// listening (range 0), else for a background page that listens to onBeforeRequest with
// host permissions for every http address (range 1), its events request waiting (the
// details built, the event queued and answered).
void WebRequestStep(benchmark::State& state) {
    Fixture f(0);
    std::filesystem::create_directories(f.profile.path() / "extensions" / kId);
    std::ofstream(f.profile.path() / "extensions" / kId / "manifest.json")
        << R"({"name":"B","version":"1","permissions":["webRequest","http://*/*","https://*/*"]})";
    const auto background = sf::webengine::PageOwner::background(*sf::domain::ExtensionId::parse(kId));
    const std::string secret = *f.secrets->page_secret(kId);
    const auto from_background = [&](std::string text) {
        f.hub->dispatch(PostedMessage{background, "sf-page", "", std::move(text), 2}, f.host);
    };
    if (state.range(0) == 1) {
        from_background(fmt::format(R"({{"t":"{}","id":1,"owner":"ext:{}","ctx":"background","op":"hello"}})", secret, kId));
        from_background(fmt::format(
            R"({{"t":"{}","id":2,"owner":"ext:{}","ctx":"background","op":"webRequest.listen","events":["onBeforeRequest"]}})",
            secret, kId));
    }
    sf::webengine::ResourceLoad load;
    load.url = "http://ads.example/some/path/pixel.png?id=12345";
    load.method = "GET";
    load.request_headers = {{"Accept", "image/webp,*/*"}, {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"}};
    for (auto _ : state) {
        if (state.range(0) == 1)
            from_background(fmt::format(R"({{"t":"{}","id":3,"owner":"ext:{}","ctx":"background","op":"events"}})", secret, kId));
        ++load.id;
        f.hub->web_request(sf::domain::TabId{1}, load, f.host);
    }
    if (state.range(0) == 1 && f.host.bytes == 0) state.SkipWithError("the page heard nothing");
    benchmark::DoNotOptimize(f.host.bytes);
}
BENCHMARK(WebRequestStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
