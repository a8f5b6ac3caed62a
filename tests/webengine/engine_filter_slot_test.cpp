// Content-filter slots against a store whose compilations the test finishes by hand.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "sf/webengine/content_filter.hpp"
#include "support/temp_dir.hpp"

using namespace sf::webengine;

namespace {

class FakeStore : public ContentFilterStore {
public:
    struct Job {
        std::string identifier;
        std::string rules;
        Completion done;
    };
    void compile(const std::string& identifier, std::string rules, Completion done) override {
        jobs.push_back({identifier, std::move(rules), std::move(done)});
    }
    // Finishes the compilation of `rules` (the filter is labelled with them).
    void finish(const std::string& rules) {
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if (it->rules != rules) continue;
            Job job = std::move(*it);
            jobs.erase(it);
            compiled[job.identifier] = job.rules;
            job.done(ContentFilter::without_webkit(job.rules));
            return;
        }
        ADD_FAILURE() << "no compilation of " << rules;
    }
    void refuse(const std::string& rules) {
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if (it->rules != rules) continue;
            Job job = std::move(*it);
            jobs.erase(it);
            job.done(std::unexpected(std::string("bad rules")));
            return;
        }
    }
    std::deque<Job> jobs;

    // What a WebKit store keeps across starts: per identifier, the checksum of the filter
    // last put in force; loading gives a filter labelled "stored".
    std::optional<std::string> stored_checksum(const std::string& identifier) override {
        auto it = stored.find(identifier);
        if (it == stored.end()) return std::nullopt;
        return it->second;
    }
    void load(const std::string& identifier, Completion done) override {
        loads.push_back({identifier, "", std::move(done)});
    }
    void set_stored_checksum(const std::string& identifier, const std::optional<std::string>& checksum) override {
        if (checksum) {
            stored[identifier] = *checksum;
        } else {
            stored.erase(identifier);
        }
    }
    void finish_load(bool found = true) {
        ASSERT_FALSE(loads.empty());
        Job job = std::move(loads.front());
        loads.pop_front();
        if (found) {
            job.done(ContentFilter::without_webkit("stored"));
        } else {
            job.done(std::unexpected(std::string("no such file")));
        }
    }
    // Loads the file as WebKit keeps it: the rules of the compilation that finished last.
    void finish_load_of_compiled() {
        ASSERT_FALSE(loads.empty());
        Job job = std::move(loads.front());
        loads.pop_front();
        job.done(ContentFilter::without_webkit(compiled.at(job.identifier)));
    }
    std::map<std::string, std::string> stored;
    std::deque<Job> loads;
    // Per identifier, the rules of WebKit's compiled file: a finished compilation replaces
    // it whether or not its filter is put in force.
    std::map<std::string, std::string> compiled;
};

class SlotTest : public ::testing::Test {
protected:
    // Starts a "worker" of a new generation that sends `rules` at once.
    std::uint64_t send(std::optional<std::string> rules) {
        auto generation = slot.next_generation();
        slot.sender().send(RuleSetRequest{generation, std::move(rules)});
        return generation;
    }
    std::string current() const { return slot.filter() ? slot.filter()->label() : "none"; }

    ContentFilterSlot slot{"sf-blocker"};
    FakeStore store;
    int wakes = 0;
    sf::base::RepaintHook hook{[this] { ++wakes; }};
};

TEST_F(SlotTest, TheCurrentRequestCompilesAndBecomesTheFilter) {
    EXPECT_FALSE(slot.poll(store, hook));
    send("[A]");
    EXPECT_FALSE(slot.poll(store, hook));  // compiling
    ASSERT_EQ(store.jobs.size(), 1u);
    EXPECT_EQ(store.jobs[0].identifier, "sf-blocker");
    store.finish("[A]");
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[A]");
    EXPECT_FALSE(slot.poll(store, hook));  // nothing new
}

TEST_F(SlotTest, ARequestOfASupersededWorkerIsNeverCompiled) {
    auto first = slot.next_generation();
    auto second = slot.next_generation();
    slot.sender().send(RuleSetRequest{second, "[B]"});
    slot.sender().send(RuleSetRequest{first, "[A]"});  // the older worker finished last
    slot.poll(store, hook);
    ASSERT_EQ(store.jobs.size(), 1u);
    EXPECT_EQ(store.jobs[0].rules, "[B]");
    store.finish("[B]");
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[B]");
}

TEST_F(SlotTest, OnlyTheNewerOfTwoCompilationsTakesEffectWhicheverFinishesFirst) {
    for (bool older_first : {true, false}) {
        ContentFilterSlot fresh{"sf-blocker"};
        std::swap(slot, fresh);
        send("[A]");
        slot.poll(store, hook);  // A compiling
        send("[B]");
        slot.poll(store, hook);  // B compiling too
        if (older_first) {
            store.finish("[A]");
            EXPECT_FALSE(slot.poll(store, hook)) << "A is stale";
            store.finish("[B]");
        } else {
            store.finish("[B]");
            store.finish("[A]");  // must not push B out of the pending cell
        }
        EXPECT_TRUE(slot.poll(store, hook)) << older_first;
        EXPECT_EQ(current(), "[B]") << older_first;
        EXPECT_FALSE(slot.poll(store, hook));
        EXPECT_EQ(current(), "[B]");
    }
}

TEST_F(SlotTest, NoRulesOrAnEmptyArrayRemoveTheFilter) {
    for (std::optional<std::string> removal : {std::optional<std::string>(), std::optional<std::string>(" [ \n] ")}) {
        send("[A]");
        slot.poll(store, hook);
        store.finish("[A]");
        ASSERT_TRUE(slot.poll(store, hook));
        send(removal);
        EXPECT_TRUE(slot.poll(store, hook));
        EXPECT_EQ(current(), "none");
        EXPECT_TRUE(store.jobs.empty()) << "WebKit is never asked to compile an empty list";
        send(removal);
        EXPECT_FALSE(slot.poll(store, hook)) << "no filter to remove";
    }
}

TEST_F(SlotTest, ALateCompilationDoesNotUndoANewerRemoval) {
    send("[A]");
    slot.poll(store, hook);
    send(std::nullopt);
    EXPECT_FALSE(slot.poll(store, hook));
    store.finish("[A]");
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(current(), "none");
}

TEST_F(SlotTest, RefusedRulesKeepThePreviousFilter) {
    send("[A]");
    slot.poll(store, hook);
    store.finish("[A]");
    slot.poll(store, hook);
    send("[broken");
    slot.poll(store, hook);
    store.refuse("[broken");
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[A]");
}

// Whoever waits for a worker's effect (a reload after the blocker settings changed) waits
// until the slot has taken the outcome of that worker's generation, whatever it was.
TEST_F(SlotTest, TheOutcomeOfTheNewestGenerationSettlesIt) {
    EXPECT_EQ(slot.settled_generation(), 0u);
    const auto filter = send("[A]");
    slot.poll(store, hook);
    EXPECT_EQ(slot.settled_generation(), 0u) << "still compiling";
    store.finish("[A]");
    slot.poll(store, hook);
    EXPECT_EQ(slot.settled_generation(), filter);

    const auto refused = send("[broken");
    slot.poll(store, hook);
    store.refuse("[broken");
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(slot.settled_generation(), refused) << "a refusal settles, the old filter staying";

    // A removal without a filter to remove changes nothing but settles all the same.
    const auto removed = send(std::nullopt);
    slot.poll(store, hook);
    EXPECT_EQ(slot.settled_generation(), removed);
    const auto again = send("[]");
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(slot.settled_generation(), again);

    // An older generation's outcome does not settle a newer one.
    send("[B]");
    slot.poll(store, hook);
    const auto newest = send("[C]");
    slot.poll(store, hook);
    store.refuse("[B]");
    store.finish("[C]");
    slot.poll(store, hook);
    EXPECT_EQ(slot.settled_generation(), newest);
    EXPECT_EQ(current(), "[C]");
}

// A restart: the filter of the last run is loaded and put in force before any worker's
// outcome; WebKit compiles again only when a worker's rules differ from its rules.
class RestoreTest : public SlotTest {
protected:
    // The store holds the filter of "[A]" from the last run, and it is back in force.
    void restore_a() {
        store.stored["sf-blocker"] = rules_checksum("[A]");
        ASSERT_TRUE(slot.restore(store, hook));
        EXPECT_TRUE(slot.restoring());
        EXPECT_FALSE(slot.poll(store, hook)) << "nothing before WebKit answers";
        store.finish_load();
        EXPECT_FALSE(slot.restoring());
        EXPECT_TRUE(slot.poll(store, hook));
        ASSERT_EQ(current(), "stored");
        EXPECT_EQ(slot.checksum(), rules_checksum("[A]"));
    }
};

TEST_F(RestoreTest, NothingStoredNothingLoaded) {
    EXPECT_FALSE(slot.restore(store, hook));
    EXPECT_FALSE(slot.restoring());
    EXPECT_TRUE(store.loads.empty());
}

TEST_F(RestoreTest, UnchangedRulesNeedNoCompilation) {
    restore_a();
    // The worker of the start (and the one of the cached engine's install) bring the same
    // rules: nothing is compiled, the stored filter stays, each outcome settles.
    for (int i = 0; i < 2; ++i) {
        const auto generation = send("[A]");
        EXPECT_FALSE(slot.poll(store, hook));
        EXPECT_TRUE(store.jobs.empty());
        EXPECT_EQ(slot.settled_generation(), generation);
        EXPECT_EQ(current(), "stored");
    }
    // A worker's checksum is what counts; without one the slot computes it.
    const auto generation = slot.next_generation();
    slot.sender().send(RuleSetRequest{generation, std::string("[A]"), rules_checksum("[A]")});
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_TRUE(store.jobs.empty());
    EXPECT_EQ(slot.settled_generation(), generation);
}

TEST_F(RestoreTest, ChangedRulesAreCompiledWhileTheStoredFilterStays) {
    restore_a();
    const auto generation = send("[B]");
    EXPECT_FALSE(slot.poll(store, hook));
    ASSERT_EQ(store.jobs.size(), 1u);
    EXPECT_EQ(current(), "stored") << "the pages stay filtered while WebKit compiles";
    EXPECT_EQ(store.stored["sf-blocker"], rules_checksum("[A]"));
    store.finish("[B]");
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[B]");
    EXPECT_EQ(slot.settled_generation(), generation);
    EXPECT_EQ(store.stored["sf-blocker"], rules_checksum("[B]")) << "the next start restores [B]";

    // Back to [A]: compiled again, since the store now holds [B].
    send("[A]");
    slot.poll(store, hook);
    EXPECT_EQ(store.jobs.size(), 1u);
}

// WebKit replaces its compiled file with every compilation that finishes, also one whose
// filter never goes into force; the next start must not take that file for the rules of
// the filter that was in force.
TEST_F(RestoreTest, TheNextStartNeverRestoresOtherRulesUnderTheChecksumInForce) {
    struct Case {
        const char* name;
        std::function<void()> steps;
        std::string last_rules;
    };
    const Case cases[] = {
        {"back to the rules in force while others compile",
         [&] {
             send("[A]");
             slot.poll(store, hook);
             store.finish("[A]");
             slot.poll(store, hook);
             send("[B]");
             slot.poll(store, hook);
             send("[A]");
             slot.poll(store, hook);
             store.finish("[B]");
             slot.poll(store, hook);
         },
         "[A]"},
        {"an older compilation finishing after the newer one",
         [&] {
             send("[A]");
             slot.poll(store, hook);
             send("[B]");
             slot.poll(store, hook);
             store.finish("[B]");
             store.finish("[A]");
             slot.poll(store, hook);
         },
         "[B]"},
    };
    for (const Case& c : cases) {
        store = FakeStore{};
        ContentFilterSlot fresh{"sf-blocker"};
        std::swap(slot, fresh);
        c.steps();
        ASSERT_EQ(current(), c.last_rules) << c.name;

        // The next start, whose worker brings the same rules again.
        ContentFilterSlot next{"sf-blocker"};
        if (next.restore(store, hook)) store.finish_load_of_compiled();
        next.poll(store, hook);
        next.sender().send(RuleSetRequest{next.next_generation(), c.last_rules});
        next.poll(store, hook);
        while (!store.jobs.empty()) store.finish(store.jobs.front().rules);
        next.poll(store, hook);
        ASSERT_TRUE(next.filter()) << c.name;
        EXPECT_EQ(next.filter()->label(), c.last_rules) << c.name;
    }
}

TEST_F(RestoreTest, ARemovalForgetsTheStoredFilter) {
    restore_a();
    send(std::nullopt);
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "none");
    EXPECT_FALSE(store.stored.contains("sf-blocker")) << "the next start has nothing to restore";
    EXPECT_FALSE(slot.checksum());

    // The same rules as before the removal: no filter is in force, so they are compiled.
    send("[A]");
    slot.poll(store, hook);
    EXPECT_EQ(store.jobs.size(), 1u);
}

TEST_F(RestoreTest, AWorkersOutcomeTakenFirstWins) {
    store.stored["sf-blocker"] = rules_checksum("[A]");
    ASSERT_TRUE(slot.restore(store, hook));
    // The extensions' worker can be faster than the store: its rules were compiled and are
    // in force before the stored filter is read.
    send("[B]");
    slot.poll(store, hook);
    store.finish("[B]");
    EXPECT_TRUE(slot.poll(store, hook));
    store.finish_load();
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[B]");
}

TEST_F(RestoreTest, ARemovalTakenFirstKeepsTheStoredFilterOut) {
    store.stored["sf-blocker"] = rules_checksum("[A]");
    ASSERT_TRUE(slot.restore(store, hook));
    send(std::nullopt);
    slot.poll(store, hook);
    store.finish_load();
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(current(), "none");
}

TEST_F(RestoreTest, ARequestWhileLoadingIsCompiledAndReplacesTheStoredFilter) {
    store.stored["sf-blocker"] = rules_checksum("[A]");
    ASSERT_TRUE(slot.restore(store, hook));
    send("[B]");
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(store.jobs.size(), 1u) << "nothing was in force to compare with";
    store.finish_load();
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "stored") << "until WebKit compiled the new rules";
    store.finish("[B]");
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[B]");
}

TEST_F(RestoreTest, AFailedLoadLeavesTheSlotToTheWorkers) {
    store.stored["sf-blocker"] = rules_checksum("[A]");
    ASSERT_TRUE(slot.restore(store, hook));
    store.finish_load(/*found=*/false);
    EXPECT_FALSE(slot.restoring());
    EXPECT_FALSE(slot.poll(store, hook));
    EXPECT_EQ(current(), "none");
    send("[A]");
    slot.poll(store, hook);
    EXPECT_EQ(store.jobs.size(), 1u);
}

// A new engine of unchanged lists starts a second worker while the first one's rules are
// still compiling: the running compilation answers both, instead of a second one that
// would double the wait for the first filter.
TEST_F(SlotTest, TheSameRulesAreCompiledOnce) {
    send("[A]");
    slot.poll(store, hook);
    const auto newer = send("[A]");
    slot.poll(store, hook);
    EXPECT_EQ(store.jobs.size(), 1u);
    store.finish("[A]");
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[A]");
    EXPECT_EQ(slot.settled_generation(), newer);

    // The same when the result is already waiting for the poll.
    send("[B]");
    slot.poll(store, hook);
    store.finish("[B]");
    const auto newest = send("[B]");
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_TRUE(store.jobs.empty());
    EXPECT_EQ(current(), "[B]");
    EXPECT_EQ(slot.settled_generation(), newest);

    // Other rules in between: the newest request is compiled anew, and wins.
    send("[C]");
    slot.poll(store, hook);
    send("[D]");
    slot.poll(store, hook);
    const auto last = send("[C]");
    slot.poll(store, hook);
    ASSERT_EQ(store.jobs.size(), 3u);
    store.finish("[C]");
    store.finish("[D]");
    EXPECT_FALSE(slot.poll(store, hook)) << "older generations";
    store.finish("[C]");
    EXPECT_TRUE(slot.poll(store, hook));
    EXPECT_EQ(current(), "[C]");
    EXPECT_EQ(slot.settled_generation(), last);
}

TEST(RulesChecksum, TellsRuleSetsApart) {
    EXPECT_EQ(rules_checksum("[]"), rules_checksum("[]"));
    EXPECT_NE(rules_checksum("[A]"), rules_checksum("[B]"));
    EXPECT_EQ(rules_checksum("").size(), 64u);
    EXPECT_EQ(rules_checksum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The checksum file beside WebKit's compiled files: written whole, read back, and
// anything but a checksum reads as nothing stored.
TEST(WebKitStore, KeepsTheChecksumOfTheFilterInForce) {
    sf::test::TempDir dir;
    WebKitContentFilterStore store(dir / "content-filters");
    std::filesystem::create_directories(store.folder());
    EXPECT_FALSE(store.stored_checksum("sf-blocker"));
    const std::string sum = rules_checksum("[A]");
    store.set_stored_checksum("sf-blocker", sum);
    EXPECT_EQ(store.stored_checksum("sf-blocker"), sum);
    EXPECT_FALSE(store.stored_checksum("sailingfireflies-extensions")) << "each slot has its own";
    store.set_stored_checksum("sf-blocker", std::nullopt);
    EXPECT_FALSE(store.stored_checksum("sf-blocker"));
    EXPECT_FALSE(std::filesystem::exists(store.folder() / "sf-blocker.rules-sha256"));
    store.set_stored_checksum("sf-blocker", std::nullopt);  // nothing to forget is no error

    const std::string bad_files[] = {"", "\n", sum.substr(1) + "\n", std::string(64, 'G'), "ABC" + sum.substr(3)};
    for (const std::string& bad : bad_files) {
        sf::test::write_file(store.folder() / "sf-blocker.rules-sha256", bad);
        EXPECT_FALSE(store.stored_checksum("sf-blocker")) << bad;
    }
}

TEST(WebKitStore, AnIdentifierWithANulIsABadStorePath) {
    WebKitContentFilterStore store("/tmp");
    std::string error;
    store.compile(std::string("sf\0x", 4), "[]", [&](std::expected<ContentFilter, std::string> result) {
        ASSERT_FALSE(result);
        error = result.error();
    });
    EXPECT_EQ(error, "bad store path");
}

TEST(EmptyJsonArray, OnlyAnArrayWithoutElements) {
    EXPECT_TRUE(is_empty_json_array("[]"));
    EXPECT_TRUE(is_empty_json_array(" \r\n\t[ \n ]\n"));
    EXPECT_FALSE(is_empty_json_array(""));
    EXPECT_FALSE(is_empty_json_array("[{}]"));
    EXPECT_FALSE(is_empty_json_array("[] x"));
    EXPECT_FALSE(is_empty_json_array("{}"));
    EXPECT_FALSE(is_empty_json_array("[[]]"));
}

TEST(ActiveFilters, TheExtensionsFilterComesFirst) {
    ContentFilterSlot extensions{"sailingfireflies-extensions"}, blocker{"sf-blocker"};
    FakeStore store;
    EXPECT_TRUE(active_filters(extensions, blocker).empty());
    blocker.sender().send(RuleSetRequest{blocker.next_generation(), "[B]"});
    extensions.sender().send(RuleSetRequest{extensions.next_generation(), "[E]"});
    blocker.poll(store, {});
    extensions.poll(store, {});
    store.finish("[B]");
    store.finish("[E]");
    blocker.poll(store, {});
    extensions.poll(store, {});
    auto filters = active_filters(extensions, blocker);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].label(), "[E]");
    EXPECT_EQ(filters[1].label(), "[B]");
}

}  // namespace
