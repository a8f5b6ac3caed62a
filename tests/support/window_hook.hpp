#pragma once
// The reading side of the window's test hook (app/platform/test_hook.hpp): a file the
// windows a test starts write their reports into (SF_TEST_HOOK), read as it grows, so that
// display tests wait on what the window reports and click on the rectangles it laid out,
// instead of sleeping and guessing pixels.
//
//   WindowHook hook;
//   Process browser({kBinary, url}, {hook.env()});
//   ASSERT_TRUE(hook.wait_event("page loaded"));
//   hook.click("reload");
//   hook.wait_until([](const HookWindow& w) { return w.section == "history"; });
//
// Every wait polls the file with a deadline; a wait that times out answers false (or none).

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/x_support.hpp"

namespace sf::test {

// A rectangle in the window's pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Box&) const = default;
};

// One line of the hook: its event name and all its fields.
struct HookEvent {
    long pid = 0;
    std::string name;
    nlohmann::json data;
};

// What one window reported last.
struct HookWindow {
    long pid = 0;
    unsigned long xid = 0;
    float scale = 1;
    unsigned long frame = 0;  // the last frame drawn
    unsigned long wakes = 0;    // how often the loop woke from its sleep, as of its last sleep
    unsigned long updates = 0;  // the application's updates (drawn or not), as of its last sleep
    std::map<std::string, Box> widgets;
    std::map<std::string, unsigned long> laid_out_at;  // the frame each widget's box comes from
    std::map<std::string, std::string> texts;           // text fields' contents
    std::string focus;                                  // the text field with the keyboard
    // Groups of widgets (reported or not) of the last report that share one ImGui id: ImGui
    // takes each group for one widget, and all of it but one ignores the pointer.
    std::vector<std::vector<Box>> shared;
    // Every report that had such groups: its frame and its groups.
    std::vector<std::pair<unsigned long, std::vector<std::vector<Box>>>> shared_seen;
    nlohmann::json tabs = nlohmann::json::array();      // [{"id","url","title","loading"}]
    std::optional<std::size_t> active;                  // the active tab's index
    std::string title;
    std::optional<std::string> section;  // the side panel's section
    unsigned long section_frame = 0;     // the last frame drawn when the section changed
    std::set<std::string> popups;
    std::optional<nlohmann::json> notice;  // {"text","error","file"}
    std::optional<bool> light;
    bool exited = false;

    // Whether the side panel shows `name`, and the widgets come from a frame drawn since it
    // changed. The change is reported by the update that applied it, before the end of the
    // frame that update drew with the section before; the frame after that one is the first
    // with the new section (the loop draws settle frames after every drawn frame).
    bool shows_section(std::string_view name) const { return section == name && frame >= section_frame + 2; }
    // Whether the widget is there, laid out alike in two drawn frames.
    bool settled(std::string_view name) const;
    std::optional<Box> box(std::string_view name) const;
    // The number of widgets whose name starts with `prefix` and ends with `suffix`.
    std::size_t count(std::string_view prefix, std::string_view suffix = {}) const;
    std::string tab_url(std::size_t index) const;
    // A text field's text; empty when it is not shown.
    std::string text(std::string_view field) const;
};

class WindowHook {
public:
    using Match = std::function<bool(const nlohmann::json&)>;
    static constexpr std::chrono::milliseconds kTimeout{20000};

    // A fresh file in TMPDIR, removed with the object.
    WindowHook();
    ~WindowHook();
    WindowHook(const WindowHook&) = delete;
    WindowHook& operator=(const WindowHook&) = delete;

    // The environment entry a process gets (Process's extra_env).
    std::string env() const;

    // Takes in what the windows wrote since the last read.
    void read();

    // The next event named `name` (and matching `match`, when given) after the last one a
    // wait returned; the following waits look after it. Events of every window count
    // unless `pid` names one.
    std::optional<HookEvent> wait_event(std::string_view name, const Match& match = {},
                                        std::chrono::milliseconds timeout = kTimeout, long pid = 0);
    // Makes later waits look only at what comes after everything read so far.
    void skip();

    // The windows that reported, in the order they were shown.
    std::vector<long> pids();
    // The first window to report, or the one of `pid`; none before it reported.
    const HookWindow* window(long pid = 0);
    // Waits until `done` holds for the window; false after the time-out.
    bool wait_until(const std::function<bool(const HookWindow&)>& done, std::chrono::milliseconds timeout = kTimeout,
                    long pid = 0);
    // The widget's box once it is settled; none after the time-out.
    std::optional<Box> widget(std::string_view name, std::chrono::milliseconds timeout = kTimeout, long pid = 0);
    // The window's frame count now, for wait_frames_since: taken before the action whose
    // frames a test waits for.
    //   const auto mark = hook.frame_mark();
    //   hook.move_to(x, y);
    //   hook.wait_frames_since(mark, 2);
    // Two frames after the mark are two that began after it, the second at least after the
    // action (the first may have been under way). A frame count is for what has no report of
    // its own (that a key or a click was taken and did nothing): wait on the effect wherever
    // there is one.
    unsigned long frame_mark(long pid = 0);
    // Waits until the window has drawn `frames` frames after `mark`; false after the time-out.
    bool wait_frames_since(unsigned long mark, unsigned long frames, std::chrono::milliseconds timeout = kTimeout,
                           long pid = 0);
    // Waits until the window has drawn `frames` more frames than it had when this was called.
    // An idle window draws only when something changes, so that a count read after the action
    // that causes the frames may come too late (the frames were drawn, and the wait hangs):
    // use frame_mark and wait_frames_since around the action instead.
    bool wait_frames(unsigned long frames, std::chrono::milliseconds timeout = kTimeout, long pid = 0);

    // Pointer and keys, with xdotool, in the window's pixels. `button` 1 is the primary
    // button, 2 the middle one. click moves the pointer over the widget, then clicks.
    bool click(std::string_view widget, int button = 1, long pid = 0);
    void click_at(int x, int y, int button = 1, long pid = 0);
    void move_to(int x, int y, long pid = 0);
    // Where the pointer is, in the window's pixels; none when it cannot be told.
    std::optional<std::pair<int, int>> pointer(long pid = 0);
    // Where the window's origin is on the screen.
    std::pair<int, int> origin(long pid = 0);
    // The screen's pixels, in the window's pixels.
    Pixel pixel(int x, int y, long pid = 0);
    std::vector<Pixel> pixels(int x, int y, int width, int height, long pid = 0);
    std::vector<Pixel> pixels(const Box& box, long pid = 0) { return pixels(box.x, box.y, box.width, box.height, pid); }

    // Clicks the field, and once it has the keyboard types `text` (`delay` ms between keys)
    // and waits until the field shows it; false when a step did not come in time.
    bool type_into(std::string_view field, const std::string& text, int delay = 15, long pid = 0);
    // The address field by its shortcut, `text` typed into it and Return pressed.
    bool enter_address(const std::string& text, long pid = 0);
    // The panel's section, by its entry in the panel's list (the panel opened by its shortcut).
    bool show_section(const std::string& section, long pid = 0);

    // Presses at `from`, moves to `to` in `steps` steps, each seen in a drawn frame, and
    // releases there; returns once a frame has taken the release.
    void drag(int from_x, int from_y, int to_x, int to_y, int steps = 8, long pid = 0);
    // The two halves of a drag, for a test that waits on something between the last move and
    // the release: the press and the moves, then the release, each seen in a drawn frame.
    void press_and_move(int from_x, int from_y, int to_x, int to_y, int steps = 8, long pid = 0);
    void release(long pid = 0);

private:
    HookWindow& window_of(long pid);
    // Runs `act`, then waits up to `timeout` for two frames drawn after it began.
    void seen_in_frames(const std::function<void()>& act, std::chrono::milliseconds timeout, long pid);
    void apply(const HookEvent& event);

    std::string path_;
    std::size_t offset_ = 0;
    std::string partial_;
    std::vector<HookEvent> events_;
    std::size_t cursor_ = 0;
    std::vector<long> order_;
    std::map<long, HookWindow> windows_;
};

}  // namespace sf::test
