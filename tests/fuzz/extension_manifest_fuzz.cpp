// Manifests, catalogues, state files and declarativeNetRequest rules from outside: read,
// localised, summarised, their rules loaded and converted, on any bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sf/base/log.hpp"
#include "sf/extensions/dnr_rules.hpp"
#include "sf/extensions/dnr_webkit.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"

namespace fs = std::filesystem;
using namespace sf::extensions;

namespace {

constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";

// Memory-backed when there is such a folder: the targets write files at every run.
fs::path scratch_root() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// One folder per process, made at the start of every run and removed at its end (the
// fuzzer ends the process without running exit handlers).
const fs::path& work_folder() {
    static const fs::path folder = scratch_root() / ("sf-fuzz-manifest-" + std::to_string(::getpid()));
    return folder;
}

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input would log a line; the fuzzer needs none.
    sf::base::logger("infrastructure::extensions")->set_level(spdlog::level::off);
    sf::base::logger("infrastructure::extensions::safari")->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path extensions = work_folder() / "extensions";
    const fs::path folder = extensions / kId;
    const fs::path state = work_folder() / "state";
    // The same bytes as the manifest, the default catalogue, a rule file and the state.
    write(folder / "manifest.json", bytes);
    write(folder / "_locales" / "en" / "messages.json", bytes);
    write(folder / "rules.json", bytes);
    write(extension_state_path(state, kId), bytes);

    if (auto manifest = read_manifest(folder)) {
        (void)choose_extension_icon(*manifest);
        if (auto name = manifest_str(*manifest, {"name"})) (void)localize_manifest_string(folder, *manifest, *name);
        (void)localize_manifest_string(folder, *manifest, "__MSG_name__");
        for (const Ruleset& ruleset : load_rulesets(folder)) (void)extension_file_path(folder, ruleset.path);
    }
    (void)read_manifest_summary(folder);
    (void)load_extension_state(state, kId);

    const sf::domain::InstalledExtension extension{kId, "fuzz", "1", "", std::nullopt, std::nullopt, true};
    if (auto loaded = load_extension_rules(extensions, state, extension)) (void)to_webkit_rules(loaded->rules);

    if (auto value = sf::base::json::parse_value(bytes); value && value->is_array()) {
        for (const auto& element : *value) {
            auto dto = rule_dto_from_value(element);
            if (auto rule = rule_from_dto(dto ? std::optional<RuleDto>(std::move(*dto)) : std::nullopt)) {
                for (const auto& webkit : convert_network_rule(*rule).rules) (void)sf::base::json::dump(webkit);
            }
        }
    }
    // Truncating and rewriting files makes ext4 flush them at every run; new files do not.
    std::error_code ignored;
    fs::remove_all(work_folder(), ignored);
    return 0;
}
