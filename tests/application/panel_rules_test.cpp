/*
 * Tests the plain rules behind the side panel's sections. format_age turns seconds into a coarse
 * age, and history_terms splits a search into lower-cased words. history_label and
 * bookmark_matches decide what a row shows and whether it matches. HistoryRows picks and caches
 * history rows, searching again only for a new filter or revision. section_needs_normal_window
 * decides which sections a private window lacks.
 */
#include "sf/application/panel_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sf::application {
namespace {

// When parsing fails, it records a test failure and returns a default address, so the test keeps
// running.
domain::NavigableUrl url(std::string_view text) {
    auto parsed = domain::parse_navigable_url(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : domain::NavigableUrl();
}

domain::Visit visit(std::string_view address, std::uint64_t at, std::string title = {}) {
    return domain::Visit{url(address), std::move(title), at};
}

TEST(FormatAge, Boundaries) {
    // Each unit is floored: 119 s is 1 min, 86'399 s is 23 h, 172'799 s is 1 d. UINT64_MAX /
    // 86'400 floors to 213503982334601 days with no overflow.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "now"},         {59, "now"},       {60, "1 min"},         {119, "1 min"},
        {3'599, "59 min"},  {3'600, "1 h"},    {86'399, "23 h"},      {86'400, "1 d"},
        {172'799, "1 d"},   {864'000, "10 d"}, {UINT64_MAX, "213503982334601 d"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_age(seconds), text) << seconds;
    // A visit time after now gives "now" rather than a wrapped-around age.
    EXPECT_EQ(format_age_at(1'000, 2'000), "now");  // a visit stored in the future
    // 1'000 s is 16 min 40 s, floored to 16 min.
    EXPECT_EQ(format_age_at(1'000, 0), "16 min");
}

TEST(HistoryTerms, LowerCasedByUnicodeAndSplitAtWhiteSpace) {
    EXPECT_EQ(history_terms(""), std::vector<std::string>{});
    // U+3000 ideographic space counts as white space, so this yields no terms at all.
    EXPECT_EQ(history_terms(" \t\u3000 "), std::vector<std::string>{});
    // The no-break space U+00A0 and em space U+2003 split words just as ASCII spaces do.
    EXPECT_EQ(history_terms("  Rust\u00a0BOOK\u2003 "), (std::vector<std::string>{"rust", "book"}));
    // Full case mapping, whatever the locale: the capital I with dot keeps its dot as a
    // combining mark and Σ becomes σ.
    EXPECT_EQ(history_terms("\u0130STANBUL \u03a3"), (std::vector<std::string>{"i\u0307stanbul", "\u03c3"}));
}

TEST(HistoryLabel, TitleAsStoredElseHostElseAddress) {
    // A stored title is shown as it is, with its spaces; only an empty title falls back to the
    // host.
    EXPECT_EQ(history_label(visit("https://a.test/x", 1, "  Page ")), "  Page ");
    EXPECT_EQ(history_label(visit("https://a.test/x", 1, "   ")), "   ");  // blank, yet kept
    EXPECT_EQ(history_label(visit("https://a.test/x", 1)), "a.test");
    // A file address has no host, so the whole address is the label.
    EXPECT_EQ(history_label(visit("file:///home/me/notes.html", 1)), "file:///home/me/notes.html");
    // The bookmark label of the same blank title is trimmed away instead.
    EXPECT_EQ(domain::display_label(domain::Bookmark{url("https://a.test/x"), "   ", 1}), "a.test");
}

TEST(BookmarkMatches, WholeFilterAsOnePiece) {
    const domain::Bookmark rust{url("https://doc.rust-lang.org/book/"), "The Rust Book", 1};
    const domain::Bookmark news{url("https://news.test/"), "\u00c9COLE News", 1};
    struct Case {
        std::string_view filter;  // already lower-cased, as the section passes it
        bool rust, news;
    };
    const Case cases[] = {
        {"", true, true},
        {" ", true, true},  // the space between title and address is always there
        {"rust book", true, false},
        {"book rust", false, false},  // not split into words
        {"book https://doc", true, false},
        {"\u00e9cole", false, true},
        {"news.test", false, true},
        {" rust", true, false},  // not trimmed either
        {"rust  book", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bookmark_matches(rust, c.filter), c.rust) << c.filter;
        EXPECT_EQ(bookmark_matches(news, c.filter), c.news) << c.filter;
    }
}

// Maps the row indices that HistoryRows returns back to their addresses, in row order.
std::vector<std::string> addresses(std::span<const domain::Visit> visits, std::span<const std::size_t> rows) {
    std::vector<std::string> out;
    for (std::size_t i : rows) out.push_back(visits[i].url.text());
    return out;
}

TEST(HistoryRows, NewestFirstEachAddressOnceEveryTerm) {
    const std::vector<domain::Visit> visits = {
        visit("https://a.test/", 1, "Alpha Docs"),
        visit("https://b.test/", 2, "Beta"),
        visit("https://a.test/", 3, "Alpha Docs"),
        visit("https://c.test/docs", 4, "Gamma"),
    };
    HistoryRows rows;
    std::uint64_t revision = 1;
    // Four visits give three rows: a.test appears once, at the place of its newer visit.
    EXPECT_EQ(addresses(visits, rows.rows(visits, revision, "")),
              (std::vector<std::string>{"https://c.test/docs", "https://a.test/", "https://b.test/"}));
    // The filter is trimmed and lower-cased. Terms may match the address, as with c.test/docs, or
    // the title, as with "Alpha Docs".
    EXPECT_EQ(addresses(visits, rows.rows(visits, revision, "  DOCS ")),
              (std::vector<std::string>{"https://c.test/docs", "https://a.test/"}));
    // Every term must match, in any order.
    EXPECT_EQ(addresses(visits, rows.rows(visits, revision, "docs alpha")), (std::vector<std::string>{"https://a.test/"}));
    EXPECT_TRUE(rows.rows(visits, revision, "zeta").empty());
    // The row is the newest visit of its address.
    EXPECT_EQ(rows.rows(visits, revision, "alpha").front(), 2u);
}

TEST(HistoryRows, AtMost300) {
    std::vector<domain::Visit> visits;
    for (int i = 0; i < 450; ++i) visits.push_back(visit("https://site.test/" + std::to_string(i), i + 1));
    HistoryRows rows;
    std::uint64_t revision = 1;
    // Only white space means no terms, so every visit qualifies.
    const auto all = rows.rows(visits, revision, " ");  // white space only: no terms
    // With 450 visits, the newest kMaxHistoryRows remain, from 449 down to 150.
    ASSERT_EQ(all.size(), kMaxHistoryRows);
    EXPECT_EQ(visits[all.front()].url.text(), "https://site.test/449");
    EXPECT_EQ(visits[all.back()].url.text(), "https://site.test/150");
}

TEST(HistoryRows, SearchesAgainOnlyWhenTheFilterOrTheVisitsChanged) {
    std::vector<domain::Visit> visits = {visit("https://a.test/", 1, "A"), visit("https://b.test/", 2, "B")};
    HistoryRows rows;
    std::uint64_t revision = 1;
    rows.rows(visits, revision, "");
    rows.rows(visits, revision, "");
    rows.rows(visits, revision, "");
    // Repeating the same filter and revision reuses the cached rows: only the first call searches.
    EXPECT_EQ(rows.searches(), 1u);

    rows.rows(visits, revision, "a");
    EXPECT_EQ(rows.searches(), 2u);
    rows.rows(visits, revision, "a");
    EXPECT_EQ(rows.searches(), 2u);

    // The title changes in place. The cache sees it only because the caller bumps the revision.
    visits[1].title = "Ab";  // a late title
    ++revision;
    // "Ab" now matches "a" as well as "A", so both rows come back.
    EXPECT_EQ(rows.rows(visits, revision, "a").size(), 2u);
    EXPECT_EQ(rows.searches(), 3u);
    visits[1].title = "aB";
    ++revision;
    rows.rows(visits, revision, "a");
    EXPECT_EQ(rows.searches(), 4u);

    // The list is full: the oldest visit goes as a new one comes, the size stays.
    visits.erase(visits.begin());
    visits.push_back(visit("https://c.test/", 3, "Ac"));
    ++revision;
    EXPECT_EQ(addresses(visits, rows.rows(visits, revision, "a")),
              (std::vector<std::string>{"https://c.test/", "https://b.test/"}));
    EXPECT_EQ(rows.searches(), 5u);

    visits.clear();
    ++revision;
    // An empty list is searched once and cached like any other result.
    EXPECT_TRUE(rows.rows(visits, revision, "a").empty());
    EXPECT_EQ(rows.searches(), 6u);
    rows.rows(visits, revision, "a");
    EXPECT_EQ(rows.searches(), 6u);

    // The section closed and opened again: searched afresh, with what the list holds now.
    rows.release();
    visits.push_back(visit("https://d.test/", 4, "Ad"));
    ++revision;
    EXPECT_EQ(addresses(visits, rows.rows(visits, revision, "a")), (std::vector<std::string>{"https://d.test/"}));
    EXPECT_EQ(rows.searches(), 7u);
}

TEST(PanelSection, PrivateWindowRule) {
    // Sync, Extensions and Profiles need a normal window; History, Bookmarks and About do not.
    const std::pair<PanelSection, bool> needs[] = {
        {PanelSection::History, false},   {PanelSection::Bookmarks, false}, {PanelSection::Sync, true},
        {PanelSection::Extensions, true}, {PanelSection::Profiles, true},   {PanelSection::About, false},
    };
    for (const auto& [section, needed] : needs) {
        EXPECT_EQ(section_needs_normal_window(section), needed) << int(section);
    }
}

}  // namespace
}  // namespace sf::application
