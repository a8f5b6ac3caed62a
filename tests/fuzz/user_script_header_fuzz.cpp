// User-script headers come from any web server: parsing one, and matching its patterns
// against addresses taken from the same bytes, never crashes.
#include "sf/domain/page_scripts.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto meta = sf::domain::parse_user_script_header(text);
    if (meta && meta->name.empty()) std::abort();

    // The first line is also an address, the rest a glob, so both matchers see hostile input.
    const std::size_t nl = text.find('\n');
    const std::string_view address = text.substr(0, nl);
    const std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    (void)sf::domain::glob_matches(rest.substr(0, 256), address);
    (void)sf::domain::glob_to_regex(rest.substr(0, 256));
    if (meta) {
        for (const auto& p : meta->includes) (void)p.matches(address);
        for (const auto& p : meta->excludes) (void)p.matches(address);
    }
    if (const auto p = sf::domain::parse_match_pattern(address)) (void)p->matches(rest);
    return 0;
}
