// The pop-up panel's rules without WebKit: reading the probes' answers, the width settling
// over two full probes, and the rectangle under the toolbar button.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sf/webengine/panel_rules.hpp"

namespace sf::webengine {
namespace {

using Kind = PanelWidth::Kind;

TEST(PanelRules, NumbersOfAnAnswer) {
    struct Case {
        std::string_view text;
        std::vector<std::uint32_t> numbers;
    };
    const Case cases[] = {
        {R"("800,40,1")", {800, 40, 1}},
        {R"(""420"")", {420}},
        {"+12,abc,-3, 4,,7", {12, 7}},
        {"4294967295,4294967296", {4294967295u}},
        {"", {}},
        {R"("")", {}},
        {"1.5,2", {2}},
    };
    for (const Case& c : cases) EXPECT_EQ(panel_numbers(c.text), c.numbers) << c.text;
}

TEST(PanelRules, TheWidthSettlesAfterTwoEqualFullProbesOfACompletePage) {
    PanelWidth width;
    // Not complete yet: measured.
    EXPECT_EQ(read_panel_probe(R"("300,500,0")", false, width), (PanelSize{300, 500}));
    EXPECT_EQ(width, (PanelWidth{Kind::Measured, 300}));
    // The same width with the page complete: settled.
    EXPECT_EQ(read_panel_probe(R"("300,520,1")", false, width), (PanelSize{300, 520}));
    EXPECT_EQ(width, (PanelWidth{Kind::Settled, 300}));
    // From then on only the height is asked for; the width stays.
    EXPECT_EQ(read_panel_probe(R"("610")", true, width), (PanelSize{300, 610}));
    EXPECT_EQ(width, (PanelWidth{Kind::Settled, 300}));
}

TEST(PanelRules, AFirstCompleteProbeOrAnotherWidthOnlyMeasures) {
    PanelWidth width;
    ASSERT_TRUE(read_panel_probe("300,500,1", false, width));
    EXPECT_EQ(width, (PanelWidth{Kind::Measured, 300}));
    ASSERT_TRUE(read_panel_probe("320,500,1", false, width));
    EXPECT_EQ(width, (PanelWidth{Kind::Measured, 320}));
}

TEST(PanelRules, AnswersOfTheWrongShapeChangeNothing) {
    PanelWidth width{Kind::Measured, 300};
    for (std::string_view text : {"", "300,500", "300,500,1,2", "x,y,z", "error"}) {
        EXPECT_FALSE(read_panel_probe(text, false, width)) << text;
        EXPECT_EQ(width, (PanelWidth{Kind::Measured, 300})) << text;
    }
    PanelWidth settled{Kind::Settled, 300};
    EXPECT_FALSE(read_panel_probe("300,500", true, settled));
    EXPECT_FALSE(read_panel_probe("", true, settled));
}

TEST(PanelRules, TheRectangleHangsUnderItsButton) {
    // Not measured yet, at 2 pixels per point: 360 x 480 points; its right edge at the
    // button's right edge, its top 2 points under the button.
    EXPECT_EQ(panel_rect(std::nullopt, 900, 40, 1280, 2), (ViewRect{1080, 84, 720, 960}));
    // Measured (physical pixels).
    EXPECT_EQ(panel_rect(PanelSize{800, 40}, 900, 40, 1280, 1), (ViewRect{100, 42, 800, 40}));
    // Near the left edge a wide panel starts at the window's edge.
    EXPECT_EQ(panel_rect(PanelSize{800, 300}, 100, 40, 1280, 1), (ViewRect{0, 42, 800, 300}));
    // Never beyond the window's right edge.
    EXPECT_EQ(panel_rect(PanelSize{300, 300}, 1500, 40, 1280, 1), (ViewRect{980, 42, 300, 300}));
    // A right edge that is not a number: the anchor alone.
    EXPECT_EQ(panel_rect(PanelSize{300, 300}, 900, 40, std::numeric_limits<float>::quiet_NaN(), 1),
              (ViewRect{600, 42, 300, 300}));
    // Halves round away from zero.
    EXPECT_EQ(panel_rect(PanelSize{300, 300}, 500.25f, 40.25f, 1280, 2), (ViewRect{701, 85, 300, 300}));
}

TEST(PanelRules, APageThatMeasuresItselfHugeGetsNoMoreThanTheLargestPanel) {
    // The probe runs in the pop-up's own page, whose code can replace what it measures with.
    EXPECT_EQ(panel_rect(PanelSize{30000, 30000}, 1200, 40, 1280, 1), (ViewRect{400, 42, 800, 600}));
    EXPECT_EQ(panel_rect(PanelSize{4'000'000'000u, 4'000'000'000u}, 1200, 40, 1280, 2),
              (ViewRect{800, 84, 1600, 1200}));
    // Below one pixel per point the largest honest probe is still 800 x 600.
    EXPECT_EQ(panel_rect(PanelSize{900, 700}, 900, 40, 1280, 0.5f), (ViewRect{0, 21, 800, 600}));
}

}  // namespace
}  // namespace sf::webengine
