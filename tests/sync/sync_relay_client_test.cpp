// The relay requests against the test relay: what goes over the wire, and the text of
// every failure.
#include "sf/sync/sync_relay_client.hpp"

#include "sf/net/http.hpp"
#include "sf/sync/sync_seal.hpp"
#include "sync/test_relay.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <functional>

using namespace sf::sync;
using namespace std::chrono_literals;

namespace {

// Each test gets its own test relay and a fresh key, so the group its requests name is its own.
// Members are initialized in declaration order, so `group` must stay below `key`; above it,
// `relay_group_id` would read a key not yet generated.
class RelayClientTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, before any test builds a client or sends a request.
    static void SetUpTestSuite() { sf::net::http::global_init(); }

    // The failure tables pass reduced limits here; the other tests take the defaults.
    RelayBlobClient client(RelayLimits limits = {}) const { return RelayBlobClient(relay.url(), key, limits); }

    sf::test::TestRelay relay;
    SyncKey key = generate_sync_key();
    std::string group = relay_group_id(key);
};

}  // namespace

TEST_F(RelayClientTest, TwoDevicesShareTheirBlobsThroughTheRelay) {
    const RelayBlobClient laptop = client();
    // The trailing "//" on the phone's address still leads to the same group as the laptop's,
    // since the pull below sees both blobs.
    const RelayBlobClient phone(relay.url() + "//", key);
    // The explicit length of 7 keeps the leading zero byte, which a plain C string literal would
    // end at; the relay stores the blob as raw bytes.
    ASSERT_TRUE(laptop.push("laptop", std::string("\x00\x01 blob", 7)));
    ASSERT_TRUE(phone.push("phone", "phone blob"));
    ASSERT_TRUE(laptop.push("laptop", "second laptop blob"));  // replaces its first one

    // The pull yields one entry per device id, each holding only that device's latest push.
    const auto pulled = phone.pull();
    ASSERT_TRUE(pulled) << pulled.error().text;
    ASSERT_EQ(pulled->size(), 2u);
    EXPECT_EQ((*pulled)[0].id, "laptop");
    EXPECT_EQ((*pulled)[0].data, "second laptop blob");
    EXPECT_EQ((*pulled)[1].id, "phone");
    EXPECT_EQ((*pulled)[1].data, "phone blob");

    ASSERT_TRUE(phone.leave("phone"));
    // `devices` reads the test relay's own store, which shows that leave removed only the phone's
    // blob.
    EXPECT_EQ(relay.devices(group), std::vector<std::string>{"laptop"});
    // A second leave for a device the relay no longer holds still succeeds.
    ASSERT_TRUE(phone.leave("phone"));  // leaving twice is no error

    // Another key is another group.
    const RelayBlobClient stranger(relay.url(), generate_sync_key());
    // A new key maps to a group nobody pushed to: the pull succeeds and lists nothing, rather than
    // failing.
    ASSERT_TRUE(stranger.pull());
    EXPECT_TRUE(stranger.pull()->empty());
}

// Three separate clients send the requests, yet all carry the token derived from the one fixture
// key.
TEST_F(RelayClientTest, RequestsCarryTheTokenTheAgentAndTheRawBlob) {
    ASSERT_TRUE(client().push("dev_1", "sealed"));
    ASSERT_TRUE(client().pull());
    ASSERT_TRUE(client().leave("dev_1"));
    // The test relay records requests in arrival order: the push as PUT, the pull as GET, the
    // leave as DELETE.
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string methods[] = {"PUT", "GET", "DELETE"};
    // Push and leave name one device under the group; pull names the whole group.
    const std::string paths[] = {"/v1/groups/" + group + "/devices/dev_1", "/v1/groups/" + group,
                                 "/v1/groups/" + group + "/devices/dev_1"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, methods[i]);
        EXPECT_EQ(requests[i].path, paths[i]);
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + relay_token(key));
        EXPECT_EQ(requests[i].header("User-Agent"), "sailingFireflies-sync/0.1.0");
    }
    // Only the push sends a body, typed as an octet stream; the GET of the pull sends an empty
    // Content-Type and an empty body.
    EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[0].body, "sealed");
    EXPECT_EQ(requests[1].header("Content-Type"), "");
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(RelayClientTest, AnAddressWithAPathKeepsIt) {
    // The path in the address, including its trailing slash, is kept as a prefix before "v1/...",
    // with a single slash at the join.
    const RelayBlobClient prefixed(relay.url() + "/sync/relay/", key);
    ASSERT_TRUE(prefixed.push("d", "x"));
    EXPECT_EQ(relay.requests().at(0).path, "/sync/relay/v1/groups/" + group + "/devices/d");
}

TEST_F(RelayClientTest, EveryFailureHasItsText) {
    // With a 4096-byte pull limit and a 1024-byte error-body limit, the oversize cases stay small.
    // The 400 ms exchange limit makes the 1500 ms delay case time out.
    RelayLimits small;
    small.pull_body = 4096;
    small.error_body = 1024;
    small.exchange = 400ms;
    using Op = std::function<std::expected<void, RelayError>(const RelayBlobClient&)>;
    const Op push = [](const RelayBlobClient& c) { return c.push("dev", "blob"); };
    // `pull` returns records, so this adapter keeps only the error to fit the void result of `Op`.
    const Op pull = [](const RelayBlobClient& c) -> std::expected<void, RelayError> {
        auto r = c.pull();
        if (!r) return std::unexpected(r.error());
        return {};
    };
    const Op leave = [](const RelayBlobClient& c) { return c.leave("dev"); };
    // The expected texts fix the rules: the string member "error" of a JSON body is shown after
    // the status, and any other member type shows the raw body. A non-JSON body keeps its first
    // line plus "…". 300 'e's shrink to 200 plus "…". A body over the 1024-byte error limit, or
    // one that is not UTF-8, leaves only "relay: 503 " or "relay: 500 ". A 4096-byte pull body is
    // read and then fails to parse, while 4097 bytes is refused by size.
    const struct {
        std::string name;
        std::function<void(sf::test::TestRelay&)> fault;
        std::vector<Op> ops;
        std::string text;  // a text ending in "*" is a prefix
    } cases[] = {
        {"403 with a JSON error", [](auto& r) { r.refuse(403, R"({"error":"this token does not open the group"})"); },
         {push, pull, leave}, "relay: 403 this token does not open the group"},
        {"500 with a body that is not JSON", [](auto& r) { r.refuse(500, "Internal failure\nat relay.c:42\n", "text/plain"); },
         {push, pull, leave}, "relay: 500 Internal failure…"},
        {"controls in the refusal",
         [](auto& r) { r.refuse(403, "{\"error\":\"no\\u001b[2J\\u0007\\u0000 \u202Eyaw\xC2\x85\"}"); },
         {push, pull, leave}, "relay: 403 no\\u{1b}[2J\\u{7}\\u{0} \\u{202e}yaw\\u{85}"},
        {"numeric error member", [](auto& r) { r.refuse(400, R"({"error":7})"); }, {push, pull, leave},
         R"(relay: 400 {"error":7})"},
        {"empty refusal", [](auto& r) { r.refuse(404, "", "text/plain"); }, {push, pull, leave}, "relay: 404 "},
        {"long refusal", [](auto& r) { r.refuse(502, std::string(300, 'e'), "text/plain"); }, {push, pull, leave},
         "relay: 502 " + std::string(200, 'e') + "…"},
        {"refusal body over its limit", [](auto& r) { r.refuse(503, std::string(2000, 'e'), "text/plain"); },
         {push, pull, leave}, "relay: 503 "},
        {"refusal body that is not UTF-8", [](auto& r) { r.refuse(500, "\xff\xfe", "text/plain"); }, {push, pull, leave},
         "relay: 500 "},
        {"pull answer over its limit", [](auto& r) { r.oversize_pull(4097); }, {pull},
         "relay: the response body is larger than request limit: 4096"},
        {"pull answer at its limit", [](auto& r) { r.oversize_pull(4096); }, {pull},
         "relay answer: EOF while parsing a value at line 1 column 4096"},
        {"pull answer that is not UTF-8", [](auto& r) { r.answer_pull("{\"devices\":[],\"x\":\"\xff\"}"); }, {pull},
         "relay: stream did not contain valid UTF-8"},
        {"pull answer without devices", [](auto& r) { r.answer_pull(R"({"blobs":[]})"); }, {pull},
         "relay answer: missing field `devices` at line 1 column 12"},
        {"answer cut off in its body", [](auto& r) { r.cut_answers(); }, {pull}, "relay: Transferred a partial file*"},
        {"answer later than the time-out", [](auto& r) { r.delay(1500ms); }, {push, pull, leave},
         "relay unreachable: timeout: *"},
    };
    // Each case sets one fault and runs every operation it lists, each with a fresh client that
    // has the small limits.
    for (const auto& c : cases) {
        c.fault(relay);
        for (const Op& op : c.ops) {
            const auto result = op(client(small));
            ASSERT_FALSE(result) << c.name;
            // For a text ending in "*", only the part before the star has to begin the error text.
            if (c.text.ends_with('*')) {
                EXPECT_TRUE(result.error().text.starts_with(c.text.substr(0, c.text.size() - 1)))
                    << c.name << ": " << result.error().text;
            } else {
                EXPECT_EQ(result.error().text, c.text) << c.name;
            }
        }
        // Clearing the fault lets the next case start from a relay that answers normally.
        relay.clear_faults();
    }
}

// Even when the relay cuts every answer short, push and leave report success, so nothing in their
// success bodies is needed.
TEST_F(RelayClientTest, SuccessAnswersOfPushAndLeaveAreNotRead) {
    // A relay that cuts its good answers short still took the blob.
    relay.cut_answers();
    EXPECT_TRUE(client().push("dev", "blob"));
    EXPECT_TRUE(client().leave("dev"));
}

TEST_F(RelayClientTest, NoRequestLeavesForAnUnsafeOrDeadAddress) {
    const struct {
        std::string relay;
        std::string text;  // a text ending in "*" is a prefix
    } cases[] = {
        {"", "relay unreachable: no relay address is set"},
        {"http://relay.example", "relay unreachable: http://relay.example/ is not an https address"},
        {"http://192.168.1.1:8080/", "relay unreachable: http://192.168.1.1:8080/ is not an https address"},
        {"file:///etc/passwd", "relay unreachable: file:///etc/passwd is not an https address"},
        {"relay.example", "relay unreachable: \"relay.example\" is not a valid relay address"},
        {relay.closing_url(), "relay unreachable: *"},
        {"http://127.0.0.1:1", "relay unreachable: connection failed: *"},
    };
    for (const auto& c : cases) {
        const RelayBlobClient dead(c.relay, key);
        const std::vector<std::expected<void, RelayError>> results = {
            dead.push("dev", "blob"),
            dead.pull() ? std::expected<void, RelayError>() : std::unexpected(dead.pull().error()),
            dead.leave("dev"),
        };
        for (const auto& result : results) {
            ASSERT_FALSE(result) << c.relay;
            if (c.text.ends_with('*')) {
                EXPECT_TRUE(result.error().text.starts_with(c.text.substr(0, c.text.size() - 1))) << result.error().text;
            } else {
                EXPECT_EQ(result.error().text, c.text);
            }
        }
    }
    // No case produced a request in the test relay's log.
    EXPECT_TRUE(relay.requests().empty());
}

// The backslash ends the host, so the requests reach the test relay. The rest of the address, with
// the backslash read as "/", becomes the start of every path.
TEST_F(RelayClientTest, TheRelayIsReachedWhereOurParserReadsItsAddress) {
    // libcurl alone would read "127.0.0.1:PORT\" as a login for the host 192.0.2.1.
    RelayLimits limits;
    // If the requests went to the other host, the 2 s connect limit would bound the wait. All
    // three succeeding against the test relay shows they did not.
    limits.connect = 2s;
    const RelayBlobClient tricky(relay.url() + "\\@192.0.2.1", key, limits);
    ASSERT_TRUE(tricky.push("dev", "blob"));
    const auto pulled = tricky.pull();
    ASSERT_TRUE(pulled) << pulled.error().text;
    ASSERT_EQ(pulled->size(), 1u);
    ASSERT_TRUE(tricky.leave("dev"));
    for (const auto& request : relay.requests()) EXPECT_TRUE(request.path.starts_with("/@192.0.2.1/v1/groups/"));
    // Exactly the push, the pull and the leave arrived, and no other request.
    EXPECT_EQ(relay.requests().size(), 3u);
}

// The server answers every request with a 307 that points at a plain http address away from this
// computer.
TEST_F(RelayClientTest, ARedirectAwayFromThisComputerOverPlainHttpIsRefused) {
    sf::test::TestServer moved;
    moved.otherwise([](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "http://192.0.2.1/v1/groups/x");
    });
    RelayLimits limits;
    limits.connect = 2s;
    const RelayBlobClient client(moved.origin(), key, limits);
    const auto start = std::chrono::steady_clock::now();
    const auto pushed = client.push("dev", "blob");
    ASSERT_FALSE(pushed);
    // The push fails with a text that names the refused target and the rule: plain http is allowed
    // only toward this computer.
    EXPECT_EQ(pushed.error().text, "relay unreachable: redirect refused: http://192.0.2.1/v1/groups/x: plain http goes "
                              "only to this computer");
    const auto pulled = client.pull();
    ASSERT_FALSE(pulled);
    EXPECT_TRUE(pulled.error().text.starts_with("relay unreachable: redirect refused: ")) << pulled.error().text;
    // All of this finished under 1 s, while connecting to the redirect target could take up to the
    // 2 s limit, so the refusal comes before any connection attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "refused before connecting";
}

// The log is captured at trace level across a successful push and pull, a refused push and a
// leave. None of the token, the group id, the word "Bearer" or the first 14 characters of the
// pairing code may appear in it.
TEST_F(RelayClientTest, NothingAboutTheRequestsReachesTheLog) {
    spdlog::set_level(spdlog::level::trace);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(client().push("dev", "blob"));
    ASSERT_TRUE(client().pull());
    relay.refuse(403, R"({"error":"no"})");
    ASSERT_FALSE(client().push("dev", "blob"));
    // The relay still refuses here, so leave fails; "|| true" keeps the assertion passing while
    // the call still adds its output to the log.
    ASSERT_TRUE(client().leave("dev") || true);
    const std::string log = testing::internal::GetCapturedStderr();
    for (const std::string& secret : {relay_token(key), relay_group_id(key), std::string("Bearer"),
                                      format_pairing_code(key).substr(0, 14)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

// By the texts below, kPullBodyLimit is 33554432 bytes, which is 32 × 1024 × 1024. A body of
// exactly that size is read in full and fails only as JSON at its last column, while one byte more
// is refused by size.
TEST_F(RelayClientTest, APullAnswerIsReadUpToThirtyTwoMebibytes) {
    relay.oversize_pull(kPullBodyLimit);
    const auto at_limit = client().pull();
    ASSERT_FALSE(at_limit);
    EXPECT_EQ(at_limit.error().text, "relay answer: EOF while parsing a value at line 1 column 33554432");
    relay.oversize_pull(kPullBodyLimit + 1);
    const auto over = client().pull();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "relay: the response body is larger than request limit: 33554432");
}

// Alongside its text, each failure carries a kind, an optional HTTP error kind and a status. The
// status is set only for a refusal (403 here) and is 0 otherwise. The HTTP kind is TooLarge for
// the oversize body and Timeout for the delay, and empty for the bad UTF-8 and missing-field
// cases.
TEST_F(RelayClientTest, EveryFailureHasItsKind) {
    using sf::net::http::ErrorKind;
    RelayLimits small;
    small.pull_body = 4096;
    small.exchange = 400ms;
    const struct {
        std::string name;
        std::function<void(sf::test::TestRelay&)> fault;
        RelayErrorKind kind;
        std::optional<ErrorKind> http;
        // Cases that leave out the status expect 0.
        long status = 0;
    } cases[] = {
        {"refused", [](auto& r) { r.refuse(403, R"({"error":"no"})"); }, RelayErrorKind::Refused, std::nullopt, 403},
        {"answer over its limit", [](auto& r) { r.oversize_pull(4097); }, RelayErrorKind::Unreadable, ErrorKind::TooLarge},
        {"answer that is not UTF-8", [](auto& r) { r.answer_pull("{\"devices\":[],\"x\":\"\xff\"}"); },
         RelayErrorKind::Unreadable, std::nullopt},
        {"answer without devices", [](auto& r) { r.answer_pull(R"({"blobs":[]})"); }, RelayErrorKind::Malformed,
         std::nullopt},
        {"answer later than the time-out", [](auto& r) { r.delay(1500ms); }, RelayErrorKind::Unreachable,
         ErrorKind::Timeout},
    };
    for (const auto& c : cases) {
        c.fault(relay);
        const auto pulled = client(small).pull();
        ASSERT_FALSE(pulled) << c.name;
        EXPECT_EQ(pulled.error().kind, c.kind) << c.name << ": " << pulled.error().text;
        EXPECT_EQ(pulled.error().http, c.http) << c.name << ": " << pulled.error().text;
        EXPECT_EQ(pulled.error().status, c.status) << c.name;
        relay.clear_faults();
    }
    // With no address, nothing is attempted, so the kind is Unreachable and no HTTP kind is set.
    const auto no_address = RelayBlobClient("", key).leave("dev");
    ASSERT_FALSE(no_address);
    EXPECT_EQ(no_address.error().kind, RelayErrorKind::Unreachable);
    EXPECT_EQ(no_address.error().http, std::nullopt);
    const auto closed = RelayBlobClient("http://127.0.0.1:1", key).push("dev", "blob");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().http, ErrorKind::Connect) << closed.error().text;
}
