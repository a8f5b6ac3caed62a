#pragma once
// The extensions' network-rules worker: the rules of every enabled extension, ordered so
// that WebKit's "last matching rule wins" gives the highest priority the last word and,
// at equal priority, allowing rules the word over the others, converted and capped.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sf/base/jobs.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/extensions/dnr_rules.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::extensions {

// Stable: ascending priority; at equal priority Allow and AllowAllRequests after the rest.
void sort_network_rules(std::vector<NetworkRule>& rules);

// The extensions' content-filter JSON (compact array) for the enabled extensions of the
// list, in list order; none when they have no network rule at all (the filter goes away),
// "[]" when they have rules but none converts. Logs "extensions: {} WebKit rules".
std::optional<std::string> build_extension_rules_json(std::span<const domain::InstalledExtension> extensions,
                                                      const std::filesystem::path& extensions_folder,
                                                      const std::filesystem::path& state_folder);

// One run on the calling thread: builds the rules of the job's list, sends them with the
// job's generation (none removes the filter; a slot that is gone is no error) and wakes
// the frame loop.
void compile_extension_rules(webengine::ExtensionRulesJob job);

// The worker for `WebEngineConfig::extension_rules`: each run a job on `jobs` that owns
// what it was given. `jobs` must outlive the web engine that holds the worker.
webengine::ExtensionRulesWorker extension_rules_worker(base::JobStarter& jobs);

}  // namespace sf::extensions
