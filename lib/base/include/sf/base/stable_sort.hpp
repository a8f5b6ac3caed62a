#pragma once
// A stable sort of a vector, called as std::ranges::stable_sort is (comparison, then
// projection). It is built on std::sort with the original position as the tie breaker:
// std::stable_sort of this standard library, and its ranges form, draw deprecation
// warnings from clang in C++23 (their buffer comes from std::get_temporary_buffer).

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

namespace sf::base {

template <class T, class Less = std::ranges::less, class Proj = std::identity>
void stable_sort(std::vector<T>& items, Less less = {}, Proj proj = {}) {
    const auto before = [&](const T& a, const T& b) {
        return std::invoke(less, std::invoke(proj, a), std::invoke(proj, b));
    };
    if (std::is_sorted(items.begin(), items.end(), before)) return;  // the usual case
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (before(items[a], items[b])) return true;
        if (before(items[b], items[a])) return false;
        return a < b;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace sf::base
