/*
 * These tests cover how declarative network rules are read, from single JSON rules up to a whole
 * installed extension. A parameterized table maps each rule's JSON to the NetworkRule it should
 * give, or to nothing when it is rejected. The fixture writes an extension folder with a manifest
 * and rule files, plus a saved extension state holding dynamic rules, session rules and chosen
 * rulesets. `load_extension_rules` then gathers them, and the tests compare the resulting
 * priorities in order and the log lines it writes.
 */
#include <gtest/gtest.h>

#include "package_builder.hpp"
#include "sf/extensions/dnr_rules.hpp"
#include "sf/extensions/extension_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

using base::json::Value;
using domain::ResourceType;
using domain::UrlFilterPattern;
using test::TempDir;
using test::write_file;
using test::write_tree;
using Kind = RuleAction::Kind;

// Parses the text, converts it to a rule DTO, then to a NetworkRule. A rejected DTO is passed on
// as nullopt, so a single comparison covers failures at either stage.
std::optional<NetworkRule> rule_of(std::string_view json) {
    auto dto = rule_dto_from_value(*base::json::parse_value(json));
    return rule_from_dto(dto ? std::optional<RuleDto>(std::move(*dto)) : std::nullopt);
}

// The default NetworkRule is what a bare {"action":{"type":"block"}} is expected to read as. Every
// case below is stated as this rule plus changes.
NetworkRule block() { return NetworkRule{}; }

struct RuleCase {
    const char* name;
    const char* json;
    std::optional<NetworkRule> expected;
};
// Makes gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleReading : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleReading, GivesTheNetworkRuleOrLeavesItOut) { EXPECT_EQ(rule_of(GetParam().json), GetParam().expected); }

// Starts from the default rule and applies only the fields the case changes.
NetworkRule with(std::function<void(NetworkRule&)> change) {
    NetworkRule r = block();
    change(r);
    return r;
}

// Priority must be an integer from 0 to 4294967295; a negative number, a fraction, the form 1.0,
// null, or 4294967296 rejects the rule. Unknown resource type names are dropped but duplicates
// stay, and request methods are uppercased. A redirect carrying only a url reads as the default
// rule. The array form [7,["block"]] gives priority 7, but a fourth element rejects it. Test names
// come from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleReading,
    testing::Values(
        RuleCase{"minimal_block", R"({"action":{"type":"block"}})", block()},
        RuleCase{"id_ignored", R"({"id":"x","action":{"type":"block"}})", block()},
        RuleCase{"priority_0", R"({"priority":0,"action":{"type":"block"}})", with([](auto& r) { r.priority = 0; })},
        RuleCase{"priority_max", R"({"priority":4294967295,"action":{"type":"block"}})",
                 with([](auto& r) { r.priority = 4294967295u; })},
        RuleCase{"priority_negative", R"({"priority":-1,"action":{"type":"block"}})", std::nullopt},
        RuleCase{"priority_fraction", R"({"priority":1.5,"action":{"type":"block"}})", std::nullopt},
        RuleCase{"priority_float_form", R"({"priority":1.0,"action":{"type":"block"}})", std::nullopt},
        RuleCase{"priority_too_big", R"({"priority":4294967296,"action":{"type":"block"}})", std::nullopt},
        RuleCase{"priority_null", R"({"priority":null,"action":{"type":"block"}})", std::nullopt},
        RuleCase{"no_action", R"({"condition":{}})", std::nullopt},
        RuleCase{"not_an_object", R"(3)", std::nullopt},
        RuleCase{"capital_type", R"({"action":{"type":"Block"}})", std::nullopt},
        RuleCase{"unknown_type", R"({"action":{"type":"modifyHeaders"}})", std::nullopt},
        RuleCase{"type_not_text", R"({"action":{"type":1}})", std::nullopt},
        RuleCase{"allow", R"({"action":{"type":"allow"}})", with([](auto& r) { r.action.kind = Kind::Allow; })},
        RuleCase{"allow_all", R"({"action":{"type":"allowAllRequests"}})",
                 with([](auto& r) { r.action.kind = Kind::AllowAllRequests; })},
        RuleCase{"upgrade", R"({"action":{"type":"upgradeScheme"}})",
                 with([](auto& r) { r.action.kind = Kind::UpgradeScheme; })},
        RuleCase{"redirect_url_only", R"({"action":{"type":"redirect","redirect":{"url":"https://x/"}}})", block()},
        RuleCase{"redirect_none", R"({"action":{"type":"redirect"}})", block()},
        RuleCase{"redirect_null", R"({"action":{"type":"redirect","redirect":null}})", block()},
        RuleCase{"redirect_not_object", R"({"action":{"type":"redirect","redirect":"x"}})", std::nullopt},
        RuleCase{"redirect_extension_path", R"({"action":{"type":"redirect","redirect":{"extensionPath":"/a.js"}}})",
                 with([](auto& r) { r.action = {Kind::Redirect, "/a.js"}; })},
        RuleCase{"url_and_regex", R"({"action":{"type":"block"},"condition":{"urlFilter":"a","regexFilter":"b"}})",
                 std::nullopt},
        RuleCase{"regex_null", R"({"action":{"type":"block"},"condition":{"regexFilter":null}})", block()},
        RuleCase{"response_headers_null", R"({"action":{"type":"block"},"condition":{"responseHeaders":null}})",
                 block()},
        RuleCase{"response_headers", R"({"action":{"type":"block"},"condition":{"responseHeaders":[]}})", std::nullopt},
        RuleCase{"excluded_response_headers", R"({"action":{"type":"block"},"condition":{"excludedResponseHeaders":{}}})",
                 std::nullopt},
        RuleCase{"empty_types", R"({"action":{"type":"block"},"condition":{"resourceTypes":[]}})",
                 with([](auto& r) { r.resource_types = std::vector<ResourceType>{}; })},
        RuleCase{"types_mapped", R"({"action":{"type":"block"},"condition":{"resourceTypes":["image","nope","image"]}})",
                 with([](auto& r) { r.resource_types = std::vector{ResourceType::Image, ResourceType::Image}; })},
        RuleCase{"types_null", R"({"action":{"type":"block"},"condition":{"resourceTypes":null}})", block()},
        RuleCase{"excluded_types", R"({"action":{"type":"block"},"condition":{"excludedResourceTypes":["font","x"]}})",
                 with([](auto& r) { r.excluded_resource_types = {ResourceType::Font}; })},
        RuleCase{"methods_upper", R"({"action":{"type":"block"},"condition":{"requestMethods":["get","Post"]}})",
                 with([](auto& r) { r.request_methods = {"GET", "POST"}; })},
        RuleCase{"first_party", R"({"action":{"type":"block"},"condition":{"domainType":"firstParty"}})",
                 with([](auto& r) { r.domain_type = DomainType::FirstParty; })},
        RuleCase{"third_party", R"({"action":{"type":"block"},"condition":{"domainType":"thirdParty"}})",
                 with([](auto& r) { r.domain_type = DomainType::ThirdParty; })},
        RuleCase{"first_party_spelling", R"({"action":{"type":"block"},"condition":{"domainType":"firstparty"}})",
                 block()},
        RuleCase{"request_domains_null", R"({"action":{"type":"block"},"condition":{"requestDomains":null}})",
                 std::nullopt},
        RuleCase{"domain_not_text", R"({"action":{"type":"block"},"condition":{"initiatorDomains":[1]}})", std::nullopt},
        RuleCase{"case_flag_not_bool", R"({"action":{"type":"block"},"condition":{"isUrlFilterCaseSensitive":1}})",
                 std::nullopt},
        RuleCase{"condition_null", R"({"action":{"type":"block"},"condition":null})", std::nullopt},
        RuleCase{"domains_unchanged",
                 R"({"action":{"type":"block"},"condition":{"requestDomains":["A.com"],"excludedRequestDomains":["b"],
                    "initiatorDomains":["C"],"excludedInitiatorDomains":["d"]}})",
                 with([](auto& r) {
                     // Domain lists are kept as written; for example, "A.com" and "C" are not
                     // lowercased.
                     r.request_domains = {"A.com"};
                     r.excluded_request_domains = {"b"};
                     r.initiator_domains = {"C"};
                     r.excluded_initiator_domains = {"d"};
                 })},
        RuleCase{"url_filter_parsed", R"({"action":{"type":"block"},"condition":{"urlFilter":"||Ads.com^"}})",
                 with([](auto& r) { r.url_filter = UrlFilterPattern::parse("||Ads.com^", false); })},
        RuleCase{"url_filter_case_sensitive",
                 R"({"action":{"type":"block"},"condition":{"urlFilter":"ADS","isUrlFilterCaseSensitive":true}})",
                 with([](auto& r) { r.url_filter = UrlFilterPattern::parse("ADS", true); })},
        RuleCase{"array_form", R"([7,["block"]])", with([](auto& r) { r.priority = 7; })},
        RuleCase{"array_form_too_long", R"([7,["block"],{},1])", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An installed extension in `extensions/{id}` with its manifest and files.
class ExtensionRulesFixture : public testing::Test {
protected:
    // The same id names the extension's folder and its saved state.
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    TempDir dir;
    std::filesystem::path extensions = dir / "extensions";
    std::filesystem::path state = dir / "extension-state";
    // The name "Blocker X" is what the rule log lines below name the extension by.
    domain::InstalledExtension extension{id, "Blocker X", "1", "", std::nullopt, std::nullopt, true};

    // Writes the files first, then the manifest. Files left by an earlier install stay, which is
    // why the failure test clears the folder before each case.
    void install(std::string_view manifest, const std::vector<test::ZipEntry>& files = {}) {
        write_tree(extensions / id, files);
        write_file(extensions / id / "manifest.json", manifest);
    }
    // Reads from the extensions folder and the state folder together, so state written by
    // `write_extension_state` is included.
    std::optional<ExtensionRules> load() { return load_extension_rules(extensions, state, extension); }
    // Wraps the given JSON as the manifest's rule_resources value.
    static std::string manifest_with(std::string_view resources) {
        return R"({"name":"X","declarative_net_request":{"rule_resources":)" + std::string(resources) + "}}";
    }
    // Reloads on every call. A failed load and a load with no rules both give an empty vector.
    std::vector<std::uint32_t> priorities() {
        auto loaded = load();
        std::vector<std::uint32_t> out;
        if (loaded) {
            for (const NetworkRule& r : loaded->rules) out.push_back(r.priority);
        }
        return out;
    }
};

// Rules come in the order: static rulesets in manifest order, then dynamic rules, then session
// rules. one.json gives 1 (the "nope" rule is left out). The "off" ruleset is skipped, so
// broken.json is never parsed. "//rules/two.json" gives 3. The dynamic rules give 4, with Value(5)
// left out, and the session rules give 6. The result is {1,3,4,6}, with 2 left out.
TEST_F(ExtensionRulesFixture, StaticThenDynamicThenSessionRules) {
    install(manifest_with(R"([{"id":"one","enabled":true,"path":"rules/one.json"},
                             {"id":"off","enabled":false,"path":"rules/broken.json"},
                             {"id":"two","enabled":true,"path":"//rules/two.json"}])"),
            {{"rules/one.json", R"([{"priority":1,"action":{"type":"block"}},{"priority":2,"action":{"type":"nope"}}])"},
             {"rules/broken.json", "not json"},
             {"rules/two.json", R"([{"priority":3,"action":{"type":"block"}}] )"}});
    ExtensionState s;
    s.dynamic_rules = {Value::parse(R"({"priority":4,"action":{"type":"block"}})"), Value(5)};
    s.session_rules = {Value::parse(R"({"priority":6,"action":{"type":"allow"}})")};
    ASSERT_TRUE(write_extension_state(state, id, s));

    test::LogCapture log("infrastructure::extensions");
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->extension_id, id);
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{1, 3, 4, 6}));
    EXPECT_NE(log.text().find("info extensions: 4 network rules from Blocker X (2 left out)"), std::string::npos)
        << log.text();
}

// Without a saved state only the manifest's enabled flags count: a is on, b is off, and c has no
// flag and stays off, giving {1}.
TEST_F(ExtensionRulesFixture, EnabledRulesetsOverrideTheManifestFlags) {
    install(manifest_with(R"([{"id":"a","enabled":true,"path":"a.json"},{"enabled":false,"path":"b.json"},
                             {"id":"c","path":"c.json"}])"),
            {{"a.json", R"([{"priority":1,"action":{"type":"block"}}])"},
             {"b.json", R"([{"priority":2,"action":{"type":"block"}}])"},
             {"c.json", R"([{"priority":3,"action":{"type":"block"}}])"}});
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{1}));

    // A saved list replaces the flags. "c" picks c, and "" picks b, which has no id, giving {2,3}.
    ExtensionState s;
    s.enabled_rulesets = std::vector<std::string>{"c", ""};
    ASSERT_TRUE(write_extension_state(state, id, s));
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{2, 3}));

    // Names are matched exactly: "A" does not pick "a". Every ruleset is then off and only the
    // dynamic rule 9 is left.
    s.enabled_rulesets = std::vector<std::string>{"A"};
    s.dynamic_rules = {Value::parse(R"({"priority":9,"action":{"type":"block"}})")};
    ASSERT_TRUE(write_extension_state(state, id, s));
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{9}));
}

// A resource with no path, rule_resources that is not an array, or an id that is not text drops
// every static rule but keeps the session rule 7. So does a manifest with no rule section at all.
TEST_F(ExtensionRulesFixture, BadRuleResourcesRemoveOnlyTheStaticRules) {
    ExtensionState s;
    s.session_rules = {Value::parse(R"({"priority":7,"action":{"type":"block"}})")};
    ASSERT_TRUE(write_extension_state(state, id, s));
    for (const char* resources : {R"([{"id":"a","enabled":true,"path":"a.json"},{"id":"b","enabled":true}])",
                                  R"({"id":"a"})", R"([{"id":1,"enabled":true,"path":"a.json"}])"}) {
        install(manifest_with(resources), {{"a.json", R"([{"priority":1,"action":{"type":"block"}}])"}});
        EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{7})) << resources;
    }
    install(R"({"name":"X"})");
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{7}));
    // A folder that does not exist gives no rulesets rather than a failure.
    EXPECT_TRUE(load_rulesets(dir / "nowhere").empty());
}

// Each case below makes the whole load return nothing and logs a warning naming the extension and
// the failing file, even though a dynamic rule is saved.
TEST_F(ExtensionRulesFixture, FailuresLeaveTheWholeExtensionOutWithAWarning) {
    ExtensionState s;
    s.dynamic_rules = {Value::parse(R"({"action":{"type":"block"}})")};
    ASSERT_TRUE(write_extension_state(state, id, s));
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string manifest;
        std::vector<test::ZipEntry> files;
        std::string warning;
    };
    const std::string one = R"([{"id":"a","enabled":true,"path":"/rules/a.json"}])";
    const std::vector<Case> cases = {
        {"", {}, "manifest.json: EOF while parsing a value at line 1 column 0"},
        {manifest_with(one), {}, "/rules/a.json: No such file or directory (os error 2)"},
        {manifest_with(one), {{"rules/a.json", bom + "[]"}}, "/rules/a.json: expected value at line 1 column 1"},
        {manifest_with(one), {{"rules/a.json", R"({"a":1})"}},
         "/rules/a.json: invalid type: map, expected a sequence at line 1 column 0"},
        {manifest_with(one), {{"rules/a.json", "[] x"}}, "/rules/a.json: trailing characters at line 1 column 4"},
        // A path that would leave the extension folder reads as a missing file.
        {manifest_with(R"([{"id":"a","enabled":true,"path":"../../secret.json"}])"), {},
         "../../secret.json: No such file or directory (os error 2)"},
    };
    // The escape-path case has a real file waiting where "../../secret.json" would lead. It must
    // still be reported as a missing file.
    write_file(dir / "secret.json", R"([{"action":{"type":"block"}}])");
    for (const Case& c : cases) {
        // Cleared first so that no file from the previous case answers for this one.
        std::filesystem::remove_all(extensions);
        install(c.manifest, c.files);
        test::LogCapture log("infrastructure::extensions");
        EXPECT_EQ(load(), std::nullopt) << c.warning;
        EXPECT_NE(log.text().find("warning extensions: rules of Blocker X: " + c.warning), std::string::npos)
            << log.text();
    }
    // With no manifest at all, the missing manifest itself is the warning.
    std::filesystem::remove_all(extensions);
    test::LogCapture log("infrastructure::extensions");
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_NE(log.text().find("rules of Blocker X: manifest.json: No such file or directory (os error 2)"),
              std::string::npos);
}

// Two leading byte order marks on the manifest are skipped, unlike the single one that fails a
// rule file above. A manifest that is an array loads with no rules.
TEST_F(ExtensionRulesFixture, ManifestMayStartWithByteOrderMarksAndNeedNotBeAnObject) {
    install("\xEF\xBB\xBF\xEF\xBB\xBF" + manifest_with(R"([{"id":"a","enabled":true,"path":"a.json"}])"),
            {{"a.json", R"([{"priority":5,"action":{"type":"block"}}])"}});
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{5}));
    install("[]");
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->rules.empty());
}

// Passing no state folder ignores the saved state, which turned every ruleset off, so the manifest
// flag gives 1 rule. Loading with the state folder gives none.
TEST_F(ExtensionRulesFixture, WithoutStateFolderTheDefaultStateIsUsed) {
    install(manifest_with(R"([{"id":"a","enabled":true,"path":"a.json"}])"),
            {{"a.json", R"([{"priority":5,"action":{"type":"block"}}])"}});
    ExtensionState s;
    s.enabled_rulesets = std::vector<std::string>{};
    ASSERT_TRUE(write_extension_state(state, id, s));
    auto loaded = load_extension_rules(extensions, std::nullopt, extension);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rules.size(), 1u);
    EXPECT_TRUE(load()->rules.empty());
}

}  // namespace
}  // namespace sf::extensions
