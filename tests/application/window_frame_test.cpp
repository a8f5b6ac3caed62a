/*
 * Checks the window frame's two pure helpers against tables of cases. window_title builds the
 * title from the profile count, the profile name, an optional tab title and the private flag.
 * decide_save says whether a save runs now, or how long until one may. The later two tests repeat
 * some of these cases as single checks.
 */
#include "sf/application/window_frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using application::SaveDecision;
using application::SteadyClock;

// The profile name is added in parentheses only when more than one profile exists, so 0 and 1 both
// give the bare name. A tab title that is present, even an empty one, goes in front with " — ",
// and "(private)" comes last.
TEST(WindowFrame, TheTitleNamesTheTabTheProfileAmongOthersAndAPrivateWindow) {
    struct Case {
        std::size_t profiles;
        std::string_view profile;
        std::optional<std::string_view> tab;
        bool private_window;
        std::string title;
    };
    const Case cases[] = {
        {0, "Default", std::nullopt, false, "Sailing Fireflies"},  // no profile list (a test window)
        {1, "Default", std::nullopt, false, "Sailing Fireflies"},
        {2, "Work", std::nullopt, false, "Sailing Fireflies (Work)"},
        {1, "Default", "", false, " — Sailing Fireflies"},  // a tab with an empty title still counts
        {5, "Ü — work", "Tab (2)", false, "Tab (2) — Sailing Fireflies (Ü — work)"},
        {1, "Default", std::nullopt, true, "Sailing Fireflies (private)"},
        {2, "Home", "News", true, "News — Sailing Fireflies (Home) (private)"},
        {2, "{}", "{0}", false, "{0} — Sailing Fireflies ({})"},  // never read as a format
    };
    for (const Case& c : cases)
        EXPECT_EQ(application::window_title(c.profiles, c.profile, c.tab, c.private_window), c.title) << c.title;
}

TEST(WindowFrame, ASaveWaitsUntilFiveSecondsAfterTheLastOne) {
    const SteadyClock::time_point t0 = SteadyClock::time_point{} + 1000s;
    struct Case {
        const char* name;
        bool needs_save;
        SteadyClock::duration since_last;
        SaveDecision decision;
    };
    // An empty SaveDecision means neither a save now nor a retry. Otherwise the wait is five
    // seconds less the time since the last save: 4999 ms since gives 1 ms, and 5 s or more saves
    // at once.
    const Case cases[] = {
        {"nothing to save", false, 60s, {}},
        {"nothing to save, just saved", false, 0s, {}},
        {"just saved", true, 0s, {false, SteadyClock::duration(5s)}},
        {"a moment before it is due", true, 4999ms, {false, SteadyClock::duration(1ms)}},
        {"due", true, 5s, {true, std::nullopt}},
        {"long due", true, 1h, {true, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(application::decide_save(c.needs_save, t0, t0 - c.since_last), c.decision) << c.name;
}

TEST(WindowTitle, Rules) {
    using application::window_title;
    EXPECT_EQ(window_title(1, "Default", std::nullopt, false), "Sailing Fireflies");
    EXPECT_EQ(window_title(1, "Default", "News", false), "News — Sailing Fireflies");
    EXPECT_EQ(window_title(2, "Work", "News", false), "News — Sailing Fireflies (Work)");
    EXPECT_EQ(window_title(1, "Default", "News", true), "News — Sailing Fireflies (private)");
    EXPECT_EQ(window_title(3, "Work", std::nullopt, true), "Sailing Fireflies (Work) (private)");
}

TEST(SaveSchedule, AtMostEveryFiveSeconds) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_EQ(application::decide_save(false, t0, t0 - 60s), application::SaveDecision{});
    EXPECT_EQ(application::decide_save(true, t0, t0 - 5s), (application::SaveDecision{true, std::nullopt}));
    // A load finished 2 s after the last save is saved 3 s later.
    const auto decision = application::decide_save(true, t0, t0 - 2s);
    EXPECT_FALSE(decision.save_now);
    // 5 s minus the 2 s already passed.
    EXPECT_EQ(decision.retry_after, std::chrono::steady_clock::duration(3s));
}

}  // namespace
}  // namespace sf::test
