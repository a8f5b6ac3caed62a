// Reading page messages, the token and owner checks, replies, and the blocker's answer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sf/blocker/filters/filter_set.hpp"
#include "sf/extensions/page_messages.hpp"

using namespace sf::webengine;
using namespace sf::blocker;
using namespace sf::extensions;
namespace json = sf::base::json;

namespace {

// The token is 32 lowercase hex characters, and the token check compares it exactly, so a change
// in length or letter case fails (see TokenAndOwnerChecks).
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Builds a well-formed blocker request with channel "c1" and id 3. The doubled braces are fmt
// escapes. `members` goes in just before the closing brace, so when it is not empty it must start
// with a comma, e.g. request(R"(,"url":"a")").
std::string request(std::string_view members) {
    return fmt::format(R"({{"t":"{}","ch":"c1","id":3,"owner":"blocker","op":"blocker.cosmetic"{}}})", kToken,
                       members);
}

// A request is read when t, owner and op are strings and id is a whole number in
// 0..18446744073709551615 (2^64-1). Then -1, 1.5, "1" and 2^64 are dropped. ch, area, items and
// keys may be null or absent but not of another type. A top-level member given twice drops the
// message, even when one copy of t is right.
TEST(PageMessages, ReadingRequests) {
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {request(""), true},
        {R"({"t":"x","ch":null,"id":1,"owner":"o","op":"o"})", true},
        {R"({"t":"x","id":0,"owner":"blocker","op":"o"})", true},
        {R"({"t":"x","id":18446744073709551615,"owner":"o","op":"o","area":null,"items":null,"keys":[1,{"a":null}]})",
         true},
        {R"({"t":"x","id":1,"owner":"o","op":"o","items":{"a":1,"a":2}})", true},  // members of a value: the last
        // Dropped.
        {"not json", false},
        {"[1,2]", false},
        {R"("text")", false},
        {request(R"(,"url":"a","url":"b")"), false},
        {fmt::format(R"({{"t":"wrong","t":"{}","id":1,"owner":"blocker","op":"blocker.cosmetic"}})", kToken), false},
        {R"({"id":1,"owner":"blocker","op":"o"})", false},
        {R"({"t":"x","owner":"blocker","op":"o"})", false},
        {R"({"t":"x","id":1,"op":"o"})", false},
        {R"({"t":"x","id":1,"owner":"blocker"})", false},
        {R"({"t":5,"id":1,"owner":"blocker","op":"o"})", false},
        {R"({"t":"x","id":-1,"owner":"blocker","op":"o"})", false},
        {R"({"t":"x","id":1.5,"owner":"blocker","op":"o"})", false},
        {R"({"t":"x","id":"1","owner":"blocker","op":"o"})", false},
        {R"({"t":"x","id":18446744073709551616,"owner":"blocker","op":"o"})", false},
        {R"({"t":"x","id":1,"owner":"blocker","op":"o","ch":5})", false},
        {R"({"t":"x","id":1,"owner":"blocker","op":"o","area":true})", false},
        {R"({"t":"x","id":1,"owner":"blocker","op":"o","items":[1]})", false},
        {R"({"t":"x","id":1,"owner":null,"op":"o"})", false},
    };
    for (const Case& c : cases) {
        auto message = parse_page_message(c.text);
        // The parser returns an optional variant, so a request counts as read only when a value is
        // present and it holds an IpcMessage rather than another message kind.
        EXPECT_EQ(message && std::holds_alternative<IpcMessage>(*message), c.read) << c.text;
    }

    // Members outside the fixed fields stay reachable through raw, as url does here, and a keys
    // member set to null reads as nullopt rather than a null value.
    auto message = parse_page_message(request(R"(,"url":"https://a.example/","keys":null,"ctx":"page")"));
    ASSERT_TRUE(message);
    const auto& read = std::get<IpcMessage>(*message);
    EXPECT_EQ(read.t, kToken);
    EXPECT_EQ(read.ch, "c1");
    EXPECT_EQ(read.id, 3u);
    EXPECT_EQ(read.owner, "blocker");
    EXPECT_EQ(read.op, "blocker.cosmetic");
    EXPECT_EQ(read.keys, std::nullopt);
    EXPECT_EQ(read.raw["url"], "https://a.example/");
    EXPECT_EQ(request_context(read), "page");
    // A ctx that is not a string falls back to "content" instead of dropping the request.
    EXPECT_EQ(request_context(std::get<IpcMessage>(*parse_page_message(request(R"(,"ctx":5)")))), "content");
}

// scriptResult messages are recognised by op alone and need no t, id or owner. A nonce that is not
// a string reads as empty and a missing value as null, but a duplicated nonce still drops the
// whole message.
TEST(PageMessages, ScriptResultsCarryNoToken) {
    auto message = parse_page_message(R"({"op":"scriptResult","nonce":"n1","value":[5]})");
    ASSERT_TRUE(message);
    const auto* result = std::get_if<ScriptResultMessage>(&*message);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->nonce, "n1");
    EXPECT_EQ(result->value, json::Value::array({5}));

    message = parse_page_message(R"({"op":"scriptResult","nonce":7})");
    ASSERT_TRUE(message);
    result = std::get_if<ScriptResultMessage>(&*message);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->nonce, "");
    EXPECT_TRUE(result->value.is_null());
    EXPECT_FALSE(parse_page_message(R"({"op":"scriptResult","nonce":"a","nonce":"b"})"));
}

// JavaScript strings may hold half of a surrogate pair (text cut in the middle of an emoji),
// which JSON.stringify writes as a lone \u escape. Such a request or result is still read,
// with the half as U+FFFD; dropping it would leave the page's promise pending for ever.
TEST(PageMessages, LoneSurrogatesFromJavaScriptAreRead) {
    // The UTF-8 bytes of U+FFFD. In the cases below, a lone half before a full pair keeps the pair
    // as U+1F600 (F0 9F 98 80). An escaped backslash leaves the six characters as plain text.
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"("\ud83d")", replacement},
        {R"("a\ude00b")", "a" + replacement + "b"},
        {R"("\ud83d\ud83d\ude00")", replacement + "\xF0\x9F\x98\x80"},
        {R"("\ud83d\u0041")", replacement + "A"},
        {R"("\\ud83d")", "\\ud83d"},
    };
    for (const auto& [literal, text] : cases) {
        SCOPED_TRACE(literal);
        auto result = parse_page_message(R"({"op":"scriptResult","nonce":"n1","value":)" + literal + "}");
        ASSERT_TRUE(result);
        EXPECT_EQ(std::get<ScriptResultMessage>(*result).value, json::Value(text));
        // The same literal inside a request's items checks that requests get the same replacement
        // as script results.
        auto stored = parse_page_message(request(R"(,"items":{"k":)" + literal + "}"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(std::get<IpcMessage>(*stored).items, json::Value::object({{"k", text}}));
    }
}

// A value nested deeper than the reader goes is one the browser cannot represent, like a
// cycle: the run still gets its answer, with null.
TEST(PageMessages, ScriptResultsTooDeepToReadAreNull) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    // nested(d) wraps 1 in d brackets, e.g. nested(2) is "[[1]]". The reader's depth limit lies
    // between the 100 levels that are kept and the 500 that are not.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    // Even too deep, the message is still read and keeps its nonce, so the waiting run can be
    // answered.
    auto deep = parse_page_message(R"({"op":"scriptResult","nonce":")" + nonce + R"(","value":)" + nested(500) + "}");
    ASSERT_TRUE(deep);
    const auto* result = std::get_if<ScriptResultMessage>(&*deep);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->nonce, nonce);
    EXPECT_TRUE(result->value.is_null());
    // Within reach the value is kept.
    auto shallow = parse_page_message(R"({"op":"scriptResult","nonce":")" + nonce + R"(","value":)" + nested(100) + "}");
    ASSERT_TRUE(shallow);
    EXPECT_TRUE(std::get<ScriptResultMessage>(*shallow).value.is_array());
}

// carries_token needs exact equality: one character short, one extra, empty, or upper-case hex all
// fail.
TEST(PageMessages, TokenAndOwnerChecks) {
    IpcMessage message;
    for (const auto& [t, ok] : std::vector<std::pair<std::string, bool>>{
             {std::string(kToken), true},
             {std::string(kToken.substr(0, 31)), false},
             {std::string(kToken) + "0", false},
             {"", false},
             {"0123456789ABCDEF0123456789abcdef", false},
         }) {
        message.t = t;
        EXPECT_EQ(carries_token(message, kToken), ok) << t;
    }

    // owner_kind is case-sensitive. It accepts "blocker" as is, "ext:" followed by up to 64
    // characters but not 65, none, or ones like '_' or ':', and "us:" followed by letters, digits
    // and hyphens.
    const std::string id64(64, 'a');
    struct Case {
        std::string owner;
        std::optional<OwnerKind> kind;
    };
    const Case cases[] = {
        {"blocker", OwnerKind::Blocker},
        {"ext:" + id64, OwnerKind::Extension},
        {"us:my-Script-2", OwnerKind::UserScript},
        {"ext:", std::nullopt},
        {"ext:" + id64 + "a", std::nullopt},
        {"ext:a_b", std::nullopt},
        {"ext:a:b", std::nullopt},
        {"xyz:abc", std::nullopt},
        {"Blocker", std::nullopt},
        {"ext", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(owner_kind(c.owner), c.kind) << c.owner;
}

TEST(PageMessages, Replies) {
    // Reply members come out in name order (ch, error, id, result). ch is left out when it is
    // nullopt, and the largest 64-bit id is written in full.
    EXPECT_EQ(reply_json(3, "c1", json::Value("")), R"({"ch":"c1","id":3,"result":""})");
    EXPECT_EQ(reply_json(4, std::nullopt, ReplyError{"unknown operation get"}),
              R"({"error":"unknown operation get","id":4})");
    EXPECT_EQ(reply_json(18446744073709551615ull, "c", json::Value(nullptr)),
              R"({"ch":"c","id":18446744073709551615,"result":null})");
}

// The blocker is given a single cosmetic filter, so only pages on example.com have a selector to
// hide.
TEST(PageMessages, TheBlockerAnswersItsOwnOperationOnly) {
    auto read = [](const std::string& text) { return std::get<IpcMessage>(*parse_page_message(text)); };
    Blocker blocker;
    sf::blocker::filters::FilterSet set;
    set.add_filter_list("example.com##.ad\n");
    blocker.install(LoadedBlocker(sf::blocker::filters::Engine::from_filter_set(set), {}));

    // A matching page gets its hiding CSS. Another host, a url that is not a string, or no blocker
    // at all each get an empty string rather than an error. Only an unknown op gets a ReplyError
    // naming it.
    EXPECT_EQ(answer_blocker(read(request(R"(,"url":"https://example.com/")")), &blocker),
              ReplyOutcome(json::Value(".ad{display:none!important}")));
    EXPECT_EQ(answer_blocker(read(request(R"(,"url":"https://other.example/")")), &blocker),
              ReplyOutcome(json::Value("")));
    EXPECT_EQ(answer_blocker(read(request(R"(,"url":5)")), &blocker), ReplyOutcome(json::Value("")));
    EXPECT_EQ(answer_blocker(read(request(R"(,"url":"https://example.com/")")), nullptr),
              ReplyOutcome(json::Value("")));
    auto get = read(request(""));
    get.op = "get";
    EXPECT_EQ(answer_blocker(get, &blocker), ReplyOutcome(ReplyError{"unknown operation get"}));
}

// Replies go out only through the context's post callback, tagged with the page the message came
// from.
TEST(PageMessages, OnlyTheWindowsOwnRequestsAreAnswered) {
    Blocker blocker;
    std::vector<std::pair<PageOwner, std::string>> posted;
    const PageMessageContext context{kToken, &blocker, [&](const PageOwner& page, const std::string& text) {
                                         posted.emplace_back(page, text);
                                     }};
    const PageOwner tab = PageOwner::tab(sf::domain::TabId{4});
    // Dropped without any reply: bad JSON, a wrong token, a duplicated token, a malformed owner, a
    // user-script owner and a scriptResult. A well-formed "us:" owner is therefore still not
    // answered here.
    for (const std::string& dropped : {
             std::string("{"),
             fmt::format(R"({{"t":"{}","id":1,"owner":"blocker","op":"blocker.cosmetic"}})", std::string(32, '0')),
             fmt::format(R"({{"t":"{}","t":"{}","id":1,"owner":"blocker","op":"blocker.cosmetic"}})", kToken, kToken),
             fmt::format(R"({{"t":"{}","id":1,"owner":"ext:a_b","op":"get"}})", kToken),
             fmt::format(R"({{"t":"{}","id":1,"owner":"us:script","op":"get"}})", kToken),
             std::string(R"({"op":"scriptResult","nonce":"n","value":1})"),
         }) {
        dispatch_page_message(tab, dropped, context);
        EXPECT_TRUE(posted.empty()) << dropped;
    }

    // The blocker here has nothing installed, so the cosmetic request is answered with "". The
    // unknown op still gets an error reply, without ch because the request had none.
    dispatch_page_message(tab, request(R"(,"url":"https://example.com/")"), context);
    dispatch_page_message(tab, fmt::format(R"({{"t":"{}","id":9,"owner":"blocker","op":"get"}})", kToken), context);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, tab);
    EXPECT_EQ(posted[0].second, R"({"ch":"c1","id":3,"result":""})");
    EXPECT_EQ(posted[1].second, R"({"error":"unknown operation get","id":9})");
}

}  // namespace
