// The Extensions section of the real program under Xvfb: an unpacked extension installed
// through the field, its switch and its removal, and a text that is no install source.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        server_.serve("/page", "<!doctype html><title>Page</title><body></body>");
        write_file(profile() / "session.json", "{\"tabs\":[\"" + server_.url("/page") + "\"],\"active\":0}");
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("extensions-failed-") + test->name() + ".png"));
        }
    }

    static fs::path profile() { return env_path("SF_PROFILE_DIR"); }

    // The list file's entries; empty while there is no file.
    static nlohmann::json listed() {
        const fs::path file = profile() / "extensions.json";
        if (!fs::exists(file)) return nlohmann::json::array();
        auto json = nlohmann::json::parse(read_file(file), nullptr, false);
        if (json.is_object() && json.contains("extensions")) return json.at("extensions");
        return json.is_array() ? json : nlohmann::json::array();
    }

    void open_section() {
        browser_ = std::make_unique<Process>(std::vector<std::string>{kBinary}, std::vector<std::string>{hook_.env()});
        ASSERT_TRUE(hook_.wait_event("window")) << browser_->stderr_text();
        ASSERT_TRUE(hook_.wait_event("page loaded"));
        ASSERT_TRUE(hook_.show_section("extensions"));
        ASSERT_TRUE(hook_.widget("no extensions"));
    }

    // Types `text` into the extension field and presses Enter.
    void enter_source(const std::string& text) {
        ASSERT_TRUE(hook_.type_into("extension source", text, 20));
        EXPECT_EQ(hook_.window()->text("install extension"), "enabled");
        xdo("key Return");
    }

    void stop() {
        ::kill(browser_->pid(), SIGTERM);
        EXPECT_EQ(browser_->wait(20s), 0) << browser_->stderr_text();
    }

    TestServer server_;
    WindowHook hook_;
    std::unique_ptr<Process> browser_;
};

TEST_F(Extensions, AnUnpackedExtensionIsInstalledSwitchedOffAndRemoved) {
    // Many small files, so that the copy lasts long enough for its progress line to show.
    TempDir source;
    const fs::path folder = source / "fixture";
    write_file(folder / "manifest.json",
               R"({"manifest_version":3,"name":"Fixture","version":"1.2.3","description":"A test extension."})");
    for (int i = 0; i < 3000; ++i) write_file(folder / "assets" / (std::to_string(i) + ".txt"), std::string(2048, 'x'));

    open_section();
    EXPECT_EQ(hook_.window()->text("install extension"), "disabled") << "nothing typed yet";
    enter_source(folder.string());
    const auto installing = hook_.wait_event("widgets", [&](const nlohmann::json& d) {
        return d.at("texts").value("extension installing", "") == "Installing " + folder.string() + "\u2026";
    });
    EXPECT_TRUE(installing);
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("extension message") == "Fixture 1.2.3 installed.";
    })) << hook_.window()->text("extension error");
    EXPECT_EQ(hook_.window()->text("extension installing"), "");
    EXPECT_EQ(hook_.window()->text("extension source"), "") << "the field empties when the install starts";
    save_screenshot(artifact("extensions-installed.png"));

    const nlohmann::json list = listed();
    ASSERT_EQ(list.size(), 1u) << list;
    const std::string id = list[0].at("id");
    EXPECT_EQ(list[0].value("enabled", false), true);
    EXPECT_TRUE(fs::is_directory(profile() / "extensions" / id));
    const std::string row = "extension " + id + " ";
    EXPECT_EQ(hook_.window()->text(row + "name"), "Fixture 1.2.3");
    EXPECT_EQ(hook_.window()->text(row + "enabled"), "on");
    EXPECT_FALSE(hook_.window()->box("no extensions"));

    ASSERT_TRUE(hook_.click(row + "enabled"));
    EXPECT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.text(row + "enabled") == "off"; }));
    EXPECT_TRUE(wait_until([&] {
        const auto l = listed();
        return l.size() == 1 && l[0].value("enabled", true) == false;
    }, 5s)) << listed();

    ASSERT_TRUE(hook_.click(row + "remove"));
    EXPECT_TRUE(hook_.widget("no extensions"));
    EXPECT_EQ(hook_.window()->text(row + "name"), "");
    EXPECT_TRUE(wait_until([&] { return listed().empty(); }, 5s)) << listed();
    EXPECT_TRUE(wait_until([&] { return !fs::exists(profile() / "extensions" / id); }, 5s));
    stop();
}

TEST_F(Extensions, ATextThatIsNoSourceIsRefusedAndStartsNothing) {
    open_section();
    enter_source("hello");
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("extension error") ==
               "Paste a Chrome Web Store link, an extension id, or the path of a .crx file or of an unpacked "
               "extension's folder.";
    }));
    // In the error colour: red text on the panel.
    const Box error = hook_.widget("extension error").value_or(Box{});
    const auto red = [&] {
        for (const Pixel& p : hook_.pixels(error)) {
            if (p.r > 180 && p.g < 110 && p.b < 110) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_until(red, 5s));
    EXPECT_EQ(hook_.window()->text("extension installing"), "");
    EXPECT_EQ(hook_.window()->text("install extension"), "disabled") << "the field was emptied";
    EXPECT_FALSE(fs::exists(profile() / "extensions.json"));
    EXPECT_TRUE(hook_.widget("no extensions"));
    save_screenshot(artifact("extensions-refused.png"));
    stop();
}

// GTK's file chooser dialog is a window of its own: moved below the browser's, so that
// clicks on the browser reach it, and given the keyboard for its keys.
void move_below_the_browser(unsigned long dialog) {
    command_output("xdotool windowmove --sync " + std::to_string(dialog) + " 0 820");
}
void dialog_keys(unsigned long dialog, const std::string& keys) {
    command_output("xdotool windowfocus --sync " + std::to_string(dialog) + " key --delay 80 " + keys);
}

bool window_gone(unsigned long window) {
    return wait_until([&] { return command_output("xwininfo -id " + std::to_string(window) + " 2>&1").find("Map State: IsViewable") ==
                                   std::string::npos; },
                      10s);
}

// GTK's file chooser in place of a picker program: the window draws on while it is open,
// a cancelled one installs nothing, and a folder chosen after the panel moved on to another
// section is installed all the same.
TEST_F(Extensions, PickersRunBesideTheFramesAndAChosenFolderInstallsWhateverTheSectionShows) {
    TempDir source;
    const fs::path folder = source / "picked";
    write_file(folder / "manifest.json", R"({"manifest_version":3,"name":"Picked","version":"0.1.0"})");
    open_section();

    // A package: the file picker with its title; cancelled, nothing changes.
    ASSERT_TRUE(hook_.click("choose crx"));
    const auto package = wait_for_window("Install an extension", 30s);
    ASSERT_TRUE(package) << browser_->stderr_text();
    move_below_the_browser(*package);
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("choose crx") == "disabled" && w.text("load unpacked") == "disabled";
    }));
    save_screenshot(artifact("extensions-file-picker.png"));
    // The window keeps taking input and drawing while the picker is open: the pointer moving
    // over it is drawn.
    {
        const Box other = hook_.widget("web store").value_or(Box{});
        const auto mark = hook_.frame_mark();
        hook_.move_to(other.centre_x(), other.centre_y());
        EXPECT_TRUE(hook_.wait_frames_since(mark, 2));
    }
    dialog_keys(*package, "Escape");
    EXPECT_TRUE(window_gone(*package));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("load unpacked") == "enabled"; }));
    EXPECT_EQ(hook_.window()->text("extension installing"), "");
    EXPECT_EQ(hook_.window()->text("extension error"), "");
    EXPECT_TRUE(hook_.window()->box("no extensions"));

    // A folder, chosen while the panel shows the History section.
    ASSERT_TRUE(hook_.click("load unpacked"));
    const auto chooser = wait_for_window("Extension folder (with manifest.json)", 30s);
    ASSERT_TRUE(chooser) << browser_->stderr_text();
    move_below_the_browser(*chooser);
    ASSERT_TRUE(hook_.click("section history"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.shows_section("history"); }));
    dialog_keys(*chooser, "ctrl+l");
    command_output("xdotool type --delay 20 '" + folder.string() + "'");
    dialog_keys(*chooser, "Return");
    EXPECT_TRUE(wait_until([&] { return listed().size() == 1; }, 20s)) << listed();
    EXPECT_TRUE(hook_.window()->shows_section("history"));
    ASSERT_TRUE(hook_.click("section extensions"));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("extension message") == "Picked 0.1.0 installed.";
    })) << hook_.window()->text("extension error");
    EXPECT_EQ(listed().size(), 1u) << listed();
    stop();
}

// The names of the reported widgets whose boxes are `box`: enough to tell which widgets
// share an id in a failure's message.
std::string named(const HookWindow& w, const Box& box) {
    std::string names;
    for (const auto& [name, at] : w.widgets) {
        if (at == box) names += (names.empty() ? "" : " / ") + name;
    }
    return fmt::format("[{},{},{},{}] {}", box.x, box.y, box.width, box.height,
                       names.empty() ? std::string("(unreported)") : names);
}

// Every section of the side panel, drawn with the window's bars, lays out no two widgets
// with one ImGui id (ImGui would take them for one, and all but one would ignore clicks);
// the user-script field's Install button, labelled like the extension field's, takes a click.
TEST_F(Extensions, NoTwoWidgetsShareAnIdAndBothInstallButtonsTakeClicks) {
    open_section();
    for (const std::string section : {"history", "bookmarks", "sync", "profiles", "about", "extensions"}) {
        ASSERT_TRUE(hook_.click("section " + section));
        ASSERT_TRUE(hook_.wait_until([&](const HookWindow& w) { return w.shows_section(section); })) << section;
    }
    const HookWindow* shown = hook_.window();
    for (const auto& [frame, groups] : shown->shared_seen) {
        for (const auto& group : groups) {
            std::string boxes;
            for (const Box& box : group) boxes += "\n  " + named(*shown, box);
            ADD_FAILURE() << "frame " << frame << ": widgets with one id:" << boxes;
        }
    }

    // Clicked, not entered: the field's text goes to the install, which fails (no script there).
    ASSERT_TRUE(hook_.type_into("script source", server_.url("/none.user.js"), 10));
    ASSERT_TRUE(hook_.wait_until([](const HookWindow& w) { return w.text("install script") == "enabled"; }));
    ASSERT_TRUE(hook_.click("install script"));
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("script source").empty() && !w.text("script error").empty();
    })) << "the user-script Install button ignored the click";
    ASSERT_TRUE(hook_.type_into("extension source", "not a source", 10));
    ASSERT_TRUE(hook_.click("install extension"));
    EXPECT_TRUE(hook_.wait_until([](const HookWindow& w) {
        return w.text("extension source").empty() && !w.text("extension error").empty();
    })) << "the extension Install button ignored the click";
    stop();
}

}  // namespace
}  // namespace sf::test
