// Device records: their JSON form, sealing and every way a pulled record is dropped.
#include "sf/sync/sync_record.hpp"

#include "sf/sync/sync_seal.hpp"

#include <gtest/gtest.h>

using namespace sf::sync;
namespace domain = sf::domain;

namespace {

// `value()` on a failed parse does not return, so pass only addresses known to parse.
domain::NavigableUrl url(std::string_view text) { return domain::parse_navigable_url(text).value(); }

// Covers the awkward cases: a non-ASCII name, a bookmark without a title, a removal, an http
// visit, an "about:blank" tab and non-default settings.
DeviceRecord sample_record(std::string device = "laptop-1") {
    DeviceRecord record{*DeviceId::parse(std::move(device)), "Laptop \u00e9", 1'700'000'000, {}, {}, {}, {}};
    record.bookmarks.apply_bookmark(domain::Bookmark{url("https://example.com/a"), "A", 10});
    record.bookmarks.apply_bookmark(domain::Bookmark{url("https://example.org/"), "", 11});
    record.bookmarks.apply_removal(domain::Removal{url("https://gone.example/"), 12});
    record.visits = {domain::Visit{url("https://example.com/a"), "A", 100}, domain::Visit{url("http://x.test/"), "", 101}};
    record.tabs = {SyncedTab{url("https://example.com/a"), "A tab"}, SyncedTab{url("about:blank"), ""}};
    record.settings.home_page = url("https://home.example/");
    record.settings.search_engine = domain::SearchEngine{"Search", "https://s.example/?q={query}"};
    record.settings.updated_at = 55;
    record.settings.blocker = false;
    record.settings.blocker_allowlist = {"news.example", "shop.example"};
    return record;
}

// A plaintext with every member given, in which `replace` swaps one piece of text.
std::string record_json(const std::string& from = "", const std::string& to = "") {
    // The exact text the record form is expected to write, so member order and compactness matter.
    std::string json =
        R"({"v":1,"device":"dev","name":"N","updated_at":7,)"
        R"("bookmarks":{"bookmarks":[{"url":"https://a.example/","title":"A","added_at":1}],"removed":[]},)"
        R"("history":[{"url":"https://a.example/","title":"A","at":2}],)"
        R"("tabs":[{"url":"https://a.example/","title":"A"}],)"
        R"("settings":{"home_page":"https://home.example/","search_name":"S","search_template":"https://s.example/?q={query}",)"
        R"("updated_at":3,"blocker":false,"blocker_allowlist":["x.example"]}})";
    // Only the first occurrence is replaced, and a piece that is not found is reported as a test
    // failure.
    if (!from.empty()) {
        const auto at = json.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        json.replace(at, from.size(), to);
    }
    return json;
}

}  // namespace

TEST(DeviceRecordForm, IsCompactWithItsMembersInOrder) {
    DeviceRecord record{*DeviceId::parse("d"), "N", 7, {}, {}, {}, {}};
    record.bookmarks.apply_bookmark(domain::Bookmark{url("https://a.example"), "A", 1});
    record.visits = {domain::Visit{url("https://a.example"), "A", 2}};
    record.tabs = {SyncedTab{url("https://a.example"), "A"}};
    record.settings.home_page = url("https://home.example");
    record.settings.search_engine = domain::SearchEngine{"S", "https://s.example/?q={query}"};
    record.settings.updated_at = 3;
    record.settings.blocker = false;
    record.settings.blocker_allowlist = {"x.example"};
    EXPECT_EQ(device_record_json(record), record_json(R"("device":"dev")", R"("device":"d")"));
}

TEST(DeviceRecordSeal, RoundTripsUnderItsOwnIdentifier) {
    const SyncKey key = generate_sync_key();
    const DeviceRecord record = sample_record();
    const std::string a = seal_record(key, record).value();
    const std::string b = seal_record(key, record).value();
    // Sealing the same record twice gives different blobs, yet both open to the same record.
    EXPECT_NE(a, b);
    // Both blobs sit in the slot named by the record's own device; the next test shows that any
    // other slot drops them.
    const std::vector<RelayBlob> blobs = {{"laptop-1", a}, {"laptop-1", b}};
    const auto opened = open_sealed_record(key, blobs);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], record);
    EXPECT_EQ(opened[1], record);
}

TEST(DeviceRecordSeal, OnlyTheBadBlobsAreLeftOutInOrder) {
    const SyncKey key = generate_sync_key();
    const std::string first = seal_record(key, sample_record("first")).value();
    const std::string middle = seal_record(key, sample_record("middle")).value();
    const std::string last = seal_record(key, sample_record("last")).value();
    std::string flipped = middle;
    // Flips one bit in the middle of the blob.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x04);
    const struct {
        std::string name;
        RelayBlob bad;
    } cases[] = {
        {"a flipped byte", {"middle", flipped}},
        {"moved to another device's slot", {"other", middle}},
        {"moved to the slot of a device that is in the group", {"first", middle}},
        {"sealed with another key", {"middle", seal_record(generate_sync_key(), sample_record("middle")).value()}},
        {"23 bytes", {"middle", middle.substr(0, 23)}},
        {"24 bytes", {"middle", middle.substr(0, 24)}},
        {"39 bytes", {"middle", middle.substr(0, 39)}},
        {"empty", {"middle", ""}},
        {"not JSON inside", {"middle", seal_blob(key, "middle", "not json")}},
        {"another device inside", {"middle", seal_blob(key, "middle", record_json(R"("device":"dev")", R"("device":"other")"))}},
    };
    for (const auto& c : cases) {
        // Dropping a bad blob must write nothing to stderr, and the blobs on either side must
        // still open, in order.
        testing::internal::CaptureStderr();
        const std::vector<RelayBlob> blobs = {{"first", first}, c.bad, {"last", last}};
        const auto opened = open_sealed_record(key, blobs);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_EQ(opened.size(), 2u) << c.name;
        EXPECT_EQ(opened[0].device.text(), "first");
        EXPECT_EQ(opened[1].device.text(), "last");
    }
}

// A record needs `v` as a non-negative 32-bit number, a name, tabs, a search name and a navigable
// home page, with no duplicate members or trailing text. Unknown members, a tab without a title
// and a missing blocker switch are accepted, and so is the positional array form.
TEST(DeviceRecordSeal, ReadsWhatTheJsonFormAllows) {
    const struct {
        std::string name;
        std::string json;
        bool opens;
    } cases[] = {
        {"complete", record_json(), true},
        {"v 2", record_json(R"("v":1)", R"("v":2)"), true},
        {"v above 32 bits", record_json(R"("v":1)", R"("v":4294967296)"), false},
        {"negative v", record_json(R"("v":1)", R"("v":-1)"), false},
        {"no v", record_json(R"("v":1,)", ""), false},
        {"unknown members", record_json(R"("v":1,)", R"("v":1,"extra":{"a":[1]},)"), true},
        {"a member twice", record_json(R"("v":1,)", R"("v":1,"v":1,)"), false},
        {"no name", record_json(R"("name":"N",)", ""), false},
        {"invalid device", record_json(R"("device":"dev")", R"("device":"d e v")"), false},
        {"no tabs", record_json(R"("tabs":[{"url":"https://a.example/","title":"A"}],)", ""), false},
        {"a tab without title", record_json(R"(,"title":"A"}],"settings")", R"(}],"settings")"), true},
        {"no blocker switch", record_json(R"(,"blocker":false)", ""), true},
        {"bad home page", record_json("https://home.example/", "javascript:alert(1)"), false},
        {"home page not an address", record_json("https://home.example/", "home"), false},
        {"no search name", record_json(R"("search_name":"S",)", ""), false},
        {"positional form", R"([1,"dev","N",7,[[]],[],[],["https://home.example/","S","T"]])", true},
        {"array too short", R"([1,"dev","N",7,[[]],[],[]])", false},
        {"not an object", "[]", false},
        {"trailing text", record_json() + "x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_from_plaintext("dev", c.json).has_value(), c.opens) << c.name;
    }
}

TEST(DeviceRecordSeal, DefaultsAndDroppedEntries) {
    const auto minimal = record_from_plaintext(
        "dev", record_json(R"("updated_at":3,"blocker":false,"blocker_allowlist":["x.example"])", R"("updated_at":3)"));
    // Without the switch the blocker is on and the allowlist is empty.
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->settings.blocker);
    EXPECT_TRUE(minimal->settings.blocker_allowlist.empty());
    EXPECT_EQ(minimal->settings.updated_at, 3u);
    const auto no_time = record_from_plaintext("dev", record_json(R"("updated_at":3,)", ""));
    ASSERT_TRUE(no_time);
    // A missing settings time reads as 0, without touching the record's own time.
    EXPECT_EQ(no_time->settings.updated_at, 0u);
    EXPECT_EQ(no_time->updated_at, 7u);

    // Entries whose address does not parse go one by one; the record stays.
    const auto pruned = record_from_plaintext(
        "dev", record_json(R"("tabs":[{"url":"https://a.example/","title":"A"}])",
                           R"("tabs":[{"url":"ftp://a.example/","title":"F"},{"url":"https://b.example"},)"
                           R"({"url":"not an address","title":"X"},{"url":"HTTPS://C.EXAMPLE","title":"C"}])"));
    ASSERT_TRUE(pruned);
    ASSERT_EQ(pruned->tabs.size(), 2u);
    EXPECT_EQ(pruned->tabs[0], (SyncedTab{url("https://b.example/"), ""}));
    EXPECT_EQ(pruned->tabs[1], (SyncedTab{url("https://c.example/"), "C"}));
    const auto visits = record_from_plaintext(
        "dev", record_json(R"("history":[{"url":"https://a.example/","title":"A","at":2}])",
                           R"("history":[{"url":"javascript:x","at":1},{"url":"https://a.example/","title":"A","at":2}])"));
    // The "javascript:" visit is dropped and the valid one kept.
    ASSERT_TRUE(visits);
    ASSERT_EQ(visits->visits.size(), 1u);
    EXPECT_EQ(visits->visits[0].at, 2u);
}

TEST(DeviceRecordBuild, SendsTheNewestVisitsOnly) {
    SyncKey key{};
    const SyncConfig config{*DeviceId::parse("me"), "My PC", "https://relay.example", key};
    std::vector<domain::Visit> visits;
    // Times rise with position, so the check holds whether the cut is made by order or by time.
    for (std::uint64_t i = 0; i < 2'500; ++i) visits.push_back(domain::Visit{url("https://a.example/"), "", i});
    const auto record = make_device_record(config, 99, {}, visits, {}, domain::Settings::defaults());
    EXPECT_EQ(record.device.text(), "me");
    EXPECT_EQ(record.name, "My PC");
    EXPECT_EQ(record.updated_at, 99u);
    // 2'500 visits keep the last 2'000, so the times run from 500 to 2'499.
    ASSERT_EQ(record.visits.size(), 2'000u);
    EXPECT_EQ(record.visits.front().at, 500u);
    EXPECT_EQ(record.visits.back().at, 2'499u);
    visits.resize(3);
    // Up to the bound, the visits pass unchanged.
    EXPECT_EQ(make_device_record(config, 99, {}, visits, {}, domain::Settings::defaults()).visits, visits);
}
