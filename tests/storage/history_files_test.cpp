/*
 * Checks the history and bookmark file stores: the compact JSON each writes, which texts load, the
 * exact message for each damaged one, and how every save, clear and removal merges with what other
 * windows put in the same file. Each test uses a fresh Files fixture. The number given to its
 * context() is the one that names a damaged copy set aside, as in history.json.corrupt-300, and
 * its notices collect the messages about such copies. The last tests check that the bookmark
 * writer matches the serializer of the record shared with sync, and that reading straight from
 * text agrees with reading through a tree.
 */
#include "sf/storage/history_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "sf/base/file_errors.hpp"
#include "sf/base/files.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sf::storage;
using sf::base::format_io_error;
using sf::domain::Bookmark;
using sf::domain::Bookmarks;
using sf::domain::NavigableUrl;
using sf::domain::Removal;
using sf::domain::Visit;

using sf::test::stores::Files;

namespace {

// Dereferences the parse result unchecked, so every literal passed here must already be a
// navigable address.
NavigableUrl url(std::string_view text) { return *sf::domain::parse_navigable_url(text); }
// Builds a visit in the field order address, title, time; the title defaults to empty.
Visit visit(std::string_view u, std::uint64_t at, std::string title = "") { return Visit{url(u), std::move(title), at}; }

}  // namespace

TEST(HistoryFile, WritesCompactJsonInDeclaredOrder) {
    Files f;
    FileHistoryRepository repo(f.path("history.json"), f.context());
    // The two visits go in newest first with an upper-case scheme and host; the file below holds
    // them oldest first, with scheme and host lowered, a trailing slash added, and the quote and
    // newline in the title escaped.
    ASSERT_TRUE(repo.save(std::vector<Visit>{visit("https://b.example/x", 20, "B \"two\"\n"), visit("HTTP://A.example", 10)}));
    EXPECT_EQ(sf::test::read_file(f.path("history.json")),
              R"({"visits":[{"url":"http://a.example/","title":"","at":10},)"
              R"({"url":"https://b.example/x","title":"B \"two\"\n","at":20}]})");

    // A list without a single web page writes the empty history, without a clear mark.
    FileHistoryRepository other(f.path("other.json"), f.context());
    // A file: address is not a web page, so it is dropped, but the save still creates the file.
    ASSERT_TRUE(other.save(std::vector<Visit>{visit("file:///tmp/a.html", 5)}));
    EXPECT_EQ(sf::test::read_file(f.path("other.json")), R"({"visits":[]})");
}

TEST(HistoryFile, ReadingRules) {
    Files f;
    const fs::path path = f.path("history.json");
    FileHistoryRepository repo(path, f.context());
    // A missing file loads as an empty history, not as an error.
    auto missing = repo.load();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    struct Good {
        std::string text;
        std::vector<Visit> expected;
    };
    // In order: an entry whose address does not parse is skipped; spacing, key order and unknown
    // keys are ignored; a visit may be a three-element array; loads come back sorted by time, 1
    // before 4; the whole file may be an array whose first element is the visit list; and a visit
    // at or before cleared_at is dropped, so 5 goes and 9 stays.
    const Good good[] = {
        {R"({"visits":[{"url":"not an address","at":1},{"url":"http://example.com","at":2}]})",
         {visit("http://example.com/", 2)}},
        {" {\"visits\" : [ {\"at\":3,\"url\":\"https://a.example/\",\"extra\":[1]} ] , \"more\":{}}\n",
         {visit("https://a.example/", 3)}},
        {R"({"visits":[["https://a.example/","t",4],["https://b.example/","u",1]]})",
         {visit("https://b.example/", 1, "u"), visit("https://a.example/", 4, "t")}},
        {R"([[{"url":"https://a.example/","at":5}]])", {visit("https://a.example/", 5)}},
        {R"({"visits":[{"url":"https://a.example/","at":5},{"url":"https://b.example/","at":9}],"cleared_at":5})",
         {visit("https://b.example/", 9)}},
    };
    for (const Good& g : good) {
        sf::test::write_file(path, g.text);
        auto loaded = repo.load();
        ASSERT_TRUE(loaded) << g.text << ": " << loaded.error().message();
        EXPECT_EQ(*loaded, g.expected) << g.text;
    }

    // Every message is the file's path, a colon and a space, then the parser's text with its line
    // and column.
    const std::string prefix = path.string() + ": ";
    // Columns point where reading stopped: in the first text, column 39 is the brace closing the
    // visit that lacks at. Bytes before the opening brace fail at column 1, and a second element
    // after the array form of the file is trailing, at column 5.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"visits":[{"url":"https://a.example/"}]})", "missing field `at` at line 1 column 39"},
        {R"({"visits":[{"url":"https://a.example/","at":1,"at":2}]})", "duplicate field `at` at line 1 column 50"},
        {R"({"visits":[{"url":"https://a.example/","at":-1}]})", "invalid type: integer `-1`, expected u64 at line 1 column 46"},
        {R"({"visits":[{"url":"https://a.example/","at":1,"title":null}]})", "invalid type: null, expected a string at line 1 column 58"},
        {R"({"visits":[["https://a.example/"]]})", "invalid length 2, expected struct VisitDto with 3 elements at line 1 column 33"},
        {R"({"visits":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 13"},
        {R"({})", "missing field `visits` at line 1 column 2"},
        {"\xEF\xBB\xBF{\"visits\":[]}", "expected value at line 1 column 1"},
        {R"({"visits":[]} x)", "trailing characters at line 1 column 15"},
        {R"([[],5])", "trailing characters at line 1 column 5"},
    };
    for (const auto& [text, message] : bad) {
        sf::test::write_file(path, text);
        auto loaded = repo.load();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().message(), prefix + message) << text;
    }

    // A byte inside a title that breaks UTF-8 gives this message, with no line or column.
    sf::test::write_file(path, "{\"visits\":[{\"url\":\"https://a.example/\",\"title\":\"\xff\",\"at\":1}]}");
    auto not_utf8 = repo.load();
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message(), prefix + "stream did not contain valid UTF-8");
}

TEST(HistoryFile, SavesMergeWithOtherWindows) {
    Files f;
    FileHistoryRepository first(f.path("history.json"), f.context());
    FileHistoryRepository second(f.path("history.json"), f.context());
    ASSERT_TRUE(first.save(std::vector<Visit>{visit("https://a.example/", 1)}));
    ASSERT_TRUE(second.save(std::vector<Visit>{visit("https://b.example/", 2)}));
    // Same address and time count as one visit: the later title replaces the empty one, and b,
    // which only the second store wrote, is kept by this save; the list stays ordered by time.
    ASSERT_TRUE(first.save(std::vector<Visit>{visit("https://a.example/", 1, "A late title"), visit("https://c.example/", 3)}));
    auto loaded = first.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (std::vector<Visit>{visit("https://a.example/", 1, "A late title"), visit("https://b.example/", 2),
                                           visit("https://c.example/", 3)}));
}

TEST(HistoryFile, AClearIsNotUndoneByAnotherWindow) {
    Files f;
    const fs::path path = f.path("history.json");
    FileHistoryRepository clearing(path, f.context(300));
    FileHistoryRepository other(path, f.context(500));
    const std::vector<Visit> old = {visit("https://a.example/", 100), visit("https://b.example/", 300)};
    ASSERT_TRUE(other.save(old));

    EXPECT_EQ(clearing.cleared_at(), std::nullopt);
    // The clear empties the file whoever wrote the visits and records its time as cleared_at.
    ASSERT_TRUE(clearing.clear(300));
    EXPECT_EQ(sf::test::read_file(path), R"({"visits":[],"cleared_at":300})");
    // What a window starting now learns, so that sync does not bring the visits back either.
    EXPECT_EQ(other.cleared_at(), 300u);

    // The other window still holds the old visits and adds one after the clear.
    std::vector<Visit> still_held = old;
    still_held.push_back(visit("https://c.example/", 400));
    // On this save the file's mark drops every held visit at or before 300, b at exactly 300
    // included, so only c at 400 is written and the mark stays.
    ASSERT_TRUE(other.save(still_held));
    EXPECT_EQ(sf::test::read_file(path),
              R"({"visits":[{"url":"https://c.example/","title":"","at":400}],"cleared_at":300})");
    auto loaded = clearing.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::vector<Visit>{visit("https://c.example/", 400)});
    EXPECT_EQ(clearing.cleared_at(), 300u);

    sf::test::write_file(path, "{broken");
    // The mark is read from the file each time: a damaged file or a missing one gives no mark, not
    // an error.
    EXPECT_EQ(clearing.cleared_at(), std::nullopt);
    EXPECT_EQ(FileHistoryRepository(f.path("missing.json")).cleared_at(), std::nullopt);
}

TEST(HistoryFile, OnlyAClearWritesTheClearMark) {
    // Saving an empty list is an ordinary merging save: whatever the file holds stays, and
    // no mark is written that would drop a visit of the same second at the next merge.
    const std::string two = R"({"visits":[{"url":"https://a.example/","title":"","at":100},)"
                            R"({"url":"https://b.example/","title":"","at":300}]})";
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after_empty_save;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, R"({"visits":[]})"},
        {"empty history", R"({"visits":[]})", R"({"visits":[]})"},
        {"visits", two, two},
        {"cleared before", R"({"visits":[],"cleared_at":50})", R"({"visits":[],"cleared_at":50})"},
    };
    for (const Case& c : cases) {
        Files f;
        const fs::path path = f.path("history.json");
        if (c.before) sf::test::write_file(path, *c.before);
        FileHistoryRepository repo(path, f.context(300));
        // An empty save merges like any other: a missing file becomes the empty history, and
        // existing visits or an earlier mark are left as they were.
        ASSERT_TRUE(repo.save({})) << c.name;
        EXPECT_EQ(sf::test::read_file(path), c.after_empty_save) << c.name;

        // A page loaded in the second of that save is kept by the next one.
        ASSERT_TRUE(repo.save(std::vector<Visit>{visit("https://c.example/", 300)})) << c.name;
        // This shows the empty save wrote no mark of 300, since a visit at 300 would fall at or
        // under it and be dropped.
        auto loaded = repo.load();
        ASSERT_TRUE(loaded) << c.name;
        ASSERT_FALSE(loaded->empty()) << c.name;
        EXPECT_EQ(loaded->back(), visit("https://c.example/", 300)) << c.name;

        // The clear itself empties the file whatever it held and marks when.
        ASSERT_TRUE(repo.clear(300)) << c.name;
        EXPECT_EQ(sf::test::read_file(path), R"({"visits":[],"cleared_at":300})") << c.name;
    }

    // A mark written by a clock that ran ahead is not moved back by a later clear.
    Files f;
    sf::test::write_file(f.path("history.json"), R"({"visits":[],"cleared_at":900})");
    // The file's mark of 900 is above this clear's 300, so the larger mark stays and the file is
    // unchanged.
    ASSERT_TRUE(FileHistoryRepository(f.path("history.json"), f.context(300)).clear(300));
    EXPECT_EQ(sf::test::read_file(f.path("history.json")), R"({"visits":[],"cleared_at":900})");

    // A damaged file is kept aside by a clear as by a save.
    sf::test::write_file(f.path("history.json"), "{broken");
    // The damaged text moves to a name ending in the context's number, 300; the clear still
    // succeeds and exactly one notice is posted.
    ASSERT_TRUE(FileHistoryRepository(f.path("history.json"), f.context(300)).clear(300));
    EXPECT_EQ(sf::test::read_file(f.path("history.json.corrupt-300")), "{broken");
    EXPECT_EQ(f.notices->take().size(), 1u);
}

TEST(HistoryFile, RemovingVisits) {
    // Two visits share the address a at different times, so a removal must match by time as well
    // as address.
    const std::vector<Visit> held = {visit("https://a.example/", 100, "A"), visit("https://b.example/", 200, "B"),
                                     visit("https://a.example/", 300, "A again")};
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the file before the removal; none: `held` saved
        std::vector<Visit> removed;
        std::string after;
    };
    const std::string a1 = R"({"url":"https://a.example/","title":"A","at":100})";
    const std::string b2 = R"({"url":"https://b.example/","title":"B","at":200})";
    const std::string a3 = R"({"url":"https://a.example/","title":"A again","at":300})";
    // Removals are written as address and time only, oldest first, after the visits and any mark:
    // a title never blocks a match, a visit the file lacks is still recorded, 201 does not match
    // the visit at 200, and a removal at or before cleared_at 250 is dropped while one after it
    // stays and takes its visit along.
    const Case cases[] = {
        {"one visit, whatever its title", std::nullopt, {visit("https://b.example/", 200, "other")},
         R"({"visits":[)" + a1 + "," + a3 + R"(],"removed":[{"url":"https://b.example/","at":200}]})"},
        {"every visit of one address", std::nullopt, {visit("https://a.example/", 300), visit("https://a.example/", 100)},
         R"({"visits":[)" + b2 +
             R"(],"removed":[{"url":"https://a.example/","at":100},{"url":"https://a.example/","at":300}]})"},
        {"a visit the file does not hold is remembered", std::nullopt, {visit("https://c.example/", 250)},
         R"({"visits":[)" + a1 + "," + b2 + "," + a3 + R"(],"removed":[{"url":"https://c.example/","at":250}]})"},
        {"the same address at another time stays", std::nullopt, {visit("https://b.example/", 201)},
         R"({"visits":[)" + a1 + "," + b2 + "," + a3 + R"(],"removed":[{"url":"https://b.example/","at":201}]})"},
        {"missing file", R"()", {visit("https://a.example/", 1)},
         R"({"visits":[],"removed":[{"url":"https://a.example/","at":1}]})"},
        {"earlier removals stay, once each, oldest first",
         R"({"visits":[)" + a1 + "," + a3 + R"(],"removed":[{"url":"https://b.example/","at":200}]})",
         {visit("https://b.example/", 200), visit("https://a.example/", 100)},
         R"({"visits":[)" + a3 +
             R"(],"removed":[{"url":"https://a.example/","at":100},{"url":"https://b.example/","at":200}]})"},
        {"a removal a clear covers is not kept", R"({"visits":[)" + a3 + R"(],"cleared_at":250})",
         {visit("https://b.example/", 200), visit("https://a.example/", 300)},
         R"({"visits":[],"cleared_at":250,"removed":[{"url":"https://a.example/","at":300}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        const fs::path path = f.path("history.json");
        FileHistoryRepository repo(path, f.context(1000));
        // None saves held first; an empty string leaves the file missing; any other text is
        // written as is.
        if (!c.before) {
            ASSERT_TRUE(repo.save(held));
        } else if (!c.before->empty()) {
            sf::test::write_file(path, *c.before);
        }
        ASSERT_TRUE(repo.remove(c.removed));
        EXPECT_EQ(sf::test::read_file(path), c.after);
        // A store opened later (a restart) reads the file without them and knows them.
        FileHistoryRepository restarted(path, f.context(1000));
        auto loaded = restarted.load();
        ASSERT_TRUE(loaded);
        // No visit the restarted store loads may match a removal by address and time.
        for (const Visit& v : *loaded) {
            for (const Visit& r : c.removed) EXPECT_FALSE(v.url == r.url && v.at == r.at) << v.url.text();
        }
        // removed_visits comes from the file, so a fresh store knows removals it never made.
        EXPECT_FALSE(restarted.removed_visits().empty());
    }
}

TEST(HistoryFile, ARemovalIsNotUndoneByAnotherWindowOrAnOlderFile) {
    Files f;
    const fs::path path = f.path("history.json");
    FileHistoryRepository removing(path, f.context());
    FileHistoryRepository other(path, f.context());
    const std::vector<Visit> old = {visit("https://a.example/", 100), visit("https://b.example/", 200)};
    ASSERT_TRUE(other.save(old));
    ASSERT_TRUE(removing.remove(std::vector<Visit>{visit("https://a.example/", 100)}));

    // The other window still holds the removed visit, and adds one.
    std::vector<Visit> still_held = old;
    still_held.push_back(visit("https://c.example/", 300));
    // The other store still holds a at 100; its save adds c, but the file's removal keeps a out.
    ASSERT_TRUE(other.save(still_held));
    auto loaded = removing.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (std::vector<Visit>{visit("https://b.example/", 200), visit("https://c.example/", 300)}));
    EXPECT_EQ(removing.removed_visits(), std::vector<Visit>{visit("https://a.example/", 100)});

    // A file that still lists a removed visit (written by an older version) does not show it.
    sf::test::write_file(path, R"({"visits":[{"url":"https://a.example/","at":100},{"url":"https://b.example/","at":200}],)"
                               R"("removed":[{"url":"https://a.example/","at":100},{"url":"not an address","at":5}]})");
    // The visit at 100 is listed among the visits too, but the matching removal hides it on load;
    // the removal whose address does not parse is ignored.
    loaded = removing.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::vector<Visit>{visit("https://b.example/", 200)});

    // A clear keeps the removals after its mark only; the files stay readable as before.
    ASSERT_TRUE(FileHistoryRepository(path, f.context(150)).clear(150));
    // The clear at 150 drops the removal at 100 and the unparsable one, and with no removal left
    // the removed key is not written.
    EXPECT_EQ(sf::test::read_file(path), R"({"visits":[],"cleared_at":150})");

    // A damaged file is kept aside by a removal as by a save.
    sf::test::write_file(path, "{broken");
    ASSERT_TRUE(FileHistoryRepository(path, f.context(1700000000)).remove(std::vector<Visit>{visit("https://a.example/", 1)}));
    // A removal sets the damaged text aside under the context's number, succeeds, and posts one
    // notice.
    EXPECT_EQ(sf::test::read_file(f.path("history.json.corrupt-1700000000")), "{broken");
    EXPECT_EQ(f.notices->take().size(), 1u);
}

// A window that still holds visits removed elsewhere must not make them take room in a
// full history: the oldest visits the file keeps would be cut for them.
TEST(HistoryFile, VisitsRemovedElsewhereTakeNoRoomInAFullHistory) {
    struct Case {
        const char* name;
        std::vector<std::size_t> removed;  // positions in the full history
    };
    // Positions index full, whose visit at position i has time i plus one, so the newest is at
    // kMaxVisits minus one.
    const Case cases[] = {
        {"one in the middle", {4'999}},
        {"the newest", {sf::domain::kMaxVisits - 1}},
        {"several", {3, 700, 9'000}},
    };
    std::vector<Visit> full;
    // Exactly kMaxVisits visits with distinct addresses and times 1 through kMaxVisits, so the
    // history is full.
    for (std::uint64_t at = 1; at <= sf::domain::kMaxVisits; ++at) {
        full.push_back(visit(fmt::format("https://s{}.example/", at), at));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files f;
        const fs::path path = f.path("history.json");
        ASSERT_TRUE(FileHistoryRepository(path, f.context()).save(full));
        std::vector<Visit> gone;
        for (std::size_t i : c.removed) gone.push_back(full[i]);
        ASSERT_TRUE(FileHistoryRepository(path, f.context()).remove(gone));

        // Another window holds every old visit and makes a new one, dropping its oldest.
        std::vector<Visit> held(full.begin() + 1, full.end());
        // The other window dropped its oldest visit, time 1, to stay at the limit, and adds one
        // newer than all.
        held.push_back(visit("https://new.example/", sf::domain::kMaxVisits + 1));
        ASSERT_TRUE(FileHistoryRepository(path, f.context()).save(held));

        auto loaded = FileHistoryRepository(path, f.context()).load();
        ASSERT_TRUE(loaded);
        std::vector<Visit> expected;
        // Expected: every visit of full not removed, then the new one; with one removal the count
        // is back to kMaxVisits, with three it is two under.
        for (const Visit& v : full) {
            if (std::ranges::find(gone, v) == gone.end()) expected.push_back(v);
        }
        expected.push_back(held.back());
        ASSERT_EQ(loaded->size(), expected.size());
        // The front must still be the visit at time 1: the removed visits freed room, so the
        // oldest one the file held is not cut.
        EXPECT_EQ(loaded->front().url.text(), expected.front().url.text());
        EXPECT_TRUE(*loaded == expected);
    }
}

TEST(HistoryFile, ADamagedFileIsKeptAndAnUnreadableOneIsNotReplaced) {
    Files f;
    const fs::path path = f.path("history.json");
    FileHistoryRepository repo(path, f.context(1700000000));
    sf::test::write_file(path, R"({"visits":[{"url":"https://a.example/"}]})");
    auto failed = repo.load();
    ASSERT_FALSE(failed);

    const std::vector<Visit> mine = {visit("https://mine.example/", 7)};
    // A save over a damaged file does not merge with it: the file holds only this store's list,
    // and the old text is kept under a name ending in the context's number.
    ASSERT_TRUE(repo.save(mine));
    EXPECT_EQ(sf::test::read_file(path), R"({"visits":[{"url":"https://mine.example/","title":"","at":7}]})");
    EXPECT_EQ(sf::test::read_file(f.path("history.json.corrupt-1700000000")), R"({"visits":[{"url":"https://a.example/"}]})");
    const auto notices = f.notices->take();
    ASSERT_EQ(notices.size(), 1u);
    // The notice names the store, the file, the parser's reason and where the copy went.
    EXPECT_EQ(notices[0], "History: " + path.string() +
                              " is damaged (missing field `at` at line 1 column 39) and was set aside as " +
                              f.path("history.json.corrupt-1700000000").string() + ".");

    // Bytes that are not UTF-8 are damage too; a second copy in the same second gets its
    // own name.
    sf::test::write_file(path, "\xff\xfe");
    ASSERT_TRUE(repo.save(mine));
    EXPECT_EQ(sf::test::read_file(f.path("history.json.corrupt-1700000000-2")), "\xff\xfe");

    // A folder in the file's place cannot be read: the save fails and writes nothing.
    Files g;
    fs::create_directories(g.path("history.json"));
    FileHistoryRepository blocked(g.path("history.json"), g.context());
    auto refused = blocked.save(mine);
    ASSERT_FALSE(refused);
    // The error is the I/O message for the path with EISDIR, and afterwards the folder holds only
    // that directory: no temporary file, no set-aside copy, no notice.
    EXPECT_EQ(refused.error().message(), format_io_error(g.path("history.json"), EISDIR));
    EXPECT_EQ(g.names(), std::vector<std::string>{"history.json"});
    EXPECT_TRUE(g.notices->take().empty());
}

TEST(BookmarksFile, ReadingWritingAndMerging) {
    Files f;
    const fs::path path = f.path("bookmarks.json");
    FileBookmarkRepository repo(path, f.context());

    Bookmarks empty;
    ASSERT_TRUE(repo.save(empty));
    // Unlike history, the bookmark file writes the removed list even when it is empty.
    EXPECT_EQ(sf::test::read_file(path), R"({"bookmarks":[],"removed":[]})");

    struct Good {
        std::string text;
        Bookmarks expected;
    };
    // In order: a missing title and added_at load as empty and 0 and the address is normalised;
    // removed may be absent; a bookmark may be an array of the address alone, and a removal whose
    // address does not parse is dropped; a removal at 2, newer than the bookmark added at 1,
    // removes it and is kept.
    const Good good[] = {
        {R"({"bookmarks":[{"url":"https://a.example"}]})", {{{url("https://a.example/"), "", 0}}, {}}},
        {R"({"bookmarks":[]})", {}},
        {R"({"bookmarks":[["https://a.example/"]],"removed":[["nonsense",3]]})", {{{url("https://a.example/"), "", 0}}, {}}},
        {R"({"bookmarks":[{"url":"https://a.example/","added_at":1}],"removed":[{"url":"https://a.example/","at":2}]})",
         {{}, {{url("https://a.example/"), 2}}}},
    };
    for (const Good& g : good) {
        sf::test::write_file(path, g.text);
        auto loaded = repo.load();
        ASSERT_TRUE(loaded) << g.text << ": " << loaded.error().message();
        EXPECT_EQ(*loaded, g.expected) << g.text;
    }
    sf::test::write_file(path, R"({"removed":[]})");
    auto bad = repo.load();
    ASSERT_FALSE(bad);
    // Unlike removed, the bookmarks key is required; column 14 is the closing brace.
    EXPECT_EQ(bad.error().message(), path.string() + ": missing field `bookmarks` at line 1 column 14");

    // Another window added b; this one removed a (its removal newer than the bookmark).
    sf::test::write_file(path, R"({"bookmarks":[{"url":"https://a.example/","title":"A","added_at":1}]})");
    FileBookmarkRepository other(path, f.context());
    Bookmarks theirs = *other.load();
    theirs.apply_bookmark(Bookmark{url("https://b.example/"), "B", 5});
    ASSERT_TRUE(other.save(theirs));
    Bookmarks mine;
    mine.apply_bookmark(Bookmark{url("https://a.example/"), "A", 1});
    ASSERT_TRUE(mine.remove(url("https://a.example/"), 6));
    // This store never saw b and removed a at 6; the merge keeps b from the file and lets the
    // removal at 6 beat a's time of 1.
    ASSERT_TRUE(repo.save(mine));
    EXPECT_EQ(sf::test::read_file(path),
              R"({"bookmarks":[{"url":"https://b.example/","title":"B","added_at":5}],)"
              R"("removed":[{"url":"https://a.example/","at":6}]})");
}

TEST(BookmarksFile, EverySaveSeesWhatOthersWroteSinceItsLast) {
    // The store keeps what it last wrote, but a save must still merge what another
    // window, or anything else, put in the file since, whatever the file's size and time.
    Files f;
    const fs::path path = f.path("bookmarks.json");
    FileBookmarkRepository window(path, f.context());
    FileBookmarkRepository other(path, f.context());
    Bookmarks mine;
    mine.apply_bookmark(Bookmark{url("https://a.example/"), "A", 1});
    ASSERT_TRUE(window.save(mine));

    Bookmarks theirs;
    theirs.apply_bookmark(Bookmark{url("https://b.example/"), "B", 2});
    ASSERT_TRUE(other.save(theirs));
    mine.apply_bookmark(Bookmark{url("https://c.example/"), "C", 3});
    // This save must pick up b, which the other store wrote after this store's first save.
    ASSERT_TRUE(window.save(mine));
    EXPECT_EQ(sf::test::read_file(path),
              R"({"bookmarks":[{"url":"https://a.example/","title":"A","added_at":1},)"
              R"({"url":"https://b.example/","title":"B","added_at":2},)"
              R"({"url":"https://c.example/","title":"C","added_at":3}],"removed":[]})");

    // Rewritten in place with text of the same length: a newer title for a.
    const std::string edited = R"({"bookmarks":[{"url":"https://a.example/","title":"Z","added_at":9},)"
                               R"({"url":"https://b.example/","title":"B","added_at":2},)"
                               R"({"url":"https://c.example/","title":"C","added_at":3}],"removed":[]})";
    // The length matches what this store last wrote, so only the content tells the change.
    ASSERT_EQ(edited.size(), sf::test::read_file(path).size());
    sf::test::write_file(path, edited);
    ASSERT_TRUE(window.save(mine));
    // a's added_at of 9 in the file is newer than this store's 1, so the file's title Z wins and
    // the text is unchanged.
    EXPECT_EQ(sf::test::read_file(path), edited);

    // Saving the same again changes nothing; a store that never saw the file agrees.
    ASSERT_TRUE(window.save(mine));
    EXPECT_EQ(sf::test::read_file(path), edited);
    ASSERT_TRUE(FileBookmarkRepository(path, f.context()).save(mine));
    EXPECT_EQ(sf::test::read_file(path), edited);

    // What a load read is known too, and replaced files are still seen.
    FileBookmarkRepository loading(path, f.context());
    ASSERT_TRUE(loading.load());
    sf::test::write_file(path, R"({"bookmarks":[],"removed":[{"url":"https://c.example/","at":10}]})");
    // The file was rewritten after this store's load; the save reads it again, so the window's a
    // is added beside the file's removal.
    ASSERT_TRUE(loading.save(mine));
    // The removal in the file is newer than the window's bookmark of c.
    EXPECT_EQ(sf::test::read_file(path), R"({"bookmarks":[{"url":"https://a.example/","title":"A","added_at":1}],)"
                                         R"("removed":[{"url":"https://c.example/","at":10}]})");
}

TEST(BookmarksFile, TheWriterMatchesTheStoredRecord) {
    Bookmarks b;
    // The title holds a quote, a backslash, a tab, a control character and non-ASCII text, and the
    // address a quoted query, to exercise escaping.
    b.apply_bookmark(Bookmark{url("https://a.example/q?x=\"1\""), "Quote \" backslash \\ tab \t ctrl \x01 é 🦋", 1});
    b.apply_bookmark(Bookmark{url("file:///home/u/notes.html"), "", 0});
    ASSERT_TRUE(b.remove(url("file:///home/u/notes.html"), 5));
    b.apply_bookmark(Bookmark{url("https://b.example/"), "B", 18446744073709551615u});
    for (const Bookmarks& each : {Bookmarks{}, b}) {
        // The direct text writer must give the same bytes as serializing the record, for an empty
        // set and for this one with a removal and the largest unsigned 64-bit time.
        EXPECT_EQ(bookmarks_text(each), BookmarksDto::from_bookmarks(each).serialize());
    }
}

TEST(StoredRecords, SharedWithTheSyncRecord) {
    std::string out = "{\"v\":1";
    // Appends the named list as a field to a buffer the caller opens and closes; this call follows
    // an existing field, the next one the opening brace.
    serialize_visit_list(out, "history", visits_to_dtos(std::vector<Visit>{visit("https://a.example/", 1, "A")}), false);
    out += '}';
    EXPECT_EQ(out, R"({"v":1,"history":[{"url":"https://a.example/","title":"A","at":1}]})");
    std::string only = "{";
    serialize_visit_list(only, "visits", {}, true);
    EXPECT_EQ(only + "}", R"({"visits":[]})");

    // Converting back normalises the address and drops the ftp entry.
    auto back = visits_from_dtos({VisitDto{"https://a.example", "A", 1}, VisitDto{"ftp://x/", "", 2}});
    EXPECT_EQ(back, std::vector<Visit>{visit("https://a.example/", 1, "A")});

    // A removal older than its bookmark loses; at most one entry per address.
    BookmarksDto dto{{{"https://a.example/", "A", 5}, {"https://a.example/", "A2", 6}}, {{"https://a.example/", 4}}};
    // Two entries for one address keep the later added_at, 6 with title A2; the removal at 4 is
    // older than both, so it is discarded.
    const Bookmarks b = BookmarksDto(dto).into_bookmarks();
    ASSERT_EQ(b.bookmarks.size(), 1u);
    EXPECT_EQ(b.bookmarks[0].title, "A2");
    EXPECT_TRUE(b.removals.empty());
    EXPECT_EQ(BookmarksDto::from_bookmarks(b).serialize(),
              R"({"bookmarks":[{"url":"https://a.example/","title":"A2","added_at":6}],"removed":[]})");
}

// The loaders read the records straight from the text; what they read, and the errors of
// damaged files, are those of reading the whole document as a tree first.
TEST(StoredRecords, ReadStraightFromTheTextAsFromTheTree) {
    Bookmarks b;
    b.apply_bookmark(Bookmark{url("https://a.example/q?x=\"1\""), "Quote \" backslash \\ tab \t ctrl \x01 é 🦋", 1});
    b.apply_bookmark(Bookmark{url("https://b.example/"), "B", 18446744073709551615u});
    ASSERT_TRUE(b.remove(url("https://b.example/"), 19));
    b.apply_bookmark(Bookmark{url("https://c.example/"), "", 3});
    // Two texts the writer made, one with keys out of order, an unknown nested key and mixed array
    // and object forms, and one whose whole file is an array with escaped characters including a
    // surrogate pair.
    const std::string bookmarks[] = {
        bookmarks_text(b),
        bookmarks_text(Bookmarks{}),
        R"({"removed":[["https://r.example/",2]],"x":{"y":[null]},"bookmarks":[["https://a.example/"],)"
        R"({"url":"https://b.example/","added_at":4},["https://c.example/","C",5]]})",
        R"([[{"url":"https://a.example/","title":"\u00e9\ud83e\udd8b"}]])",
    };
    for (const std::string& text : bookmarks) {
        // Both readers must succeed, and the direct one must give a record equal to the tree
        // reader's.
        auto tree = sf::base::json::from_text<BookmarksDto>(text);
        auto direct = sf::base::json::from_text_direct<BookmarksDto>(text);
        ASSERT_TRUE(tree) << text;
        ASSERT_TRUE(direct) << text << ": " << direct.error().message;
        EXPECT_EQ(*direct, *tree) << text;
    }

    Files f;
    FileHistoryRepository repo(f.path("history.json"), f.context());
    ASSERT_TRUE(repo.save(std::vector<Visit>{visit("https://a.example/", 1, "A\n\"é\""), visit("https://b.example/x", 2)}));
    ASSERT_TRUE(repo.remove(std::vector<Visit>{visit("https://a.example/", 1)}));
    ASSERT_TRUE(repo.save(std::vector<Visit>{visit("https://c.example/", 3, "C")}));
    // A file written by save, remove and save, so it holds visits and a removal; one with a mark
    // and a removal; one with a null mark and mixed forms.
    const std::string history[] = {
        sf::test::read_file(f.path("history.json")),
        R"({"visits":[],"cleared_at":10,"removed":[{"url":"https://a.example/","at":11}]})",
        R"({"cleared_at":null,"visits":[["https://a.example/","",1],{"at":2,"url":"https://b.example/"}]})",
    };
    for (const std::string& text : history) {
        auto tree = sf::base::json::from_text<HistoryFile>(text);
        auto direct = sf::base::json::from_text_direct<HistoryFile>(text);
        ASSERT_TRUE(tree) << text;
        ASSERT_TRUE(direct) << text << ": " << direct.error().message;
        EXPECT_EQ(*direct, *tree) << text;
    }

    // Each must fail both ways with the same message: a duplicate key, a wrong type in broken
    // syntax, a removal without at, an array of four elements, and a fraction where an integer is
    // needed.
    const std::string damaged[] = {
        R"({"bookmarks":[{"url":"https://a.example/","url":"https://b.example/"}],"removed":[]})",
        R"({"bookmarks":[{"url":1}],"removed":[})",
        R"({"bookmarks":[],"removed":[{"url":"https://a.example/"}]})",
        R"({"bookmarks":[["https://a.example/","A",1,2]]})",
        R"({"bookmarks":[{"url":"https://a.example/","added_at":1.5}]})",
    };
    for (const std::string& text : damaged) {
        auto tree = sf::base::json::from_text<BookmarksDto>(text);
        auto direct = sf::base::json::from_text_direct<BookmarksDto>(text);
        ASSERT_FALSE(tree) << text;
        ASSERT_FALSE(direct) << text;
        EXPECT_EQ(direct.error().message, tree.error().message) << text;
    }
}
