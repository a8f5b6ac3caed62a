// The size a window is made with, whatever the command line asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/window_size.hpp"

namespace sf::app::platform {
namespace {

TEST(FirstWindowSize, HeldBetweenTheMinimumTheWorkAreaAndTheViewport) {
    const PixelSize screen{1920, 1050};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float width, height, scale;
        std::optional<PixelSize> area;
        PixelSize want;
    };
    const Case cases[] = {
        {1280, 800, 1, screen, {1280, 800}},          // as asked
        {1280, 800, 2, screen, {1920, 1050}},         // twice as many pixels: held to the screen
        {50000, 50000, 1, screen, {1920, 1050}},      // the size that aborted in the driver
        {50000, 50000, 1, std::nullopt, {16384, 16384}},  // no work area known: the viewport
        {100, 100, 1, screen, {480, 320}},            // the minimum
        {100, 100, 1, PixelSize{400, 300}, {400, 300}},  // the work area wins over the minimum
        {nan, inf, 1, screen, {480, 1050}},           // not a number: the minimum; infinite: held
        {-5, 0, 1.5f, screen, {720, 480}},
        {1280, 800, nan, screen, {1280, 800}},        // a scale that is not a number counts as 1
        {1280, 800, 1, PixelSize{0, 0}, {1280, 800}},  // an empty work area is not known
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_window_size(c.width, c.height, 480, 320, c.scale, c.area), c.want)
            << c.width << "x" << c.height << " at " << c.scale;
    }
}

}  // namespace
}  // namespace sf::app::platform
