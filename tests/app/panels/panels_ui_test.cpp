// The panels' behaviour in headless ImGui frames: which click queues which action.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chrome/bookmarks_bar.hpp"
#include "chrome/bookmarks_section.hpp"
#include "chrome/history_section.hpp"
#include "chrome/profiles_section.hpp"
#include "sf/application/profiles_view.hpp"
#include "chrome/side_panel_state.hpp"
#include "chrome/side_panel.hpp"
#include "support/profile_files.hpp"
#include "ui_harness.hpp"

namespace sf::test {
namespace {

using namespace app;
using namespace app::chrome;
using namespace app::platform;
using Strings = std::vector<std::string>;

domain::NavigableUrl url(std::string_view text) { return *domain::parse_navigable_url(text); }

// Linear search for an exact match, so a test can ask whether an action was queued at all,
// wherever it fell in the scan.
bool contains(const Strings& seen, const std::string& what) {
    return std::find(seen.begin(), seen.end(), what) != seen.end();
}

// The actions of one kind among those seen.
Strings starting(const Strings& seen, std::string_view prefix) {
    // Keeps the order in which the scan saw the actions, so comparing the result with a list also
    // checks their order.
    Strings out;
    for (const auto& s : seen) {
        if (s.starts_with(prefix)) out.push_back(s);
    }
    return out;
}

// The fourth field of each visit decides the expected row order: the rows come newest first,
// 9'990, 9'500, 9'000 and then 1'000. The untitled file visit still gets a row of its own.
class HistorySection : public ::testing::Test {
protected:
    std::vector<domain::Visit> visits = {
        {url("https://old.test/"), "Old page", 1'000},
        {url("https://b.test/beta"), "Beta", 9'000},
        {url("file:///tmp/notes.html"), "", 9'500},
        {url("https://a.test/alpha"), "Alpha", 9'990},
    };
    // history_section writes typed text into this string, and a test may also set it directly;
    // both are read by the next frame.
    std::string filter;
    // Kept across frames so that the section searches again only when the filter changes;
    // searches() counts those runs.
    application::HistoryRows rows;
    PanelHarness ui;
    // Captures this rather than copies, so a change to visits or filter inside a test reaches
    // every later frame.
    PanelHarness::Draw draw = [this](application::ActionQueue& q) {
        history_section(visits, 1, 10'000, filter, rows, q);
    };
};

TEST_F(HistorySection, RowsOpenInThisTabOrANewOneAndClearHistoryIsLast) {
    // Each action appears once in the result, from top to bottom along the column at x=20, with
    // ClearHistory below the four rows.
    const Strings primary = ui.scan(draw, {20, 0}, {20, 699}, 3);
    EXPECT_EQ(primary, (Strings{"Open https://a.test/alpha", "Open file:///tmp/notes.html", "Open https://b.test/beta",
                                "Open https://old.test/", "ClearHistory"}));
    // A middle click opens each row in a new tab, but it does not press the ClearHistory button.
    const Strings middle = ui.scan(draw, {20, 0}, {20, 699}, 3, PointerButton::Middle);
    EXPECT_EQ(middle, (Strings{"Open https://a.test/alpha new_tab", "Open file:///tmp/notes.html new_tab",
                               "Open https://b.test/beta new_tab", "Open https://old.test/ new_tab"}));
    // A secondary click on a row or on the button queues nothing.
    EXPECT_TRUE(ui.scan(draw, {20, 0}, {20, 699}, 3, PointerButton::Secondary).empty());
}

TEST_F(HistorySection, TheFilterNarrowsTheRowsAndClearHistoryStaysEnabled) {
    // Focus has to be on the field before ui.type can deliver the characters.
    ui.click(draw, {100, 10});  // the filter field, at the top
    ui.type(draw, U"BETA");
    EXPECT_EQ(filter, "BETA");
    // The scan starts at y=30 so that it skips the filter field. "BETA" still matches "Beta", so
    // the filter ignores case.
    EXPECT_EQ(ui.scan(draw, {20, 30}, {20, 699}, 3), (Strings{"Open https://b.test/beta", "ClearHistory"}));

    // Set directly with no typing; the next frame picks it up like a typed filter.
    filter = "nothing matches";
    // With no row left, ClearHistory still queues, because the button follows the stored visits
    // and not the filtered rows.
    EXPECT_EQ(ui.scan(draw, {20, 30}, {20, 699}, 3), (Strings{"ClearHistory"}));
    // Three searches over many frames: one for each distinct filter value.
    EXPECT_EQ(rows.searches(), 3u);  // "", "BETA", "nothing matches": not once per frame
}

TEST_F(HistorySection, ClearHistoryIsDisabledWithoutVisits) {
    // With no visits there are no rows, and the ClearHistory button queues nothing when clicked.
    visits.clear();
    EXPECT_TRUE(ui.scan(draw, {20, 0}, {20, 699}, 3).empty());
}

TEST(BookmarksSection, RemoveOpenAndTheFilter) {
    domain::Bookmarks bookmarks;
    // The second title holds only blanks, yet that bookmark still gets Open and Remove like the
    // other.
    bookmarks.bookmarks = {{url("https://a.test/"), "Alpha Docs", 1}, {url("https://b.test/"), "  ", 2}};
    std::string filter;
    PanelHarness ui;
    const PanelHarness::Draw draw = [&](application::ActionQueue& q) { bookmarks_section(bookmarks, filter, q); };

    // Each row offers both a remove control and its open link; starting() splits the two kinds
    // apart.
    const Strings seen = ui.scan(draw, {4, 30}, {200, 200}, 3);
    EXPECT_EQ(starting(seen, "RemoveBookmark"), (Strings{"RemoveBookmark https://a.test/", "RemoveBookmark https://b.test/"}));
    EXPECT_EQ(starting(seen, "Open"), (Strings{"Open https://a.test/", "Open https://b.test/"}));
    const Strings middle = ui.scan(draw, {4, 30}, {200, 200}, 3, PointerButton::Middle);
    EXPECT_EQ(middle, (Strings{"Open https://a.test/ new_tab", "Open https://b.test/ new_tab"}));

    // "ALPHA D" matches "Alpha Docs" as one substring that ignores case. "docs alpha" matches
    // nothing because its words are not looked up separately.
    filter = "ALPHA D";  // matched as one piece, whatever its case
    EXPECT_EQ(starting(ui.scan(draw, {4, 30}, {200, 200}, 3), "Open"), (Strings{"Open https://a.test/"}));
    filter = "docs alpha";
    // A filtered-out bookmark loses its remove control as well as its open link, so the scan comes
    // back empty.
    EXPECT_TRUE(ui.scan(draw, {4, 30}, {200, 200}, 3).empty());
}

TEST(SidePanelHeader, TabsToggleOtherSectionsAndCloseTogglesTheCurrentOne) {
    // Each width runs the same checks, and the width is streamed into every failure message.
    for (float width : {320.0f, 220.0f}) {  // the narrowest panel wraps the tabs onto more rows
        PanelHarness ui(ImVec2(width, 200));
        const PanelHarness::Draw draw = [](application::ActionQueue& q) {
            side_panel_header(application::PanelSection::Bookmarks, q);
        };
        // Scans the full width, which includes the close button at the right.
        const Strings seen = ui.scan(draw, {0, 0}, {width, 80}, 3);
        // Every tab but the current one; clicking the current tab queues nothing.
        Strings tabs = ui.scan(draw, {0, 0}, {width - 30, 80}, 3);
        std::sort(tabs.begin(), tabs.end());
        // Sorted because wrapped rows change the order in which the scan meets the tabs.
        EXPECT_EQ(tabs, (Strings{"TogglePanel 0", "TogglePanel 2", "TogglePanel 3", "TogglePanel 4", "TogglePanel 5"}))
            << width;
        // And the close button's toggle of the current section.
        Strings sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        // With the close button included, all six sections 0 to 5 appear. The close button
        // supplies the 1.
        EXPECT_EQ(sorted, (Strings{"TogglePanel 0", "TogglePanel 1", "TogglePanel 2", "TogglePanel 3", "TogglePanel 4",
                                   "TogglePanel 5"}))
            << width;
        // The close button sits at the right end of the first row.
        EXPECT_EQ(describe(ui.click(draw, {width - 16, 16})), (Strings{"TogglePanel 1"})) << width;
    }
}

TEST(BookmarksBar, PrimaryOpensHereMiddleInANewTabRightDoesNothing) {
    // The layout cache lives outside the draw call, so it persists from frame to frame. The 1
    // passed below is the bookmarks revision it is checked against.
    BookmarksRowLayout layout;
    domain::Bookmarks bookmarks;
    bookmarks.bookmarks = {{url("https://a.test/"), "A", 1}, {url("https://b.test/"), "B", 2}};
    PanelHarness ui(ImVec2(600, 60));
    const PanelHarness::Draw draw = [&](application::ActionQueue& q) {
        bookmarks_row(bookmarks, 1, layout, Color::rgb(0x3a2c63), q);
    };
    EXPECT_EQ(ui.scan(draw, {0, 0}, {600, 40}, 3), (Strings{"Open https://a.test/", "Open https://b.test/"}));
    EXPECT_EQ(ui.scan(draw, {0, 0}, {600, 40}, 3, PointerButton::Middle),
              (Strings{"Open https://a.test/ new_tab", "Open https://b.test/ new_tab"}));
    // A right-click on a bookmark queues no action.
    EXPECT_TRUE(ui.scan(draw, {0, 0}, {600, 40}, 3, PointerButton::Secondary).empty());
}

// Titles come from pages: text that ImGui reads as an id in a label ("##", "###") is shown
// like any other, and the whole label opens the bookmark.
TEST(BookmarksBar, TitlesWithHashMarksShowWhole) {
    // The three titles place "##" at the start, in the middle and as "###" before a suffix.
    for (const std::string title : {"C## tips", "## Read later", "notes ###2"}) {
        BookmarksRowLayout layout;
        domain::Bookmarks bookmarks;
        bookmarks.bookmarks = {{url("https://a.test/"), title, 1}, {url("https://b.test/"), "B", 2}};
        PanelHarness ui(ImVec2(600, 60));
        const PanelHarness::Draw draw = [&](application::ActionQueue& q) {
            bookmarks_row(bookmarks, 1, layout, Color::rgb(0x3a2c63), q);
        };
        ui.frame(draw);
        // The expected text is every title in order with spaces removed. For example, "C## tips"
        // followed by "B" gives "C##tipsB", so no part after the hash marks is hidden.
        std::string shown = title + "B";
        std::erase(shown, ' ');
        EXPECT_EQ(PanelHarness::drawn_text(), shown) << title;
        // Near the end of the first label's text.
        const float end = ImGui::CalcTextSize(title.c_str(), nullptr, false).x;
        EXPECT_EQ(describe(ui.click(draw, {end - 2, 12})), (Strings{"Open https://a.test/"})) << title;
    }
}

TEST(BookmarksBar, AWideRowScrollsSidewaysInsteadOfWrapping) {
    BookmarksRowLayout layout;
    domain::Bookmarks bookmarks;
    // Forty bookmarks are far wider than the 600-pixel row.
    for (int i = 0; i < 40; ++i) {
        bookmarks.bookmarks.push_back({url("https://site" + std::to_string(i) + ".test/"), "Bookmark " + std::to_string(i), 1});
    }
    PanelHarness ui(ImVec2(600, 80));
    const PanelHarness::Draw draw = [&](application::ActionQueue& q) {
        bookmarks_row(bookmarks, 1, layout, Color::rgb(0x3a2c63), q);
    };
    // One row: nothing is reachable on a second line.
    const Strings seen = ui.scan(draw, {0, 0}, {600, 70}, 4);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Open https://site0.test/");
    EXPECT_FALSE(contains(seen, "Open https://site39.test/"));
    // The wheel scrolls the row to its end.
    for (int i = 0; i < 100; ++i) ui.frame(draw, {InputEvent::move(300, 10), InputEvent::scroll(0, -1)});
    // Scans a single line at y=10, now that the row has scrolled.
    EXPECT_TRUE(contains(ui.scan(draw, {0, 10}, {600, 10}, 4), "Open https://site39.test/"));
}

// The labels and widths are kept while the revision stays; a new one lays the row out again,
// also when only a title changed.
TEST(BookmarksBar, TheRowIsLaidOutAgainOnlyForANewRevision) {
    BookmarksRowLayout layout;
    domain::Bookmarks bookmarks;
    bookmarks.bookmarks = {{url("https://a.test/"), "Alpha", 1}, {url("https://b.test/"), "Beta", 2}};
    // Captured by reference in draw, so changing it here gives the next frame a new revision.
    std::uint64_t revision = 1;
    PanelHarness ui(ImVec2(600, 60));
    const PanelHarness::Draw draw = [&](application::ActionQueue& q) {
        bookmarks_row(bookmarks, revision, layout, Color::rgb(0x3a2c63), q);
    };
    ui.frame(draw);
    EXPECT_EQ(PanelHarness::drawn_text(), "AlphaBeta");
    // The title changes but the revision does not, so the cached labels keep showing "Alpha".
    bookmarks.bookmarks[0].title = "Gamma";
    ui.frame(draw);
    EXPECT_EQ(PanelHarness::drawn_text(), "AlphaBeta") << "kept while the revision stays";
    revision = 2;
    ui.frame(draw);
    EXPECT_EQ(PanelHarness::drawn_text(), "GammaBeta");
    EXPECT_EQ(ui.scan(draw, {0, 0}, {600, 40}, 3), (Strings{"Open https://a.test/", "Open https://b.test/"}));

    // Labels kept from the last layout follow their bookmarks: one added, one removed from
    // the middle, two swapped, one with the same title at another address.
    const auto step = [&](const char* what, std::vector<domain::Bookmark> list, const char* shown) {
        bookmarks.bookmarks = std::move(list);
        ++revision;
        ui.frame(draw);
        EXPECT_EQ(PanelHarness::drawn_text(), shown) << what;
        Strings opens;
        for (const domain::Bookmark& b : bookmarks.bookmarks) opens.push_back("Open " + b.url.text());
        EXPECT_EQ(ui.scan(draw, {0, 0}, {600, 40}, 3), opens) << what;
    };
    step("added", {{url("https://a.test/"), "Gamma", 1}, {url("https://b.test/"), "Beta", 2}, {url("https://c.test/"), "Delta", 3}},
         "GammaBetaDelta");
    step("removed", {{url("https://a.test/"), "Gamma", 1}, {url("https://c.test/"), "Delta", 3}}, "GammaDelta");
    step("swapped", {{url("https://c.test/"), "Delta", 3}, {url("https://a.test/"), "Gamma", 1}}, "DeltaGamma");
    // d.test shows "Gamma" because it has that title, not because the cached Gamma label belonged
    // to a.test.
    step("same title", {{url("https://c.test/"), "Delta", 3}, {url("https://d.test/"), "Gamma", 4}}, "DeltaGamma");
    // An empty title shows the address's host, c.test, in its place.
    step("emptied", {{url("https://c.test/"), "", 3}}, "c.test");
}

// This window shows "work"; "busy" is open in another window.
class ProfilesSection : public ::testing::Test {
protected:
    void SetUp() override {
        // The third field of each profile is its colour. Work has colour 2, which is why SetColor
        // 2 is missing below.
        files.stored = {{"default", "Default", 0}, {"work", "Work", 2}, {"play", "Play", 3}, {"busy", "Busy", 4}};
        // Marks "busy" as in use, so the service treats it as open in another window.
        files.locked = {"busy"};
        auto opened = domain::ProfileService::open(files.stored, "work",
                                                   std::make_unique<ProfileFilesRepository>(files),
                                                   std::make_unique<ProfileFilesStorage>(files));
        ASSERT_TRUE(opened);
        // Emplaced only after open succeeds. ProfileService is built by open, not by default
        // construction.
        service.emplace(std::move(*opened));
        application::refresh_profiles_view(view, *service, true, false, std::chrono::steady_clock::now());
    }

    ProfileFiles files;
    std::optional<domain::ProfileService> service;
    ProfilesView view;
    PanelHarness ui{ImVec2(320, 700)};
    PanelHarness::Draw draw = [this](application::ActionQueue& q) { profiles_section(*service, view, q); };
};

TEST_F(ProfilesSection, OpenProfilesHaveNoOpenOrRemoveAndTheDefaultIsNeverRemovable) {
    ASSERT_EQ(view.open_profiles, (std::set<std::string>{"busy", "work"}));
    std::set<std::string> confirmations;
    // After each click the callback records any profile that asked for removal confirmation and
    // then clears the request. This way one click's dialog does not cover the points that follow.
    const Strings seen = ui.scan(draw, {0, 0}, {320, 700}, 4, PointerButton::Primary, [&] {
        if (view.confirm_remove) confirmations.insert(*view.confirm_remove);
        view.confirm_remove.reset();
    });
    EXPECT_EQ(starting(seen, "Profile OpenWindow"), (Strings{"Profile OpenWindow default", "Profile OpenWindow play"}));
    // Only "play" asks for confirmation. Default never does, and work and busy are open.
    EXPECT_EQ(confirmations, (std::set<std::string>{"play"}));
    // Removal waits for its confirmation; the name is not changed and no colour is clicked twice.
    EXPECT_TRUE(starting(seen, "Profile Remove").empty());
    EXPECT_TRUE(starting(seen, "Profile Rename").empty());
    EXPECT_EQ(starting(seen, "Profile SetColor"),
              (Strings{"Profile SetColor work 0", "Profile SetColor work 1", "Profile SetColor work 3",
                       "Profile SetColor work 4", "Profile SetColor work 5", "Profile SetColor work 6",
                       "Profile SetColor work 7"}));
}

TEST_F(ProfilesSection, RemoveAfterItsConfirmationOrCancel) {
    // Opens the confirmation before the first frame. The callback below restores it after each
    // click and notes when some click had dismissed it.
    view.confirm_remove = "play";
    bool cancelled = false;
    const Strings seen = ui.scan(draw, {0, 0}, {320, 700}, 4, PointerButton::Primary, [&] {
        if (!view.confirm_remove) cancelled = true;
        view.confirm_remove = "play";
    });
    EXPECT_TRUE(contains(seen, "Profile Remove play"));
    // Busy is open elsewhere, so it can never be removed, even while a confirmation is showing.
    EXPECT_FALSE(contains(seen, "Profile Remove busy"));
    EXPECT_TRUE(cancelled);
}

TEST_F(ProfilesSection, RenameWithTheTrimmedTextOnlyWhenItDiffers) {
    ui.frame(draw);
    // The field is filled once from the profile's name and is not refilled on every frame, which
    // would undo typing.
    EXPECT_EQ(view.rename, "Work");  // filled once from the current name
    const auto field = ui.find_text_field(draw, 60, 0, 200);
    ASSERT_TRUE(field);
    // Enter while "Work" is unchanged queues no Rename.
    EXPECT_TRUE(describe(ui.key(draw, Key::Enter)).empty());  // unchanged: Enter does nothing

    ui.click(draw, *field);
    ui.key(draw, Key::End);
    ui.type(draw, U"  ");
    // "Work  " trims back to "Work", the current name, so no Rename is queued.
    EXPECT_TRUE(describe(ui.key(draw, Key::Enter)).empty());  // only blanks added

    ui.click(draw, *field);
    ui.key(draw, Key::End);
    // The field still holds "Work  " from before, so the text becomes "Work   Life ". Trimming
    // keeps the three inner blanks and drops the trailing one.
    ui.type(draw, U" Life ");
    EXPECT_EQ(describe(ui.key(draw, Key::Enter)), (Strings{"Profile Rename work Work   Life"}));
}

TEST_F(ProfilesSection, CreateWithTheTrimmedNameAndEmptyTheField) {
    const auto field = ui.find_text_field(draw, 60, 699, 0);  // the last field
    ASSERT_TRUE(field);
    EXPECT_TRUE(describe(ui.key(draw, Key::Enter)).empty());
    // Pressing Enter left the field unfocused, so it must be clicked again before typing.
    ui.click(draw, *field);  // Enter gave the focus up
    // The non-breaking space counts as a blank when trimming, so this name is empty.
    ui.type(draw, U" \u00a0 ");
    EXPECT_TRUE(describe(ui.key(draw, Key::Enter)).empty());
    EXPECT_EQ(view.new_name, " \u00a0 ");  // a blank name is not taken, and stays
    view.new_name.clear();
    ui.click(draw, *field);
    // Trimmed to "My Work!", and the field is emptied once Create has been queued.
    ui.type(draw, U"  My Work!  ");
    EXPECT_EQ(describe(ui.key(draw, Key::Enter)), (Strings{"Profile Create My Work!"}));
    EXPECT_EQ(view.new_name, "");
}

}  // namespace
}  // namespace sf::test
