// Content-filter slots against a store whose compilations the test finishes by hand.
#include <gtest/gtest.h>

#include <deque>

#include "sf/webengine/content_filter.hpp"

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
