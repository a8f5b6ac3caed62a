/*
 * Gathers the network rules of every enabled extension, orders them, turns them into WebKit
 * content-blocker JSON and sends the result on. extension_rules_worker wraps
 * compile_extension_rules in a compute job. That job builds the JSON, checksums it and sends a
 * RuleSetRequest tagged with the job's generation, then runs the job's hook.
 */
#include "sf/extensions/extension_rules_worker.hpp"

#include <algorithm>
#include <stop_token>

#include "sf/base/log.hpp"
#include "sf/base/stable_sort.hpp"
#include "sf/extensions/dnr_webkit.hpp"

namespace sf::extensions {

namespace {

const auto& log() {
    static const auto logger = base::logger("infrastructure::webkit_rules");
    return logger;
}

}  // namespace

// A stable sort by ascending priority. Within one priority, non-allow rules come before allow
// rules. Rules that still tie keep the order in which the extensions were listed and their rules
// were loaded.
void sort_network_rules(std::vector<NetworkRule>& rules) {
    base::stable_sort(rules, [](const NetworkRule& a, const NetworkRule& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        return !a.action.is_allow() && b.action.is_allow();
    });
}

std::optional<std::string> build_extension_rules_json(std::span<const domain::InstalledExtension> extensions,
                                                      const std::filesystem::path& extensions_folder,
                                                      const std::filesystem::path& state_folder) {
    std::vector<NetworkRule> rules;
    for (const domain::InstalledExtension& extension : extensions) {
        if (!extension.enabled) continue;
        auto loaded = load_extension_rules(extensions_folder, state_folder, extension);
        if (!loaded) continue;
        std::ranges::move(loaded->rules, std::back_inserter(rules));
    }
    // No enabled extension gave a rule, so the request carries no JSON and an empty checksum.
    if (rules.empty()) return std::nullopt;
    sort_network_rules(rules);
    const std::vector<base::json::Value> converted = to_webkit_rules(rules);
    std::string json = "[";
    for (std::size_t i = 0; i < converted.size(); ++i) {
        if (i > 0) json += ',';
        json += base::json::dump(converted[i]);
    }
    json += ']';
    log()->info("extensions: {} WebKit rules", converted.size());
    return json;
}

void compile_extension_rules(webengine::ExtensionRulesJob job) {
    auto rules = build_extension_rules_json(job.extensions, job.extensions_dir, job.extension_state_dir);
    std::string checksum = rules ? webengine::rules_checksum(*rules) : std::string();
    job.sender.send(webengine::RuleSetRequest{job.generation, std::move(rules), std::move(checksum)});
    job.hook();
}

webengine::ExtensionRulesWorker extension_rules_worker(base::JobStarter& jobs) {
    return [&jobs](webengine::ExtensionRulesJob job) {
        // The stop token is never consulted, so once a compile starts it always runs through to
        // the send and the hook.
        jobs.start(base::JobKind::Compute, [job = std::move(job)](std::stop_token) mutable { compile_extension_rules(std::move(job)); });
    };
}

}  // namespace sf::extensions
