#include "platform/loop_sources.hpp"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

namespace sf::app::platform {
namespace {

using Clock = LoopSources::Clock;

struct XSource {
    GSource source;
    std::function<void()>* on_events;
    Display* display;
    gpointer tag;
};

// The timer's poll timeout comes from the deadline the loop sets before it blocks. A GLib
// ready time would do the same, but every change of it wakes the context, which then runs
// a second, empty iteration in every wait.
struct FrameTimer {
    GSource source;
    bool armed;
    Clock::time_point deadline;
    bool fired;  // dispatched in the loop's last wait
};
// Below every source of GTK, GDK and WebKit: GLib dispatches only the most urgent of the
// sources that are ready together, so the timer fires only when nothing else was ready.
constexpr int kFrameTimerPriority = G_PRIORITY_LOW + 100;

GSourceFuncs x_funcs = {
    [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        return XEventsQueued(reinterpret_cast<XSource*>(source)->display, QueuedAlready) > 0;
    },
    [](GSource* source) -> gboolean {
        auto* x = reinterpret_cast<XSource*>(source);
        return (g_source_query_unix_fd(source, x->tag) & G_IO_IN) != 0 ||
               XEventsQueued(x->display, QueuedAlready) > 0;
    },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        (*reinterpret_cast<XSource*>(source)->on_events)();
        return G_SOURCE_CONTINUE;
    },
    nullptr, nullptr, nullptr};

GSourceFuncs timer_funcs = {
    [](GSource* source, gint* timeout) -> gboolean {
        const auto* timer = reinterpret_cast<FrameTimer*>(source);
        *timeout = -1;
        if (!timer->armed) return FALSE;
        const auto remaining = timer->deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) return TRUE;
        // Rounded up, as GLib does for its own timers: waking before the deadline would
        // only mean blocking once more.
        *timeout = static_cast<gint>(
            std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count(), G_MAXINT));
        return FALSE;
    },
    [](GSource* source) -> gboolean {
        const auto* timer = reinterpret_cast<FrameTimer*>(source);
        return timer->armed && timer->deadline <= Clock::now();
    },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        auto* timer = reinterpret_cast<FrameTimer*>(source);
        timer->armed = false;
        timer->fired = true;
        return G_SOURCE_CONTINUE;
    },
    nullptr, nullptr, nullptr};

}  // namespace

LoopSources::LoopSources(Display* display, std::function<void()> on_window_events)
    : on_window_events_(std::move(on_window_events)) {
    window_events_ = base::glib::Source::adopt(g_source_new(&x_funcs, sizeof(XSource)));
    auto* xs = reinterpret_cast<XSource*>(window_events_.get());
    xs->on_events = &on_window_events_;
    xs->display = display;
    xs->tag = g_source_add_unix_fd(window_events_.get(), ConnectionNumber(display), G_IO_IN);
    g_source_set_name(window_events_.get(), "window events");
    g_source_attach(window_events_.get(), nullptr);
    // g_source_new zeroes the rest of the structure: the timer starts disarmed.
    timer_ = base::glib::Source::adopt(g_source_new(&timer_funcs, sizeof(FrameTimer)));
    g_source_set_name(timer_.get(), "frame timer");
    g_source_set_priority(timer_.get(), kFrameTimerPriority);
    g_source_attach(timer_.get(), nullptr);
}

LoopSources::~LoopSources() {
    g_source_destroy(window_events_.get());
    g_source_destroy(timer_.get());
}

void LoopSources::wait_until(std::optional<Clock::time_point> deadline) {
    auto* timer = reinterpret_cast<FrameTimer*>(timer_.get());
    timer->armed = deadline.has_value();
    if (deadline) timer->deadline = *deadline;
    g_main_context_iteration(nullptr, TRUE);
    timer->armed = false;
}

void LoopSources::forget_fired() { reinterpret_cast<FrameTimer*>(timer_.get())->fired = false; }

bool LoopSources::take_fired() {
    return std::exchange(reinterpret_cast<FrameTimer*>(timer_.get())->fired, false);
}

void pump_gtk() {
    for (int i = 0; i < 256 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

}  // namespace sf::app::platform
