#pragma once
// Test shorthand: a navigable address that must parse.

#include "sf/domain/navigable_url.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace sf::domain::testing {

inline NavigableUrl url(std::string_view text) {
    auto u = parse_navigable_url(text);
    EXPECT_TRUE(u.has_value()) << text;
    return u ? *u : NavigableUrl();
}

}  // namespace sf::domain::testing
