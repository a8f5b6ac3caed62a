// The engine's rules that need no display: view placement arithmetic, which new windows a
// page may open, and the owners' debug forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sf/webengine/web_engine.hpp"

using namespace sf::webengine;

TEST(ViewRect, FromThePageAreaInPoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float left, top, right, bottom, scale;
        ViewRect expected;
    } cases[] = {
        {0, 80, 1280, 800, 1, {0, 80, 1280, 720}},
        {10.5f, 20.2f, 110.5f, 220.2f, 1.5f, {16, 30, 150, 300}},
        {0, 100, 800, 100, 1, {0, 100, 800, 1}},          // collapsed: height 1, not 0
        {0.5f, 1.5f, 2.5f, 4.5f, 1, {1, 2, 2, 3}},         // halves away from zero
        {-0.5f, -1.5f, 10, 10, 1, {-1, -2, 11, 12}},
        {0, 0, 100, 50, 2, {0, 0, 200, 100}},
        {50, 50, 10, 10, 1, {50, 50, 1, 1}},               // inverted: at least 1
        {nan, nan, nan, nan, 1, {0, 0, 1, 1}},
        {-inf, inf, 1e12f, 1e12f, 1, {std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), 4294967295u, 1}},
    };
    for (const auto& c : cases) {
        ViewRect r = view_rect_for(c.left, c.top, c.right, c.bottom, c.scale);
        EXPECT_EQ(r, c.expected) << c.left << "," << c.top << " " << c.right << "," << c.bottom << " x" << c.scale
                                 << " -> " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

TEST(ViewRect, AnEmptySizeIsRaisedWhenHandedToAView) {
    EXPECT_EQ((ViewRect{3, 4, 0, 0}.at_least_one()), (ViewRect{3, 4, 1, 1}));
    EXPECT_EQ((ViewRect{3, 4, 5, 6}.at_least_one()), (ViewRect{3, 4, 5, 6}));
}

TEST(NewWindowPolicy, PagesOpenWebAddressesAndTheirOwnSchemeOnly) {
    const std::string ext_a = "sf-ext://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string ext_b = "sf-ext://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const struct {
        std::string target, opener;
        bool foreign_frames, allowed;
    } cases[] = {
        {"https://example.com/", "http://127.0.0.1/", false, true},
        {"http://example.com/", "file:///home/u/page.html", false, true},
        {"about:blank", "https://example.com/", false, true},
        {"file:///etc/passwd", "https://example.com/", false, false},
        {"file:///etc/passwd", "", false, false},
        {"file:///tmp/b.html", "file:///tmp/a.html", false, true},
        {ext_a + "/page.html", "https://example.com/", false, false},
        {ext_a + "/page.html", ext_a + "/popup.html", false, true},
        {ext_a + "/page.html", ext_b + "/popup.html", false, false},
        {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/x", "https://example.com/", false, false},
        {"file:///tmp/x", "data:text/html,hi", false, false},
        // A frame of someone else's in the extension's page may be the one that asks.
        {ext_a + "/page.html", ext_a + "/options.html", true, false},
        {ext_b + "/page.html", ext_a + "/options.html", true, false},
        {"https://example.com/", ext_a + "/options.html", true, true},
        {ext_a + "/page.html", "https://example.com/", true, false},
    };
    for (const auto& c : cases) {
        auto target = sf::domain::parse_navigable_url(c.target);
        ASSERT_TRUE(target) << c.target;
        EXPECT_EQ(page_may_open(*target, c.opener, c.foreign_frames), c.allowed)
            << c.target << " from " << c.opener << (c.foreign_frames ? " with others' frames" : "");
    }
}

// Within an extension's page, every frame's document but the extension's own pages is
// someone else's; within a web page the question does not arise.
TEST(NewWindowPolicy, AFrameOfAnExtensionsPageIsForeignUnlessItIsThatExtensionsPage) {
    const std::string ext_a = "sf-ext://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string ext_b = "sf-ext://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const struct {
        std::string frame, page;
        bool foreign;
    } cases[] = {
        {"http://127.0.0.1/bust.html", ext_a + "/options.html", true},
        {"about:blank", ext_a + "/options.html", true},
        {"data:text/html,x", ext_a + "/options.html", true},
        {ext_b + "/shared/menu.html", ext_a + "/options.html", true},
        {ext_a + "/pane.html", ext_a + "/options.html", false},
        {"SF-EXT://AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/pane.html", ext_a + "/options.html", false},
        {ext_a + "/pane.html", "sf-ext:options.html", true},
        {"http://127.0.0.1/frame.html", "https://example.com/", false},
        {ext_a + "/shared/menu.html", "https://example.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_is_foreign(c.frame, c.page), c.foreign) << c.frame << " in " << c.page;
}

// A view's document at an extension's address only in place of a page of that extension or
// where the window asked for that page; the view's own address at that moment counts for
// nothing (after a redirect WebKit already names the address redirected to). A redirect and
// WebKit's error page never stand there, whoever shows what.
TEST(DocumentPolicy, AnExtensionsPageOnlyFromItsOwnPagesOrTheWindow) {
    const std::string ext_a = "sf-ext://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string ext_b = "sf-ext://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    constexpr auto answer = DocumentArrival::answer;
    constexpr auto redirected = DocumentArrival::redirected;
    constexpr auto error_page = DocumentArrival::error_page;
    const struct {
        std::string target, shown, asked;
        DocumentArrival arrival;
        bool allowed;
    } cases[] = {
        {"https://example.com/", "http://127.0.0.1/", "", answer, true},
        {"http://127.0.0.1/", ext_a + "/options.html", "", answer, true},
        {"file:///tmp/a.html", "https://example.com/", "", answer, true},
        {"https://example.com/", ext_a + "/options.html", "", redirected, true},
        {"https://example.com/r", ext_a + "/options.html", "https://example.com/r", error_page, true},
        // A web page's navigation, link or redirect; also in a view with no page yet.
        {ext_a + "/page.html?from=evil#x", "https://example.com/", "", answer, false},
        {ext_a + "/page.html?from=evil", "https://example.com/", "https://example.com/redirect", answer, false},
        {ext_a + "/page.html?from=evil", "", "https://example.com/redirect", answer, false},
        {ext_a + "/page.html", "", "", answer, false},
        {ext_a + "/page.html", "about:blank", "", answer, false},
        // The window's request (typed, restored, a button, Back and Forward).
        {ext_a + "/page.html", "", ext_a + "/page.html", answer, true},
        {ext_a + "/page.html?x", "https://example.com/", ext_a + "/page.html?x", answer, true},
        {ext_a + "/page.html", "https://example.com/", "SF-EXT://AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/page.html", answer, true},
        {ext_a + "/page.html#top", "https://example.com/", ext_a + "/page.html", answer, true},
        {ext_a + "/page.html", "https://example.com/", ext_b + "/page.html", answer, false},
        // Only the page asked for: a download the window asked for on the extension's
        // origin leaves no opening for a web page's choice of its pages.
        {ext_a + "/page.html?from=evil", "https://example.com/", ext_a + "/file.zip", answer, false},
        {ext_a + "/page.html?from=evil", "https://example.com/", ext_a + "/page.html", answer, false},
        // Another extension's page, and the extension's own.
        {ext_a + "/page.html", ext_b + "/popup.html", "", answer, false},
        {ext_a + "/page.html", ext_a + "/options.html", "", answer, true},
        {ext_a + "/page.html?x", ext_a + "/page.html?x", "", answer, true},
        {"Sf-Ext://" + std::string(32, 'a') + "/page.html", "https://example.com/", "", answer, false},
        {"sf-ext:page.html", "https://example.com/", "", answer, false},
        // A web address typed or clicked in the extension's page whose server sends the load
        // to the extension's page: refused, and so is WebKit's error page for it, while the
        // extension's page is shown and even where the window asked for that very address.
        {ext_a + "/options.html?from=evil", ext_a + "/options.html", "http://evil/r", redirected, false},
        {ext_a + "/options.html?from=evil", ext_a + "/options.html", "http://evil/r", error_page, false},
        {ext_a + "/options.html?from=evil", "https://example.com/", "", error_page, false},
        {ext_a + "/options.html", "", ext_a + "/options.html", error_page, false},
        {ext_a + "/options.html", "", ext_a + "/options.html", redirected, false},
        {ext_b + "/page.html", ext_a + "/options.html", "", error_page, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(document_may_replace(c.target, c.shown, c.asked, c.arrival), c.allowed)
            << c.target << " over " << c.shown << " asked " << c.asked << " arriving as "
            << static_cast<int>(c.arrival);
}

// The window-wide cap on tabs opened by pages: a sliding minute.
TEST(NewWindowPolicy, PagesOpenAtMostTheCapOfTabsInAnyMinute) {
    using Clock = PageWindowRate::Clock;
    using std::chrono::seconds;
    PageWindowRate rate(3);
    const Clock::time_point t0{};
    EXPECT_TRUE(rate.admit(t0));
    EXPECT_TRUE(rate.admit(t0 + seconds(10)));
    EXPECT_TRUE(rate.admit(t0 + seconds(20)));
    EXPECT_FALSE(rate.admit(t0 + seconds(30)));  // the fourth within a minute
    EXPECT_FALSE(rate.admit(t0 + seconds(59)));  // refused requests do not count
    EXPECT_TRUE(rate.admit(t0 + seconds(60)));   // the first has left the minute
    EXPECT_FALSE(rate.admit(t0 + seconds(65)));
    EXPECT_TRUE(rate.admit(t0 + seconds(70)));
    EXPECT_TRUE(rate.admit(t0 + seconds(200)));
    EXPECT_TRUE(rate.admit(t0 + seconds(200)));
    EXPECT_TRUE(rate.admit(t0 + seconds(200)));
    EXPECT_FALSE(rate.admit(t0 + seconds(200)));

    PageWindowRate window_default;
    std::size_t admitted = 0;
    for (int i = 0; i < 100; ++i) admitted += window_default.admit(t0 + seconds(i / 10)) ? 1 : 0;
    EXPECT_EQ(admitted, kPageOpenedTabsPerMinute);
}
