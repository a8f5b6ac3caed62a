#pragma once
// The one way a value with a display text (an error's message, shown as it is) goes
// through fmt: a type opts in with
//   template <> struct fmt::formatter<T> : sf::base::DisplayFormatter<T> {};
// and `{}` then gives `display()`, with the width, fill and alignment of a string.

#include <fmt/format.h>

#include <string_view>

namespace sf::base {

template <typename T>
struct DisplayFormatter : fmt::formatter<std::string_view> {
    auto format(const T& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(value.display(), ctx);
    }
};

}  // namespace sf::base
