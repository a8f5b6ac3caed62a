// The strict JSON reader on arbitrary bytes: never crashes, what it accepts writes back to
// text that it accepts again, and reading typed values straight from the text gives what
// reading the document as a tree first gives, or its error word for word.
#include "sf/base/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

template <typename T>
void read_alike(std::string_view text) {
    const sf::base::json::Limits limits{.max_values = 64};
    const auto tree = sf::base::json::from_text<T>(text, limits);
    const auto direct = sf::base::json::from_text_direct<T>(text, limits);
    if (tree.has_value() != direct.has_value()) std::abort();
    if (tree && !(*tree == *direct)) std::abort();
    if (!tree && tree.error().message != direct.error().message) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = sf::base::json::parse_value(text);
    if (value) {
        const std::string again = sf::base::json::dump(*value);
        if (!sf::base::json::parse_value(again)) std::abort();
    }
    read_alike<std::map<std::string, std::vector<std::optional<std::int64_t>>>>(text);
    read_alike<std::vector<std::optional<std::string>>>(text);
    read_alike<std::optional<double>>(text);
    return 0;
}
