/*
 * Tests the visit-history rules: stable sorting and the 10,000-visit cap, merging visits from
 * elsewhere, removing visits and retitling them, the lazy newest-first history search, term
 * matching and display labels. The visit and times helpers build inputs and project results so
 * each expectation fits one line. Merging is also checked against merge_by_the_rules, a plain
 * map-based restatement of the same rules, over hundreds of seeded random rounds. Visits are
 * compared by address and time, and the title only fills gaps, so many cases differ only in
 * titles.
 */
#include "sf/domain/visits.hpp"

#include "url_helpers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace sf::domain {
namespace {

using testing::url;

// Builds a visit from text; url() records a test failure for an address that does not parse, so a
// typo shows up as a failure and not as a silently empty address.
Visit visit(std::string_view address, std::uint64_t at, std::string title = {}) {
    return Visit{url(address), std::move(title), at};
}

// Projects a list to its times in order, which is how most expectations below check both the order
// and which visits are left.
std::vector<std::uint64_t> times(const std::vector<Visit>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& x : v) out.push_back(x.at);
    return out;
}

TEST(NormalizeVisits, SortsStablyAndKeepsTheNewest10000) {
    std::vector<Visit> list;
    // Times run from 10,001 down to 1, so the input is in reverse order and holds one visit over
    // the cap; normalizing must sort ascending and drop only the visit at time 1.
    for (std::uint64_t i = 0; i < 10'001; ++i) list.push_back(visit("https://a.test/", 10'001 - i));
    const auto cut = normalize_visits(list);
    ASSERT_EQ(cut.size(), 10'000u);
    EXPECT_EQ(cut.front().at, 2u);  // only the oldest (time 1) is gone
    EXPECT_EQ(cut.back().at, 10'001u);

    // Removing time 1 leaves exactly 10,000 visits, so nothing more is cut.
    list.pop_back();
    EXPECT_EQ(normalize_visits(list).size(), 10'000u);

    // Three visits share time 5; their titles show that the sort is stable and keeps their input
    // order.
    const auto same = normalize_visits({visit("https://b.test/", 5, "first"), visit("https://a.test/", 3),
                                        visit("https://c.test/", 5, "second"), visit("https://d.test/", 5, "third")});
    EXPECT_EQ(times(same), (std::vector<std::uint64_t>{3, 5, 5, 5}));
    EXPECT_EQ(same[1].title, "first");
    EXPECT_EQ(same[2].title, "second");
    EXPECT_EQ(same[3].title, "third");
}

TEST(MergeVisits, Rules) {
    std::vector<Visit> list = {visit("https://a.test/", 10), visit("https://b.test/", 20, "B"),
                               visit("file:///tmp/x", 25)};
    // Other schemes are never merged in.
    EXPECT_FALSE(merge_visits(list, std::vector<Visit>{visit("file:///tmp/y", 1), visit("about:blank", 2)}));
    // A known visit with an empty title gets one; a non-empty title stays.
    EXPECT_TRUE(merge_visits(list, std::vector<Visit>{visit("https://a.test/", 10, "A"), visit("https://b.test/", 20, "Other")}));
    // The stored a.test visit at 10 had no title and takes "A", while b.test keeps "B" against
    // "Other".
    EXPECT_EQ(list[0].title, "A");
    EXPECT_EQ(list[1].title, "B");
    // Nothing new: unchanged.
    EXPECT_FALSE(merge_visits(list, std::vector<Visit>{visit("https://a.test/", 10, "Z"), visit("https://b.test/", 20)}));
    // The same new visit twice is added once, and the list is re-sorted.
    EXPECT_TRUE(merge_visits(list, std::vector<Visit>{visit("http://c.test/", 5), visit("http://c.test/", 5, "C")}));
    EXPECT_EQ(times(list), (std::vector<std::uint64_t>{5, 10, 20, 25}));
    EXPECT_EQ(list[0].title, "C");  // the second copy filled the title of the first
    EXPECT_EQ(list[3].url.text(), "file:///tmp/x");  // visits of other schemes stay
}

TEST(MergeVisits, UnchangedListIsNotResorted) {
    std::vector<Visit> list = {visit("https://b.test/", 20), visit("https://a.test/", 10)};
    // Only the title-less a.test at 10 comes in and it matches, so merge reports no change and the
    // unsorted 20, 10 order is left alone.
    EXPECT_FALSE(merge_visits(list, std::vector<Visit>{visit("https://a.test/", 10)}));
    EXPECT_EQ(times(list), (std::vector<std::uint64_t>{20, 10}));
}

TEST(MergeVisits, IntoItselfAndOverTheCap) {
    std::vector<Visit> list;
    for (std::uint64_t i = 0; i < 10'000; ++i) list.push_back(visit("https://a.test/", i + 100));
    // Merging the list into itself finds every visit already present.
    EXPECT_FALSE(merge_visits(list, list));
    // 10,000 visits plus two new ones make 10,002, so the two oldest go: the new one at 1 and the
    // old one at 100, which leaves 101 in front and m.test at 99,999 last.
    EXPECT_TRUE(merge_visits(list, std::vector<Visit>{visit("https://n.test/", 1), visit("https://m.test/", 99'999)}));
    ASSERT_EQ(list.size(), 10'000u);
    EXPECT_EQ(list.front().at, 101u);  // the new oldest and the old oldest are cut
    EXPECT_EQ(list.back().url.text(), "https://m.test/");
}

// The merge by its rules, spelled out plainly: every stored visit indexed by address and
// time (the later of two), incoming http(s) visits matched, filled or appended in turn.
bool merge_by_the_rules(std::vector<Visit>& list, const std::vector<Visit>& incoming) {
    // Keyed by address and time; a pair stored twice is indexed at its later position, because the
    // later assignment overwrites the earlier.
    std::map<std::pair<std::string, std::uint64_t>, std::size_t> index;
    for (std::size_t i = 0; i < list.size(); ++i) index[{list[i].url.text(), list[i].at}] = i;
    bool changed = false;
    for (const Visit& v : incoming) {
        if (!is_http_url(v.url)) continue;
        // A known pair only ever gains a title; it is never appended again, even when both titles
        // are non-empty.
        if (const auto it = index.find({v.url.text(), v.at}); it != index.end()) {
            if (list[it->second].title.empty() && !v.title.empty()) {
                list[it->second].title = v.title;
                changed = true;
            }
            continue;
        }
        list.push_back(v);
        // Indexing the appended visit lets a later duplicate in the same batch fill its title
        // instead of being appended twice.
        index[{v.url.text(), v.at}] = list.size() - 1;
        changed = true;
    }
    // The list is normalized only on change, matching merge_visits, which leaves an unchanged
    // unsorted list as it was.
    if (changed) list = normalize_visits(std::move(list));
    return changed;
}

TEST(MergeVisits, SortedAndUnsortedListsFollowTheSameRules) {
    // A fixed seed keeps every round repeatable. Page 0 gives a file address that merging must
    // skip, and the narrow ranges of times and titles make matches and title gaps frequent.
    std::mt19937 rng(11);
    const auto random_visits = [&](std::size_t n) {
        std::vector<Visit> out;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned page = rng() % 6;
            const std::string address = page == 0 ? "file:///tmp/p" : fmt::format("https://s{}.test/", page);
            out.push_back(visit(address, rng() % 15, rng() % 2 ? "" : fmt::format("T{}", rng() % 3)));
        }
        return out;
    };
    for (int round = 0; round < 600; ++round) {
        std::vector<Visit> list = random_visits(rng() % 30);
        // Only even rounds sort the stored list first, so merge must also keep its rules on
        // unsorted lists.
        if (round % 2 == 0) list = normalize_visits(std::move(list));  // the usual, sorted list
        std::vector<Visit> incoming = random_visits(rng() % 30);
        // Incoming batches arrive ascending, descending or in random order, one in three each.
        if (round % 3 == 0) std::ranges::stable_sort(incoming, {}, &Visit::at);
        if (round % 3 == 1) std::ranges::stable_sort(incoming, std::greater<>{}, &Visit::at);

        // Both sides start from the same copy, since merge_visits changes its list in place.
        std::vector<Visit> expected = list;
        const bool expected_change = merge_by_the_rules(expected, incoming);
        EXPECT_EQ(merge_visits(list, incoming), expected_change) << "round " << round;
        EXPECT_EQ(list, expected) << "round " << round;
    }
}

TEST(RemoveVisits, ByAddressAndTimeWhateverTheTitle) {
    const std::vector<Visit> list = {visit("https://a.test/", 1, "A"), visit("https://b.test/", 2),
                                     visit("https://a.test/", 3), visit("https://a.test/", 1, "copy")};
    struct Case {
        const char* name;
        std::vector<Visit> removed;
        std::size_t count;
        std::vector<std::uint64_t> left;
    };
    // Removal matches address and time and ignores the title. Every stored copy of a named pair
    // goes, the returned count is of removed visits, and naming a pair twice removes it once.
    for (const Case& c : {Case{"one, another title", {visit("https://b.test/", 2, "other")}, 1, {1, 3, 1}},
                          Case{"every copy of a pair", {visit("https://a.test/", 1)}, 2, {2, 3}},
                          Case{"the address at another time", {visit("https://b.test/", 3)}, 0, {1, 2, 3, 1}},
                          Case{"nothing named", {}, 0, {1, 2, 3, 1}},
                          Case{"named twice", {visit("https://a.test/", 3), visit("https://a.test/", 3)}, 1, {1, 2, 1}}}) {
        SCOPED_TRACE(c.name);
        std::vector<Visit> visits = list;
        EXPECT_EQ(remove_visits(visits, c.removed), c.count);
        EXPECT_EQ(times(visits), c.left);
    }
    // The list's own visits may be named: they are copied before the list changes.
    std::vector<Visit> visits = list;
    // The first two visits are a.test at 1 and b.test at 2, so both copies of a.test at 1 and the
    // b.test visit go: 3 removed, which leaves the visit at 3.
    EXPECT_EQ(remove_visits(visits, std::span<const Visit>(visits).first(2)), 3u);
    EXPECT_EQ(times(visits), std::vector<std::uint64_t>{3});
}

TEST(SetVisitTitle, Rules) {
    std::vector<Visit> list = {visit("https://a.test/", 1, "Old"), visit("https://b.test/", 2),
                               visit("https://a.test/", 3, "Newer")};
    // The title is set on the later a.test visit (time 3) only and is trimmed of surrounding
    // whitespace; the one at time 1 keeps "Old".
    EXPECT_TRUE(set_visit_title(list, "https://a.test/", "  Fresh \n"));
    EXPECT_EQ(list[2].title, "Fresh");
    EXPECT_EQ(list[0].title, "Old");
    // Setting the title it already has reports no change, while an all-blank title clears it and
    // counts as a change.
    EXPECT_FALSE(set_visit_title(list, "https://a.test/", "Fresh"));
    EXPECT_TRUE(set_visit_title(list, "https://a.test/", "   "));
    EXPECT_EQ(list[2].title, "");
    EXPECT_FALSE(set_visit_title(list, "https://zzz.test/", "x"));
}

std::vector<std::string> search(const std::vector<Visit>& visits, std::vector<std::string> terms) {
    // Passes an empty seen set, so every address can appear, and renders each hit as address@time.
    HistorySearch s(visits, {}, terms);
    std::vector<std::string> out;
    while (const Visit* v = s.next()) out.push_back(fmt::format("{}@{}", v->url.text(), v->at));
    return out;
}

TEST(HistorySearch, NewestFirstEachAddressOnce) {
    const std::vector<Visit> visits = {
        visit("https://a.test/", 1, "Example Domain"), visit("https://b.test/", 2, "Other"),
        visit("https://a.test/", 3, "Example Domain"), visit("https://a.test/", 4, "Example Domain"),
        visit("https://c.test/x", 5, "\xc3\x89T\xc3\x89 Caf\xc3\x89"),
    };
    // With no terms each address appears once, at its newest visit, newest first: a.test at 4
    // stands for its visits at 1 and 3.
    EXPECT_EQ(search(visits, {}),
              (std::vector<std::string>{"https://c.test/x@5", "https://a.test/@4", "https://b.test/@2"}));
    EXPECT_EQ(search(visits, {"example"}), (std::vector<std::string>{"https://a.test/@4"}));
    EXPECT_TRUE(search(visits, {"Example"}).empty());  // terms are not lowered
    // Every term must match somewhere in the lowered title or address.
    EXPECT_EQ(search(visits, {"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9", "c.test"}),
              (std::vector<std::string>{"https://c.test/x@5"}));
    EXPECT_EQ(search(visits, {"other", "b.test"}), (std::vector<std::string>{"https://b.test/@2"}));
    // The title and the address are joined with a blank, so a term can span the join only across
    // that blank, as "domain https" does.
    EXPECT_EQ(search(visits, {"main b"}), std::vector<std::string>{});  // title and address are apart
    EXPECT_EQ(search(visits, {"domain https"}), (std::vector<std::string>{"https://a.test/@4"}));
}

TEST(HistorySearch, AnAddressIsJudgedAtItsNewestVisitOnly) {
    // The newer title "nope" is the one judged, so the older match does not bring the address
    // back.
    const std::vector<Visit> visits = {visit("https://a.test/", 1, "match me"), visit("https://a.test/", 2, "nope")};
    EXPECT_TRUE(search(visits, {"match"}).empty());
}

TEST(HistorySearch, SeenSetAndLaziness) {
    const std::vector<Visit> visits = {visit("https://a.test/", 1), visit("https://b.test/", 2),
                                       visit("https://c.test/", 3)};
    const std::string skip = "https://c.test/";
    // The seen set starts with c.test, so the newest visit is skipped and the hits are pointers
    // into the caller's own vector.
    HistorySearch s(visits, {skip}, std::vector<std::string>{});
    EXPECT_EQ(s.next(), &visits[1]);
    // After one next the seen set holds only the skipped address and b.test; a.test is not added
    // before it is reached.
    EXPECT_EQ(s.seen().size(), 2u);  // one step at a time
    EXPECT_EQ(s.next(), &visits[0]);
    EXPECT_EQ(s.next(), nullptr);
    // An exhausted search keeps returning null.
    EXPECT_EQ(s.next(), nullptr);
}

TEST(VisitMatchesTerms, Table) {
    const std::vector<std::string> none;
    // With no terms, even an empty title and address match.
    EXPECT_TRUE(visit_matches_terms("", "", none));
    EXPECT_TRUE(visit_matches_terms("Example Domain", "https://example.com/", std::vector<std::string>{"example", "com/"}));
    EXPECT_FALSE(visit_matches_terms("Example Domain", "https://example.com/", std::vector<std::string>{"Example"}));
    EXPECT_TRUE(visit_matches_terms("\xce\xa3\xce\x91\xce\xa3", "https://g.test/", std::vector<std::string>{"\xcf\x83\xce\xb1"}));
    EXPECT_TRUE(visit_matches_terms("x", "https://g.test/", std::vector<std::string>{"x https"}));
    // A final capital sigma before the blank lowers to the final form, as in the joined text.
    EXPECT_TRUE(visit_matches_terms("\xce\x9f\xce\x94\xce\x9f\xce\xa3", "https://G.test/A",
                                    std::vector<std::string>{"\xce\xbf\xce\xb4\xce\xbf\xcf\x82 https://g.test/a"}));
    // Capitals in short texts and at the ragged end of longer ones are lowered too; a
    // non-ASCII letter there sends the whole text through the Unicode mapping.
    EXPECT_TRUE(visit_matches_terms("Ab", "C", std::vector<std::string>{"ab c"}));
    // The empty title still leaves the joining blank, so a term that starts with a blank matches
    // the start of the address.
    EXPECT_TRUE(visit_matches_terms("", "HTTPS://X.EXAMPLE/PATH?Q=ZZ", std::vector<std::string>{" https://x", "q=zz"}));
    EXPECT_TRUE(visit_matches_terms("Title", "https://x.example/Str\xc3\x84", std::vector<std::string>{"title https://x.example/str\xc3\xa4"}));
    // Terms are not lowered, so a term with a capital can never match the lowered text.
    EXPECT_FALSE(visit_matches_terms("Title", "https://x.example/Str\xc3\x84", std::vector<std::string>{"str\xc3\x84"}));
}

TEST(DisplayLabel, Table) {
    EXPECT_EQ(display_label(visit("https://example.com/a", 1, "  Title  ")), "Title");
    // A blank title falls back to the host of an https address.
    EXPECT_EQ(display_label(visit("https://example.com/a", 1, " \t ")), "example.com");
    EXPECT_EQ(display_label(visit("about:blank", 1, "  ")), "about:blank");
    // Other schemes fall back to the full address text.
    EXPECT_EQ(display_label(visit("file:///tmp/a.html", 1)), "file:///tmp/a.html");
}

}  // namespace
}  // namespace sf::domain
