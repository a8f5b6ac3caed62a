/*
 * Checks the debug strings of the three kinds of page owner: a tab nests its TabId form, a
 * background owner nests its ExtensionId form, and the panel is bare.
 */
#include "sf/domain/page_owner.hpp"

#include <gtest/gtest.h>

namespace sf::domain {
namespace {

TEST(PageOwner, DebugForms) {
    EXPECT_EQ(PageOwner::tab(TabId{3}).debug(), "Tab(TabId(3))");
    auto id = ExtensionId::parse("abcdefghijklmnopabcdefghijklmnop");
    ASSERT_TRUE(id);
    EXPECT_EQ(PageOwner::background(*id).debug(), "Background(ExtensionId(\"abcdefghijklmnopabcdefghijklmnop\"))");
    EXPECT_EQ(PageOwner::panel().debug(), "Panel");
}

}  // namespace
}  // namespace sf::domain
