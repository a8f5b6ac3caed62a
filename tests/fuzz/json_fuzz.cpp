// The strict JSON reader on arbitrary bytes: never crashes, and what it accepts writes
// back to text that it accepts again.
#include "sf/base/json.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = sf::base::json::parse_value(text);
    if (value) {
        const std::string again = sf::base::json::dump(*value);
        if (!sf::base::json::parse_value(again)) std::abort();
    }
    return 0;
}
