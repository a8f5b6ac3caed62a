#pragma once
// A stable sort by a key, built on std::sort with the original position as the tie
// breaker. (std::stable_sort of this standard library draws deprecation warnings from
// clang in C++23.)

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

namespace sf::domain::detail {

template <class T, class KeyOf, class Less = std::less<>>
void stable_sort_by(std::vector<T>& items, KeyOf key_of, Less less = {}) {
    const auto by_key = [&](const T& a, const T& b) { return less(key_of(a), key_of(b)); };
    if (std::is_sorted(items.begin(), items.end(), by_key)) return;  // the usual case
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (by_key(items[a], items[b])) return true;
        if (by_key(items[b], items[a])) return false;
        return a < b;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace sf::domain::detail
