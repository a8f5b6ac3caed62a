/*
 * Tests the rules ExtensionPopup keeps for an extension's pop-up. A toolbar press goes through
 * toggle, which opens the pop-up, closes it, or swaps in another extension's. When a pop-up was
 * recorded in last_closed as closed by that extension, toggle ignores that extension's press for
 * 500 ms. dismiss records such a close; close does not. follow drops the pop-up once the active
 * tab or the list of extensions no longer fits the one it opened with.
 */
#include "sf/application/extension_popup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using application::ExtensionPopup;
using Clock = std::chrono::steady_clock;
using domain::TabId;

// One hour past the clock's zero, so that every time a case subtracts from it still lies after
// that zero.
const Clock::time_point kNow = Clock::time_point{} + 1h;
const TabId kTab{7};

ExtensionPopup::Open open_of(const std::string& extension, std::optional<TabId> tab = kTab) {
    // The rectangle {10, 20, 30, 40} differs from the {1, 2, 3, 4} the toggles pass, so a check
    // can tell a pop-up toggle opened from the preset one.
    return {tab, extension, "chrome-extension://" + extension + "/popup.html", {10, 20, 30, 40}};
}

TEST(ExtensionPopup, TheButtonTogglesItsOwnPopUpButNotRightAfterItClosedOnItsOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> open;  // the extension whose pop-up is open
        std::optional<std::string> closed;  // the one the frame closed
        Clock::duration closed_ago;
        std::optional<std::string> then_open;
    };
    // The 499 ms and 500 ms cases fix the edge: a press less than 500 ms after its own pop-up's
    // close is ignored, and at exactly 500 ms it opens. A close of another extension never holds
    // back this one.
    const Case cases[] = {
        {"none open", std::nullopt, std::nullopt, 0ms, "e"},
        {"its own open: closes", "e", std::nullopt, 0ms, std::nullopt},
        {"another's open: this one replaces it", "f", std::nullopt, 0ms, "e"},
        {"it closed just now: the click that closed it", std::nullopt, "e", 0ms, std::nullopt},
        {"it closed 499 ms ago", std::nullopt, "e", 499ms, std::nullopt},
        {"it closed 500 ms ago", std::nullopt, "e", 500ms, "e"},
        {"another closed just now", std::nullopt, "f", 0ms, "e"},
        {"its own open, and closed before", "e", "e", 0ms, std::nullopt},
    };
    for (const Case& c : cases) {
        ExtensionPopup popup;
        if (c.open) popup.open = open_of(*c.open);
        if (c.closed) popup.last_closed = ExtensionPopup::Closed{*c.closed, kNow - c.closed_ago};
        popup.toggle("e", "chrome-extension://e/popup.html", {1, 2, 3, 4}, kTab, kNow);
        // Compares only which extension is open, or nullopt when none is.
        EXPECT_EQ(popup.open ? std::optional(popup.open->extension) : std::nullopt, c.then_open) << c.name;
        if (c.then_open) {
            // An opening toggle stores the tab, address and rectangle it was given, so nothing
            // carries over from a pop-up it replaced.
            EXPECT_EQ(popup.open, (ExtensionPopup::Open{kTab, "e", "chrome-extension://e/popup.html", {1, 2, 3, 4}}))
                << c.name;
        }
    }
}

TEST(ExtensionPopup, ADismissedPopUpIsRememberedSoItsButtonDoesNotReopenIt) {
    ExtensionPopup popup;
    // With nothing open, dismiss records no close.
    popup.dismiss(kNow);
    EXPECT_FALSE(popup.last_closed) << "nothing was open";

    popup.open = open_of("e");
    popup.dismiss(kNow);
    EXPECT_FALSE(popup.open);
    ASSERT_TRUE(popup.last_closed);
    EXPECT_EQ(popup.last_closed->extension, "e");
    EXPECT_EQ(popup.last_closed->at, kNow);
    // 100 ms after the dismiss, the press is ignored; the one at 600 ms is past the 500 ms window
    // and opens.
    popup.toggle("e", "chrome-extension://e/popup.html", {}, kTab, kNow + 100ms);
    EXPECT_FALSE(popup.open) << "the press on its own button";
    popup.toggle("e", "chrome-extension://e/popup.html", {}, kTab, kNow + 600ms);
    EXPECT_TRUE(popup.open);

    // Closed by its page or Escape: its button opens it again at once.
    popup.last_closed.reset();
    // close removes the pop-up without recording it in last_closed, so the next press opens it at
    // once.
    popup.close();
    EXPECT_FALSE(popup.open);
    EXPECT_FALSE(popup.last_closed);
    popup.toggle("e", "chrome-extension://e/popup.html", {}, kTab, kNow + 601ms);
    EXPECT_TRUE(popup.open);
}

TEST(Popups, AnExtensionPopupToggleWithin500MsOfItsCloseIsIgnored) {
    ExtensionPopup popup;
    const auto t0 = std::chrono::steady_clock::now();
    // A pop-up opened with no tab at all still toggles.
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0);
    ASSERT_TRUE(popup.open);
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0);
    EXPECT_FALSE(popup.open);
    // The close is recorded by hand, as a dismiss would record it, at t0.
    popup.last_closed = ExtensionPopup::Closed{"e", t0};
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0 + std::chrono::milliseconds(499));
    EXPECT_FALSE(popup.open);
    popup.toggle("e", "chrome-extension://e/p.html", {}, std::nullopt, t0 + std::chrono::milliseconds(501));
    EXPECT_TRUE(popup.open);
}

// Leaves enabled at its default, which the "switched off" case below turns off on a copy.
domain::InstalledExtension extension(const std::string& id) {
    domain::InstalledExtension made;
    made.id = id;
    made.name = id;
    made.popup = "popup.html";
    return made;
}

TEST(ExtensionPopup, ItStaysOnlyWithItsTabAndAnEnabledExtension) {
    using Extensions = std::vector<domain::InstalledExtension>;
    const Extensions enabled = {extension("f"), extension("e")};
    Extensions disabled = enabled;
    disabled[1].enabled = false;
    const Extensions removed = {extension("f")};
    struct Case {
        const char* name;
        std::optional<TabId> opened_on;
        std::optional<TabId> active;
        const Extensions* extensions;
        bool stays;
    };
    // Cases run from the top: the pop-up stays only while the active tab equals the one it opened
    // on (two empty tabs count as equal) and the list still holds "e" enabled. A null list skips
    // the extension check.
    const Case cases[] = {
        {"same tab, enabled", kTab, kTab, &enabled, true},
        {"another tab active", kTab, TabId{8}, &enabled, false},
        {"no tab active any more", kTab, std::nullopt, &enabled, false},
        {"opened without a tab, still none", std::nullopt, std::nullopt, &enabled, true},
        {"opened without a tab, one active now", std::nullopt, kTab, &enabled, false},
        {"switched off", kTab, kTab, &disabled, false},
        {"removed", kTab, kTab, &removed, false},
        {"no list of extensions", kTab, kTab, nullptr, true},
    };
    for (const Case& c : cases) {
        ExtensionPopup popup;
        popup.open = open_of("e", c.opened_on);
        popup.follow(c.active, c.extensions);
        EXPECT_EQ(popup.open.has_value(), c.stays) << c.name;
        // Losing the pop-up through follow never records a close, so its button reopens it at
        // once.
        EXPECT_FALSE(popup.last_closed) << c.name << ": not a loss of focus";
    }
    ExtensionPopup none;
    // follow with nothing open opens nothing.
    none.follow(kTab, &enabled);
    EXPECT_FALSE(none.open);
}

}  // namespace
}  // namespace sf::test
