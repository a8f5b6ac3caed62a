// The extension-rules worker at the size WebKit takes at most: 150,000 rules read from a
// state file, ordered, converted and written as one JSON text.
#include <benchmark/benchmark.h>

#include "sf/extensions/dnr_webkit.hpp"
#include "sf/extensions/extension_rules_worker.hpp"
#include "sf/extensions/extension_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace sf::extensions;
using sf::base::json::Value;

// Builds rule i in one of four shapes picked by i % 4: a block with a priority, an allow limited
// to request domains, a third-party block by initiator domain, or a scheme upgrade. Each shape
// puts i into its domain or filter, so no two rules are alike. For example, i = 8 gives case 0
// with priority 8 % 7 + 1 = 2, and i = 5 gives case 1 with cdn5.example.
Value rule_json(int i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
        case 0:
            return Value::parse(R"({"id":)" + n + R"(,"priority":)" + std::to_string(i % 7 + 1) +
                                R"(,"action":{"type":"block"},"condition":{"urlFilter":"||ads)" + n +
                                R"(.example^","resourceTypes":["script","image"]}})");
        case 1:
            return Value::parse(R"({"id":)" + n + R"(,"action":{"type":"allow"},"condition":{"requestDomains":["cdn)" + n +
                                R"(.example"],"urlFilter":"/lib/*.js"}})");
        case 2:
            return Value::parse(R"({"id":)" + n + R"(,"action":{"type":"block"},"condition":{"initiatorDomains":["site)" +
                                n + R"(.example"],"domainType":"thirdParty","urlFilter":"track^"}})");
        default:
            return Value::parse(R"({"id":)" + n + R"(,"action":{"type":"upgradeScheme"},"condition":{"urlFilter":"|http://)" +
                                n + R"(.example/"}})");
    }
}

void ConvertRules(benchmark::State& state) {
    std::vector<NetworkRule> rules;
    // The rules are parsed and converted once, outside the timed loop, so only to_webkit_rules is
    // measured. The dereferences expect every generated rule to parse and convert.
    for (int i = 0; i < 150'000; ++i) rules.push_back(*rule_from_dto(*rule_dto_from_value(rule_json(i))));
    // Each iteration converts the same 150,000 rules, and DoNotOptimize keeps the result from
    // being optimised away.
    for (auto _ : state) {
        auto webkit = to_webkit_rules(rules);
        benchmark::DoNotOptimize(webkit);
    }
}
BENCHMARK(ConvertRules)->Unit(benchmark::kMillisecond);

void WholeWorker(benchmark::State& state) {
    sf::test::TempDir dir;
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    // The worker reads the extension's manifest from extensions/<id>, so it must exist next to the
    // state.
    sf::test::write_file(dir / "extensions" / id / "manifest.json", R"({"name":"Bench"})");
    ExtensionState s;
    // The rules are stored as dynamic rules in the state file, so each iteration has to read,
    // order, convert and serialise them.
    for (int i = 0; i < 150'000; ++i) s.dynamic_rules.push_back(rule_json(i));
    if (!write_extension_state(dir / "state", id, s)) state.SkipWithError("could not write the state");
    // The last field marks the extension enabled; a disabled one would contribute no rules.
    const std::vector<sf::domain::InstalledExtension> list = {{id, "Bench", "1", "", std::nullopt, std::nullopt, true}};
    for (auto _ : state) {
        // The timed part covers the whole worker, from reading the state file to the JSON text.
        auto json = build_extension_rules_json(list, dir / "extensions", dir / "state");
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(WholeWorker)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
