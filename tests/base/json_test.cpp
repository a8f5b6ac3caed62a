/*
 * Checks the JSON module: parse builds a tree with exact numbers and errors that carry a position,
 * Record specializations map struct members to names for from_text and the writers,
 * from_text_direct reads records straight from the text and must agree with the tree-based
 * from_text in both result and message, and Limits bound how many values are read. Field flags
 * decide how a member may be left out: Default members may be missing from an object, and
 * ObjectOnly members are not part of the positional array form.
 */
#include "sf/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

struct VisitDto {
    std::string url;
    std::string title;
    std::uint64_t at = 0;
    bool operator==(const VisitDto&) const = default;
};
struct HistoryFile {
    std::vector<VisitDto> visits;
    std::optional<std::uint64_t> cleared_at;
    bool operator==(const HistoryFile&) const = default;
};
struct SessionFile {
    std::vector<std::string> tabs;
    std::optional<std::uint64_t> active;
};
struct Small {
    std::uint32_t n = 0;
    double f = 0;
    bool b = false;
};
// Every shape the direct reader reads in place, and a generic value it reads as a tree.
struct Mixed {
    std::map<std::string, std::vector<std::int32_t>> groups;
    std::optional<VisitDto> last;
    std::vector<std::optional<double>> scores;
    sf::base::json::Value extra;
    bool flag = false;
    bool operator==(const Mixed&) const = default;
};

}  // namespace

namespace sf::base::json {
// name appears in type errors such as "expected struct VisitDto"; the tuple's order is both the
// order written and the order of the array form, so ["u","t",7] fills url, title and at.
template <>
struct Record<VisitDto> {
    static constexpr std::string_view name = "VisitDto";
    static constexpr auto fields = std::make_tuple(field("url", &VisitDto::url), field("title", &VisitDto::title, Default),
                                                   field("at", &VisitDto::at));
};
template <>
struct Record<HistoryFile> {
    static constexpr std::string_view name = "HistoryFile";
    // cleared_at is ObjectOnly, so the array form of HistoryFile has one element, and the writer
    // leaves cleared_at out while it is empty.
    static constexpr auto fields =
        std::make_tuple(field("visits", &HistoryFile::visits), field("cleared_at", &HistoryFile::cleared_at, ObjectOnly));
};
template <>
struct Record<SessionFile> {
    static constexpr std::string_view name = "SessionFile";
    // active has no flag: the object form may leave it out and reads it as empty, but the array
    // form needs both elements, and the writer prints null for it.
    static constexpr auto fields = std::make_tuple(field("tabs", &SessionFile::tabs), field("active", &SessionFile::active));
};
template <>
struct Record<Small> {
    static constexpr std::string_view name = "Small";
    static constexpr auto fields =
        std::make_tuple(field("n", &Small::n, Default), field("f", &Small::f, Default), field("b", &Small::b, Default));
};
template <>
struct Record<Mixed> {
    static constexpr std::string_view name = "Mixed";
    // flag is ObjectOnly, so the array form of Mixed has four elements: groups, last, scores and
    // extra.
    static constexpr auto fields =
        std::make_tuple(field("groups", &Mixed::groups, Default), field("last", &Mixed::last),
                        field("scores", &Mixed::scores, Default), field("extra", &Mixed::extra, Default),
                        field("flag", &Mixed::flag, ObjectOnly));
};
}  // namespace sf::base::json

using namespace sf::base::json;

TEST(Json, SyntaxErrorsNameWhatAndWhere) {
    struct Case {
        std::string text, message;
    };
    // A column counts characters up to the offending one on its line, and is 0 before any: in {"a"
    // 1} the 1 stands at column 6.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"{} \n 1", "trailing characters at line 2 column 2"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte-order mark is refused
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    EXPECT_FALSE(parse(std::string(200, '[') + std::string(200, ']')).has_value());
    EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')).has_value());
}

TEST(Json, ABoundOnValuesStopsTheReaderAtTheFirstOneBeyond) {
    // Every value counts toward max_values, containers included: [1,2,3] is four values and
    // passes, while [1,[2],3] is five.
    const Limits four{.max_values = 4};
    EXPECT_TRUE(parse("[1,[2],3]").has_value());  // no bound unless asked
    EXPECT_TRUE(parse("[1,2,3]", four).has_value());
    const auto beyond = parse("[1,[2],3]", four);
    ASSERT_FALSE(beyond);
    // The position is that of the character read just before the value beyond the bound: the comma
    // at column 7, ahead of the 3.
    EXPECT_EQ(beyond.error().message, "too many values at line 1 column 7");
    EXPECT_FALSE(parse_value(R"({"a":1,"b":2,"c":3,"d":4})", four));
}

TEST(Json, NumbersAreReadExactly) {
    // Integers keep an exact kind: u64's largest value stays Unsigned, one more becomes Float, and
    // i64's smallest value stays a signed integer.
    auto big = parse("18446744073709551615");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->number_kind, NumberKind::Unsigned);
    EXPECT_EQ(big->u, 18446744073709551615ull);
    auto over = parse("18446744073709551616");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->number_kind, NumberKind::Float);
    EXPECT_EQ(parse("-9223372036854775808")->i, INT64_MIN);
    EXPECT_EQ(parse("1.0")->number_kind, NumberKind::Float);
    EXPECT_EQ(to_value(*parse("18446744073709551615")).get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(Json, NumbersBeyondADoubleReadAsZeroOnlyWhenTiny) {
    struct Case {
        std::string text;
        std::optional<double> value;  // none: "number out of range"
    };
    const std::string zeros(400, '0');
    // Numbers too small for a double read as zero with their sign, and numbers too large are
    // refused: 0. with 400 zeros, then 1E+30, is about 1e-371 and reads as 0, while 1 with 400
    // zeros and e-5 is about 1e395 and is refused.
    const Case cases[] = {
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0." + zeros + "1", 0.0},
        {"-0." + zeros + "1", -0.0},
        {"0." + zeros + "1e5", 0.0},
        {"0." + zeros + "1E+30", 0.0},
        {"1e400", std::nullopt},
        {"1" + zeros, std::nullopt},
        {"1" + zeros + "e-5", std::nullopt},
        {"-1" + zeros + ".5e-10", std::nullopt},
        {"0." + zeros + "1e800", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        if (!c.value) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_TRUE(r.error().message.starts_with("number out of range at line 1 column ")) << r.error().message;
            continue;
        }
        ASSERT_TRUE(r) << c.text << ": " << r.error().message;
        EXPECT_EQ(r->number_kind, NumberKind::Float) << c.text;
        EXPECT_EQ(r->f, *c.value) << c.text;
        EXPECT_EQ(std::signbit(r->f), std::signbit(*c.value)) << c.text;
    }
}

TEST(Json, RecordsReadInAnyOrderAndIgnoreUnknownMembers) {
    // The unknown member "extra" is skipped however deep it goes, and title, being Default, reads
    // as an empty string.
    auto v = from_text<VisitDto>(R"({"at":5,"extra":{"deep":[1,2]},"url":"https://a.example/"})");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, (VisitDto{"https://a.example/", "", 5}));
    auto p = from_text<VisitDto>(R"(["u","t",7])");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (VisitDto{"u", "t", 7}));
}

TEST(Json, RecordErrors) {
    struct Case {
        std::string text, message;
    };
    // 18446744073709551616 is one past u64's range, so it is read as the double shown,
    // 18446744073709552000.0, and refused as floating point.
    const Case cases[] = {
        {R"({"url":"a"})", "missing field `at` at line 1 column 11"},
        {R"({"url":"a","at":1,"url":"b"})", "duplicate field `url` at line 1 column 23"},
        {R"({"url":"a","at":-1})", "invalid type: integer `-1`, expected u64 at line 1 column 18"},
        {R"({"url":"a","at":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
        {R"({"url":"a","at":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 36"},
        {R"({"url":"a","title":null,"at":1})", "invalid type: null, expected a string at line 1 column 23"},
        {R"({"url":7,"at":1})", "invalid type: integer `7`, expected a string at line 1 column 8"},
        {R"("x")", "invalid type: string \"x\", expected struct VisitDto at line 1 column 3"},
        {R"(["u"])", "invalid length 2, expected struct VisitDto with 3 elements at line 1 column 5"},
        {R"(["u","t",1,2])", "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto r = from_text<VisitDto>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    // A positional record may leave out a defaulted field only at its end.
    EXPECT_EQ(from_text<HistoryFile>("[]").error().message,
              "invalid length 0, expected struct HistoryFile with 1 element at line 1 column 2");
    // An optional member must still be present in the positional form.
    EXPECT_FALSE(from_text<SessionFile>(R"([["a"]])"));
    auto s = from_text<SessionFile>(R"({"tabs":["a"]})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->active.has_value());
    // 4294967296 is 2^32, one past the largest u32.
    EXPECT_EQ(from_text<Small>(R"({"n":4294967296})").error().message,
              "invalid type: integer `4294967296`, expected u32 at line 1 column 15");
}

TEST(Json, WritersKeepDeclaredOrder) {
    // The title holds a quote and a newline, which the writer escapes as backslash-quote and
    // backslash-n.
    HistoryFile h{{{"https://a/", "A \"q\"\n", 3}}, std::nullopt};
    EXPECT_EQ(to_text(h), R"({"visits":[{"url":"https://a/","title":"A \"q\"\n","at":3}]})");
    h.cleared_at = 9;
    EXPECT_EQ(to_text(h), R"({"visits":[{"url":"https://a/","title":"A \"q\"\n","at":3}],"cleared_at":9})");
    // An empty optional without ObjectOnly is written as null.
    EXPECT_EQ(to_text(SessionFile{{}, std::nullopt}), R"({"tabs":[],"active":null})");
    EXPECT_EQ(to_pretty_text(SessionFile{{"a", "b"}, 1}),
              "{\n  \"tabs\": [\n    \"a\",\n    \"b\"\n  ],\n  \"active\": 1\n}");
    EXPECT_EQ(quote("\x01\x1f\u00e9\x7f/"), "\"\\u0001\\u001f\u00e9\x7f/\"");
    // An invalid byte is written as U+FFFD rather than refused.
    EXPECT_EQ(quote("bad\xff"), "\"bad\xef\xbf\xbd\"");
    // A written record reads back to the same value.
    auto back = from_text<HistoryFile>(to_text(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->visits, h.visits);
    EXPECT_EQ(back->cleared_at, 9u);
}

TEST(Json, GenericValuesSortKeysAndKeepTheLastRepeat) {
    auto v = parse_value(R"({"b":1,"a":{"z":1,"y":2},"b":3,"\u00e9":0,"Z":0})");
    ASSERT_TRUE(v);
    // A generic object orders its keys by their bytes, so Z comes before a, and é, whose UTF-8
    // bytes exceed every ASCII byte, comes last; the repeated b keeps its last value, 3.
    EXPECT_EQ(dump(*v), R"({"Z":0,"a":{"y":2,"z":1},"b":3,"é":0})");
    EXPECT_FALSE(parse_value("\xef\xbb\xbf{}"));
    EXPECT_EQ(dump(Value("bad\xff")), "\"bad\xef\xbf\xbd\"");
}

namespace {

// What the direct reader gives for `text`, after checking that the tree reader gives the same.
template <typename T>
std::expected<T, Error> read_both_ways(const std::string& text, const Limits& limits = {}) {
    // Both readers get the same limits, so errors from the bound on values must match too.
    auto tree = from_text<T>(text, limits);
    auto direct = from_text_direct<T>(text, limits);
    EXPECT_EQ(tree.has_value(), direct.has_value()) << text;
    // Values are compared only when both succeed and messages only when both fail; a mismatch in
    // success has already been reported above.
    if (tree && direct) {
        EXPECT_TRUE(*tree == *direct) << text;
    } else if (!tree && !direct) {
        EXPECT_EQ(tree.error().message, direct.error().message) << text;
    }
    return direct;
}

}  // namespace

TEST(JsonDirect, RefusesWhatTheTreeReaderRefusesWithItsErrors) {
    struct Case {
        std::string text, message;
    };
    // 127 arrays inside the top-level object make 128 levels, the deepest accepted; in the first
    // recursion case the array under x opens at column 18, so the 127th bracket of deep, the 129th
    // level, stands at column 145.
    const std::string deep = std::string(127, '[') + std::string(127, ']');  // as deep as a document goes
    const Case cases[] = {
        {R"({"visits":[{"url":"a","at":1,"at":2}]})", "duplicate field `at` at line 1 column 33"},
        {R"({"visits":[],"visits":[]})", "duplicate field `visits` at line 1 column 21"},
        {"\xef\xbb\xbf{\"visits\":[]}", "expected value at line 1 column 1"},
        {R"({"visits":[],"x":[)" + deep + "]}", "recursion limit exceeded at line 1 column 145"},
        {R"({"visits":[{"url":"a","at":1,"x":)" + deep + "}]}", "recursion limit exceeded at line 1 column 159"},
        {"{\"visits\":[{\"url\":\"\xff\",\"at\":1}]}", "invalid unicode code point at line 1 column 20"},
        {"{\"visits\":[{\"url\":\"\xed\xa0\x80\",\"at\":1}]}", "invalid unicode code point at line 1 column 20"},
        {R"({"visits":[{"url":"a","at":1},{"url":"b")", "EOF while parsing an object at line 1 column 40"},
        {R"({"visits":[{"url":"a","at":1},)", "EOF while parsing a value at line 1 column 30"},
        {R"({"visits":[{"url":"a","at":1})", "EOF while parsing a list at line 1 column 29"},
        {R"({"visits":[{"url":"a","at":1}],"x":"\ud800"})", "unexpected end of hex escape at line 1 column 42"},
        {R"({"visits":[],"x":1e999})", "number out of range at line 1 column 22"},
        {R"({"visits":[],})", "trailing comma at line 1 column 14"},
        {R"({"visits":[]} x)", "trailing characters at line 1 column 15"},
        {"", "EOF while parsing a value at line 1 column 0"},
        // A record's error is given only when the rest of the text is sound.
        {R"({"visits":[{"url":7,"at":1}],"x":[1,]})", "trailing comma at line 1 column 37"},
        {R"({"visits":[{"url":7,"at":1}]} x)", "trailing characters at line 1 column 31"},
        {R"({"visits":[{"url":7,"at":1},{"url":"b","at":-1}]})",
         "invalid type: integer `7`, expected a string at line 1 column 19"},
        {R"({"visits":[{"url":"a"},{"url":"b","at":1,"url":"c"}]})", "missing field `at` at line 1 column 22"},
        {R"({"visits":[{"url":"a","at":1,"at":"x"}]})", "duplicate field `at` at line 1 column 33"},
        {R"({"visits":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"visits":[5]})", "invalid type: integer `5`, expected struct VisitDto at line 1 column 12"},
        {R"({"visits":[{"url":["x"],"at":1}]})", "invalid type: sequence, expected a string at line 1 column 18"},
        {R"({"visits":[],"cleared_at":[]})", "invalid type: sequence, expected u64 at line 1 column 26"},
        {R"({"visits":[["a","t",1,2]]})", "trailing characters at line 1 column 23"},
        {R"({"visits":[["a"]]})", "invalid length 2, expected struct VisitDto with 3 elements at line 1 column 16"},
        {R"([[],5])", "trailing characters at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct HistoryFile with 1 element at line 1 column 2"},
        {R"({})", "missing field `visits` at line 1 column 2"},
        {R"("x")", "invalid type: string \"x\", expected struct HistoryFile at line 1 column 3"},
    };
    // Where several records are wrong, the first in text order is named: the 7 at column 19, or
    // the missing at of the first record before the later duplicate url.
    for (const auto& c : cases) {
        auto r = read_both_ways<HistoryFile>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    // 128 arrays under x, together with the object, make 129 levels, one past the bound.
    const std::string too_deep = R"({"visits":[],"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
    EXPECT_FALSE(read_both_ways<HistoryFile>(too_deep));
    EXPECT_TRUE(read_both_ways<HistoryFile>(R"({"visits":[],"x":)" + deep + "}"));

    // The bound on values counts the values of unknown members and of refused records too.
    const Limits four{.max_values = 4};
    // Object keys are not counted: the object, the visits array, the x array and 1 make four
    // values; with 2 added, the fifth is refused.
    EXPECT_TRUE(read_both_ways<HistoryFile>(R"({"visits":[],"x":[1]})", four));
    EXPECT_EQ(read_both_ways<HistoryFile>(R"({"visits":[],"x":[1,2]})", four).error().message,
              "too many values at line 1 column 20");
    // The refused record still counts: the object, the visits array, the record and its url 1 make
    // four, so 2 is the fifth, and column 26 is the colon read just before it.
    EXPECT_EQ(read_both_ways<HistoryFile>(R"({"visits":[{"url":1}],"x":2})", four).error().message,
              "too many values at line 1 column 26");
}

TEST(JsonDirect, ReadsWhatTheTreeReaderReads) {
    // Accepted history texts cover surrounding whitespace, unknown nested members, array and
    // object records mixed in one list, escapes including a surrogate pair, u64's largest value, a
    // null cleared_at and raw multi-byte UTF-8.
    const std::string history[] = {
        R"({"visits":[]})",
        " { \"more\" : {\"a\":[1,{\"b\":null}]},\n \"visits\" : [ {\"at\":3,\"url\":\"https://a.example/\",\"x\":[1]} ] }\n",
        R"({"visits":[["u","t",4],{"url":"v","title":"\u00e9\ud83e\udd8b \"q\" \\ \/","at":18446744073709551615}],"cleared_at":null})",
        R"({"visits":[{"url":"a","at":1}],"cleared_at":7})",
        R"([[["a","",1],["b","t",2]]])",
        "{\"visits\":[{\"url\":\"\xc3\xa9\xf0\x9f\xa6\x8b\xef\xbf\xbd\",\"at\":0}]}",
    };
    for (const std::string& text : history) {
        auto r = read_both_ways<HistoryFile>(text);
        EXPECT_TRUE(r) << text << ": " << r.error().message;
    }

    // Mixed texts cover a repeated map key, a repeated key inside the generic extra value, a
    // negative zero score and the four-element array form.
    const std::string mixed[] = {
        R"({"groups":{"b":[1,-2],"a":[],"b":[3]},"last":{"url":"u","at":2},"scores":[1.5,null,-0,2],)"
        R"("extra":{"z":[true,null],"a":"s","z":1},"flag":true})",
        R"({"last":null})",
        R"({"scores":[1]})",  // an optional member may be left out of the object form
        R"([{},["u","t",1],[],7])",
        R"([{"a":[2147483647,-2147483648]},null])",
    };
    for (const std::string& text : mixed) {
        auto r = read_both_ways<Mixed>(text);
        EXPECT_TRUE(r) << text << ": " << r.error().message;
    }
    // Refused: a list where a map is expected, a value outside i32 such as 2147483648, mistyped
    // members, a broken literal, an integer for the bool flag, and array forms with a fifth
    // element, which flag, being ObjectOnly, cannot fill.
    const std::string refused[] = {
        R"({"groups":[],"last":null})",
        R"({"groups":{"a":[1,"x"]},"last":null})",
        R"({"groups":{"a":[2147483648]},"last":null})",
        R"({"groups":{"a":5},"last":null})",
        R"({"last":{"url":1,"at":1}})",
        R"({"last":nul})",
        R"({"last":[]})",
        R"({"last":null,"scores":[true]})",
        R"({"last":null,"scores":{}})",
        R"({"last":null,"flag":1})",
        R"({"last":null,"extra":{"a":[}})",
        R"([{},null,[],1,2])",
        R"([{"a":[1]},null,[],{},false])",
    };
    for (const std::string& text : refused) EXPECT_FALSE(read_both_ways<Mixed>(text)) << text;
}
