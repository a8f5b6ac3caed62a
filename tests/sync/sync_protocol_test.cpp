// Relay addresses, the relay-address check, refusal texts and pull answers.
#include "sf/sync/sync_relay_protocol.hpp"

#include <gtest/gtest.h>

using namespace sf::sync;

// Trailing slashes go before "/v1/groups/<group>" is added, but slashes inside a path stay, e.g.
// "a//b//" becomes "a//b". An empty relay leaves just the path.
TEST(RelayAddresses, DropTrailingSlashesAndKeepAPath) {
    const struct {
        std::string relay;
        std::string group;
    } cases[] = {
        {"https://relay.example", "https://relay.example/v1/groups/g"},
        {"https://relay.example/", "https://relay.example/v1/groups/g"},
        {"https://relay.example///", "https://relay.example/v1/groups/g"},
        {"https://relay.example/sync/", "https://relay.example/sync/v1/groups/g"},
        {"https://relay.example/a//b//", "https://relay.example/a//b/v1/groups/g"},
        {"", "/v1/groups/g"},
    };
    // The device address is always the group address plus "/devices/<id>".
    for (const auto& c : cases) {
        EXPECT_EQ(group_url(c.relay, "g"), c.group) << c.relay;
        EXPECT_EQ(device_url(c.relay, "g", "dev_1"), c.group + "/devices/dev_1") << c.relay;
    }
}

// Accepts any https host, but plain http only for loopback: 127.x.x.x in any form, "localhost" and
// [::1]. The accepted value is the normalized form: lower-case scheme and host, a root path added,
// the default port dropped, a hex host written as dotted digits, surrounding whitespace removed
// and a backslash taken as a path slash.
TEST(RelayAddresses, OnlyHttpsOrLoopbackHttpCarryTheToken) {
    const struct {
        std::string relay;
        // The text of a refusal shows the normalized address when it parsed, and the input in
        // quotes when it did not.
        std::string refusal;  // empty: accepted, as `used`
        // Left empty for the refused cases.
        std::string used = {};
    } cases[] = {
        {"https://relay.example", "", "https://relay.example/"},
        {"https://relay.example:8443/sync/", "", "https://relay.example:8443/sync/"},
        {"HTTPS://Relay.Example", "", "https://relay.example/"},
        {"http://127.0.0.1:8080", "", "http://127.0.0.1:8080/"},
        {"http://127.1.2.3", "", "http://127.1.2.3/"},
        {"http://0x7f000001/", "", "http://127.0.0.1/"},
        {"http://localhost:1234", "", "http://localhost:1234/"},
        {"http://[::1]:80/", "", "http://[::1]/"},
        // What the request is built from is what was checked, whatever another parser
        // would make of the original text.
        {"http://127.0.0.1\\@relay.example/", "", "http://127.0.0.1/@relay.example/"},
        {" https://relay.example\t/x", "", "https://relay.example/x"},
        {"", "no relay address is set"},
        {"http://relay.example", "http://relay.example/ is not an https address"},
        {"http://127.example.com", "http://127.example.com/ is not an https address"},
        {"http://10.0.0.1", "http://10.0.0.1/ is not an https address"},
        {"http://[::2]", "http://[::2]/ is not an https address"},
        {"file:///etc/passwd", "file:///etc/passwd is not an https address"},
        {"ftp://relay.example", "ftp://relay.example/ is not an https address"},
        {"relay.example", "\"relay.example\" is not a valid relay address"},
        {"https://", "\"https://\" is not a valid relay address"},
    };
    for (const auto& c : cases) {
        const auto checked = check_relay_address(c.relay);
        if (c.refusal.empty()) {
            // googletest builds the streamed message only when the assertion fails, so `error()`
            // is never reached on an accepted address.
            ASSERT_TRUE(checked) << c.relay << ": " << checked.error().message;
            EXPECT_EQ(*checked, c.used);
        } else {
            ASSERT_FALSE(checked) << c.relay;
            EXPECT_EQ(checked.error().message, c.refusal);
        }
    }
}

// The text is "relay: <status> " plus the `error` member when it is a string, otherwise the whole
// body. It stops at the first line break with "…", trailing CR/LF are dropped without "…", and it
// is cut to 200 characters with "…".
TEST(RelayRefusals, TakeTheErrorMemberOrTheWholeBodyShortened) {
    const std::string long_text(250, 'x');
    // 201 "ü" are 402 bytes in UTF-8. The expected cut at byte 400 is 200 characters, so the limit
    // counts characters, as with the 250 'x' cut to 200.
    const std::string long_umlauts = [] {
        std::string s;
        for (int i = 0; i < 201; ++i) s += "\u00FC";
        return s;
    }();
    const struct {
        long status;
        std::string body;
        std::string text;
    } cases[] = {
        {403, R"({"error":"wrong token"})", "relay: 403 wrong token"},
        {403, R"({"error":"wrong token","detail":"x"})", "relay: 403 wrong token"},
        {403, R"({"error":42})", R"(relay: 403 {"error":42})"},
        {403, R"({"message":"no"})", R"(relay: 403 {"message":"no"})"},
        {403, R"(["error"])", R"(relay: 403 ["error"])"},
        {403, R"("error")", R"(relay: 403 "error")"},
        {403, "", "relay: 403 "},
        {500, "Internal failure", "relay: 500 Internal failure"},
        {500, "Internal failure\n", "relay: 500 Internal failure"},
        {500, "Internal failure\r\n\r\n", "relay: 500 Internal failure"},
        {502, "<html>\n<body>Bad gateway</body>\n</html>", "relay: 502 <html>…"},
        {503, R"({"error":"down\nfor maintenance"})", "relay: 503 down…"},
        {413, long_text, "relay: 413 " + std::string(200, 'x') + "…"},
        {413, std::string(200, 'y'), "relay: 413 " + std::string(200, 'y')},
        {413, long_umlauts, "relay: 413 " + long_umlauts.substr(0, 400) + "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(relay_refusal_text(c.status, c.body), c.text) << c.body;
}

// Every value read costs the reader a node of over a hundred bytes: a pull answer of 32 MiB
// of "0," took gigabytes before it was refused. Answers far beyond a group's shape are
// refused at the first value past the bound, and a refusal that is no message object is
// shown as text.
TEST(RelayAnswers, AnswersOfFarMoreValuesThanAGroupHoldsAreRefusedAsTheyAreRead) {
    // "0" plus 70'000 ",0" is 70'001 values, far beyond any group; the reader must stop with a
    // position instead of building them all.
    std::string zeros = "0";
    for (int i = 0; i < 70'000; ++i) zeros += ",0";
    const auto group = read_group_answer(R"({"devices":[)" + zeros + "]}");
    ASSERT_FALSE(group);
    EXPECT_TRUE(group.error().starts_with("relay answer: too many values at line 1 column ")) << group.error();
    // The `error` member "busy" is not used: reading the object hits the same bound on values, so
    // the refusal falls back to the body cut to `kRefusalMessageLimit` characters.
    const std::string refusal = R"({"error":"busy","detail":[)" + zeros + "]}";
    EXPECT_EQ(relay_refusal_text(503, refusal), "relay: 503 " + refusal.substr(0, kRefusalMessageLimit) + "…");
}

// A blob is kept only if its data decodes as padded base64 with zero spare bits. The others are
// dropped without failing the answer, order is kept, and member order, unknown members and "more"
// do not matter.
TEST(RelayAnswers, ListTheDecodableBlobsInOrder) {
    const auto blobs = read_group_answer(
        R"({"devices":[{"id":"a","data":"AAEC"},{"id":"b","data":"AAE"},{"data":"AA==","id":"c","x":1},)"
        R"({"id":"d","data":"AB=="},{"id":"e","data":""},{"id":"f","data":"AA=="}],"more":true})");
    ASSERT_TRUE(blobs) << blobs.error();
    ASSERT_EQ(blobs->size(), 4u);
    EXPECT_EQ((*blobs)[0].id, "a");
    EXPECT_EQ((*blobs)[0].data, std::string("\x00\x01\x02", 3));
    EXPECT_EQ((*blobs)[1].id, "c");  // "AAE" lacks its padding, "AB==" has spare bits set
    EXPECT_EQ((*blobs)[2].id, "e");
    EXPECT_EQ((*blobs)[2].data, "");
    EXPECT_EQ((*blobs)[3].id, "f");
    EXPECT_EQ(read_group_answer(R"({"devices":[]})")->size(), 0u);
    // The positional form is also read: one array for the group, holding the device list, whose
    // entries are [id, data].
    EXPECT_EQ(read_group_answer(R"([[["a","AA=="]]])")->size(), 1u);
}

// The bound is inclusive: 1000 devices are read, 1001 refuse the whole answer.
TEST(RelayAnswers, AGroupOfMoreThanAThousandDevicesIsRefused) {
    const auto answer = [](int devices) {
        std::string body = R"({"devices":[)";
        for (int i = 0; i < devices; ++i) body += std::string(i ? "," : "") + R"({"id":"d","data":"AA=="})";
        return body + "]}";
    };
    const auto thousand = read_group_answer(answer(1'000));
    ASSERT_TRUE(thousand) << thousand.error();
    EXPECT_EQ(thousand->size(), 1'000u);
    const auto more = read_group_answer(answer(1'001));
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), "relay answer: 1001 devices, more than 1000");
}

// Each error names the fault and its line and column in the answer.
TEST(RelayAnswers, NameWhatIsWrongWithAnAnswer) {
    const struct {
        std::string body;
        std::string text;
    } cases[] = {
        {"{}", "relay answer: missing field `devices` at line 1 column 2"},
        {R"({"devices":[{"id":"a"}]})", "relay answer: missing field `data` at line 1 column 22"},
        {R"({"devices":[],"devices":[]})", "relay answer: duplicate field `devices` at line 1 column 23"},
        {"[]", "relay answer: invalid length 0, expected struct GroupDto with 1 element at line 1 column 2"},
        {"null", "relay answer: invalid type: null, expected struct GroupDto at line 1 column 4"},
        {R"({"devices":[{"id":1,"data":""}]})", "relay answer: invalid type: integer `1`, expected a string at line 1 column 19"},
        {"", "relay answer: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const auto read = read_group_answer(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error(), c.text);
    }
}

// The reader quotes a text that stands where the list should be; a relay's answer may hold
// megabytes of it, which would then be the status line and a log line of every cycle.
TEST(RelayAnswers, AnAnswerThatIsOneLongTextGivesAShortError) {
    // A million characters, tried both as the whole answer and as a string in place of a device
    // object.
    const std::string words(1'000'000, 'x');
    for (const std::string& body : {"\"" + words + "\"", R"({"devices":[")" + words + R"("]})"}) {
        const auto read = read_group_answer(body);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with("relay answer: invalid type: string \"xxx")) << read.error().substr(0, 80);
        EXPECT_TRUE(read.error().ends_with("…")) << read.error().substr(0, 80);
        // 14 is the length of "relay answer: " and 3 the UTF-8 bytes of "…", so the quoted part
        // stays within the refusal limit.
        EXPECT_LE(read.error().size(), 14 + kRefusalMessageLimit + 3);
    }
}
