/*
 * Decides, as the event loop is about to sleep, whether to give glibc's free heap pages back now:
 * due requires work since the last trim, the spacing since it and a long enough sleep; on_sleep
 * trims and records it; wake_at schedules a deferred one.
 */
#include "platform/heap_trim.hpp"

#include <malloc.h>

namespace sf::app::platform {
namespace {

bool pausing(HeapTrimmer::TimePoint now, std::optional<HeapTrimmer::TimePoint> next) {
    return !next || *next - now >= HeapTrimmer::kQuiet;
}

}  // namespace

bool HeapTrimmer::due(TimePoint now, std::optional<TimePoint> next) const noexcept {
    return worked_ && (!last_ || now - *last_ >= kSpacing) && pausing(now, next);
}

bool HeapTrimmer::on_sleep(TimePoint now, std::optional<TimePoint> next) {
    if (!due(now, next)) return false;
    malloc_trim(0);
    trimmed(now);
    return true;
}

std::optional<HeapTrimmer::TimePoint> HeapTrimmer::wake_at(TimePoint now,
                                                          std::optional<TimePoint> next) const noexcept {
    // Without a pause the loop comes back here soon and decides again.
    if (!worked_ || !last_ || !pausing(now, next)) return std::nullopt;
    const TimePoint at = *last_ + kSpacing;
    // Last trim at 0 s, now 2 s, next at 10 s: wake at 5 s; next at 4 s instead: no wake-up, as
    // that earlier one decides again.
    if (at <= now || (next && *next <= at)) return std::nullopt;
    return at;
}

}  // namespace sf::app::platform
