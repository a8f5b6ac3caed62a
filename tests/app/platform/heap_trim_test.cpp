// When the loop gives free heap pages back: as it pauses after some work, at most once per
// spacing; work too soon after a trim is trimmed once the spacing is over, with one
// wake-up; an idle loop never trims nor wakes for it.
#include "platform/heap_trim.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sf::app::platform {
namespace {

using Clock = HeapTrimmer::Clock;
using std::chrono::milliseconds;
using Ms = std::optional<milliseconds>;

const milliseconds kSpacing = std::chrono::duration_cast<milliseconds>(HeapTrimmer::kSpacing);
const milliseconds kQuiet = std::chrono::duration_cast<milliseconds>(HeapTrimmer::kQuiet);

struct Case {
    const char* what;
    Ms trimmed_ago;  // the last trim this long before now; none: never
    bool worked;     // an update ran since
    Ms next_in;      // the loop's own next wake-up from now; none: it sleeps until an event
    bool trims;
    Ms wakes_in;     // when the loop must wake for the trim
};

TEST(HeapTrimmer, TrimsWhenTheLoopPausesAfterWork) {
    const Case cases[] = {
        {"idle from the start", {}, false, {}, false, {}},
        {"idle since a trim", kSpacing * 10, false, {}, false, {}},
        {"first work", {}, true, {}, true, {}},
        {"work once the spacing is over", kSpacing, true, {}, true, {}},
        {"work, then a long timer", kSpacing, true, kQuiet, true, {}},
        {"work, but the next frame is near", kSpacing, true, kQuiet - milliseconds(1), false, {}},
        {"work right after a trim", milliseconds(1000), true, {}, false, kSpacing - milliseconds(1000)},
        {"work right after a trim, a timer before the spacing ends", milliseconds(1000), true, kQuiet * 2, false, {}},
        {"work right after a trim, a timer after the spacing ends", milliseconds(1000), true, kSpacing * 2, false,
         kSpacing - milliseconds(1000)},
        {"work right after a trim, the next frame near", milliseconds(1000), true, milliseconds(16), false, {}},
    };
    const Clock::time_point now = Clock::now();
    for (const Case& c : cases) {
        HeapTrimmer trimmer;
        if (c.trimmed_ago) trimmer.trimmed(now - *c.trimmed_ago);
        if (c.worked) trimmer.note_work();
        const std::optional<Clock::time_point> next =
            c.next_in ? std::optional<Clock::time_point>(now + *c.next_in) : std::nullopt;
        const auto wake = trimmer.wake_at(now, next);
        EXPECT_EQ(wake.has_value(), c.wakes_in.has_value()) << c.what;
        if (wake && c.wakes_in) {
            EXPECT_EQ(*wake, now + *c.wakes_in) << c.what;
        }
        EXPECT_EQ(trimmer.on_sleep(now, next), c.trims) << c.what;
        // A trim leaves nothing to do until more work.
        if (c.trims) {
            EXPECT_FALSE(trimmer.wake_at(now, std::nullopt).has_value()) << c.what;
        }
    }
}

TEST(HeapTrimmer, WorkTooSoonIsTrimmedAtTheWakeUpItAskedFor) {
    HeapTrimmer trimmer;
    const Clock::time_point start = Clock::now();
    trimmer.trimmed(start);
    trimmer.note_work();
    const auto now = start + milliseconds(200);
    ASSERT_FALSE(trimmer.on_sleep(now, std::nullopt));
    const auto wake = trimmer.wake_at(now, std::nullopt);
    ASSERT_TRUE(wake.has_value());
    EXPECT_TRUE(trimmer.on_sleep(*wake, std::nullopt));
    EXPECT_FALSE(trimmer.wake_at(*wake, std::nullopt).has_value());
}

}  // namespace
}  // namespace sf::app::platform
