// Sync between two windows of the real program on two data folders, through the test
// relay on 127.0.0.1, driven with xdotool on the rectangles the windows report: A turns
// sync on, B joins with A's code typed into its Sync section, a bookmark made in A reaches
// B's bookmarks after B's next cycle, each lists the other with its open tab; the QR code
// decodes to the prefix and the code shown and "Copy" copies the code alone; a failing
// relay shows its error; "Turn off" removes sync.json; a history cleared in A is not
// brought back by B.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"
#include "sync/test_relay.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/sync/sync_seal.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

std::string page(const std::string& title) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + title + "</body></html>";
}

std::string file_or_empty(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_file(path) : std::string();
}

// Asks the window for a cycle and waits for the end of one that ended after the click.
std::optional<json> run_cycle(WindowHook& hook, const std::function<void()>& click_sync_now, long pid);

struct Window {
    std::unique_ptr<Process> process;
    long pid = 0;
    fs::path profile;
};

class SyncWindows : public ::testing::Test {
protected:
    void SetUp() override {
        server_.serve("/alpha", page("Alpha page"));
        server_.serve("/beta", page("Beta page"));
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("sync-failed-") + test->name() + ".png"));
        }
    }

    // A window on its own data folder, named `name`, syncing through `relay_url`.
    Window start(const std::string& folder, const std::string& name, const std::string& path,
                 const std::string& relay_url, const std::vector<std::string>& options = {}) {
        Window w;
        w.profile = env_path("SF_TEST_ROOT") / folder;
        fs::create_directories(w.profile);
        write_file(w.profile / "last_update_check", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                       std::chrono::system_clock::now().time_since_epoch())
                                                                       .count()));
        ScopedEnv profile("SF_PROFILE_DIR", w.profile.string());
        // Each window its own settings file too.
        ScopedEnv config("XDG_CONFIG_HOME", (w.profile / "config").string());
        ScopedEnv relay("SF_SYNC_RELAY", relay_url);
        ScopedEnv computer("COMPUTERNAME", name);
        std::vector<std::string> argv{kBinary};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(server_.url(path));
        w.process = std::make_unique<Process>(argv, std::vector<std::string>{hook_.env()});
        w.pid = w.process->pid();
        EXPECT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.xid != 0; }, WindowHook::kTimeout, w.pid))
            << w.process->stderr_text();
        // Its page loaded (a tab not loading yet may not have started).
        EXPECT_TRUE(hook_.wait_event("page loaded", {}, WindowHook::kTimeout, w.pid)) << w.process->stderr_text();
        return w;
    }

    // Brings the window to the front with the keyboard, so that clicks and keys reach it.
    void front(const Window& w) {
        const HookWindow* hw = hook_.window(w.pid);
        ASSERT_TRUE(hw);
        command_output("xdotool windowraise " + std::to_string(hw->xid) + " windowfocus " +
                       std::to_string(hw->xid));
    }

    void click(const Window& w, const std::string& widget) {
        front(w);
        ASSERT_TRUE(hook_.click(widget, 1, w.pid)) << widget;
    }

    void open_sync_section(const Window& w) {
        click(w, "history");
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.section == "history"; },
                                     WindowHook::kTimeout, w.pid));
        click(w, "section sync");
        ASSERT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.section == "sync"; },
                                     WindowHook::kTimeout, w.pid));
    }

    // The next "sync" report of the window for which `match` holds.
    std::optional<json> sync_report(const Window& w, const std::function<bool(const json&)>& match,
                                    std::chrono::milliseconds timeout = 30s) {
        auto event = hook_.wait_event("sync", match, timeout, w.pid);
        if (!event) return std::nullopt;
        return event->data;
    }

    static bool synced(const json& report) { return report["status"] == "synced"; }

    // Turns sync on in A and has B join with A's code; both have finished a cycle after.
    std::string pair(const Window& a, const Window& b) {
        open_sync_section(a);
        click(a, "sync turn on");
        EXPECT_TRUE(wait_until([&] { return !file_or_empty(a.profile / "sync.json").empty(); }, 15s));
        const std::string code = json::parse(read_file(a.profile / "sync.json"))["code"];
        EXPECT_TRUE(sync_report(a, synced));

        open_sync_section(b);
        click(b, "sync code");
        EXPECT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.focus == "sync code"; }, WindowHook::kTimeout,
                                     b.pid));
        command_output("xdotool type --delay 20 '" + code + "'");
        EXPECT_TRUE(hook_.wait_until([&](const HookWindow& hw) { return hw.text("sync code") == code; },
                                     WindowHook::kTimeout, b.pid));
        // Enter does not join: frames that took the key start nothing.
        const auto mark = hook_.frame_mark(b.pid);
        command_output("xdotool key Return");
        EXPECT_TRUE(hook_.wait_frames_since(mark, 2, WindowHook::kTimeout, b.pid));
        EXPECT_FALSE(fs::exists(b.profile / "sync.json"));
        click(b, "sync join");
        EXPECT_TRUE(wait_until([&] { return !file_or_empty(b.profile / "sync.json").empty(); }, 15s));
        EXPECT_EQ(json::parse(read_file(b.profile / "sync.json"))["code"], code);
        EXPECT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.text("sync code").empty(); },
                                     WindowHook::kTimeout, b.pid));
        EXPECT_TRUE(sync_report(b, synced));
        return code;
    }

    // A cycle asked for with "Sync now" (run_cycle). The pointer leaves the button first:
    // another window's button may just have been clicked at the same place, and a click
    // without a move before it may not be seen as one.
    std::optional<json> sync_now(const Window& w) {
        return run_cycle(hook_, [&] {
            front(w);
            hook_.move_to(1, 1, w.pid);
            click(w, "sync now");
        }, w.pid);
    }

    TestServer server_;
    TestRelay relay_;
    WindowHook hook_;
};

bool lists_device(const json& report, const std::string& name, const std::string& url) {
    for (const json& device : report["devices"]) {
        if (device["name"] != name) continue;
        for (const json& tab : device["tabs"]) {
            if (tab == url) return true;
        }
    }
    return false;
}

TEST_F(SyncWindows, ABookmarkMadeInOneWindowReachesTheOtherAfterItsNextCycle) {
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    Window b = start("profile-b", "Beta", "/beta", relay_.url());
    pair(a, b);

    // B's first cycle already saw A's record: A is among B's other devices with its tab.
    click(b, "sync now");
    EXPECT_TRUE(sync_report(b, [&](const json& r) { return synced(r) && lists_device(r, "Alpha", server_.url("/alpha")); }));

    click(a, "star");
    ASSERT_TRUE(wait_until([&] { return file_or_empty(a.profile / "bookmarks.json").find("/alpha") != std::string::npos; },
                           15s));
    click(a, "sync now");
    EXPECT_TRUE(sync_report(a, [&](const json& r) { return synced(r) && lists_device(r, "Beta", server_.url("/beta")); }));
    EXPECT_EQ(file_or_empty(b.profile / "bookmarks.json").find("/alpha"), std::string::npos);

    click(b, "sync now");
    EXPECT_TRUE(wait_until(
        [&] { return file_or_empty(b.profile / "bookmarks.json").find(server_.url("/alpha")) != std::string::npos; },
        30s))
        << file_or_empty(b.profile / "bookmarks.json");
    save_screenshot(artifact("sync-two-windows.png"));

    // Turning sync off in B removes its settings, and A no longer sees B after its next cycle.
    click(b, "sync turn off");
    EXPECT_TRUE(wait_until([&] { return !fs::exists(b.profile / "sync.json"); }, 15s));
    EXPECT_TRUE(sync_report(b, [](const json& r) { return r["on"] == false; }));
    click(a, "sync now");
    EXPECT_TRUE(sync_report(a, [](const json& r) { return synced(r) && r["devices"].empty(); }));
}

TEST_F(SyncWindows, TheQrCodeAndCopyGiveTheCodeAndAFailingRelayShowsItsError) {
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    open_sync_section(a);
    click(a, "sync turn on");
    ASSERT_TRUE(sync_report(a, synced));
    const std::string code = json::parse(read_file(a.profile / "sync.json"))["code"];

    click(a, "sync add device");
    click(a, "sync show code");
    const auto qr = hook_.widget("sync qr", WindowHook::kTimeout, a.pid);
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->width, qr->height);
    const std::string shot = artifact("sync-qr.png");
    ASSERT_TRUE(wait_until(
        [&] {
            save_screenshot(shot);
            return command_output("zbarimg --quiet --raw '" + shot + "' 2>/dev/null").find(code) != std::string::npos;
        },
        15s));
    std::string decoded = command_output("zbarimg --quiet --raw '" + shot + "' 2>/dev/null");
    while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
    EXPECT_EQ(decoded, "sailingfireflies-sync:" + code);

    // "Copy" puts the code alone on the clipboard.
    click(a, "sync copy");
    EXPECT_TRUE(wait_until([&] { return command_output("xclip -selection clipboard -o 2>/dev/null") == code; }, 10s))
        << command_output("xclip -selection clipboard -o 2>/dev/null");

    // A relay that refuses, answers garbage or breaks off: the error in the error colour,
    // then a working cycle once it is back.
    const std::function<void()> faults[] = {
        [&] { relay_.refuse(503, "{\"error\":\"busy\"}"); },
        [&] { relay_.answer_pull("this is not json"); },
        [&] { relay_.cut_answers(); },
    };
    for (const auto& fault : faults) {
        fault();
        click(a, "sync now");
        const auto failed = sync_report(a, [](const json& r) { return r["status"] == "failed"; });
        ASSERT_TRUE(failed);
        EXPECT_FALSE((*failed)["error"].get<std::string>().empty());
        const auto status = hook_.widget("sync status", WindowHook::kTimeout, a.pid);
        ASSERT_TRUE(status);
        EXPECT_TRUE(wait_until(
            [&] {
                for (const Pixel& p : hook_.pixels(*status, a.pid)) {
                    // The error red, #FF5C5C (light enough to read on the dark panel).
                    if (p.r > 0xC0 && p.g < 0x78 && p.b < 0x78 && p.r - p.g > 0x60) return true;
                }
                return false;
            },
            10s))
            << (*failed)["error"];
        save_screenshot(artifact("sync-failed-relay.png"));
        relay_.clear_faults();
        click(a, "sync now");
        EXPECT_TRUE(sync_report(a, synced));
    }
    EXPECT_TRUE(fs::exists(a.profile / "sync.json"));
}

TEST_F(SyncWindows, ClearingTheHistoryIsNotUndoneByTheOtherDevice) {
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    Window b = start("profile-b", "Beta", "/beta", relay_.url());
    pair(a, b);
    // B has taken A's visit in (and keeps it after a cycle of its own).
    click(b, "sync now");
    ASSERT_TRUE(sync_report(b, synced));
    ASSERT_TRUE(wait_until(
        [&] { return file_or_empty(b.profile / "history.json").find(server_.url("/alpha")) != std::string::npos; },
        30s));

    click(a, "section history");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.section == "history"; }, WindowHook::kTimeout,
                                 a.pid));
    click(a, "clear history");
    ASSERT_TRUE(wait_until([&] { return file_or_empty(a.profile / "history.json").find("cleared_at") != std::string::npos; },
                           15s));
    click(a, "section sync");
    click(a, "sync now");
    ASSERT_TRUE(sync_report(a, [](const json& r) { return synced(r) && !r["devices"].empty(); }));
    click(a, "section history");
    // The section laid out in a frame drawn since (its rows come in the same frame).
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.section == "history" && hw.settled("clear history"); },
                                 WindowHook::kTimeout, a.pid));
    EXPECT_EQ(hook_.window(a.pid)->count("history row"), 0u);
    EXPECT_EQ(file_or_empty(a.profile / "history.json").find(server_.url("/alpha")), std::string::npos);
}

// Asks the window for a cycle and waits for the end of one that ended after the click (a
// cycle already running when the button is disabled counts too).
// A click the window did not take (it starts no cycle) is repeated.
std::optional<json> run_cycle(WindowHook& hook, const std::function<void()>& click_sync_now, long pid) {
    hook.skip();
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        click_sync_now();
        started = hook.wait_event("sync", {}, 10s, pid).has_value();
    }
    if (!started) return std::nullopt;
    auto event = hook.wait_event("sync", [](const json& r) { return r["status"] == "synced"; }, 60s, pid);
    if (!event) return std::nullopt;
    return event->data;
}

// Settings written by the user at a known time, in the window's own settings file.
void write_settings(const fs::path& profile, const std::string& home_page, std::uint64_t updated_at) {
    fs::create_directories(profile / "config" / "sailing-fireflies");
    write_file(profile / "config" / "sailing-fireflies" / "settings.toml",
               "home_page = \"" + home_page + "\"\nupdated_at = " + std::to_string(updated_at) + "\n");
}

std::string settings_of(const fs::path& profile) {
    return file_or_empty(profile / "config" / "sailing-fireflies" / "settings.toml");
}

// A's settings, changed after B's, reach B at B's next cycle; B's older ones, and then
// A's own at the same time, never replace A's.
TEST_F(SyncWindows, SettingsAreTakenOverOnlyWhenStrictlyNewer) {
    const fs::path root = env_path("SF_TEST_ROOT");
    write_settings(root / "profile-a", server_.url("/alpha-home"), 1'900'000'000);
    write_settings(root / "profile-b", server_.url("/beta-home"), 1'800'000'000);
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    Window b = start("profile-b", "Beta", "/beta", relay_.url());
    pair(a, b);

    // B's first cycle took A's newer settings in.
    EXPECT_TRUE(wait_until([&] { return settings_of(b.profile).find("/alpha-home") != std::string::npos; }, 30s))
        << settings_of(b.profile);
    EXPECT_NE(settings_of(b.profile).find("updated_at = 1900000000"), std::string::npos) << settings_of(b.profile);

    // A's cycle sees B's record, pushed before B took A's in: older, so A keeps its own.
    const std::string a_before = settings_of(a.profile);
    const auto seen = sync_now(a);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(lists_device(*seen, "Beta", server_.url("/beta"))) << seen->dump();
    EXPECT_EQ(settings_of(a.profile), a_before);

    // B's next record carries A's settings, at A's time: not newer, so A's file stays.
    ASSERT_TRUE(sync_now(b));
    ASSERT_TRUE(sync_now(a));
    EXPECT_EQ(settings_of(a.profile), a_before);
    EXPECT_NE(settings_of(b.profile).find("/alpha-home"), std::string::npos) << settings_of(b.profile);
}

// A relay answering with 10,000 devices: the answer is refused, the failure shows in the
// error colour, nothing of the window's data is lost, the window keeps drawing, and the
// next cycle works once the relay is sane again.
TEST_F(SyncWindows, ARelayAnsweringTenThousandDevicesFailsVisiblyAndLosesNothing) {
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    open_sync_section(a);
    click(a, "sync turn on");
    ASSERT_TRUE(sync_report(a, synced));
    click(a, "star");
    ASSERT_TRUE(wait_until([&] { return file_or_empty(a.profile / "bookmarks.json").find("/alpha") != std::string::npos; },
                           15s));
    ASSERT_TRUE(wait_until([&] { return file_or_empty(a.profile / "history.json").find("/alpha") != std::string::npos; },
                           15s));
    const std::string bookmarks = file_or_empty(a.profile / "bookmarks.json");
    const std::string history = file_or_empty(a.profile / "history.json");

    std::string body = "{\"devices\":[";
    for (int i = 0; i < 10'000; ++i) {
        body += (i ? ",{\"id\":\"device-" : "{\"id\":\"device-") + std::to_string(i) + "\",\"data\":\"AAAA\"}";
    }
    relay_.answer_pull(body + "]}");
    click(a, "sync now");
    const auto failed = sync_report(a, [](const json& r) { return r["status"] == "failed"; }, 60s);
    ASSERT_TRUE(failed);
    EXPECT_FALSE((*failed)["error"].get<std::string>().empty());
    const auto status = hook_.widget("sync status", WindowHook::kTimeout, a.pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(wait_until(
        [&] {
            for (const Pixel& p : hook_.pixels(*status, a.pid)) {
                if (p.r > 0xC0 && p.g < 0x78 && p.b < 0x78 && p.r - p.g > 0x60) return true;  // #FF5C5C
            }
            return false;
        },
        10s))
        << (*failed)["error"];
    save_screenshot(artifact("sync-ten-thousand-devices.png"));

    // Still answering: a click changes the side panel's section.
    click(a, "section history");
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.section == "history"; }, 10s, a.pid));
    EXPECT_EQ(file_or_empty(a.profile / "bookmarks.json"), bookmarks);
    EXPECT_EQ(file_or_empty(a.profile / "history.json"), history);
    EXPECT_TRUE(fs::exists(a.profile / "sync.json"));

    relay_.clear_faults();
    click(a, "section sync");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& hw) { return hw.section == "sync"; }, WindowHook::kTimeout, a.pid));
    click(a, "sync now");
    EXPECT_TRUE(sync_report(a, synced));
}

// "Turn off" while the relay refuses, then the window closes: the leave stays kept in the
// profile and shown as waiting, the group's devices go from the list at once, and the
// profile's next window deletes the record once the relay answers again.
TEST_F(SyncWindows, ALeaveTheRelayRefusedIsFinishedByTheProfilesNextWindow) {
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    Window b = start("profile-b", "Beta", "/beta", relay_.url());
    const std::string code = pair(a, b);
    const std::string group = sync::relay_group_id(sync::parse_pairing_code(code).value());
    const std::string b_device = json::parse(read_file(b.profile / "sync.json"))["device"];
    click(b, "sync now");
    ASSERT_TRUE(sync_report(b, [&](const json& r) { return synced(r) && lists_device(r, "Alpha", server_.url("/alpha")); }));
    ASSERT_EQ(relay_.devices(group).size(), 2u);

    relay_.refuse(503, R"({"error":"busy"})");
    click(b, "sync turn off");
    const auto off = sync_report(b, [](const json& r) { return r["on"] == false; });
    ASSERT_TRUE(off);
    EXPECT_TRUE((*off)["devices"].empty()) << off->dump();
    EXPECT_EQ((*off)["leaving"], 1) << off->dump();
    EXPECT_FALSE(fs::exists(b.profile / "sync.json"));
    EXPECT_TRUE(fs::exists(b.profile / "sync-leaving" / (b_device + ".json")));
    ASSERT_TRUE(hook_.widget("sync leave pending", WindowHook::kTimeout, b.pid));
    save_screenshot(artifact("sync-leave-pending.png"));
    // The refused DELETE arrived, and the record is still there.
    EXPECT_TRUE(wait_until([&] {
        for (const RecordedRequest& r : relay_.requests()) {
            if (r.method == "DELETE") return true;
        }
        return false;
    }, 15s));
    ::kill(b.pid, SIGTERM);
    ASSERT_EQ(b.process->wait(30s), 0) << b.process->stderr_text();
    EXPECT_EQ(relay_.devices(group).size(), 2u);

    relay_.clear_faults();
    Window again = start("profile-b", "Beta", "/beta", relay_.url());
    EXPECT_TRUE(wait_until([&] { return relay_.devices(group).size() == 1; }, 30s));
    EXPECT_EQ(relay_.devices(group), std::vector<std::string>{json::parse(read_file(a.profile / "sync.json"))["device"]});
    EXPECT_TRUE(wait_until([&] { return !fs::exists(again.profile / "sync-leaving" / (b_device + ".json")); }, 15s));
    // Nothing waits any more.
    open_sync_section(again);
    EXPECT_TRUE(hook_.wait_until(
        [](const HookWindow& w) { return w.settled("sync turn on") && !w.box("sync leave pending"); },
        WindowHook::kTimeout, again.pid));
}

// A torn-off tab window of A's profile syncs under A's device: B keeps seeing the tabs of
// A's main window, whichever of the two pushed last.
TEST_F(SyncWindows, ATornOffWindowDoesNotChangeTheTabsOtherDevicesSee) {
    Window a = start("profile-a", "Alpha", "/alpha", relay_.url());
    Window b = start("profile-b", "Beta", "/beta", relay_.url());
    pair(a, b);
    Window torn = start("profile-a", "Alpha", "/gamma", relay_.url(), {"--tab-window"});
    open_sync_section(torn);
    ASSERT_TRUE(sync_now(torn));
    const auto seen = sync_now(b);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(lists_device(*seen, "Alpha", server_.url("/alpha"))) << seen->dump();
    EXPECT_FALSE(lists_device(*seen, "Alpha", server_.url("/gamma"))) << seen->dump();
    ASSERT_EQ((*seen)["devices"].size(), 1u) << seen->dump();
}

}  // namespace
}  // namespace sf::test
