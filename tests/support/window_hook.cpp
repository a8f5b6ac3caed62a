/*
 * Follows the test hook of window processes. Each window appends one JSON object per line to the
 * file named by env(). read() takes only the bytes added since its last call and holds back an
 * unfinished last line. It then folds each event into a HookWindow kept per pid and appends the
 * event to a list that wait_event walks with a cursor. Every query and wait reads first, and waits
 * poll every 10 ms. Input goes through xdotool and pointer or pixel queries go through Xlib, both
 * aimed at the X window id from the "window" event. For most calls pid 0 means the first window
 * that announced itself, while wait_event takes it as any window.
 */
#include "support/window_hook.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/waiting.hpp"
#include "support/x_support.hpp"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

// How often the file is looked at while a wait lasts.
constexpr auto kPoll = 10ms;

// Each rect is a JSON array of four integers, taken in order into Box's fields. at() throws if an
// entry is missing.
Box box_of(const nlohmann::json& rect) {
    return {rect.at(0).get<int>(), rect.at(1).get<int>(), rect.at(2).get<int>(), rect.at(3).get<int>()};
}

}  // namespace

// A widget is settled once a frame later than the last change to its box has been reported. With
// laid_out_at["ok"] = 12, frame 12 gives false and frame 13 gives true, so a box read then does
// not come from a layout still moving.
bool HookWindow::settled(std::string_view name) const {
    const auto it = laid_out_at.find(std::string(name));
    return it != laid_out_at.end() && frame > it->second;
}

std::optional<Box> HookWindow::box(std::string_view name) const {
    const auto it = widgets.find(std::string(name));
    if (it == widgets.end()) return std::nullopt;
    return it->second;
}

std::size_t HookWindow::count(std::string_view prefix, std::string_view suffix) const {
    std::size_t n = 0;
    for (const auto& [name, box] : widgets) {
        // The length check keeps an overlapping prefix and suffix from matching one short name.
        // With prefix "tab " and suffix " close", the 9-character name "tab close" is not counted,
        // since 9 is less than 4 + 6.
        if (name.starts_with(prefix) && name.ends_with(suffix) && name.size() >= prefix.size() + suffix.size()) ++n;
    }
    return n;
}

std::string HookWindow::tab_url(std::size_t index) const {
    // An index out of range gives an empty string, and so does a tab without a "url" key.
    if (index >= tabs.size()) return {};
    return tabs[index].value("url", std::string());
}

std::string HookWindow::text(std::string_view field) const {
    const auto it = texts.find(std::string(field));
    return it == texts.end() ? std::string() : it->second;
}

WindowHook::WindowHook() {
    const char* tmp = std::getenv("TMPDIR");
    static int counter = 0;
    // The name joins the process id with a counter kept per process. This gives each hook of a
    // test program, and each program running alongside it, a file of its own.
    path_ = std::string(tmp ? tmp : "/tmp") + "/window-hook-" + std::to_string(getpid()) + "-" +
            std::to_string(++counter) + ".jsonl";
    // Any file left under this name is removed, so the first read starts from nothing.
    std::remove(path_.c_str());
}

WindowHook::~WindowHook() { std::remove(path_.c_str()); }

std::string WindowHook::env() const { return "SF_TEST_HOOK=" + path_; }

void WindowHook::read() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    // offset_ counts the bytes already taken, so each read resumes where the last one ended.
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    std::size_t start = 0;
    // Only lines ended by '\n' are parsed. An event written in two pieces waits in partial_ until
    // its end arrives, and is then parsed once, whole.
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = partial_.substr(start, end - start);
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        // Parsing does not throw here. A line that is not JSON, or is not an object, is consumed
        // and dropped without becoming an event.
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        // A missing "pid" gives 0. The event is applied before it is stored, so a wait that finds
        // it also sees the window state it produced.
        HookEvent event{parsed.value("pid", 0L), parsed.value("event", std::string()), std::move(parsed)};
        apply(event);
        events_.push_back(std::move(event));
    }
    // Only consumed lines are erased. With partial_ = "{a}\n{b", start ends at 4 and "{b" stays
    // for the next read.
    partial_.erase(0, start);
}

HookWindow& WindowHook::window_of(long pid) {
    // The entry is made on the first event from a pid, so an event from a window that has not yet
    // announced itself still has a place.
    auto [it, made] = windows_.try_emplace(pid);
    if (made) it->second.pid = pid;
    return it->second;
}

void WindowHook::apply(const HookEvent& event) {
    // Each event overwrites only the fields it reports. An unknown event name changes nothing,
    // though it still creates the window's entry.
    HookWindow& w = window_of(event.pid);
    const nlohmann::json& d = event.data;
    if (event.name == "window") {
        w.xid = d.value("xid", 0UL);
        w.scale = d.value("scale", 1.0f);
        // Each "window" event is recorded, so pids() and window(0) follow the order in which
        // windows announced themselves. A pid that announces twice appears twice.
        order_.push_back(event.pid);
    } else if (event.name == "frame") {
        w.frame = d.value("n", 0UL);
    } else if (event.name == "sleep") {
        w.wakes = d.value("wakes", 0UL);
        w.updates = d.value("updates", 0UL);
    } else if (event.name == "widgets") {
        const unsigned long n = d.value("n", 0UL);
        std::map<std::string, Box> widgets;
        for (const auto& [name, rect] : d.at("widgets").items()) {
            Box box = box_of(rect);
            const auto old = w.widgets.find(name);
            // A widget's layout frame moves to n only when the widget is new or its box differs.
            // An unchanged box keeps its older frame, so settled() treats it as still.
            if (old == w.widgets.end() || old->second != box) w.laid_out_at[name] = n;
            widgets[name] = box;
        }
        // Widgets missing from this report lose their frame, so one that comes back counts as
        // newly laid out.
        std::erase_if(w.laid_out_at, [&](const auto& entry) { return !widgets.contains(entry.first); });
        w.widgets = std::move(widgets);
        // Texts and shared groups are rebuilt from each report, so anything this report omits is
        // gone.
        w.texts.clear();
        for (const auto& [name, text] : d.at("texts").items()) w.texts[name] = text.get<std::string>();
        w.focus = d.value("focus", std::string());
        w.shared.clear();
        if (d.contains("shared")) {
            for (const auto& group : d.at("shared")) {
                std::vector<Box> boxes;
                for (const auto& rect : group) boxes.push_back(box_of(rect));
                w.shared.push_back(std::move(boxes));
            }
        }
        // shared holds only the latest groups, while shared_seen keeps every non-empty report
        // together with its frame.
        if (!w.shared.empty()) w.shared_seen.push_back({n, w.shared});
    } else if (event.name == "tabs") {
        w.tabs = d.at("tabs");
        // A null "active" means no tab is active. Otherwise it is the index of the active tab in
        // tabs.
        w.active = d.at("active").is_null() ? std::nullopt : std::optional<std::size_t>(d.at("active").get<std::size_t>());
    } else if (event.name == "title") {
        w.title = d.value("title", std::string());
    } else if (event.name == "panel") {
        w.section = d.at("section").is_null() ? std::nullopt : std::optional<std::string>(d.at("section").get<std::string>());
        // The event carries no frame, so the last frame reported before it is stored instead.
        w.section_frame = w.frame;
    } else if (event.name == "popup opened") {
        // Popup names form a set, so opening a popup twice and closing it once leaves it closed.
        w.popups.insert(d.value("name", std::string()));
    } else if (event.name == "popup closed") {
        w.popups.erase(d.value("name", std::string()));
    } else if (event.name == "notice") {
        w.notice = d;
    } else if (event.name == "notice closed") {
        w.notice.reset();
    } else if (event.name == "theme") {
        w.light = d.value("light", false);
    } else if (event.name == "exit") {
        w.exited = true;
    }
}

std::optional<HookEvent> WindowHook::wait_event(std::string_view name, const Match& match,
                                                std::chrono::milliseconds timeout, long pid) {
    // cursor_ persists across calls. Each event is returned at most once, and events passed over
    // while looking are passed for good. Waits for a sequence of events must therefore come in the
    // order the events were written.
    std::optional<HookEvent> found;
    sf::test::wait_until(
        [&] {
            read();
            for (; cursor_ < events_.size(); ++cursor_) {
                const HookEvent& e = events_[cursor_];
                if (e.name != name || (pid != 0 && e.pid != pid) || (match && !match(e.data))) continue;
                // The cursor moves past the match before returning, so the next wait starts after
                // it.
                found = events_[cursor_++];
                return true;
            }
            return false;
        },
        timeout, kPoll);
    return found;
}

// Marks everything read so far as seen, so a following wait_event only answers to events written
// after this call.
void WindowHook::skip() {
    read();
    cursor_ = events_.size();
}

std::vector<long> WindowHook::pids() {
    read();
    return order_;
}

const HookWindow* WindowHook::window(long pid) {
    read();
    if (pid == 0) {
        if (order_.empty()) return nullptr;
        pid = order_.front();
    }
    const auto it = windows_.find(pid);
    return it == windows_.end() ? nullptr : &it->second;
}

bool WindowHook::wait_until(const std::function<bool(const HookWindow&)>& done, std::chrono::milliseconds timeout,
                            long pid) {
    // The file is read on every poll, and a window that has not appeared yet counts as not done. A
    // wait can therefore begin before the window starts.
    return sf::test::wait_until(
        [&] {
            const HookWindow* w = window(pid);
            return w && done(*w);
        },
        timeout, kPoll);
}

// Waits for the widget to settle, not just to appear, so the box comes from a frame after its last
// change. Gives nullopt when the timeout passes first.
std::optional<Box> WindowHook::widget(std::string_view name, std::chrono::milliseconds timeout, long pid) {
    std::optional<Box> found;
    wait_until(
        [&](const HookWindow& w) {
            if (!w.settled(name)) return false;
            found = w.box(name);
            return true;
        },
        timeout, pid);
    return found;
}

unsigned long WindowHook::frame_mark(long pid) {
    const HookWindow* w = window(pid);
    // Gives 0 while the window is unknown, so waiting from that mark counts frames from the first
    // one reported.
    return w ? w->frame : 0;
}

bool WindowHook::wait_frames_since(unsigned long mark, unsigned long frames, std::chrono::milliseconds timeout,
                                   long pid) {
    return wait_until([&](const HookWindow& now) { return now.frame >= mark + frames; }, timeout, pid);
}

bool WindowHook::wait_frames(unsigned long frames, std::chrono::milliseconds timeout, long pid) {
    return wait_frames_since(frame_mark(pid), frames, timeout, pid);
}

bool WindowHook::click(std::string_view widget_name, int button, long pid) {
    // Without a settled widget within the timeout, nothing is clicked and the answer is false.
    const std::optional<Box> box = widget(widget_name, kTimeout, pid);
    if (!box) return false;
    // The pointer goes over the widget first, in frames of its own, as a hand moves before
    // it clicks: a press that comes in the frame of a long jump across the window is at
    // times not taken as a click on what lies under it. The pointer may already be there,
    // and then nothing is drawn.
    if (pointer(pid) != std::pair{box->centre_x(), box->centre_y()}) {
        // An unknown pointer position compares unequal to the centre, so the pointer is moved in
        // that case too.
        seen_in_frames([&] { move_to(box->centre_x(), box->centre_y(), pid); }, std::chrono::seconds(1), pid);
    }
    click_at(box->centre_x(), box->centre_y(), button, pid);
    return true;
}

bool WindowHook::type_into(std::string_view field, const std::string& text, int delay, long pid) {
    // The window must report focus on the field before any key is sent. Success means the field's
    // text then equals `text` exactly.
    if (!click(field, 1, pid)) return false;
    if (!wait_until([&](const HookWindow& w) { return w.focus == field; }, kTimeout, pid)) return false;
    xdo("type --delay " + std::to_string(delay) + " " + shell_quoted(text));
    return wait_until([&](const HookWindow& w) { return w.text(field) == text; }, kTimeout, pid);
}

bool WindowHook::enter_address(const std::string& text, long pid) {
    xdo("key ctrl+l");
    // Typing waits until the window reports focus on "address". Return is sent only once the field
    // shows the whole text, and the call does not wait for what Return brings.
    if (!wait_until([](const HookWindow& w) { return w.focus == "address"; }, kTimeout, pid)) return false;
    xdo("type --delay 20 " + shell_quoted(text));
    if (!wait_until([&](const HookWindow& w) { return w.text("address") == text; }, kTimeout, pid)) return false;
    xdo("key Return");
    return true;
}

bool WindowHook::show_section(const std::string& section, long pid) {
    // Success is the window reporting that section, after a click on the widget named "section "
    // followed by the section's name.
    xdo("key --delay 60 ctrl+h");
    if (!click("section " + section, 1, pid)) return false;
    return wait_until([&](const HookWindow& w) { return w.shows_section(section); }, kTimeout, pid);
}

void WindowHook::click_at(int x, int y, int button, long pid) {
    const HookWindow* w = window(pid);
    if (!w) return;
    // With --window, xdotool takes x and y relative to the window whose X id the "window" event
    // reported. An unknown window gets no input.
    command_output("xdotool mousemove --window " + std::to_string(w->xid) + " " + std::to_string(x) + " " +
                   std::to_string(y) + " click " + std::to_string(button));
}

void WindowHook::move_to(int x, int y, long pid) {
    const HookWindow* w = window(pid);
    if (!w) return;
    command_output("xdotool mousemove --window " + std::to_string(w->xid) + " " + std::to_string(x) + " " +
                   std::to_string(y));
}

// A display connection is opened for each call and closed on every path. XQueryPointer gives
// window-relative coordinates, and its false result when the pointer is on another screen becomes
// nullopt.
std::optional<std::pair<int, int>> WindowHook::pointer(long pid) {
    const HookWindow* w = window(pid);
    Display* d = XOpenDisplay(nullptr);
    if (!w || !d) {
        if (d) XCloseDisplay(d);
        return std::nullopt;
    }
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    const bool same_screen = XQueryPointer(d, w->xid, &root, &child, &root_x, &root_y, &x, &y, &mask) != 0;
    XCloseDisplay(d);
    if (!same_screen) return std::nullopt;
    return std::pair{x, y};
}

// Gives the window's top-left corner in root coordinates, or {0, 0} when the window or display is
// unknown.
std::pair<int, int> WindowHook::origin(long pid) {
    const HookWindow* w = window(pid);
    Display* d = XOpenDisplay(nullptr);
    if (!w || !d) {
        if (d) XCloseDisplay(d);
        return {0, 0};
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w->xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XCloseDisplay(d);
    return {x, y};
}

// A window point (10, 5) in a window whose corner is at (100, 40) is read at screen point (110,
// 45).
Pixel WindowHook::pixel(int x, int y, long pid) {
    const auto [left, top] = origin(pid);
    return screen_pixel(left + x, top + y);
}

std::vector<Pixel> WindowHook::pixels(int x, int y, int width, int height, long pid) {
    const auto [left, top] = origin(pid);
    return screen_pixels(left + x, top + y, width, height);
}

void WindowHook::seen_in_frames(const std::function<void()>& act, std::chrono::milliseconds timeout, long pid) {
    // The count is read before the action: an idle window draws only for input, and may have
    // drawn those frames before a later read. Of the frames after the mark the first may have
    // begun before the input came; the second began after it.
    const unsigned long mark = frame_mark(pid);
    act();
    // A timeout is not reported, and the caller goes on either way.
    wait_frames_since(mark, 2, timeout, pid);
}

void WindowHook::press_and_move(int from_x, int from_y, int to_x, int to_y, int steps, long pid) {
    // Each step waits for frames drawn after it, so that the press and every move reach the
    // application in frames of their own. The pointer may already be where the drag starts,
    // and then nothing is drawn.
    seen_in_frames([&] { move_to(from_x, from_y, pid); }, std::chrono::seconds(1), pid);
    // The button stays down when this returns. release(), which drag() calls, lifts it, so a test
    // can look at the window in the middle of a drag.
    seen_in_frames([] { command_output("xdotool mousedown 1"); }, kTimeout, pid);
    // Integer steps lead from start to end. Going from x 0 to 100 in 3 steps moves to 33, 66 and
    // 100, and the last step always lands exactly on the end point. With steps of 0 or less, only
    // the press happens.
    for (int i = 1; i <= steps; ++i) {
        seen_in_frames(
            [&] { move_to(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps, pid); },
            kTimeout, pid);
    }
}

void WindowHook::release(long pid) {
    seen_in_frames([] { command_output("xdotool mouseup 1"); }, kTimeout, pid);
}

void WindowHook::drag(int from_x, int from_y, int to_x, int to_y, int steps, long pid) {
    press_and_move(from_x, from_y, to_x, to_y, steps, pid);
    release(pid);
}

}  // namespace sf::test
