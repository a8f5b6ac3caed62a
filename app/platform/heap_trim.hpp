#pragma once
// Giving the allocator's free pages back to the system once the window goes quiet. A burst
// of work (a page's load, a panel built and closed, a font atlas rebuilt) leaves free pages
// in the heap that glibc keeps for later unless asked (once a large block was freed, its
// own trimming waits for megabytes at the heap's top). Trimming walks the free lists (a few
// milliseconds), so it runs when the loop is about to sleep for a while after some work,
// at most once per spacing; work that came too soon after a trim is trimmed once the
// spacing is over, with one wake-up. An idle window, with nothing freed, never trims.
#include <chrono>
#include <optional>

namespace sf::app::platform {

class HeapTrimmer {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    // So that typing or scrolling walks the free lists at most this often.
    static constexpr Clock::duration kSpacing = std::chrono::seconds(5);
    // A sleep shorter than this (an animation's next frame, a caret's blink) is no pause.
    static constexpr Clock::duration kQuiet = std::chrono::seconds(1);

    // An update ran: there may be freed pages to give back.
    void note_work() noexcept { worked_ = true; }
    // Counts as a trim at `now` (the start trims after its first frame).
    void trimmed(TimePoint now) noexcept {
        worked_ = false;
        last_ = now;
    }
    // Whether the loop, about to sleep at `now` until `next` (none: until an event),
    // should trim first.
    bool due(TimePoint now, std::optional<TimePoint> next) const noexcept;
    // Trims when due; true when it did.
    bool on_sleep(TimePoint now, std::optional<TimePoint> next);
    // When the loop, about to sleep until `next`, must wake for a trim that is not due yet.
    std::optional<TimePoint> wake_at(TimePoint now, std::optional<TimePoint> next) const noexcept;

private:
    bool worked_ = false;
    std::optional<TimePoint> last_;
};

}  // namespace sf::app::platform
