// The address field's state: the rows follow the typed text, the arrow keys walk them and
// put their text into the field, and truncate_chars shortens titles by characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sf/domain/settings.hpp"
#include "sf/application/address_field.hpp"

namespace sf::application {
namespace {

using domain::Suggestion;
using domain::SuggestionKind;

domain::NavigableUrl url(std::string_view text) { return *domain::parse_navigable_url(text); }

TEST(TruncateChars, CutsByCharacters) {
    const std::string twenty_five = "abcdefghijklmnopqrstuvwxy";
    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {twenty_five, 20, "abcdefghijklmnopqrs\u2026"},
        {twenty_five.substr(0, 20), 20, twenty_five.substr(0, 20)},
        {twenty_five.substr(0, 21), 20, "abcdefghijklmnopqrs\u2026"},
        {"", 5, ""},
        {"abc", 1, "\u2026"},
        {"a", 1, "a"},
        {"abc", 0, "\u2026"},
        // Two-, three- and four-byte characters, and a letter with a combining accent,
        // are never cut inside.
        {"\u00e9t\u00e9 \u00e0 \u00e9", 4, "\u00e9t\u00e9\u2026"},
        {"\u6771\u4eac\u90fd\u5e81", 3, "\u6771\u4eac\u2026"},
        {"\U0001F525\U0001F525\U0001F525", 2, "\U0001F525\u2026"},
        {"e\u0301e\u0301e\u0301", 4, "e\u0301e\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text << " " << c.n;
}

AddressFieldState with_rows() {
    AddressFieldState s;
    s.focused = true;
    s.typed = "gar";
    s.text = "gar";
    s.computed_for = "gar";
    s.suggestions = {
        Suggestion{SuggestionKind::Search, "garden tools", url("https://duckduckgo.com/?q=garden+tools")},
        Suggestion{SuggestionKind::Page, "Garden", url("https://garden.example/")},
        Suggestion{SuggestionKind::Page, "", url("https://garage.example/")},
    };
    return s;
}

TEST(AddressField, ArrowsWalkTheRowsAndShowTheirText) {
    AddressFieldState s = with_rows();
    std::vector<std::string> seen;
    const auto step = [&](bool down) {
        down ? s.select_down() : s.select_up();
        seen.push_back(s.text);
    };
    step(true);
    step(true);
    step(false);
    step(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"garden tools", "https://garden.example/", "garden tools", "gar"}));
    EXPECT_FALSE(s.selected);

    // Up first selects the last row; down from the last row selects none.
    s.select_up();
    EXPECT_EQ(s.selected, 2u);
    EXPECT_EQ(s.text, "https://garage.example/");
    s.select_down();
    EXPECT_FALSE(s.selected);
    EXPECT_EQ(s.text, "gar");

    // A selection left over from a longer list counts as none.
    s.selected = 7;
    EXPECT_EQ(s.selection_text(), "gar");
}

TEST(AddressField, PopupShownOnlyWithTypedTextAndRows) {
    AddressFieldState s = with_rows();
    EXPECT_TRUE(s.popup_shown());
    s.focused = false;
    EXPECT_FALSE(s.popup_shown());
    s.popup_hovered = true;  // the pointer holds it open while the field lost the focus
    EXPECT_TRUE(s.popup_shown());
    s.typed = " \t";
    EXPECT_FALSE(s.popup_shown());

    s = with_rows();
    s.select_down();
    s.popup_hovered = true;
    s.focus_request = true;
    s.clear();
    EXPECT_EQ(s.text, "garden tools");  // the text stays
    EXPECT_TRUE(s.typed.empty() && s.computed_for.empty() && s.suggestions.empty());
    EXPECT_FALSE(s.selected || s.popup_hovered);
    EXPECT_TRUE(s.focus_request);
    EXPECT_FALSE(s.popup_shown());
}

// An edit belongs to the tab it was typed in: another tab becoming active drops it.
TEST(AddressField, AnEditIsDroppedWhenAnotherTabBecomesActive) {
    AddressFieldState s = with_rows();
    EXPECT_TRUE(s.follow_tab(domain::TabId{1}));  // the first frame with that tab
    s = with_rows();
    s.tab = domain::TabId{1};
    EXPECT_FALSE(s.follow_tab(domain::TabId{1}));
    EXPECT_EQ(s.typed, "gar");
    EXPECT_TRUE(s.popup_shown());
    EXPECT_TRUE(s.follow_tab(domain::TabId{2}));
    EXPECT_EQ(s.tab, domain::TabId{2});
    EXPECT_TRUE(s.typed.empty() && s.suggestions.empty());
    EXPECT_FALSE(s.popup_shown());
    EXPECT_TRUE(s.follow_tab(std::nullopt));  // the last tab closed
    EXPECT_FALSE(s.follow_tab(std::nullopt));
}

TEST(AddressField, RowsComputedOnlyWhenTheTypedTextChanged) {
    const std::vector<domain::Visit> visits = {{url("https://garden.example/"), "Garden", 1},
                                               {url("https://kitchen.example/"), "Kitchen", 2}};
    const domain::SearchEngine engine = domain::default_search_engine();
    AddressFieldState s;
    s.typed = "gar";
    EXPECT_FALSE(s.refresh_suggestions(visits, 1, engine));  // not focused
    s.focused = true;
    EXPECT_TRUE(s.refresh_suggestions(visits, 1, engine));
    ASSERT_EQ(s.suggestions.size(), 1u);
    EXPECT_EQ(s.computed_for, "gar");
    s.select_down();
    EXPECT_FALSE(s.refresh_suggestions(visits, 1, engine));
    EXPECT_EQ(s.selected, 0u);  // the same list keeps its selection
    s.typed = "kit";
    EXPECT_TRUE(s.refresh_suggestions(visits, 1, engine));
    EXPECT_FALSE(s.selected);
    EXPECT_EQ(s.suggestions.at(0).text, "Kitchen");
}

TEST(AddressField, RowsFollowVisitsThatChangedWhileFocused) {
    std::vector<domain::Visit> visits = {{url("https://garden.example/"), "Garden", 1}};
    const domain::SearchEngine engine = domain::default_search_engine();
    AddressFieldState s;
    s.focused = true;
    s.typed = "gar";
    EXPECT_TRUE(s.refresh_suggestions(visits, 1, engine));
    ASSERT_EQ(s.suggestions.size(), 1u);
    // A page visited meanwhile (the list grows and may move): the next key sees it.
    visits.push_back({url("https://gardening.example/"), "Gardening", 2});
    EXPECT_FALSE(s.refresh_suggestions(visits, 2, engine));
    s.typed = "gard";
    EXPECT_TRUE(s.refresh_suggestions(visits, 2, engine));
    ASSERT_EQ(s.suggestions.size(), 2u);
    EXPECT_EQ(s.suggestions[0].text, "Gardening");
    // Cleared while the field had the focus.
    visits.clear();
    s.typed = "garde";
    EXPECT_TRUE(s.refresh_suggestions(visits, 3, engine));
    EXPECT_TRUE(s.suggestions.empty());
}

}  // namespace
}  // namespace sf::application
