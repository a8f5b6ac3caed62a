// The shell's part in the views' events: the chrome's own shortcut table answers a key typed
// in a page, and what the action asks of the chrome reaches the chrome's inputs. The rules
// of the events themselves are the core window's (tests/application).
#include <gtest/gtest.h>

#include "harness.hpp"

namespace sf::test {
namespace {

using domain::TabId;
using webengine::EngineEvent;

TEST(ShellWindowKey, TheChromesTableAnswersAKeyTypedInAPage) {
    Harness h;
    const TabId a = h.open_loaded("https://a.test/");
    h.send({EngineEvent::WindowKey{{.keysym = 't', .ctrl = true}, a}});
    ASSERT_EQ(h.browser().session().tabs.size(), 2u);
    EXPECT_NE(h.browser().session().active, a);
    // The keyboard goes back to the chrome, to the address field.
    EXPECT_EQ(h.engine->focus_calls, 1);
    EXPECT_TRUE(h.state().chrome.address_field.focus_request);
    h.send({EngineEvent::WindowKey{{.keysym = 'w', .ctrl = true}, a}});
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
    // A key outside the table acts on nothing.
    h.send({EngineEvent::WindowKey{{.keysym = 'q', .ctrl = true}, a}});
    EXPECT_EQ(h.browser().session().tabs.size(), 1u);
}

}  // namespace
}  // namespace sf::test
