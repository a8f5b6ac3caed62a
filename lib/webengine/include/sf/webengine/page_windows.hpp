#pragma once
// How many windows pages may open. A page gets at most one new window per user activation
// (a click or a key press in it; the view keeps that count), and the pages of a window
// together at most kPageOpenedTabsPerMinute tabs in any minute, so that a page that opens
// windows in a loop, or on every click, cannot bury the window in tabs and processes.

#include <chrono>
#include <cstddef>
#include <deque>

namespace sf::webengine {

inline constexpr std::size_t kPageOpenedTabsPerMinute = 20;

// The window-wide count: the times of the tabs pages opened within the last minute.
class PageWindowRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSpan = std::chrono::minutes(1);

    explicit PageWindowRate(std::size_t per_minute = kPageOpenedTabsPerMinute) : limit_(per_minute) {}

    // Whether one more tab may open at `now`; counts it when so.
    bool admit(Clock::time_point now) {
        while (!opened_.empty() && now - opened_.front() >= kSpan) opened_.pop_front();
        if (opened_.size() >= limit_) return false;
        opened_.push_back(now);
        return true;
    }

private:
    std::size_t limit_;
    std::deque<Clock::time_point> opened_;
};

}  // namespace sf::webengine
