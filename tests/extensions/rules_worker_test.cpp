/*
 * Tests the extension rules worker. sort_network_rules orders rules by priority and action kind.
 * build_extension_rules_json gathers the dynamic rules of every enabled extension from the state
 * folder into one compact JSON array of WebKit rules, or gives nullopt when there are none.
 * compile_extension_rules sends a RuleSetRequest tagged with its generation and then calls the
 * repaint hook. The fixture writes each extension's manifest and state file and adds its entry to
 * the list these functions read.
 */
#include <gtest/gtest.h>

#include "package_builder.hpp"
#include "sf/extensions/extension_rules_worker.hpp"
#include "sf/extensions/extension_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

using base::json::Value;
using test::TempDir;
using test::write_file;
using Kind = RuleAction::Kind;

// The tag is kept in request_methods only so that tags() can read back the order after sorting.
NetworkRule tagged(std::uint32_t priority, Kind kind, std::string tag) {
    NetworkRule r;
    r.priority = priority;
    r.action.kind = kind;
    r.request_methods = {std::move(tag)};  // plays no part in the order
    return r;
}

// front() expects every rule to come from tagged, which gives each one exactly one method.
std::vector<std::string> tags(const std::vector<NetworkRule>& rules) {
    std::vector<std::string> out;
    for (const NetworkRule& r : rules) out.push_back(r.request_methods.front());
    return out;
}

// Rules are ordered by ascending priority. Within one priority, rules of other kinds come before
// Allow and AllowAllRequests, and equal rules keep their input order. The last case traces this:
// "zero" (priority 0) comes first; at priority 2, "r" and "b" keep their input order, then "a1"
// and "a2"; "max" (0xFFFFFFFF) comes last.
TEST(RulesWorker, SortsByPriorityThenAllowingRulesLastAndIsStable) {
    struct Case {
        std::vector<NetworkRule> rules;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {{tagged(1, Kind::Allow, "allow"), tagged(1, Kind::Block, "block")}, {"block", "allow"}},
        {{tagged(3, Kind::Block, "3"), tagged(1, Kind::Block, "1a"), tagged(2, Kind::Block, "2"),
          tagged(1, Kind::Block, "1b")},
         {"1a", "1b", "2", "3"}},
        {{tagged(5, Kind::AllowAllRequests, "all"), tagged(5, Kind::UpgradeScheme, "upgrade")}, {"upgrade", "all"}},
        {{tagged(2, Kind::Allow, "a1"), tagged(2, Kind::Redirect, "r"), tagged(2, Kind::AllowAllRequests, "a2"),
          tagged(2, Kind::Block, "b"), tagged(0xFFFFFFFF, Kind::Block, "max"), tagged(0, Kind::Allow, "zero")},
         {"zero", "r", "b", "a1", "a2", "max"}},
    };
    // Taken by value, since cases is const and sort_network_rules sorts in place.
    for (Case c : cases) {
        sort_network_rules(c.rules);
        EXPECT_EQ(tags(c.rules), c.order);
    }
}

class RulesWorkerFixture : public testing::Test {
protected:
    TempDir dir;
    std::filesystem::path extensions = dir / "extensions";
    std::filesystem::path state = dir / "extension-state";
    std::vector<domain::InstalledExtension> list;

    // An extension whose dynamic rules are `rules` (a JSON array).
    void add(const std::string& id, std::string_view rules, bool enabled = true) {
        // The manifest must exist for the extension to count; state holds the rules, and
        // get<std::vector<Value>> expects `rules` to be an array.
        write_file(extensions / id / "manifest.json", test::manifest_json(id));
        ExtensionState s;
        s.dynamic_rules = Value::parse(rules).get<std::vector<Value>>();
        ASSERT_TRUE(write_extension_state(state, id, s));
        list.push_back({id, id, "1", "", std::nullopt, std::nullopt, enabled});
    }
    std::optional<std::string> build() { return build_extension_rules_json(list, extensions, state); }
};

// Both an empty list and a list whose only rules belong to a disabled extension give nullopt, so
// the filter is removed.
TEST_F(RulesWorkerFixture, NoEnabledRulesRemovesTheFilter) {
    EXPECT_EQ(build(), std::nullopt);
    add("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", R"([{"action":{"type":"block"}}])", false);
    add("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "[]");
    EXPECT_EQ(build(), std::nullopt);
}

// A redirect to an extension path converts to no WebKit rule. The answer is "[]", not nullopt,
// because the extension did have enabled rules; the log reports the count of 0.
TEST_F(RulesWorkerFixture, RulesThatConvertToNothingGiveAnEmptyArray) {
    add("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", R"([{"action":{"type":"redirect","redirect":{"extensionPath":"/x"}}}])");
    test::LogCapture log("infrastructure::webkit_rules");
    EXPECT_EQ(build(), "[]");
    EXPECT_EQ(log.text(), "info extensions: 0 WebKit rules\n");
}

TEST_F(RulesWorkerFixture, OrdersAllExtensionsRulesTogether) {
    add("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        R"([{"priority":3,"action":{"type":"block"},"condition":{"urlFilter":"three","resourceTypes":["image"]}},
            {"priority":1,"action":{"type":"allow"},"condition":{"urlFilter":"allow1","resourceTypes":["image"]}},
            {"priority":2,"action":{"type":"block"},"condition":{"urlFilter":"two","resourceTypes":["image"]}}])");
    add("cccccccccccccccccccccccccccccccc",
        R"([{"priority":1,"action":{"type":"block"},"condition":{"urlFilter":"disabled"}}])", false);
    add("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
        R"([{"priority":1,"action":{"type":"block"},"condition":{"urlFilter":"block1","resourceTypes":["image"]}}])");
    // An extension whose files are gone contributes nothing; the others still count.
    list.push_back({"dddddddddddddddddddddddddddddddd", "gone", "1", "", std::nullopt, std::nullopt, true});
    const auto json = build();
    ASSERT_TRUE(json);
    auto rules = Value::parse(*json);
    std::vector<std::string> filters;
    for (const Value& r : rules) filters.push_back(r["trigger"]["url-filter"]);
    // All enabled extensions' rules are sorted as one list: bbbb's priority-1 block comes before
    // aaaa's priority-1 allow, then priorities 2 and 3. cccc is disabled and dddd has no files, so
    // neither adds a rule.
    EXPECT_EQ(filters, (std::vector<std::string>{"block1", "allow1", "two", "three"}));
    // The JSON is written with no whitespace at all.
    EXPECT_EQ(json->find(' '), std::string::npos);
}

}  // namespace
}  // namespace sf::extensions

namespace sf::extensions {
namespace {

// The hook checks that the request is already in the channel when the loop is woken, so a woken
// loop always finds it.
TEST_F(RulesWorkerFixture, AJobSendsItsGenerationThenWakesTheLoop) {
    add("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", R"([{"action":{"type":"block"}}])");
    auto [sender, receiver] = base::channel<webengine::RuleSetRequest>();
    int wakes = 0;
    const base::RepaintHook hook([&] {
        // The request is there before the loop is woken.
        EXPECT_TRUE(receiver.try_recv().has_value());
        ++wakes;
    });
    compile_extension_rules({list, extensions, state, 7, sender, hook});
    EXPECT_EQ(wakes, 1);

    list.front().enabled = false;
    // Disabling the extension sends a request with its generation and no rules, which removes the
    // filter. An empty RepaintHook is also accepted.
    compile_extension_rules({list, extensions, state, 8, sender, base::RepaintHook()});
    auto removal = receiver.try_recv();
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->generation, 8u);
    EXPECT_EQ(removal->rules, std::nullopt);
}

TEST_F(RulesWorkerFixture, TheWorkerRunsAsAJobAndSurvivesAGoneSlot) {
    add("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", R"([{"action":{"type":"block"}}])");
    auto [sender, receiver] = base::channel<webengine::RuleSetRequest>();
    base::JobRunner jobs;
    // The worker only queues the job, so the test waits up to 10 seconds for the request.
    extension_rules_worker(jobs)({list, extensions, state, 3, sender, base::RepaintHook()});
    auto request = receiver.recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->generation, 3u);
    ASSERT_TRUE(request->rules);
    // A rule with no condition still converts, starting with its block action.
    EXPECT_TRUE(request->rules->starts_with(R"([{"action":{"type":"block"})"));

    std::optional<base::Receiver<webengine::RuleSetRequest>> gone(std::move(receiver));
    // Destroys the receiver, so the send that follows goes to a closed channel; the test passes if
    // compile_extension_rules returns without crashing.
    gone.reset();
    compile_extension_rules({list, extensions, state, 4, sender, base::RepaintHook()});
}

}  // namespace
}  // namespace sf::extensions
