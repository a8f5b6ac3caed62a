// The extension pop-up's frame decisions over the fakes: the toolbar's toggle opens the
// extension's pop-up page on its origin for the active tab, and the frame closes it when
// another tab becomes active (without the re-open guard, which is for a loss of focus).
#include <gtest/gtest.h>

#include <thread>

#include "window/extension_popup.hpp"
#include "harness.hpp"

namespace sf::test {
namespace {

using application::Action;
using domain::TabId;

const std::string kId(32, 'c');

void install(Harness& h, std::optional<std::string> popup) {
    h.installer->answer = domain::InstalledExtension{kId, "Popper", "1.0", "", std::move(popup), std::nullopt, true};
    h.apply(Action::InstallExtension{kId});
    // The install ran as the harness's jobs do, at once; its result is taken as the frame
    // would take it.
    h.state().take_extension_install_result();
    ASSERT_FALSE(h.state().extension_install_queue.running());
    ASSERT_EQ(h.state().extensions->items().size(), 1u);
}

void place(Harness& h) {
    app::place_extension_popup(h.state(), 1280, 1, std::chrono::steady_clock::now());
}

TEST(ExtensionPopupFrame, OpensOnItsOriginAndClosesWhenAnotherTabBecomesActive) {
    Harness h(application::WindowKind::Normal, Harness::Jobs::Inline);
    h.state().extension_pages_served = true;
    install(h, "/popup/main.html");
    const TabId a = h.open_loaded("https://a.test/");
    h.apply(Action::ToggleExtensionPopup{kId, {900, 40, 30, 30}});
    ASSERT_TRUE(h.state().extension_popup.open);
    EXPECT_EQ(h.state().extension_popup.open->page, "sf-ext://" + kId + "/popup/main.html");
    EXPECT_EQ(h.state().extension_popup.open->tab, a);
    place(h);
    EXPECT_TRUE(h.state().extension_popup.open) << "the same tab keeps it";
    // Under the button's lower right corner.
    EXPECT_EQ(h.engine->panel, (FakeEngine::Panel{"sf-ext://" + kId + "/popup/main.html", 930, 70}));

    const TabId b = h.open_loaded("https://b.test/");
    place(h);
    EXPECT_FALSE(h.state().extension_popup.open);
    EXPECT_FALSE(h.engine->panel) << "its view is closed with it";
    EXPECT_FALSE(h.state().extension_popup.last_closed) << "only a loss of focus guards the button";
    // Going back to the first tab does not bring it back.
    h.apply(Action::ActivateTab{a});
    place(h);
    EXPECT_FALSE(h.state().extension_popup.open);
    (void)b;
}

// Closed from the window's side, whatever its page says: by its page's window.close() or
// Escape (as its button closes it), by a press on a tab's page or a shortcut that takes the
// keyboard to the address field, and by a press on the chrome, which may be the press on its
// own button: that click's toggle does not open it again.
TEST(ExtensionPopupFrame, ClosesOnItsPagesRequestAndOnAPressOutsideIt) {
    using webengine::EngineEvent;
    Harness h(application::WindowKind::Normal, Harness::Jobs::Inline);
    h.state().extension_pages_served = true;
    install(h, "popup.html");
    const TabId a = h.open_loaded("https://a.test/");
    const auto open = [&] {
        h.apply(Action::ToggleExtensionPopup{kId, {}});
        place(h);
        return h.state().extension_popup.open.has_value();
    };

    ASSERT_TRUE(open());
    h.send({EngineEvent::CloseRequested{webengine::PageOwner::panel()}});
    EXPECT_FALSE(h.state().extension_popup.open);
    EXPECT_FALSE(h.state().extension_popup.last_closed);

    ASSERT_TRUE(open());
    h.send({EngineEvent::PagePressed{a}});
    EXPECT_FALSE(h.state().extension_popup.open);

    ASSERT_TRUE(open());
    h.send({EngineEvent::WindowKey{{.keysym = 'l', .ctrl = true}, std::nullopt}});
    EXPECT_FALSE(h.state().extension_popup.open);
    EXPECT_TRUE(h.state().chrome.address_field.focus_request);

    ASSERT_TRUE(open());
    // A shortcut typed in the tab's page leaves it alone.
    h.send({EngineEvent::WindowKey{{.keysym = 'l', .ctrl = true}, a}});
    EXPECT_TRUE(h.state().extension_popup.open);
    const auto pressed = std::chrono::steady_clock::now();
    app::close_extension_popup_on_press(h.state(), pressed);
    EXPECT_FALSE(h.state().extension_popup.open);
    h.state().extension_popup.toggle(kId, "sf-ext://" + kId + "/popup.html", {}, a,
                                     pressed + std::chrono::milliseconds(200));
    EXPECT_FALSE(h.state().extension_popup.open) << "the click on its button that closed it";
    h.state().extension_popup.toggle(kId, "sf-ext://" + kId + "/popup.html", {}, a,
                                     pressed + std::chrono::milliseconds(600));
    EXPECT_TRUE(h.state().extension_popup.open);
}

TEST(ExtensionPopupFrame, ClosesWhenItsExtensionIsSwitchedOff) {
    Harness h(application::WindowKind::Normal, Harness::Jobs::Inline);
    h.state().extension_pages_served = true;
    install(h, "popup.html");
    h.open_loaded("https://a.test/");
    h.apply(Action::ToggleExtensionPopup{kId, {}});
    place(h);
    ASSERT_TRUE(h.state().extension_popup.open);
    h.apply(Action::SetExtensionEnabled{kId, false});
    place(h);
    EXPECT_FALSE(h.state().extension_popup.open);
}

}  // namespace
}  // namespace sf::test
