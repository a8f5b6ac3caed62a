// The real program under Xvfb, with its own profile and settings pointing at a local test
// server: the start argument, the saved files, the restored session, pages that open tabs,
// closing, private and torn-off windows, and the keyboard shortcuts sent with xdotool.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "support/window_hook.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program each test starts: the built binary under the build folder that SF_BINARY_DIR names.
const std::string kBinary = std::string(SF_BINARY_DIR) + "/app/sailing-fireflies";

// The title becomes the window's title and the title recorded in history, so tests name each page
// after its path and wait for windows by that title.
std::string page(const std::string& title, const std::string& body = "") {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Returns nullopt when the file is absent, so the waiters can tell a missing file from an empty
// one.
std::optional<std::string> read_if_exists(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

// Waits until the file holds exactly `want`; returns what it held last.
std::string wait_for_content(const fs::path& path, const std::string& want) {
    std::string last;
    // The read is assigned to `last` inside the predicate, so the caller gets the final text even
    // when the wait runs out; "<missing>" stands for an absent file in the failure message.
    wait_until([&] { return (last = read_if_exists(path).value_or("<missing>")) == want; });
    return last;
}

std::string wait_for_match(const fs::path& path, const std::regex& want) {
    std::string last;
    // Like wait_for_content, but the whole text must match the pattern, which lets the timestamps
    // in the saved files vary.
    wait_until([&] { return std::regex_match(last = read_if_exists(path).value_or("<missing>"), want); });
    return last;
}

std::string window_name(unsigned long window) {
    // xdotool's errors are thrown away, so a window that has gone simply yields no name.
    return command_output("xdotool getwindowname " + std::to_string(window) + " 2>/dev/null");
}

// Whether the window's title becomes `title`.
bool wait_for_title(unsigned long window, const std::string& title) {
    // xdotool ends its output with a newline, so the expected title carries one too.
    return wait_until([&] { return window_name(window) == title + "\n"; });
}

std::string regex_escape(const std::string& text) {
    // Puts a backslash before each regex special character ($& is the matched character), so a
    // server URL matches literally: "a.b?" becomes "a\.b\?".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Private windows keep their data in TMPDIR folders with this prefix; the tests count them to see
// that one was made and then removed.
std::vector<std::string> private_folders() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(env_path("TMPDIR"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("sailing-fireflies-private-")) found.push_back(name);
    }
    return found;
}

class Browsing : public ::testing::Test {
protected:
    // The settings point the home page and the search template at the local server, so any start
    // that loads the home page shows up in the server's request count.
    void SetUp() override {
        profile_ = env_path("SF_PROFILE_DIR");
        fs::create_directories(profile_);
        const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
        fs::create_directories(config);
        write_file(config / "settings.toml", "home_page = \"" + server_.url("/home") +
                                                 "\"\n\n[search_engine]\nname = \"Local\"\ntemplate = \"" +
                                                 server_.url("/search?q={query}") + "\"\n");
        // Each page's title is its path's name, which is what window_titled and the saved history
        // are checked against.
        server_.serve("/home", page("Home"));
        server_.serve("/one", page("One"));
        server_.serve("/two", page("Two"));
        server_.serve("/three", page("Three"));
        server_.serve("/search", page("Results"));
        // A link that covers the whole page, so a click anywhere on it follows the link.
        server_.serve("/opener", page("Opener", "<a href=\"/child\" target=\"_blank\" style=\"display:block;"
                                                "position:fixed;inset:0\">open</a>"));
        server_.serve("/child", page("Child"));
    }

    // The hook's environment is passed to the program so the hook can report its widgets and
    // events and click on them.
    std::unique_ptr<Process> start(std::vector<std::string> args) {
        args.insert(args.begin(), kBinary);
        return std::make_unique<Process>(args, std::vector<std::string>{hook_.env()});
    }

    unsigned long window_titled(const std::string& title, Process& browser,
                                const std::string& suffix = " — Sailing Fireflies") {
        // Waits up to 60 s for the window; on failure the test is marked failed with the program's
        // stderr, and 0 is returned so the test can go on.
        auto window = wait_for_window(title + suffix, 60s);
        if (!window) ADD_FAILURE() << "no window titled " << title << "\n" << browser.stderr_text();
        return window.value_or(0);
    }

    // A click on the chrome (the empty title bar between "+" and the window's buttons), so
    // that keys go to the window (the X server delivers them after the click).
    void click_chrome(const Process& browser) {
        const long pid = browser.pid();
        const auto plus = hook_.widget("new tab", WindowHook::kTimeout, pid);
        const auto minimize = hook_.widget("minimize", WindowHook::kTimeout, pid);
        // Both widgets are looked up in this process only, by its pid.
        ASSERT_TRUE(plus && minimize) << "the tab strip was not reported";
        // Clicks halfway between the right edge of "+" and the left edge of minimize, at the
        // height of "+": with "+" ending at 200 and minimize at 1000, x is 600.
        hook_.click_at((plus->right() + minimize->x) / 2, plus->centre_y(), 1, pid);
    }

    void keys(const std::string& keys) {
        // The 60 ms gap between keys makes "ctrl+w ctrl+w" arrive as two separate chords.
        command_output("xdotool key --delay 60 " + keys);
    }

    // Builds session.json byte for byte as the program writes it: {"/one","/two"} with 0 gives
    // {"tabs":["<server>/one","<server>/two"],"active":0}; no active tab gives "active":null.
    std::string session_text(const std::vector<std::string>& paths, std::optional<int> active) {
        std::string text = "{\"tabs\":[";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (i) text += ",";
            text += '"';
            text += server_.url(paths[i]);
            text += '"';
        }
        text += "],\"active\":";
        text += active ? std::to_string(*active) : std::string("null");
        text += '}';
        return text;
    }

    // Taken from SF_PROFILE_DIR, so tests read the same files the started program writes.
    fs::path profile_;
    TestServer server_;
    WindowHook hook_;
};

TEST_F(Browsing, TheStartArgumentLoadsIsSavedAndRestored) {
    {
        // First start: the argument is loaded, saved in the session and recorded in history,
        // without the home page also being fetched.
        auto browser = start({server_.url("/one")});
        const unsigned long window = window_titled("One", *browser);
        EXPECT_EQ(wait_for_content(profile_ / "session.json", session_text({"/one"}, 0)), session_text({"/one"}, 0));
        const std::regex history(R"(\{"visits":\[\{"url":")" + regex_escape(server_.url("/one")) +
                                 R"(","title":"One","at":[0-9]+\}\]\})");
        const std::string saved = wait_for_match(profile_ / "history.json", history);
        EXPECT_TRUE(std::regex_match(saved, history)) << saved;
        EXPECT_EQ(server_.count("/home"), 0u);  // the argument alone, not the home page too
        ask_to_close(window);
        EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
    }
    // The second start restores the tab.
    server_.clear_log();
    auto browser = start({});
    // The title comes from the history at once; the page itself loads right after.
    const unsigned long window = window_titled("One", *browser);
    // The restored page is fetched after the window appears, so the count is awaited before it is
    // checked to be exactly one.
    EXPECT_TRUE(wait_until([&] { return server_.count("/one") == 1u; }));
    EXPECT_EQ(server_.count("/one"), 1u);
    EXPECT_EQ(server_.count("/home"), 0u);
    ask_to_close(window);
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
    // After exiting, the session still holds the single restored tab, active at index 0.
    EXPECT_EQ(read_file(profile_ / "session.json"), session_text({"/one"}, 0));
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission bits and drops the file-type bits that st_mode also
    // carries.
    return st.st_mode & 07777;
}

// A 022 umask would leave new files at 0644 and folders at 0755; the program must narrow the
// profile and config folders to 0700 and its files to 0600 anyway.
TEST_F(Browsing, AStartUnderALooseUmaskKeepsTheProfileForItsUserAlone) {
    const fs::path config = env_path("XDG_CONFIG_HOME") / "sailing-fireflies";
    // Folders an earlier run left readable for everyone.
    fs::create_directories(profile_ / "webview");
    for (const fs::path& folder : {profile_, profile_ / "webview", config}) ::chmod(folder.c_str(), 0755);
    // The umask belongs to the whole test process, so it is set only while the program starts
    // (which inherits it) and then put back.
    const mode_t mask = ::umask(022);
    auto browser = start({server_.url("/one")});
    ::umask(mask);
    const unsigned long window = window_titled("One", *browser);
    EXPECT_EQ(wait_for_content(profile_ / "session.json", session_text({"/one"}, 0)), session_text({"/one"}, 0));
    EXPECT_TRUE(wait_until([&] { return fs::exists(profile_ / "history.json"); }));
    ask_to_close(window);
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();

    for (const fs::path& folder : {profile_, profile_ / "webview", config}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
    for (const char* file : {"session.json", "history.json", "profile.lock"}) {
        EXPECT_EQ(mode_of(profile_ / file), 0600u) << file;
    }
    // The content-filters folder is checked only if this run made it.
    if (fs::exists(profile_ / "content-filters")) {
        EXPECT_EQ(mode_of(profile_ / "content-filters"), 0700u);
    }
}

TEST_F(Browsing, ATargetBlankLinkOpensATabAfterItsOpener) {
    write_file(profile_ / "session.json", session_text({"/opener", "/two"}, 0));
    auto browser = start({});
    const unsigned long window = window_titled("Opener", *browser);
    // Once the page has loaded, a click in the page area follows the link.
    ASSERT_TRUE(hook_.wait_event("page loaded"));
    ASSERT_TRUE(hook_.click("page"));
    // The child tab is inserted right after its opener, ahead of /two, and the active index stays
    // at 0.
    const std::string want = session_text({"/opener", "/child", "/two"}, 0);
    EXPECT_EQ(wait_for_content(profile_ / "session.json", want), want);
    EXPECT_EQ(window_name(window), "Opener — Sailing Fireflies\n");  // the opener stays active
    ask_to_close(window);
    EXPECT_EQ(browser->wait(15s), 0);
}

TEST_F(Browsing, PrivateAndTornOffWindowsWriteNoSessionOrHistory) {
    write_file(profile_ / "session.json", session_text({"/two"}, 0));
    {
        auto browser = start({"--private", server_.url("/one")});
        // Private windows carry their own title suffix, so the default one would not match.
        const unsigned long window = window_titled("One", *browser, " — Sailing Fireflies (private)");
        EXPECT_EQ(private_folders().size(), 1u);
        // The saved /two tab exists in the profile but must not be fetched by a private window.
        EXPECT_EQ(server_.count("/two"), 0u);  // nothing restored
        // The window saves to its own stores once a save falls due: past that, a window that
        // wrote into the profile would have.
        EXPECT_TRUE(hook_.wait_event("session saved", {}, WindowHook::kTimeout, browser->pid())) << browser->stderr_text();
        ask_to_close(window);
        EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
        EXPECT_FALSE(fs::exists(profile_ / "history.json"));
        // Closing the private window removes its temporary folder.
        EXPECT_TRUE(private_folders().empty());
    }
    {
        // A torn-off window, given its geometry; like the private one it must leave session.json
        // as written before.
        auto browser = start({"--tab-window", "--geometry=10,10,800,600", server_.url("/three")});
        const unsigned long window = window_titled("Three", *browser);
        EXPECT_TRUE(hook_.wait_event("session saved", {}, WindowHook::kTimeout, browser->pid())) << browser->stderr_text();
        ask_to_close(window);
        EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
    }
    // Neither window changed the saved session.
    EXPECT_EQ(read_file(profile_ / "session.json"), session_text({"/two"}, 0));
}

TEST_F(Browsing, CtrlTOpensATabAndCtrlWOnTheLastTabClosesTheWindow) {
    auto browser = start({server_.url("/one")});
    const unsigned long window = window_titled("One", *browser);
    wait_for_content(profile_ / "session.json", session_text({"/one"}, 0));
    click_chrome(*browser);
    keys("ctrl+t");
    EXPECT_TRUE(wait_for_title(window, "Home — Sailing Fireflies"));
    // The first Ctrl+W closes the new Home tab and the second closes the last tab, which ends the
    // process.
    keys("ctrl+w ctrl+w");
    EXPECT_EQ(browser->wait(15s), 0) << browser->stderr_text();
    // The last save is an empty session with no active tab.
    EXPECT_EQ(read_file(profile_ / "session.json"), "{\"tabs\":[],\"active\":null}");
}

TEST_F(Browsing, CtrlTabCyclesThroughTheTabs) {
    write_file(profile_ / "session.json", session_text({"/one", "/two", "/three"}, 0));
    auto browser = start({});
    const unsigned long window = window_titled("One", *browser);
    click_chrome(*browser);
    keys("ctrl+Tab");
    EXPECT_TRUE(wait_for_title(window, "Two — Sailing Fireflies"));
    keys("ctrl+Tab");
    EXPECT_TRUE(wait_for_title(window, "Three — Sailing Fireflies"));
    keys("ctrl+Tab");
    EXPECT_TRUE(wait_for_title(window, "One — Sailing Fireflies"));
    // Ctrl+Tab wraps from the last tab back to the first, and Ctrl+Shift+Tab wraps from the first
    // to the last, so the active index ends at 2.
    keys("ctrl+shift+Tab");
    EXPECT_TRUE(wait_for_title(window, "Three — Sailing Fireflies"));
    EXPECT_EQ(wait_for_content(profile_ / "session.json", session_text({"/one", "/two", "/three"}, 2)),
              session_text({"/one", "/two", "/three"}, 2));
    ask_to_close(window);
    EXPECT_EQ(browser->wait(15s), 0);
}

TEST_F(Browsing, CtrlDBookmarksThePageAndRemovesTheBookmark) {
    auto browser = start({server_.url("/one")});
    const unsigned long window = window_titled("One", *browser);
    click_chrome(*browser);
    keys("ctrl+d");
    const std::regex bookmarked(R"(\{"bookmarks":\[\{"url":")" + regex_escape(server_.url("/one")) +
                                R"(","title":"One","added_at":[0-9]+\}\],"removed":\[\]\})");
    std::string saved = wait_for_match(profile_ / "bookmarks.json", bookmarked);
    EXPECT_TRUE(std::regex_match(saved, bookmarked)) << saved;
    // A second Ctrl+D on the same page moves the bookmark to the "removed" list with its time.
    keys("ctrl+d");
    const std::regex removed(R"(\{"bookmarks":\[\],"removed":\[\{"url":")" + regex_escape(server_.url("/one")) +
                             R"(","at":[0-9]+\}\]\})");
    saved = wait_for_match(profile_ / "bookmarks.json", removed);
    EXPECT_TRUE(std::regex_match(saved, removed)) << saved;
    ask_to_close(window);
    EXPECT_EQ(browser->wait(15s), 0);
}

// Ctrl+Shift+N starts `--profile default --private`; that window leaves nothing behind.
TEST_F(Browsing, CtrlShiftNOpensAPrivateWindowThatLeavesNoTrace) {
    auto browser = start({server_.url("/one")});
    const unsigned long window = window_titled("One", *browser);
    // Let the normal window write its files first, so what follows can be compared.
    wait_for_content(profile_ / "session.json", session_text({"/one"}, 0));
    wait_until([&] {
        return read_if_exists(profile_ / "history.json").value_or("").find(server_.url("/one")) != std::string::npos;
    });
    std::map<std::string, std::string> before;
    for (const char* name : {"session.json", "history.json", "settings.toml"}) {
        before[name] = read_if_exists(profile_ / name).value_or("<missing>");
    }
    click_chrome(*browser);
    keys("ctrl+shift+n");
    const auto private_window = wait_for_window("Sailing Fireflies (private)", 60s);
    ASSERT_TRUE(private_window) << browser->stderr_text();
    // Its command line.
    const std::string pid = command_output("xdotool getwindowpid " + std::to_string(*private_window));
    // The substr drops xdotool's trailing newline from the pid before the /proc path is built.
    std::string cmdline = read_file("/proc/" + pid.substr(0, pid.find('\n')) + "/cmdline");
    // /proc cmdline separates arguments with NUL bytes, the last one included; turning them into
    // spaces makes the trailing space in the search below mark the end of the --private argument.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(cmdline.find("--profile default --private "), std::string::npos) << cmdline;
    EXPECT_EQ(private_folders().size(), 1u);

    ask_to_close(*private_window);
    // The private window's folder disappears once it closes, while the first window keeps running.
    EXPECT_TRUE(wait_until([] { return private_folders().empty(); }));
    // Nothing the private window did changed the normal profile's files.
    for (const auto& [name, text] : before) {
        EXPECT_EQ(read_if_exists(profile_ / name).value_or("<missing>"), text) << name;
    }
    ask_to_close(window);
    EXPECT_EQ(browser->wait(15s), 0);
}

}  // namespace
}  // namespace sf::test
