// What a view takes in of the texts its pages post: the length bound for every handler,
// the rate bound for those of the page's world, and one log line per kind and page.
#include <gtest/gtest.h>

#include "sf/webengine/posted_texts.hpp"

namespace sf::webengine {
namespace {

using namespace std::chrono_literals;
using Verdict = PostedTexts::Verdict;
const PostedTexts::Clock::time_point t0 = PostedTexts::Clock::now();

TEST(PostedTexts, ALongTextIsDroppedWhateverItsHandler) {
    struct Case {
        std::size_t length;
        bool rated;
        Verdict verdict;
    };
    const Case cases[] = {
        {0, true, Verdict::taken},
        {kMaxPostedText, false, Verdict::taken},
        {kMaxPostedText, true, Verdict::taken},
        {kMaxPostedText + 1, false, Verdict::too_long},
        {kMaxPostedText + 1, true, Verdict::too_long},
        {static_cast<std::size_t>(-1), false, Verdict::too_long},
    };
    for (const Case& c : cases) {
        PostedTexts posted;
        EXPECT_EQ(posted.admit(c.length, c.rated, t0), c.verdict) << c.length << (c.rated ? " rated" : "");
    }
}

TEST(PostedTexts, ThePagesWorldTakesSoManyTextsAndUnitsASecond) {
    PostedTexts posted;
    for (std::size_t i = 0; i < kPostedTextsPerSecond; ++i) ASSERT_EQ(posted.admit(10, true, t0 + 1ms), Verdict::taken);
    EXPECT_EQ(posted.admit(10, true, t0 + 999ms), Verdict::too_many);
    // Handlers the page cannot reach are not counted.
    EXPECT_EQ(posted.admit(10, false, t0 + 999ms), Verdict::taken);
    // The next second starts afresh.
    EXPECT_EQ(posted.admit(10, true, t0 + 1001ms), Verdict::taken);

    // Units: two texts at the bound fill the second's budget, a third unit does not fit.
    PostedTexts units;
    EXPECT_EQ(units.admit(kMaxPostedText, true, t0), Verdict::taken);
    EXPECT_EQ(units.admit(kPostedUnitsPerSecond - kMaxPostedText, true, t0), Verdict::taken);
    EXPECT_EQ(units.admit(1, true, t0 + 500ms), Verdict::too_many);
    EXPECT_EQ(units.admit(1, true, t0 + 1s), Verdict::taken);
    // A clock that went back does not hold the page back for good.
    EXPECT_EQ(units.admit(1, true, t0 - 1h), Verdict::taken);
}

TEST(PostedTexts, EachKindOfDropIsToldOncePerPage) {
    PostedTexts posted;
    EXPECT_TRUE(posted.first_drop(Verdict::too_long));
    EXPECT_FALSE(posted.first_drop(Verdict::too_long));
    EXPECT_TRUE(posted.first_drop(Verdict::too_many));
    EXPECT_FALSE(posted.first_drop(Verdict::too_many));
    posted.new_page();
    EXPECT_TRUE(posted.first_drop(Verdict::too_many));
    EXPECT_TRUE(posted.first_drop(Verdict::too_long));
}

}  // namespace
}  // namespace sf::webengine
