/*
 * Tests how per-extension state files are read, written and cleaned. The parameterised cases feed
 * raw text to load_extension_state and expect either the parsed state or the default. Write tests
 * pin the exact compact bytes and check round trips through load_extension_state. With a
 * StoreContext, rejected text is copied aside under a name built from FixedClock's seconds and one
 * notice is recorded. drop_session_rules scans a folder and rewrites only state files named by an
 * accepted id that hold session rules; with set_aside_on_load it also moves damaged files aside
 * and reports unreadable ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "sf/extensions/extension_state.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

namespace sf::extensions {
namespace {

using base::json::Value;
using test::read_file;
using test::TempDir;
using test::write_file;

// A 32-letter id of the kind the state functions accept; "notanid" further down is a name they
// ignore.
constexpr const char* kId = "abcdefghijklmnopabcdefghijklmnop";

// A case whose text must be rejected expects a default-constructed ExtensionState, so rejection
// and a valid "{}" look alike here.
struct StateCase {
    const char* name;
    std::string text;
    ExtensionState expected;
};
// Makes gtest print only the case name, never the text, some of which holds bytes that are not
// UTF-8.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateReading : public testing::TestWithParam<StateCase> {};

// The text is written as raw bytes at the state path of kId, then loaded back through the normal
// path.
TEST_P(StateReading, ReadsOrFallsBackToTheDefault) {
    TempDir dir;
    write_file(extension_state_path(dir.path(), kId), GetParam().text);
    EXPECT_EQ(load_extension_state(dir.path(), kId), GetParam().expected);
}

// Both helpers build a state that differs from the default in one field only.
ExtensionState with_session(std::vector<Value> rules) {
    ExtensionState s;
    s.session_rules = std::move(rules);
    return s;
}

ExtensionState with_rulesets(std::vector<std::string> ids) {
    ExtensionState s;
    s.enabled_rulesets = std::move(ids);
    return s;
}

// An empty list differs from null: "empty_rulesets" gives an engaged empty vector, while
// "null_rulesets" gives the default. A leading BOM is not skipped, so that file is rejected.
// Repeated ruleset ids are kept in order. A repeated key, trailing text or bad UTF-8 rejects the
// file, while an unknown key is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateReading,
    testing::Values(
        StateCase{"empty_file", "", {}}, StateCase{"array", "[]", {}}, StateCase{"null", "null", {}},
        StateCase{"number", "3", {}}, StateCase{"object", "{}", {}},
        StateCase{"bom", "\xEF\xBB\xBF{\"enabledRulesets\":[\"a\"]}", {}},
        StateCase{"null_rulesets", R"({"enabledRulesets":null})", {}},
        StateCase{"empty_rulesets", R"({"enabledRulesets":[]})", with_rulesets({})},
        StateCase{"rulesets_in_order", R"({"enabledRulesets":["b","a","b"]})", with_rulesets({"b", "a", "b"})},
        StateCase{"number_in_rulesets", R"({"enabledRulesets":["a",1]})", {}},
        // One bad member loses the whole file.
        StateCase{"null_dynamic_rules", R"({"enabledRulesets":["a"],"dynamicRules":null,"sessionRules":[1]})", {}},
        StateCase{"unknown_key", R"({"extra":true,"sessionRules":[{"id":1}]})",
                  with_session({Value{{"id", 1}}})},
        StateCase{"repeated_key", R"({"sessionRules":[1],"sessionRules":[2]})", {}},
        StateCase{"trailing_text", R"({} x)", {}}, StateCase{"not_utf8", "{\"sessionRules\":[\"\xFF\"]}", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A file that does not exist gives the same default as one that is rejected.
TEST(ExtensionState, MissingFileIsTheDefault) {
    TempDir dir;
    EXPECT_EQ(load_extension_state(dir.path(), kId), ExtensionState{});
}

TEST(ExtensionState, WritesCompactWithDeclaredKeyOrderAndSortedValues) {
    TempDir dir;
    const auto folder = dir / "state" / "nested";
    ASSERT_TRUE(write_extension_state(folder, kId, ExtensionState{}));
    const std::string empty = read_file(extension_state_path(folder, kId));
    // Every key is written, even when empty, with enabledRulesets as null; there is no whitespace.
    EXPECT_EQ(empty, R"({"enabledRulesets":null,"dynamicRules":[],"sessionRules":[],"contentScripts":[]})");
    // Pinning the length catches an added newline or space that an exact match might hide in the
    // output.
    EXPECT_EQ(empty.size(), 80u);

    // Nested object keys are out of order on disk; the write below emits them sorted (action, id,
    // priority), while top-level keys keep their declared order.
    write_file(extension_state_path(folder, kId), R"({"dynamicRules":[{"priority":2,"id":1,"action":{"type":"block"}}]})");
    ExtensionState state = load_extension_state(folder, kId);
    state.enabled_rulesets = std::vector<std::string>{"r"};
    ASSERT_TRUE(write_extension_state(folder, kId, state));
    EXPECT_EQ(read_file(extension_state_path(folder, kId)),
              R"({"enabledRulesets":["r"],"dynamicRules":[{"action":{"type":"block"},"id":1,"priority":2}],)"
              R"("sessionRules":[],"contentScripts":[]})");
    // Sorting the keys does not change equality, so the loaded state equals the one in memory.
    EXPECT_EQ(load_extension_state(folder, kId), state);

    // Granted hosts are written only when there are some.
    state.granted_origins = {"https://a.example/*"};
    ASSERT_TRUE(write_extension_state(folder, kId, state));
    // grantedOrigins is appended after contentScripts, the last of the keys that are always
    // written.
    EXPECT_TRUE(read_file(extension_state_path(folder, kId)).ends_with(R"("contentScripts":[],"grantedOrigins":["https://a.example/*"]})"));
    EXPECT_EQ(load_extension_state(folder, kId), state);
}

class FixedClock final : public application::Clock {
public:
    // A fixed time makes the set-aside name predictable: kId + ".json.corrupt-1700000000".
    std::uint64_t now() const override { return 1'700'000'000; }
};

// A state file that read as the default state is kept aside before a write replaces it;
// a valid one is replaced without a copy.
TEST(ExtensionState, WritingOverADamagedFileKeepsItAside) {
    // "{}" also loads as the default yet is not copied aside, so what decides is whether the text
    // is rejected, not what it yields.
    const struct {
        std::string text;
        bool damaged;
    } cases[] = {
        {"", true}, {"[]", true}, {"{} x", true}, {R"({"sessionRules":[1],"sessionRules":[2]})", true},
        {"{\"sessionRules\":[\"\xFF\"]}", true}, {"{}", false}, {R"({"dynamicRules":[{"id":1}]})", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = extension_state_path(dir.path(), kId);
        // The copy sits in the same folder as the state file.
        const auto copy = dir / (std::string(kId) + ".json.corrupt-1700000000");
        write_file(path, c.text);
        const storage::StoreContext context{std::make_shared<application::StoreNotices>(),
                                            std::make_shared<FixedClock>()};
        ASSERT_TRUE(write_extension_state(dir.path(), kId, with_rulesets({"r"}), context)) << c.text;
        EXPECT_EQ(load_extension_state(dir.path(), kId), with_rulesets({"r"}));
        EXPECT_EQ(std::filesystem::exists(copy), c.damaged) << c.text;
        // take() empties the notices, so each case counts only its own.
        EXPECT_EQ(context.notices->take().size(), c.damaged ? 1u : 0u) << c.text;
        if (c.damaged) {
            EXPECT_EQ(read_file(copy), c.text);
        }
    }
}

TEST(ExtensionState, WriteErrors) {
    TempDir dir;
    write_file(dir / "file", "x");
    // The parent path is a regular file; the OS error is reported as "Not a directory (os error
    // 20)".
    EXPECT_EQ(write_extension_state(dir / "file", kId, {}).error().message(), "Not a directory (os error 20)");
    // A folder sitting at the state file's own path makes the write fail with a message that
    // starts with that path.
    std::filesystem::create_directories(extension_state_path(dir.path(), kId));
    const auto error = write_extension_state(dir.path(), kId, {}).error().message();
    EXPECT_TRUE(error.starts_with(extension_state_path(dir.path(), kId).string() + ": ")) << error;
}

TEST(ExtensionState, DropSessionRulesRewritesOnlyStatesWithSessionRules) {
    TempDir dir;
    const std::string other = "ponmlkjihgfedcbaponmlkjihgfedcba";
    // Session rules are empty, so this file must not be rewritten; a rewrite would sort "b" and
    // "a" and reorder the keys, which the byte check below would catch.
    const std::string unsorted = R"({"sessionRules":[],"dynamicRules":[{"b":1,"a":2}]})";
    // Has session rules, so it is rewritten without them while dynamicRules stays.
    write_file(dir / (std::string(kId) + ".json"), R"({"dynamicRules":[1],"sessionRules":[{"x":1}]})");
    write_file(dir / (other + ".json"), unsorted);
    // Names that are no state file of an id.
    write_file(dir / (std::string(kId) + ".tmp"), R"({"sessionRules":[1]})");
    write_file(dir / (std::string(kId) + ".json.bak"), R"({"sessionRules":[1]})");
    write_file(dir / "notanid.json", R"({"sessionRules":[1]})");
    // Accepted after trimming and lower-casing: the parsed id's own file is the one loaded.
    const std::string upper = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    const std::string lower = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    write_file(dir / (upper + ".json"), R"({"sessionRules":[1]})");
    write_file(dir / (lower + ".json"), R"({"sessionRules":[2],"dynamicRules":[3]})");

    drop_session_rules(dir.path());

    ExtensionState first = load_extension_state(dir.path(), kId);
    EXPECT_TRUE(first.session_rules.empty());
    EXPECT_EQ(first.dynamic_rules, std::vector<Value>{1});
    EXPECT_EQ(read_file(dir / (other + ".json")), unsorted);
    EXPECT_EQ(read_file(dir / (std::string(kId) + ".tmp")), R"({"sessionRules":[1]})");
    EXPECT_EQ(read_file(dir / (std::string(kId) + ".json.bak")), R"({"sessionRules":[1]})");
    EXPECT_EQ(read_file(dir / "notanid.json"), R"({"sessionRules":[1]})");
    EXPECT_EQ(read_file(dir / (upper + ".json")), R"({"sessionRules":[1]})");
    // Fields in declaration order: enabled rulesets null, dynamic rules [3], then empty session
    // rules, content scripts and granted origins.
    EXPECT_EQ(load_extension_state(dir.path(), lower), ExtensionState({std::nullopt, {3}, {}, {}, {}}));
}

TEST(ExtensionState, DropSessionRulesWithoutFolderDoesNothing) {
    TempDir dir;
    drop_session_rules(dir / "missing");
    // A missing folder is not created by the scan.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace sf::extensions

namespace sf::extensions {
namespace {

// At a window's start every damaged state file is set aside and told (its rules are the
// extension's to get back); one that cannot be read is told and left as it is; a good
// one keeps all but its session rules.
TEST(ExtensionStateAtStart, DamagedFilesAreSetAsideAndTold) {
    // The text a write would produce for a state with one dynamic rule.
    const std::string good = R"({"enabledRulesets":null,"dynamicRules":[{"id":1}],"sessionRules":[],"contentScripts":[]})";
    for (const test::Damage& d : test::every_damage(R"({"dynamicRules":[{"id")", good)) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        const auto path = extension_state_path(dir.path(), kId);
        // A healthy neighbour checks that handling one damaged file leaves the other files
        // untouched.
        const std::string other_id(32, 'c');
        const std::string other_text = R"({"enabledRulesets":null,"dynamicRules":[],"sessionRules":[],"contentScripts":[]})";
        write_file(extension_state_path(dir.path(), other_id), other_text);
        test::damage(path, d);
        const storage::StoreContext context{std::make_shared<application::StoreNotices>(),
                                            std::make_shared<FixedClock>(), /*set_aside_on_load=*/true};
        std::optional<test::NoFileOverride> no_override;
        if (d.unreadable) {
            no_override.emplace();
            // The unreadable case depends on mode 000 denying reads; where it does not, the test
            // is skipped.
            if (!test::NoFileOverride::works(path)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }
        drop_session_rules(dir.path(), context);
        const auto told = context.notices->take();
        // Exactly one notice per damaged file, whatever the kind; the neighbour adds none.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].starts_with("Data of the profile: " + path.string() +
                                        (d.unreadable ? " cannot be read (" : d.folder ? " is a folder" : " is damaged (")))
            << told[0];
        EXPECT_EQ(read_file(extension_state_path(dir.path(), other_id)), other_text);
        const auto copy = dir / (std::string(kId) + ".json.corrupt-1700000000");
        if (d.unreadable) {
            EXPECT_FALSE(std::filesystem::exists(copy));
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(read_file(path), d.bytes);
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        // A folder is moved aside whole, so its "inside" file is found under the copy.
        EXPECT_EQ(d.folder ? read_file(copy / "inside") : read_file(copy), d.folder ? "kept" : d.bytes);
    }
}

}  // namespace
}  // namespace sf::extensions
