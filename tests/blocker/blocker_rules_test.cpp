// The blocker's WebKit rules: allowlist hosts, the cap, the rule JSON and WebKit's own
// store taking it; and the content-filter slot telling when a worker's outcome is in.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "sf/base/json.hpp"
#include "sf/blocker/blocker_rules.hpp"
#include "sf/webengine/content_filter.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace sf::webengine;
using namespace sf::blocker;
using sf::test::write_file;
namespace json = sf::base::json;

namespace {

TEST(AllowlistHost, HostNamesAndAddressLiteralsOnly) {
    struct Case {
        std::string entry;
        std::optional<std::string> host;
    };
    const std::string long_label(64, 'a');
    const std::string longest_label(63, 'a');
    // Four 63-byte labels, three dots and ".com" make 4*63+3+4 = 259 bytes. Every label is within
    // the 63-byte limit, so only the total length can refuse this host.
    const std::string long_host = fmt::format("{0}.{0}.{0}.{0}.com", longest_label);  // 259 bytes
    const Case cases[] = {
        {" \tWWW.Example.COM. \u3000", "example.com"},
        {"example.org..", "example.org"},
        {"www.www.example.com", "www.example.com"},
        {"_dmarc.mail-1.example.com", "_dmarc.mail-1.example.com"},
        {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
        {"localhost", "localhost"},
        {"127.0.0.1", "127.0.0.1"},
        {"[::1]", "[::1]"},
        {"[2001:DB8::ffff:10.0.0.1]", "[2001:db8::ffff:10.0.0.1]"},
        {longest_label + ".com", longest_label + ".com"},
        // None.
        // The trailing dot goes before the "www." prefix is looked at, as for the settings.
        {"www.", "www"},
        {"", std::nullopt},
        {"www..", "www"},
        {" . ", std::nullopt},
        {"münchen.de", std::nullopt},
        {"a(b).com", std::nullopt},
        {"ads|tracker.com", std::nullopt},
        {"*.example.com", std::nullopt},
        {"example.com/path", std::nullopt},
        {"example.com:8080", std::nullopt},
        {"exa mple.com", std::nullopt},
        {"a..b.com", std::nullopt},
        {".example.com", std::nullopt},
        {"\"x\",\"y", std::nullopt},
        {"[::1", std::nullopt},
        {"[]", std::nullopt},
        {"[fe80::1%eth0]", std::nullopt},
        {long_label + ".com", std::nullopt},
        {long_host, std::nullopt},
    };
    // Captures the "infrastructure::blocker" log target so the warnings written during the loop
    // can be checked afterwards.
    sf::test::LogCapture logs("infrastructure::blocker");
    for (const Case& c : cases) {
        const auto host = allowlist_host(c.entry);
        if (c.host) {
            EXPECT_EQ(host, *c.host) << c.entry;
        } else {
            EXPECT_EQ(host, std::nullopt) << c.entry;
        }
    }
    // A non-empty entry that is refused is logged once by name, with the exact wording below.
    EXPECT_NE(logs.text().find(R"(warning blocker: the allowlist entry "a(b).com" is not a host name, it gets no rule)"),
              std::string::npos)
        << logs.text();
    // " . " trims to nothing, so it is refused without a warning.
    EXPECT_EQ(logs.text().find("\" . \""), std::string::npos) << "an entry that is empty is not worth a warning";
}

class RulesTest : public ::testing::Test {
protected:
    // Builds the rule JSON with the temporary directory as the list folder and the standard filter
    // lists.
    std::optional<std::string> rules(BlockerSettings settings) {
        return blocker_rules_json(settings, dir.path(), filter_lists());
    }
    // Fails the test unless the text is a JSON array. It returns an empty vector on failure, so a
    // later size check fails instead of dereferencing nothing.
    std::vector<json::Value> parsed(const std::optional<std::string>& text) {
        EXPECT_TRUE(text);
        if (!text) return {};
        auto value = json::parse_value(*text);
        EXPECT_TRUE(value && value->is_array()) << *text;
        if (!value) return {};
        return value->get<std::vector<json::Value>>();
    }
    sf::test::TempDir dir;
};

// The exact compact text of one allowlist rule. "*example.org" in if-domain covers the domain and
// its subdomains, and ignore-previous-rules cancels the block rules that precede it for such
// pages.
const std::string kAllowExampleOrg =
    R"({"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*example.org"],"url-filter":".*"}})";

TEST_F(RulesTest, ListRulesThenOneAllowlistRulePerHost) {
    // No folder, blocker off, or no list file: the filter is removed.
    EXPECT_EQ(blocker_rules_json(BlockerSettings{}, std::nullopt, filter_lists()), std::nullopt);
    // The folder exists but holds no list file yet.
    EXPECT_EQ(rules(BlockerSettings{}), std::nullopt);
    write_file(dir / "easylist.txt", "||ads.example^$third-party\n/banner/*$image\nexample.com##.ad\n");
    write_file(dir / "easyprivacy.txt", "||tracker.example^\n");
    // The lists are present now, but the second settings field is false (blocker off), so there is
    // still no filter.
    EXPECT_EQ(rules(BlockerSettings{{"example.org"}, false}), std::nullopt);

    // easylist gives two network filters and easyprivacy one. The "##" line is dropped, which
    // leaves three block rules.
    const auto only_lists = parsed(rules(BlockerSettings{}));
    ASSERT_EQ(only_lists.size(), 3u) << "element hiding is not a network rule";
    for (const auto& rule : only_lists) {
        EXPECT_EQ(rule["action"]["type"], "block");
        EXPECT_TRUE(rule["trigger"].contains("url-filter"));
    }

    // Entries that normalise alike give identical rules; an empty and a refused entry none.
    const auto text = rules(BlockerSettings{{"www.example.org", " . ", "Example.org", "a(b", "example.org."}, true});
    ASSERT_TRUE(text);
    // Three of the five entries normalise to example.org, so three identical allowlist rules
    // follow the three list rules at the very end.
    EXPECT_TRUE(text->ends_with(fmt::format(",{0},{0},{0}]", kAllowExampleOrg))) << *text;
    EXPECT_EQ(parsed(text).size(), 6u);
    EXPECT_EQ(text->find(' '), std::string::npos) << "compact";
}

// Lists that hold only element hiding still produce a rule array, so the result is "[]" rather
// than nullopt, and allowlist rules are still added to it.
TEST_F(RulesTest, ListsWithoutNetworkFiltersGiveAnEmptyArray) {
    write_file(dir / "easylist.txt", "example.com##.ad\n##.banner\n");
    EXPECT_EQ(rules(BlockerSettings{}), "[]");
    EXPECT_EQ(rules(BlockerSettings{{"example.org"}, true}), "[" + kAllowExampleOrg + "]");
}

TEST_F(RulesTest, TheCapKeepsTheFirstListRulesAndEveryAllowlistRule) {
    // The allowance is 150000 minus the number of allowlist rules, floored at zero. With 3 hosts,
    // 149997 list rules fit.
    EXPECT_EQ(cap_message(200'000, 149'997), "blocker: 200000 WebKit rules, only the first 149997 are kept");
    EXPECT_EQ(list_rule_allowance(0), 150'000u);
    EXPECT_EQ(list_rule_allowance(3), 149'997u);
    EXPECT_EQ(list_rule_allowance(150'000), 0u);
    EXPECT_EQ(list_rule_allowance(150'001), 0u);

    std::string list;
    constexpr int kFilters = 150'002;
    for (int i = 0; i < kFilters; ++i) list += fmt::format("||ad{}.example^\n", i);
    write_file(dir / "easylist.txt", list);
    sf::test::LogCapture logs("infrastructure::blocker");
    // 150002 list filters and 3 hosts: 5 list rules are dropped from the end, so the three
    // allowlist rules still fit under the cap.
    const auto text = rules(BlockerSettings{{"a.org", "b.org", "c.org"}, true});
    EXPECT_EQ(logs.text(), "warning blocker: 150002 WebKit rules, only the first 149997 are kept\n");
    const auto all = parsed(text);
    // 149997 list rules plus 3 allowlist rules, so kMaxContentRules must be 150000 here.
    ASSERT_EQ(all.size(), kMaxContentRules);
    EXPECT_NE(json::dump(all[149'996]).find("ad149996"), std::string::npos) << "the first rules are kept";
    // Indices 149997 to 149999 hold the allowlist rules in the order the settings list them:
    // a.org, then b.org, then c.org.
    EXPECT_EQ(all[149'997]["trigger"]["if-domain"][0], "*a.org");
    EXPECT_EQ(all[149'999]["trigger"]["if-domain"][0], "*c.org");
}

// With the blocker off and no folder, the worker still sends a request carrying the job's
// generation and no rules. It then calls the repaint hook once so the window reads the channel.
TEST(BlockerRulesWorker, SendsItsGenerationAndWakesTheWindow) {
    auto [sender, receiver] = sf::base::channel<RuleSetRequest>();
    int wakes = 0;
    compile_blocker_rules(BlockerRulesJob{sender, BlockerSettings{{}, false}, std::nullopt,
                                          sf::base::RepaintHook([&] { ++wakes; }), 7});
    auto sent = receiver.try_recv();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->generation, 7u);
    EXPECT_EQ(sent->rules, std::nullopt);
    EXPECT_EQ(wakes, 1);
}

// WebKit's store, which refuses a whole rule list for a single rule it does not take.
std::optional<std::string> webkit_refusal(const std::string& rules) {
    // Each call uses a fresh store in its own temporary directory, so earlier compilations do not
    // affect the result.
    sf::test::TempDir dir;
    sf::webengine::WebKitContentFilterStore store(dir / "store");
    std::optional<std::expected<sf::webengine::ContentFilter, std::string>> compiled;
    store.compile("sf-blocker", rules, [&](auto result) { compiled = std::move(result); });
    while (!compiled) g_main_context_iteration(nullptr, TRUE);
    // An engaged expected means WebKit compiled the list; otherwise its error text is returned.
    if (*compiled) return std::nullopt;
    return compiled->error();
}

TEST_F(RulesTest, WebKitTakesTheRulesWhateverTheAllowlistHolds) {
    // The exception filter adds a third network line alongside the two block filters.
    write_file(dir / "easylist.txt", "||ads.example^$third-party\n/banner/*$image\n@@||example.com^$document\n");
    const std::vector<std::string> allowlist = {"example.org", "a(b).com", "ads|tracker.com", "[::1]", "127.0.0.1",
                                                "münchen.de", "x\"y", "UPPER.example", "www.", "a(b"};
    // The odd entries are refused before they reach if-domain, so WebKit accepts the whole list.
    const auto text = rules(BlockerSettings{allowlist, true});
    ASSERT_TRUE(text);
    EXPECT_EQ(webkit_refusal(*text), std::nullopt) << *text;
    // What the entries would have done unchecked.
    const std::string unchecked =
        R"([{"action":{"type":"block"},"trigger":{"url-filter":"x"}},)"
        R"({"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*ads|tracker.com"],"url-filter":".*"}}])";
    // A single if-domain holding "ads|tracker.com" is enough for WebKit to refuse the entire list.
    EXPECT_NE(webkit_refusal(unchecked), std::nullopt);
}

}  // namespace
