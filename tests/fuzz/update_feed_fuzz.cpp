// A release feed as the update check reads it, and version texts: nothing crashes, a
// parsed version writes back to text that parses to the same version, and the order is
// consistent.
#include <cstdint>
#include <cstdlib>

#include "sf/updater/release.hpp"
#include "sf/updater/version.hpp"

using namespace sf::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    UpdaterConfig config;
    config.version = "0.12.3";
    for (InstallKind kind : {InstallKind::Executable, InstallKind::AppImage}) {
        auto outcome = evaluate_manifest(config, text, kind);
        if (outcome && *outcome && !((*outcome)->version > *Version::parse("0.12.3"))) std::abort();
    }
    if (auto v = Version::parse(text)) {
        auto again = Version::parse(v->to_string());
        if (!again || *again != *v || v->to_string() != text) std::abort();
        if ((*v <=> *again) != 0 || *v < *again) std::abort();
    }
    return 0;
}
