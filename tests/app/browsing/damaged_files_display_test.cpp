// The real program under Xvfb on a profile with damaged files: it starts, sets every damaged
// file it reads aside while it starts, and says so in its first frames, naming the data,
// what became of the file and where its copy is; a damaged extension or user-script list
// leaves the installed extensions' and scripts' files in place. A file it cannot read is
// told the same way and left exactly as it was. The list of profiles is one of them: its
// damage never keeps the window from starting, nor touches a profile's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/damaged_files.hpp"
#include "support/unreadable.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";
const std::string kExtensionId = "abcdefghijklmnopabcdefghijklmnop";

const std::vector<Damage> kDamages = damages("{\"extensions\":[{\"id\":\"abc");

bool has_copy(const fs::path& path) {
    for (const auto& e : fs::directory_iterator(path.parent_path())) {
        if (e.path().filename().string().starts_with(path.filename().string() + ".corrupt-")) return true;
    }
    return false;
}

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = env_path("SF_PROFILE_DIR");
        config_ = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        server_.serve("/one", "<!doctype html><title>One</title>One");
    }

    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            save_screenshot(artifact(std::string("damaged-files-failed-") + test->name() + ".png"));
        }
    }

    // Starts the window on a page of this computer (so no home page is fetched), waits
    // until its notice names every file of `damaged`, then closes it.
    void start_and_see(const std::vector<fs::path>& damaged) {
        fs::create_directories(profile_);
        fs::create_directories(config_);
        WindowHook hook;
        Process browser({kBinary, server_.url("/one")}, {hook.env()});
        const bool shown = hook.wait_until([&](const HookWindow& w) {
            if (w.xid == 0 || !w.notice) return false;
            const std::string text = w.notice->value("text", "");
            for (const fs::path& p : damaged) {
                if (text.find(p.string() + " is damaged (") == std::string::npos &&
                    text.find(p.string() + " is a folder and was set aside as ") == std::string::npos) {
                    return false;
                }
            }
            return true;
        });
        const HookWindow* window = hook.window(browser.pid());
        EXPECT_TRUE(shown) << (window && window->notice ? window->notice->dump() : "no notice") << "\n"
                           << browser.stderr_text();
        // Set aside while the window starts, not at its first save of each file.
        for (const fs::path& p : damaged) EXPECT_TRUE(has_copy(p)) << p;
        if (window && window->xid) ask_to_close(window->xid);
        EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
    }

    // Starts the window (with `extra` arguments; with `unreadable`, unable to read what a
    // user cannot), waits until its notice holds every text of `said`, then closes it.
    void start_until_told(const std::vector<std::string>& said, const std::vector<std::string>& extra = {},
                          bool unreadable = false) {
        fs::create_directories(profile_);
        fs::create_directories(config_);
        WindowHook hook;
        std::vector<std::string> argv{kBinary};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(server_.url("/one"));
        if (unreadable) argv = without_file_override(argv);
        Process browser(argv, {hook.env()});
        std::string last;
        const bool shown = hook.wait_until([&](const HookWindow& w) {
            if (w.xid == 0 || !w.notice) return false;
            last = w.notice->value("text", "");
            for (const std::string& text : said) {
                if (last.find(text) == std::string::npos) return false;
            }
            return true;
        });
        EXPECT_TRUE(shown) << last << "\n" << browser.stderr_text();
        const HookWindow* window = hook.window(browser.pid());
        if (window && window->xid) ask_to_close(window->xid);
        EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();
    }

    fs::path profile_;
    fs::path config_;
    TestServer server_;
};

// An entry of the list of extensions whose id is not an extension id: the window says the
// entry is damaged, and neither the entry nor the folder it names goes.
TEST_F(DamagedFiles, AnExtensionEntryWithoutAnIdKeepsItsFolder) {
    const std::string bad(32, 'z');  // letters after p
    const fs::path list = profile_ / "extensions.json";
    write_file(list, R"({"extensions":[{"id":")" + bad + R"(","name":"Gone","version":"1","enabled":true}]})");
    const fs::path manifest = profile_ / "extensions" / bad / "manifest.json";
    write_file(manifest, R"({"name":"Gone","version":"1","manifest_version":3})");
    start_until_told({"List of extensions: the entry for Gone in " + list.string() + " is damaged"});
    EXPECT_TRUE(fs::exists(manifest));
    EXPECT_NE(read_file(list).find(bad), std::string::npos);
}

// A list of profiles that cannot be read is never written: not by a window of a profile it
// would have to add, nor by that window's changes to the list.
TEST_F(DamagedFiles, AnUnreadableListOfProfilesIsNeverWritten) {
    const fs::path list = profile_ / "profiles.json";
    const std::string text = R"({"profiles":[{"id":"default","name":"Default"},{"id":"work","name":"Work"}]})";
    damage(list, unreadable(text));
    start_until_told({"List of profiles: " + list.string() + " cannot be read (Permission denied (os error 13))",
                      "Other profiles are not listed"},
                     {"--profile", "travel"}, /*unreadable=*/true);
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
    ::chmod(list.c_str(), 0600);
    EXPECT_EQ(read_file(list), text);
    EXPECT_FALSE(has_copy(list));
}

// A damaged list of extensions or of user scripts does not keep the window from starting.
TEST_F(DamagedFiles, ExtensionAndUserScriptListsOfEveryDamage) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        fs::remove_all(profile_);
        const fs::path manifest = profile_ / "extensions" / kExtensionId / "manifest.json";
        const fs::path script = profile_ / "userscripts" / "hello-1.user.js";
        write_file(manifest, R"({"name":"A","version":"1","manifest_version":3})");
        write_file(script, "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// ==/UserScript==\n");
        damage(profile_ / "extensions.json", d);
        damage(profile_ / "userscripts.json", d);
        start_and_see({profile_ / "extensions.json", profile_ / "userscripts.json"});
        EXPECT_TRUE(fs::exists(manifest));
        EXPECT_TRUE(fs::exists(script));
    }
}

// The session, the history, the bookmarks and the settings: all four are told of at start,
// the history and bookmarks read off the first frame's path included.
TEST_F(DamagedFiles, EveryFileReadAtStartIsSetAsideThenAndTold) {
    fs::create_directories(profile_);
    fs::create_directories(config_);
    write_file(profile_ / "session.json", R"({"tabs":["https://a.example/")");
    write_file(profile_ / "history.json", std::string("\xff\xfe\0", 3));
    write_file(profile_ / "bookmarks.json", "");
    write_file(config_ / "settings.toml", "home_page = \"https://");
    start_and_see({profile_ / "session.json", profile_ / "history.json", profile_ / "bookmarks.json",
                   config_ / "settings.toml"});
}

// One file of the profile: where it lies, a whole one of its kind, one cut short.
struct ProfileFile {
    fs::path path;
    std::string good;
    std::string cut_short;
    // What the notice calls its data: "<label>: <path> is damaged (…", "… is a folder", "…
    // cannot be read (…"; for a file the window does not set aside (an installed
    // extension's manifest) only its path.
    std::string label;
    bool set_aside = true;
};

class EveryProfileFile : public DamagedFiles {
protected:
    // Damages every file of `files` with `d`, starts the window, waits until its notice
    // names each one, checks what became of it, and closes the window; `in_section` runs
    // while the window is open, the Extensions section shown.
    void round(const std::vector<ProfileFile>& files, const Damage& d,
               const std::function<void(WindowHook&, long)>& in_section = {}) {
        std::vector<const ProfileFile*> damaged;
        for (const ProfileFile& f : files) {
            Damage kind = d;
            if (d.name == std::string("cut short")) kind.bytes = f.cut_short;
            if (d.unreadable) kind.bytes = f.good;
            damage(f.path, kind);
            damaged.push_back(&f);
        }
        fs::create_directories(config_);
        WindowHook hook;
        std::vector<std::string> argv{kBinary, server_.url("/one")};
        if (d.unreadable) argv = without_file_override(argv);
        Process browser(argv, {hook.env()});
        std::string last;
        const bool shown = hook.wait_until([&](const HookWindow& w) {
            if (w.xid == 0 || !w.notice) return false;
            last = w.notice->value("text", "");
            for (const ProfileFile* f : damaged) {
                const std::string what = d.unreadable ? " cannot be read (" : d.folder ? " is a folder" : " is damaged (";
                const std::string said = f->set_aside ? f->label + ": " + f->path.string() + what : f->path.string();
                if (last.find(said) == std::string::npos) return false;
            }
            return true;
        });
        EXPECT_TRUE(shown) << last << "\n" << browser.stderr_text();
        const HookWindow* window = hook.window(browser.pid());
        if (in_section && window && hook.show_section("extensions", browser.pid())) in_section(hook, browser.pid());
        if (window && window->xid) ask_to_close(window->xid);
        EXPECT_EQ(browser.wait(30s), 0) << browser.stderr_text();

        for (const ProfileFile* f : damaged) {
            SCOPED_TRACE(f->path.string());
            if (d.unreadable || !f->set_aside) {
                // Left exactly as it was: never written over, never moved.
                struct stat st {};
                ASSERT_EQ(::lstat(f->path.c_str(), &st), 0);
                if (d.folder) {
                    EXPECT_EQ(read_file(f->path / "inside"), "kept");
                    continue;
                }
                if (d.unreadable) {
                    EXPECT_EQ(st.st_mode & 07777, 0u);
                }
                ::chmod(f->path.c_str(), 0600);
                EXPECT_EQ(read_file(f->path), d.unreadable ? f->good : d.name == std::string("cut short") ? f->cut_short : d.bytes);
                continue;
            }
            EXPECT_TRUE(has_copy(f->path));
        }
    }
};

const std::string kCode = "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ";
const std::string kScript = "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// ==/UserScript==\n";

const std::vector<Damage> kEveryDamage = every_damage("", "");

// The files a window reads as it starts, each of every damage, all at once: the list of
// profiles, the default profile's files and the ad blocker's state. An empty settings file
// is damage too. Another profile's folder is never touched.
TEST_F(EveryProfileFile, TheFilesReadAtStart) {
    for (const Damage& d : kEveryDamage) {
        SCOPED_TRACE(d.name);
        fs::remove_all(profile_);
        fs::remove_all(config_);
        fs::create_directories(profile_);
        const fs::path other_profile = profile_ / "profiles" / "work" / "bookmarks.json";
        const std::string other_bookmarks = R"({"bookmarks":[{"url":"https://work.example/","title":"W","added_at":1}]})";
        write_file(other_profile, other_bookmarks);
        const std::vector<ProfileFile> files = {
            {profile_ / "profiles.json", R"({"profiles":[{"id":"default","name":"Default"},{"id":"work","name":"Work"}]})",
             R"({"profiles":[{"id":"default","name":"Def)", "List of profiles"},
            {profile_ / "session.json", R"({"tabs":["https://a.example/"],"active":0})", R"({"tabs":["https://a.ex)",
             "Open tabs"},
            {profile_ / "history.json", R"({"visits":[]})", R"({"visits":[{"url":"https://a.example/","at")", "History"},
            {profile_ / "bookmarks.json", R"({"bookmarks":[]})", R"({"bookmarks":[{"url":"ht)", "Bookmarks"},
            {config_ / "settings.toml", "blocker = false\n", "home_page = \"https://", "Settings"},
            {profile_ / "extensions.json", R"({"extensions":[]})", R"({"extensions":[{"id":"abc)", "List of extensions"},
            {profile_ / "userscripts.json", R"({"scripts":[]})", R"({"scripts":[{"id":"hel)", "List of user scripts"},
            {profile_ / "sync.json",
             R"({"code":")" + kCode + R"(","device":"d","device_name":"n","relay_url":"http://127.0.0.1:9/"})",
             R"({"code":")" + kCode.substr(0, 20), "Sync settings"},
            {profile_ / "blocker" / "state.json", R"({"last_check":1,"updated":1})", R"({"last_check":17)",
             "Ad blocker's list update times"},
        };
        fs::create_directories(config_);
        round(files, d);
        EXPECT_EQ(read_file(other_profile), other_bookmarks);
    }
}

// The files of installed extensions and scripts: an extension's manifest, a user script's
// code, the storage areas of both and an extension's state, each of every damage.
TEST_F(EveryProfileFile, TheFilesOfInstalledExtensionsAndScripts) {
    for (const Damage& d : kEveryDamage) {
        SCOPED_TRACE(d.name);
        fs::remove_all(profile_);
        fs::remove_all(config_);
        fs::create_directories(profile_);
        write_file(profile_ / "extensions.json",
                   R"({"extensions":[{"id":")" + kExtensionId + R"(","name":"A","version":"1","enabled":true}]})");
        write_file(profile_ / "userscripts.json",
                   R"({"scripts":[{"id":"hello-1","source_url":"https://a.test/h.user.js","enabled":true},)"
                   R"({"id":"cut-3","source_url":"https://a.test/c.user.js","enabled":true},)"
                   R"({"id":"other-2","source_url":"https://a.test/o.user.js","enabled":true}]})");
        // What no damage may touch.
        const std::vector<std::pair<fs::path, std::string>> kept = {
            {profile_ / "userscripts" / "other-2.user.js", kScript + "other();\n"},
            {profile_ / "extensions" / kExtensionId / "other.js", "other();"},
            {profile_ / "script-storage" / "us-other-2.local.json", R"({"kept":1})"},
        };
        for (const auto& [path, text] : kept) write_file(path, text);
        const std::vector<ProfileFile> files = {
            {profile_ / "extensions" / kExtensionId / "manifest.json", R"({"name":"A","version":"1","manifest_version":3})",
             R"({"name":"A","vers)", "", /*set_aside=*/false},
            {profile_ / "userscripts" / "hello-1.user.js", kScript, "// ==UserScript==\n// @na",
             "Code of the user script hello-1"},
            // Cut inside its header after its name, it would read as a script that runs nowhere.
            {profile_ / "userscripts" / "cut-3.user.js", kScript, "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// @gr",
             "Code of the user script cut-3"},
            {profile_ / "script-storage" / ("ext-" + kExtensionId + ".local.json"), R"({"a":1})", R"({"a":)",
             "Stored data of the extension A"},
            {profile_ / "script-storage" / "us-hello-1.local.json", R"({"a":1})", R"({"a":)",
             "Stored data of the user script hello-1"},
            {profile_ / "extension-state" / (kExtensionId + ".json"), R"({"dynamicRules":[]})", R"({"dynamicRules":[{"id")",
             "Saved state of the extension A"},
        };
        round(files, d, [&](WindowHook& hook, long pid) {
            const std::string row = "extension " + kExtensionId + " ";
            EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) { return !w.text(row + "damage").empty(); }, 20s, pid))
                << "the damaged extension is not shown as damaged";
            if (d.unreadable) {
                EXPECT_TRUE(hook.wait_until([&](const HookWindow& w) { return !w.text("script hello-1 damage").empty(); },
                                            20s, pid));
            }
        });
        for (const auto& [path, text] : kept) EXPECT_EQ(read_file(path), text) << path;
    }
}

}  // namespace
}  // namespace sf::test
