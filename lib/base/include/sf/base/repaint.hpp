#pragma once
// The window's wake-up call: every producer of events or results (web-view handlers,
// background jobs, content-filter compilations) calls it right after delivering, so the
// frame loop runs soon and picks the delivery up. Copies share one callable; calling it is
// safe from any thread as long as the callable is.

#include <functional>
#include <memory>
#include <utility>

namespace sf::base {

class RepaintHook {
public:
    // A hook that wakes nothing (tests, jobs whose window has no loop).
    RepaintHook() = default;
    explicit RepaintHook(std::function<void()> wake)
        : wake_(wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr) {}

    void operator()() const {
        if (wake_) (*wake_)();
    }
    explicit operator bool() const noexcept { return wake_ != nullptr; }

private:
    std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace sf::base
