// The page-script bundle's cost at document start, in a real WebKit view: a page with 20
// iframes, with the blocker's script, three extensions' content scripts (every frame) and
// three user scripts (every frame) in the bundle. Each bundle entry is timed from inside
// the page (performance.now() around its synchronous run at document start) and the times
// of one frame are added up; the figures are per frame, over every frame of every run.
//
// Needs a display: run by tools/bench.d/page-scripts (through tools/test-env with Xvfb).
// SF_BENCH_DECLS=realistic declares them as extensions and scripts usually do instead of all
// on every frame: one extension on <all_urls> in every frame, one on every http(s) page's
// top frame, one for another site (with a CSS-only declaration for the top frame of every
// page); one user script in every frame, one with @noframes, one for another site.
// SF_BENCH_RUNS sets the number of counted loads (10); SF_BENCH_ENTRIES=1 also prints each
// script's mean time and the number of frames it ran in; SF_BENCH_PARTS=1 splits each
// script's time into compiling its function, the runtime's top level and the calls after it
// (the marks cost a little themselves).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine_fixture.hpp"
#include "sf/base/json.hpp"
#include "sf/extensions/page_bundle.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/web_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sf;
using namespace std::chrono_literals;

constexpr int kFrames = 20;
const fs::path kUserScripts = fs::path(SF_SOURCE_DIR) / "tests/app/chrome/fixtures/userscripts";

std::string read_text(const fs::path& path) {
    auto text = test::read_file(path);
    return text;
}

bool realistic() {
    const char* decls = std::getenv("SF_BENCH_DECLS");
    return decls && std::string_view(decls) == "realistic";
}

// Every frame of every page, or as `pattern` and `all_frames` say with SF_BENCH_DECLS.
extensions::ContentScriptDecl decl(domain::RunAt run_at, bool js, bool css, std::string_view pattern = "<all_urls>",
                                   bool all_frames = true) {
    extensions::ContentScriptDecl d;
    d.matches.push_back(*domain::parse_match_pattern(realistic() ? pattern : "<all_urls>"));
    if (js) d.js.push_back("content.js");
    if (css) d.css.push_back("content.css");
    d.run_at = run_at;
    d.all_frames = realistic() ? all_frames : true;
    return d;
}

// Three extensions of the usual kinds: one reading its settings at document start and
// watching the page, one marking links at document end, one with messages and styles at
// document idle (plus a CSS-only declaration).
std::vector<extensions::ExtensionSources> extension_sources() {
    std::vector<extensions::ExtensionSources> out;
    const auto add = [&](std::string id, std::string name, std::vector<extensions::ContentScriptSource> scripts,
                         base::json::Value messages) {
        extensions::ExtensionSources e;
        e.extension = domain::InstalledExtension{std::move(id), std::move(name), "1.0", "", std::nullopt, std::nullopt,
                                                 true};
        e.scripts = std::move(scripts);
        e.messages = std::move(messages);
        out.push_back(std::move(e));
    };
    add(std::string(32, 'a'), "Reader settings",
        {{decl(domain::RunAt::DocumentStart, true, false),
          "const settings = { fontSize: 16, hidden: [] };\n"
          "chrome.storage.local.get({ fontSize: 16, hidden: [] }, (items) => Object.assign(settings, items));\n"
          "new MutationObserver(() => {}).observe(document, { childList: true, subtree: true });\n"
          "chrome.runtime.onMessage.addListener((message, sender, reply) => { reply(settings); });\n;\n",
          ""}},
        base::json::Value::object());
    add(std::string(32, 'b'), "Link badges",
        {{decl(domain::RunAt::DocumentEnd, true, true, "*://*/*", false),
          "for (const link of document.querySelectorAll('a[href^=\"http\"]')) {\n"
          "  if (new URL(link.href).host !== location.host) link.classList.add('external-link');\n"
          "}\n;\n",
          "a.external-link::after { content: ' \\2197'; }\n"}},
        base::json::Value::object());
    base::json::Value messages = base::json::Value::object();
    for (int i = 0; i < 40; ++i)
        messages[fmt::format("message_{}", i)] = base::json::Value{{"message", fmt::format("Text number {} of the catalogue", i)}};
    add(std::string(32, 'c'), "Translate hint",
        {{decl(domain::RunAt::DocumentIdle, true, true, "*://*.example.com/*", false),
          "const hint = document.createElement('div');\n"
          "hint.className = 'translate-hint';\n"
          "hint.textContent = chrome.i18n.getMessage('message_1');\n"
          "document.body.appendChild(hint);\n;\n",
          ".translate-hint { position: fixed; bottom: 0; }\n"},
         {decl(domain::RunAt::DocumentStart, false, true, "*://*/*", false), "", "html { scroll-behavior: smooth; }\n"}},
        std::move(messages));
    return out;
}

// The three user scripts of the display tests, made to match every page of the bench.
std::vector<extensions::UserScriptSource> user_script_sources() {
    std::vector<extensions::UserScriptSource> out;
    const std::regex match(R"(// @match[^\n]*)");
    const std::regex noframes(R"(// @noframes[^\n]*\n)");
    const struct {
        const char* file;
        const char* require;
        const char* match;  // with SF_BENCH_DECLS=realistic, which keeps @noframes too
    } scripts[] = {{"direct-links.user.js", "redirect-targets.js", "http://127.0.0.1/*"},
                   {"visit-counter.user.js", nullptr, "http://127.0.0.1/*"},
                   {"night-mode.user.js", "night-palette.js", "https://news.example.com/*"}};
    for (const auto& s : scripts) {
        std::string code = read_text(kUserScripts / s.file);
        code = std::regex_replace(code, match,
                                  "// @match        " + std::string(realistic() ? s.match : "http://127.0.0.1/*"));
        if (!realistic()) code = std::regex_replace(code, noframes, "");
        auto meta = domain::parse_user_script_header(code);
        if (!meta) {
            std::fprintf(stderr, "%s: no header\n", s.file);
            std::exit(1);
        }
        domain::UserScript script{domain::user_script_id(meta->name, meta->namespace_), std::move(*meta),
                                  "https://example.org/" + std::string(s.file), true};
        std::string require = s.require ? read_text(kUserScripts / s.require) + "\n;\n" : std::string();
        out.push_back(extensions::UserScriptSource{std::move(script), std::move(code), std::move(require)});
    }
    return out;
}

// With `parts`, marks around the runtime text inside the wrapped copy split its time into
// compiling the copy's function (up to the first mark), running the runtime's top level
// (between the marks) and the calls after it (the entry's calls, its hello and events
// requests, document-start code).
std::string marked(std::string_view source) {
    for (auto kind : {webengine::RuntimeKind::Whole, webengine::RuntimeKind::ContentScript,
                      webengine::RuntimeKind::UserScript, webengine::RuntimeKind::Blocker}) {
        const std::string_view runtime = webengine::page_runtime(kind);
        const std::size_t at = source.find(runtime);
        if (at == std::string_view::npos) continue;
        return std::string(source.substr(0, at)) + "globalThis.sfBenchA = performance.now();\n" + std::string(runtime) +
               "\nglobalThis.sfBenchB = performance.now();\n" + std::string(source.substr(at + runtime.size()));
    }
    return std::string(source);
}

// Each entry timed around its run at document start; the frame's total is kept in the
// tab's session storage under its address (storage is shared by the worlds of a frame).
std::string timed(std::string_view source, std::size_t index, bool parts) {
    return fmt::format(
        "(function () {{\nconst sfBenchStart = performance.now();\n{}\nconst sfBenchEnd = performance.now();\n"
        "const sfBenchTime = sfBenchEnd - sfBenchStart;\ntry {{\n  const key = 'sf-bench ' + location.href;\n"
        "  sessionStorage.setItem(key, String(Number(sessionStorage.getItem(key) || 0) + sfBenchTime));\n"
        "  const entry = 'sf-entry {} ' + location.href;\n  sessionStorage.setItem(entry, String(sfBenchTime));\n"
        "  if (typeof globalThis.sfBenchA === 'number') sessionStorage.setItem('sf-parts {} ' + location.href, "
        "JSON.stringify([globalThis.sfBenchA - sfBenchStart, globalThis.sfBenchB - globalThis.sfBenchA, "
        "sfBenchEnd - globalThis.sfBenchB]));\n  delete globalThis.sfBenchA;\n  delete globalThis.sfBenchB;\n"
        "}} catch (e) {{}}\n}})();\n",
        parts ? marked(source) : std::string(source), index, index);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main() {
    test::require_gtk();
    const int runs = std::max(1, std::atoi(std::getenv("SF_BENCH_RUNS") ? std::getenv("SF_BENCH_RUNS") : "10"));
    const bool parts = std::getenv("SF_BENCH_PARTS") != nullptr;

    test::TempDir dir;
    test::HostWindow host;
    test::TestServer server;
    std::string top = "<!doctype html><html><head><title>Bench</title></head><body><h1>Twenty frames</h1>";
    for (int i = 0; i < kFrames; ++i) top += fmt::format("<iframe src='/frame?i={}'></iframe>", i);
    top += "</body></html>";
    // A cross-origin isolated page gets a fine performance.now() (WebKit coarsens it to
    // whole milliseconds otherwise), so each script's time is measured, not rounded.
    const auto isolated = [](httplib::Response& response, const std::string& body) {
        response.set_header("Cross-Origin-Opener-Policy", "same-origin");
        response.set_header("Cross-Origin-Embedder-Policy", "require-corp");
        response.set_content(body, "text/html; charset=utf-8");
    };
    server.on("/bench", [top, isolated](const httplib::Request&, httplib::Response& response) { isolated(response, top); });
    std::string frame = "<!doctype html><html><body><p>A frame with links:";
    for (int i = 0; i < 10; ++i) frame += fmt::format(" <a href='https://example.com/{}'>link {}</a>", i, i);
    frame += " <a href='/out?url=https%3A%2F%2Fexample.org%2F'>out</a></p></body></html>";
    server.otherwise([frame, isolated](const httplib::Request&, httplib::Response& response) { isolated(response, frame); });

    // The bundle as the window builds it.
    extensions::BundleSources sources;
    sources.extensions = extension_sources();
    sources.user_scripts = user_script_sources();
    std::vector<domain::InstalledExtension> installed;
    for (const auto& e : sources.extensions) installed.push_back(e.extension);
    std::vector<domain::UserScript> scripts;
    for (const auto& s : sources.user_scripts) scripts.push_back(s.script);
    extensions::PageSecrets secrets;
    secrets.update(installed, scripts);
    const std::string token(32, '7');
    const extensions::PageBundle bundle = extensions::build_page_bundle(
        token, sources, secrets, webengine::ScriptWorld::isolated("sailingfireflies"));
    std::vector<webengine::PageScript> page_scripts;
    std::size_t bytes = 0;
    std::size_t sheets = 0;
    for (webengine::PageScript entry : bundle.page_scripts()) {
        bytes += entry.source.size();
        if (entry.style_sheet) ++sheets;
        else entry.source = timed(entry.source, page_scripts.size(), parts);
        page_scripts.push_back(std::move(entry));
    }

    auto [sender, receiver] = base::channel<webengine::EngineEvent>();
    webengine::WebEngineConfig config;
    config.data_dir = dir / "profile";
    config.window = host.native();
    config.hook = base::RepaintHook([] {});
    config.events = std::move(sender);
    auto made = webengine::WebEngine::create(std::move(config));
    if (!made) {
        std::fprintf(stderr, "no engine: %s\n", made.error().message().c_str());
        return 1;
    }
    std::unique_ptr<webengine::WebEngine> engine = std::move(*made);
    engine->set_page_bundle(page_scripts, bundle.handlers);

    const domain::TabId tab{1};
    const std::string url = server.url("/bench");
    const auto loaded = [&] {
        return test::pump_until(
            [&] {
                while (auto event = receiver.try_recv()) {
                    // Requests the bench does not answer: their handles go at once.
                    if (auto* message = event->get<webengine::EngineEvent::PageMessage>()) {
                        if (message->reply != 0) engine->release(message->reply);
                    } else if (auto* finished = event->get<webengine::EngineEvent::LoadFinished>()) {
                        if (finished->tab == tab && finished->url.text() == url) return true;
                    }
                }
                return false;
            },
            30s);
    };
    const auto eval = [&](const std::string& script) {
        std::optional<std::string> out;
        engine->page(webengine::PageOwner::tab(tab))
            ->evaluate(script, webengine::ScriptWorld::page(),
                       [&out](webengine::ScriptResult r) { out = r ? *r : std::string("null"); });
        test::pump_until([&] { return out.has_value(); }, 10s);
        return out.value_or("null");
    };

    if (auto created = engine->create_view(tab, url); !created) {
        std::fprintf(stderr, "no view: %s\n", created.error().message().c_str());
        return 1;
    }
    if (!loaded()) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    const bool fine_timer = eval("self.crossOriginIsolated === true") == "true";
    std::vector<double> per_frame;
    std::vector<double> top_frame;
    std::vector<std::vector<double>> per_entry(page_scripts.size());
    std::vector<std::array<std::vector<double>, 3>> per_part(page_scripts.size());
    // The first load warms WebKit's caches and JIT up; it is not counted.
    for (int run = 0; run <= runs; ++run) {
        eval("sessionStorage.clear(); null");
        engine->reload(tab);
        if (!loaded()) {
            std::fprintf(stderr, "run %d did not load\n", run);
            return 1;
        }
        const std::string text = eval(
            "JSON.stringify(Object.keys(sessionStorage).filter((k) => k.startsWith('sf-bench '))"
            ".map((k) => [k.slice(9), Number(sessionStorage.getItem(k))]))");
        auto value = base::json::parse_value(text);
        if (value && value->is_string()) value = base::json::parse_value(value->get<std::string>());
        if (!value || !value->is_array()) {
            std::fprintf(stderr, "run %d: no times (%s)\n", run, text.c_str());
            return 1;
        }
        if (run == 0) continue;
        if (std::getenv("SF_BENCH_ENTRIES")) {
            const std::string entries = eval(
                "JSON.stringify(Object.keys(sessionStorage).filter((k) => k.startsWith('sf-entry '))"
                ".map((k) => [Number(k.split(' ')[1]), Number(sessionStorage.getItem(k))]))");
            auto list = base::json::parse_value(entries);
            if (list && list->is_string()) list = base::json::parse_value(list->get<std::string>());
            if (list && list->is_array()) {
                for (const auto& item : *list) {
                    const auto index = item.at(0).get<std::size_t>();
                    if (index < per_entry.size()) per_entry[index].push_back(item.at(1).get<double>());
                }
            }
        }
        if (parts) {
            const std::string entries = eval(
                "JSON.stringify(Object.keys(sessionStorage).filter((k) => k.startsWith('sf-parts '))"
                ".map((k) => [Number(k.split(' ')[1]), JSON.parse(sessionStorage.getItem(k))]))");
            auto list = base::json::parse_value(entries);
            if (list && list->is_string()) list = base::json::parse_value(list->get<std::string>());
            if (list && list->is_array()) {
                for (const auto& item : *list) {
                    const auto index = item.at(0).get<std::size_t>();
                    if (index >= per_part.size()) continue;
                    for (std::size_t p = 0; p < 3; ++p) per_part[index][p].push_back(item.at(1).at(p).get<double>());
                }
            }
        }
        for (const auto& item : *value) {
            const double ms = item.at(1).get<double>();
            per_frame.push_back(ms);
            if (item.at(0).get<std::string>() == url) top_frame.push_back(ms);
        }
    }

    std::printf("page-script bundle at document start: %d iframes + top, 3 extensions (4 content scripts), "
                "3 user scripts, the blocker%s: %zu scripts and %zu style sheets, %zu KiB of text\n",
                kFrames, realistic() ? ", realistic declarations" : " (every script in every frame)",
                page_scripts.size() - sheets, sheets, bytes / 1024);
    std::printf("  script time per frame over %zu frames (%d runs): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                per_frame.size(), runs, percentile(per_frame, 0.5), percentile(per_frame, 0.9),
                percentile(per_frame, 1.0));
    std::printf("  top frame: median %.2f ms\n", percentile(top_frame, 0.5));
    if (!fine_timer) std::printf("  (the page was not cross-origin isolated: times are whole milliseconds)\n");
    for (std::size_t i = 0; i < per_entry.size() && std::getenv("SF_BENCH_ENTRIES"); ++i) {
        if (page_scripts[i].style_sheet) {
            std::printf("  script %zu: a style sheet (no script time)\n", i);
            continue;
        }
        std::printf("  script %zu: median %.2f ms, mean %.2f ms over %zu frames\n", i, percentile(per_entry[i], 0.5),
                    per_entry[i].empty() ? 0.0
                                         : std::accumulate(per_entry[i].begin(), per_entry[i].end(), 0.0) /
                                               static_cast<double>(per_entry[i].size()),
                    per_entry[i].size());
    }
    for (std::size_t i = 0; i < per_part.size() && parts; ++i) {
        if (page_scripts[i].style_sheet) continue;
        const auto mean = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
        };
        std::printf("  script %zu parts (mean ms): compile %.3f, runtime top level %.3f, calls %.3f (%zu frames)\n", i,
                    mean(per_part[i][0]), mean(per_part[i][1]), mean(per_part[i][2]), per_part[i][0].size());
    }
    return per_frame.size() == static_cast<std::size_t>(runs * (kFrames + 1)) ? 0 : 2;
}
