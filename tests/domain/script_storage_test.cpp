// The storage areas' rules: names, file names, "get", "remove" keys and change records.
#include "sf/domain/script_storage.hpp"

#include <gtest/gtest.h>

namespace sf::domain {
namespace {

namespace json = base::json;

// value() throws if the text does not parse, which fails the test rather than going on with a bad
// value.
json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

TEST(StorageAreas, NamesAndFiles) {
    EXPECT_EQ(parse_storage_area("local"), StorageArea::Local);
    EXPECT_EQ(parse_storage_area("sync"), StorageArea::Sync);
    EXPECT_EQ(parse_storage_area("session"), StorageArea::Session);
    // Area names match exactly: other case, surrounding spaces, the empty string and "managed" are
    // rejected.
    for (std::string_view other : {"managed", "Local", " local", ""}) EXPECT_FALSE(parse_storage_area(other)) << other;
    // The file name swaps the id's colon for a hyphen and appends the area name and ".json".
    EXPECT_EQ(storage_file_name("ext:" + std::string(32, 'a'), StorageArea::Local),
              "ext-" + std::string(32, 'a') + ".local.json");
    EXPECT_EQ(storage_file_name("us:hello-world-bf439718", StorageArea::Sync), "us-hello-world-bf439718.sync.json");
    EXPECT_TRUE(is_persistent(StorageArea::Sync));
    EXPECT_FALSE(is_persistent(StorageArea::Session));
}

TEST(StorageJsonEquality, IntegersAndFloatsDiffer) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1.0", "1.0", true},
        {"-1", "-1", true},
        {"18446744073709551615", "18446744073709551615", true},
        {"[1,2]", "[1,2]", true},
        {"[1,2]", "[2,1]", false},
        {"[1]", "[1.0]", false},
        {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", false},
        {"null", "false", false},
        {R"("1")", "1", false},
        {"0", "false", false},
    };
    // Equality keeps integers and floats apart even at equal value, ignores object key order, and
    // treats a missing key and null as different.
    for (const Case& c : cases) EXPECT_EQ(json_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
    // Signed and unsigned integers of one value are one number.
    EXPECT_TRUE(json_equal(json::Value(std::int64_t{5}), json::Value(std::uint64_t{5})));
    EXPECT_FALSE(json_equal(json::Value(std::int64_t{-5}), json::Value(std::uint64_t{5})));
}

TEST(StorageGet, ByTypeOfKeys) {
    const json::Value area = parse(R"({"a":5,"b":[1]})");
    struct Case {
        std::optional<std::string_view> keys;
        std::string_view answer;  // JSON, or the error text
        bool ok;
    };
    // Absent or null keys return the whole area. A string returns that one key if present. An
    // array takes its string entries and skips others such as 7. An object gives defaults that
    // stored values override. Any other type is "bad keys".
    const Case cases[] = {
        {std::nullopt, R"({"a":5,"b":[1]})", true},
        {"null", R"({"a":5,"b":[1]})", true},
        {R"("a")", R"({"a":5})", true},
        {R"("zz")", "{}", true},
        {R"(["a",7,"zz"])", R"({"a":5})", true},
        {R"({"a":1,"c":2})", R"({"a":5,"c":2})", true},
        {"true", "bad keys", false},
        {"3", "bad keys", false},
    };
    for (const Case& c : cases) {
        std::optional<json::Value> keys;
        if (c.keys) keys = parse(*c.keys);
        auto got = storage_get(area, keys);
        if (c.ok) {
            ASSERT_TRUE(got) << c.answer;
            EXPECT_EQ(json::dump(*got), c.answer);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.answer);
        }
    }
    // On an empty area, an object of keys returns its defaults as they are.
    EXPECT_EQ(json::dump(*storage_get(json::Value::object(), parse(R"({"a":1})"))), R"({"a":1})");
}

TEST(StorageRemoveKeys, TextsOnly) {
    EXPECT_EQ(*storage_remove_keys(parse(R"("a")")), std::vector<std::string>{"a"});
    // Non-string entries in an array are dropped and the order of the rest is kept.
    EXPECT_EQ(*storage_remove_keys(parse(R"(["b",1,"a"])")), (std::vector<std::string>{"b", "a"}));
    for (std::string_view bad : {"null", "true", "1", R"({"a":1})"}) {
        auto keys = storage_remove_keys(parse(bad));
        ASSERT_FALSE(keys) << bad;
        EXPECT_EQ(keys.error(), "bad keys");
    }
    // Unlike "get", null and absent keys are errors here.
    EXPECT_EQ(storage_remove_keys(std::nullopt).error(), "bad keys");
}

TEST(StorageChanges, Records) {
    const std::vector<std::string> keys{"a", "b", "c", "d"};
    const json::Value before = parse(R"({"a":1,"b":1.0,"c":"x","e":9})");
    const json::Value after = parse(R"({"a":1,"b":1,"d":[],"e":10})");
    // Only listed keys that exist before the change are kept: "d" is absent and "e" is not listed.
    const json::Value old = storage_old_values(before, keys);
    EXPECT_EQ(json::dump(old), R"({"a":1,"b":1.0,"c":"x"})");
    // a: unchanged; b: float to integer; c: removed; d: added; e: not among the keys.
    EXPECT_EQ(json::dump(storage_changes(old, after, keys)),
              R"({"b":{"newValue":1,"oldValue":1.0},"c":{"oldValue":"x"},"d":{"newValue":[]}})");
    EXPECT_TRUE(storage_changes(old, before, keys).empty());
    EXPECT_TRUE(storage_changes(json::Value::object(), json::Value::object(), keys).empty());
}

}  // namespace
}  // namespace sf::domain
