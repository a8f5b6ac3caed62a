#pragma once
// The loop's two GLib sources: the window's X connection, so that its events are read as
// soon as they come, and the timer for the next repaint or update the loop waits for.

#include <chrono>
#include <functional>
#include <optional>

#include "sf/base/glib.hpp"

struct _XDisplay;

namespace sf::app::platform {

class LoopSources {
public:
    using Clock = std::chrono::steady_clock;

    // Attaches both to the default main context; `on_window_events` runs when the
    // connection has events (queued or on its socket).
    LoopSources(_XDisplay* display, std::function<void()> on_window_events);
    ~LoopSources();
    LoopSources(const LoopSources&) = delete;
    LoopSources& operator=(const LoopSources&) = delete;

    // Blocks in one GLib iteration until something is ready or the deadline, if any, has
    // come.
    void wait_until(std::optional<Clock::time_point> deadline);
    void forget_fired();
    // Whether the timer fired in the loop's last wait (then nothing else was ready); clears
    // the mark.
    bool take_fired();

private:
    base::glib::Source window_events_;
    base::glib::Source timer_;
    std::function<void()> on_window_events_;
};

// Runs what became ready in GLib since the loop last waited, so that the frame sees the
// views' newest events. Bounded, so that a source that is always ready cannot hold the frame.
void pump_gtk();

}  // namespace sf::app::platform
