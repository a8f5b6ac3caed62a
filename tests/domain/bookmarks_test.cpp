/*
 * Tests the bookmark collection's newest-wins rules. A bookmark and a removal of one address each
 * carry a time, and apply_bookmark and apply_removal keep whichever is newer, with the bookmark
 * winning ties in either order. Removals are capped at a thousand: once full, a newer one pushes
 * out the oldest and an older one is dropped. merge and rebuild are checked against applying
 * entries one at a time, bookmarks before removals, on random collections that include duplicates
 * and more removals than the cap.
 */
#include "sf/domain/bookmarks.hpp"

#include "url_helpers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace sf::domain {
namespace {

using testing::url;

// Builds a bookmark of an address at a given time. The title defaults so that tests which ignore
// it can leave it out.
Bookmark bm(std::string_view address, std::uint64_t at, std::string title = "t") {
    return Bookmark{url(address), std::move(title), at};
}
Removal rm(std::string_view address, std::uint64_t at) { return Removal{url(address), at}; }

TEST(Bookmarks, EqualTimesTheBookmarkWinsInEitherOrder) {
    // Both orders must end with the bookmark and no removal, so a tie never depends on arrival
    // order.
    Bookmarks first;
    first.apply_bookmark(bm("https://a.test/", 5));
    first.apply_removal(rm("https://a.test/", 5));
    Bookmarks second;
    second.apply_removal(rm("https://a.test/", 5));
    second.apply_bookmark(bm("https://a.test/", 5));
    for (const Bookmarks* b : {&first, &second}) {
        EXPECT_EQ(b->bookmarks.size(), 1u);
        EXPECT_TRUE(b->removals.empty());
    }
}

TEST(Bookmarks, ApplyBookmark) {
    Bookmarks b;
    b.apply_bookmark(bm("https://a.test/", 5, "A"));
    b.apply_bookmark(bm("https://b.test/", 5, "B"));
    // An older bookmark of a known address is ignored, and one with an equal time keeps the first
    // title.
    b.apply_bookmark(bm("https://a.test/", 4, "older"));
    EXPECT_EQ(b.bookmarks[0].title, "A");
    b.apply_bookmark(bm("https://a.test/", 5, "same time"));
    EXPECT_EQ(b.bookmarks[0].title, "A");
    // A newer one replaces the entry where it stands, so a.test stays before b.test.
    b.apply_bookmark(bm("https://a.test/", 6, "newer"));
    EXPECT_EQ(b.bookmarks[0], bm("https://a.test/", 6, "newer"));  // in place
    EXPECT_EQ(b.bookmarks[1].title, "B");

    b.apply_removal(rm("https://c.test/", 9));
    // The removal at 9 outranks the bookmark at 8, which is dropped while the removal stays. At 10
    // the bookmark wins and the removal is erased.
    b.apply_bookmark(bm("https://c.test/", 8));  // removed later: dropped
    EXPECT_FALSE(b.contains("https://c.test/"));
    EXPECT_EQ(b.removals.size(), 1u);
    b.apply_bookmark(bm("https://c.test/", 10));  // newer: the removal goes
    EXPECT_TRUE(b.contains("https://c.test/"));
    EXPECT_TRUE(b.removals.empty());
}

TEST(Bookmarks, ApplyRemoval) {
    Bookmarks b;
    b.apply_bookmark(bm("https://a.test/", 5));
    b.apply_bookmark(bm("https://b.test/", 5));
    b.apply_bookmark(bm("https://c.test/", 5));
    // Removing b keeps a and c in their order and records a removal for b.
    b.apply_removal(rm("https://b.test/", 6));
    ASSERT_EQ(b.bookmarks.size(), 2u);
    EXPECT_EQ(b.bookmarks[1].url.text(), "https://c.test/");
    EXPECT_EQ(b.removals, std::vector<Removal>{rm("https://b.test/", 6)});

    b.apply_removal(rm("https://z.test/", 5));
    b.apply_removal(rm("https://z.test/", 3));  // an older one keeps the newer time
    EXPECT_EQ(b.removals[1], rm("https://z.test/", 5));
    // A newer removal of the same address updates the existing entry's time rather than adding a
    // second entry.
    b.apply_removal(rm("https://z.test/", 7));
    EXPECT_EQ(b.removals[1], rm("https://z.test/", 7));
    EXPECT_EQ(b.removals.size(), 2u);
}

TEST(Bookmarks, Remove) {
    Bookmarks b;
    b.apply_bookmark(bm("https://a.test/", 5));
    // remove reports whether a bookmark existed; removing an unknown address records nothing.
    EXPECT_FALSE(b.remove(url("https://x.test/"), 9));
    EXPECT_TRUE(b.removals.empty());
    EXPECT_TRUE(b.remove(url("https://a.test/"), 9));
    EXPECT_TRUE(b.bookmarks.empty());
    EXPECT_EQ(b.removals, std::vector<Removal>{rm("https://a.test/", 9)});
}

TEST(Bookmarks, RemovalsAreCappedAtAThousandKeepingTheNewest) {
    Bookmarks b;
    // Times 100 to 1099 fill the cap exactly.
    for (std::uint64_t i = 0; i < 1000; ++i) b.apply_removal(rm(fmt::format("https://r{}.test/", i), 100 + i));
    ASSERT_EQ(b.removals.size(), 1000u);
    // Time 5000 is the newest, so the entry at time 100 goes.
    b.apply_removal(rm("https://newest.test/", 5000));
    ASSERT_EQ(b.removals.size(), 1000u);
    EXPECT_EQ(b.removals.front().url.text(), "https://newest.test/");  // newest first after a cut
    EXPECT_EQ(b.removals.back().at, 101u);                            // time 100 is forgotten
    b.apply_removal(rm("https://oldest.test/", 1));
    ASSERT_EQ(b.removals.size(), 1000u);
    EXPECT_EQ(b.removals.back().at, 101u);  // the new, oldest one is dropped again
    EXPECT_TRUE(std::ranges::none_of(b.removals, [](const Removal& r) { return r.at == 1; }));
}

TEST(Bookmarks, Merge) {
    Bookmarks ours;
    ours.apply_bookmark(bm("https://a.test/", 5));
    ours.apply_bookmark(bm("https://b.test/", 5));
    // merge returns whether the collection changed; merging with itself changes nothing.
    EXPECT_FALSE(ours.merge(ours));

    Bookmarks theirs;
    theirs.apply_removal(rm("https://a.test/", 6));
    EXPECT_TRUE(ours.merge(theirs));
    EXPECT_FALSE(ours.contains("https://a.test/"));
    EXPECT_EQ(ours.removals, std::vector<Removal>{rm("https://a.test/", 6)});
    EXPECT_FALSE(ours.merge(theirs));

    Bookmarks older;
    older.apply_bookmark(bm("https://b.test/", 4, "old title"));
    older.apply_removal(rm("https://b.test/", 5));  // not newer than our bookmark
    // Neither entry beats ours at 5: the bookmark is older, and the removal ties, which goes to
    // the bookmark.
    EXPECT_FALSE(ours.merge(older));

    Bookmarks added;
    added.apply_bookmark(bm("https://c.test/", 1, "C"));
    // A new address is appended at the end, whatever its time.
    EXPECT_TRUE(ours.merge(added));
    EXPECT_EQ(ours.bookmarks.back().title, "C");
}

// Merging is the other collection's bookmarks applied one by one, then its removals; the
// result and the answer must be those of doing exactly that, whatever the two hold.
TEST(Bookmarks, MergeEqualsApplyingEveryEntryInTurn) {
    // A fixed seed keeps the random rounds repeatable.
    std::mt19937 rng(7);
    // Built through the apply methods, so these collections already obey the rules.
    const auto random_collection = [&](std::size_t entries) {
        Bookmarks b;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::string address = fmt::format("https://s{}.test/", rng() % 40);
            const std::uint64_t at = rng() % 12;
            if (rng() % 3 == 0) b.apply_removal(rm(address, at));
            else b.apply_bookmark(bm(address, at, fmt::format("t{}", rng() % 3)));
        }
        return b;
    };
    // As stored or received data may be: duplicates and conflicts of one address, more
    // removals than are kept.
    const auto raw_collection = [&](std::size_t entries, std::size_t extra_removals) {
        Bookmarks b;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::string address = fmt::format("https://s{}.test/", rng() % 40);
            // Pushed straight into the vectors, bypassing the apply rules.
            if (rng() % 3 == 0) b.removals.push_back(rm(address, rng() % 12));
            else b.bookmarks.push_back(bm(address, rng() % 12, fmt::format("t{}", rng() % 3)));
        }
        for (std::size_t i = 0; i < extra_removals; ++i) {
            // Up to 1300 distinct addresses over 1100 to 1399 extra removals push the count past
            // the cap of a thousand.
            b.removals.push_back(rm(fmt::format("https://cap{}.test/", rng() % 1'300), rng() % 12));
        }
        return b;
    };
    for (int round = 0; round < 400; ++round) {
        Bookmarks ours = random_collection(rng() % 50);
        const Bookmarks theirs =
            round % 3 == 1 ? raw_collection(rng() % 50, round % 4 == 1 ? 1'100 + rng() % 300 : 0) : random_collection(rng() % 50);
        if (round % 5 == 0) {
            // Near the cap of removals, so that recording cuts the oldest.
            for (int i = 0; i < 998; ++i) ours.apply_removal(rm(fmt::format("https://cap{}.test/", i), 3 + rng() % 6));
        }
        // Duplicates a bookmark directly in the vector, so merge also starts from a state the
        // apply methods do not build.
        if (round % 7 == 0) ours.bookmarks.push_back(ours.bookmarks.empty() ? bm("https://dup.test/", 1) : ours.bookmarks[0]);

        Bookmarks expected = ours;
        for (const Bookmark& b : theirs.bookmarks) expected.apply_bookmark(b);
        for (const Removal& r : theirs.removals) expected.apply_removal(r);
        // Expects merge to report a change exactly when applying the entries alters the
        // collection, and false when every entry was stale.
        const bool expected_change = expected != ours;

        EXPECT_EQ(ours.merge(theirs), expected_change) << "round " << round;
        EXPECT_EQ(ours, expected) << "round " << round;
    }
}

// Rebuilding stored data is applying every stored bookmark, then every removal, in turn
// to an empty collection.
TEST(Bookmarks, RebuildEqualsApplyingEveryEntryInTurn) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<Bookmark> bookmarks;
        std::vector<Removal> removals;
        // Every fourth round spreads 1200 to 1279 entries over 1500 addresses, giving large
        // collections with few repeats. Other rounds crowd up to 79 entries onto 30 addresses, so
        // conflicts are common.
        const std::size_t addresses = round % 4 == 0 ? 1'500 : 30;
        for (std::size_t i = 0, n = rng() % 80 + (round % 4 == 0 ? 1'200 : 0); i < n; ++i) {
            const std::string address = fmt::format("https://s{}.test/", rng() % addresses);
            if (rng() % 3 == 0) removals.push_back(rm(address, rng() % 12));
            else bookmarks.push_back(bm(address, rng() % 12, fmt::format("t{}", rng() % 3)));
        }
        Bookmarks expected;
        for (const Bookmark& b : bookmarks) expected.apply_bookmark(b);
        for (const Removal& r : removals) expected.apply_removal(r);
        EXPECT_EQ(Bookmarks::rebuild(bookmarks, removals), expected) << "round " << round;
    }
    // A stored file's duplicates: the newer of two bookmarks of one
    // address stays, in the place of the first.
    const Bookmarks rebuilt = Bookmarks::rebuild(
        {bm("https://a.test/", 1, "old"), bm("https://b.test/", 1), bm("https://a.test/", 2, "new")},
        {rm("https://b.test/", 1), rm("https://c.test/", 4), rm("https://c.test/", 3)});
    // a.test at time 2 replaces the older entry in its place. b's removal at 1 ties its bookmark,
    // so the bookmark stays and the removal goes. c keeps the newer of its two removals, at time
    // 4.
    EXPECT_EQ(rebuilt.bookmarks, (std::vector<Bookmark>{bm("https://a.test/", 2, "new"), bm("https://b.test/", 1)}));
    EXPECT_EQ(rebuilt.removals, std::vector<Removal>{rm("https://c.test/", 4)});
}

TEST(Bookmarks, DisplayLabel) {
    // A blank title gives the whole text for about:blank but only the host x.test for a web
    // address.
    EXPECT_EQ(display_label(bm("about:blank", 1, "   ")), "about:blank");
    EXPECT_EQ(display_label(bm("https://x.test/p", 1, "  ")), "x.test");
}

}  // namespace
}  // namespace sf::domain
