#pragma once
// A stable sort built on std::sort with the original position as the tie breaker
// (std::stable_sort of this standard library draws deprecation warnings from clang in
// C++23).

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace sf::infrastructure::detail {

template <class T, class Less>
void stable_sort(std::vector<T>& items, Less less) {
    if (std::is_sorted(items.begin(), items.end(), less)) return;
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (less(items[a], items[b])) return true;
        if (less(items[b], items[a])) return false;
        return a < b;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace sf::infrastructure::detail
