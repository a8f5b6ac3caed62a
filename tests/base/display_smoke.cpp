// The display harness itself: every display test gets its own X server and its own
// folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(DisplayHarness, HasItsOwnDisplayAndFolders) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(std::system("xdpyinfo >/dev/null 2>&1"), 0);
    const std::string root = std::getenv("SF_TEST_ROOT");
    EXPECT_EQ(std::string(std::getenv("HOME")), root + "/home");
    EXPECT_EQ(std::string(std::getenv("SF_PROFILE_DIR")), root + "/profile");
    EXPECT_EQ(std::getenv("http_proxy"), nullptr);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}
