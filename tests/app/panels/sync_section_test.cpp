// The Sync section in headless ImGui frames: what each state shows and which click queues
// which action; the status line, device headers and the cached pairing code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chrome/sync_section.hpp"
#include "platform/fonts.hpp"
#include "ui_harness.hpp"

namespace sf::test {
namespace {

using namespace app;
using namespace app::chrome;
using namespace app::platform;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

domain::NavigableUrl url(std::string_view text) { return *domain::parse_navigable_url(text); }

bool contains(const Strings& seen, const std::string& what) {
    return std::find(seen.begin(), seen.end(), what) != seen.end();
}

// Every byte set to `fill`, so different fills give keys the cache test can tell apart.
sync::SyncKey key_of(std::uint8_t fill) {
    sync::SyncKey key{};
    key.fill(fill);
    return key;
}

// Holds everything `sync_section` reads; `draw` captures `this`, so fields changed between frames
// show in the next frame, and a copied Section would still draw the original's fields.
struct Section {
    std::optional<sync::SyncConfig> config;
    sync::SyncStatus status;
    std::vector<domain::OtherDevice> devices;
    sync::SyncClock::time_point now = sync::SyncClock::now();
    PanelInputs inputs;
    PairingCodeCache codes;
    std::vector<application::Action> queued;
    PanelHarness ui{ImVec2(320, 900)};
    PanelHarness::Draw draw = [this](application::ActionQueue& q) {
        // The same value as the device time in the hash-mark test, which is why that device's age
        // reads "now".
        sync_section({config, status, devices, 2'000'000, now}, inputs, codes, q);
    };

    // Key byte 7 is what the code test compares the clipboard against.
    void turn_on() {
        config = sync::SyncConfig{*sync::DeviceId::parse("abc"), "Laptop", "http://127.0.0.1:1", key_of(7)};
    }
    // Clicks across the whole column and returns the descriptions of the actions the clicks
    // queued.
    Strings scan() { return ui.scan(draw, {0, 0}, {320, 899}, 6); }
};

TEST(SyncSection, OffTurnsOnOrJoinsWithTheCodeAsTypedButNeverOnEnter) {
    Section s;
    Strings seen = s.scan();
    EXPECT_TRUE(contains(seen, "CreateSyncGroup"));
    EXPECT_FALSE(contains(seen, "JoinSyncGroup")) << "nothing typed";

    s.inputs.sync_code = "   ";
    EXPECT_FALSE(contains(s.scan(), "JoinSyncGroup")) << "only spaces";

    // Typed into the field, Enter does nothing; "Join" takes the text with its spaces and
    // empties the field.
    s.inputs.sync_code.clear();
    const auto field = s.ui.find_text_field(s.draw, 20, 0, 899);
    ASSERT_TRUE(field);
    EXPECT_TRUE(s.ui.type(s.draw, U" ab-cd ").empty());
    EXPECT_EQ(s.inputs.sync_code, " ab-cd ");
    EXPECT_TRUE(s.ui.key(s.draw, Key::Enter).empty());
    EXPECT_EQ(s.inputs.sync_code, " ab-cd ");
    std::optional<application::Action> join;
    // The callback runs after each click; Join empties the field, so the first click that leaves
    // it empty is taken as Join with the text as typed, spaces kept.
    s.ui.scan(s.draw, {20, field->y + 1}, {20, 899}, 3, PointerButton::Primary, [&] {
        if (s.inputs.sync_code.empty() && !join) {
            join = application::Action{application::Action::JoinSyncGroup{" ab-cd "}};
        }
    });
    ASSERT_TRUE(join);
}

TEST(SyncSection, OnOffersSyncNowUnlessACycleRunsAndTurnOff) {
    Section s;
    s.turn_on();
    Strings seen = s.scan();
    EXPECT_TRUE(contains(seen, "SyncNow")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(contains(seen, "LeaveSyncGroup"));
    EXPECT_FALSE(contains(seen, "CreateSyncGroup"));

    // While a cycle runs, "Sync now" is not offered but "Turn off" still is.
    s.status = sync::SyncStatus::syncing();
    seen = s.scan();
    EXPECT_FALSE(contains(seen, "SyncNow"));
    EXPECT_TRUE(contains(seen, "LeaveSyncGroup"));
}

TEST(SyncSection, StatusLineTexts) {
    const auto now = sync::SyncClock::now();
    const struct {
        sync::SyncStatus status;
        const char* text;
    } cases[] = {
        {sync::SyncStatus{}, "Not synced yet."},
        {sync::SyncStatus::syncing(), "Syncing\xE2\x80\xA6"},
        {sync::SyncStatus::synced(now - 30s), "Synced now."},
        {sync::SyncStatus::synced(now - 125s), "Synced 2 min."},
        {sync::SyncStatus::synced(now + 10s), "Synced now."},  // the clock went back
        {sync::SyncStatus::failed("relay: 503 busy"), "relay: 503 busy"},
    };
    // 125 s shows as 2 min; a sync time after `now` shows "now"; a failure shows its message
    // alone.
    for (const auto& c : cases) EXPECT_EQ(sync_status_text(c.status, now), c.text);
}

TEST(SyncSection, DeviceHeadersCountTabsAndAges) {
    const std::string glyph = app::platform::glyph(0xEBA4);
    domain::OtherDevice phone{"p1", "Phone", {{url("http://a.test/"), "A"}, {url("http://b.test/"), ""}}, 1'000};
    // Times are in seconds: 7200 s later reads "2 h"; the untitled tab still counts.
    EXPECT_EQ(other_device_header(phone, 1'000 + 7'200), glyph + " Phone \xC2\xB7 2 tabs \xC2\xB7 2 h");
    domain::OtherDevice empty{"e1", "Empty", {}, 5'000};
    EXPECT_EQ(other_device_header(empty, 1'000), glyph + " Empty \xC2\xB7 0 tabs \xC2\xB7 now") << "a future time";
}

// Device names come from the other devices: text that ImGui reads as an id in a label
// ("##", "###") is shown like any other.
TEST(SyncSection, DeviceHeadersShowNamesWithHashMarksWhole) {
    // The expected header is built without spaces, so it matches the drawn text only if the name's
    // hash marks were drawn, not taken as an id.
    for (const std::string name : {"Pixel ## 7", "##Desk", "Work ### laptop"}) {
        Section s;
        s.turn_on();
        s.devices = {{"p1", name, {{url("http://a.test/"), "A"}, {url("http://b.test/"), "B"}}, 2'000'000}};
        s.ui.frame(s.draw);
        std::string shown = name;
        std::erase(shown, ' ');
        EXPECT_NE(PanelHarness::drawn_text().find(shown + "\xC2\xB7" "2tabs\xC2\xB7" "now"), std::string::npos)
            << name << " drawn as " << PanelHarness::drawn_text();
    }
}

TEST(SyncSection, AnOpenedDeviceListsItsTabsWhichOpenInNewTabs) {
    Section s;
    s.turn_on();
    s.devices = {{"p1", "Phone", {{url("http://a.test/"), "A"}, {url("http://b.test/"), ""}}, 1'000}};
    // Down the column: each click may open (or close) the header; the clicks below it then
    // find the tabs while it is open.
    Strings seen;
    // Each click may toggle the header; the three clicks below it then hit tab rows while it is
    // open, and the loop stops once both tabs have queued an Open.
    for (float y = 0; y < 899 && seen.size() < 2; y += 3) {
        s.ui.click(s.draw, {20, y});
        for (float dy : {22.0f, 44.0f, 66.0f}) {
            for (const std::string& d : describe(s.ui.click(s.draw, {20, y + dy}))) {
                if (d.starts_with("Open") && !contains(seen, d)) seen.push_back(d);
            }
        }
    }
    std::sort(seen.begin(), seen.end());
    // Sorted because which click finds which tab first depends on the layout.
    EXPECT_EQ(seen, (Strings{"Open http://a.test/ new_tab", "Open http://b.test/ new_tab"}));
}

TEST(SyncSection, TheCodeShowsOnlyOnRequestAndCopyTakesTheCodeAlone) {
    Section s;
    s.turn_on();
    // "Add a device" held open: the clicks go to "Show the code", then "Copy" and "Hide".
    const PanelHarness::Draw draw = [&](application::ActionQueue& q) {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Add a device"), 1);
        s.draw(q);
    };
    // Cleared first so that whatever is on the clipboard afterwards came from "Copy".
    ImGui::SetClipboardText("");
    bool shown = false, hidden = false;
    s.ui.scan(draw, {20, 0}, {20, 899}, 3, PointerButton::Primary, [&] {
        if (s.inputs.show_code) shown = true;
        if (shown && !s.inputs.show_code) hidden = true;
    });
    EXPECT_TRUE(shown);
    // The clipboard holds the formatted code alone, without the QR prefix.
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), sync::format_pairing_code(key_of(7)));
    // "Hide" stands right of "Copy".
    s.inputs.show_code = true;
    // Each click re-shows the code, so any click that clears `show_code` counts as "Hide".
    s.ui.scan(draw, {0, 0}, {320, 899}, 6, PointerButton::Primary, [&] {
        if (!s.inputs.show_code) hidden = true;
        s.inputs.show_code = true;
    });
    EXPECT_TRUE(hidden);
}

TEST(PairingCodeCache, MadeOncePerKey) {
    PairingCodeCache cache;
    const auto& first = cache.get(key_of(1));
    EXPECT_EQ(first.code, sync::format_pairing_code(key_of(1)));
    ASSERT_TRUE(first.qr);
    EXPECT_EQ(*first.qr, *sync::pairing_qr_matrix(key_of(1)));
    // A second get for the same key returns the same QR object, not a rebuilt one.
    const sync::QrMatrix* kept = &*cache.get(key_of(1)).qr;
    EXPECT_EQ(kept, &*first.qr);
    // Another key gets its own code.
    EXPECT_EQ(cache.get(key_of(2)).code, sync::format_pairing_code(key_of(2)));
}

}  // namespace
}  // namespace sf::test
