#pragma once
// The window's test hook: with SF_TEST_HOOK set to a file's path (opened for appending; the
// window processes a test starts share one file), the window writes one JSON object per line
// about what it drew and what changed, so that display tests wait on reports and click on
// reported rectangles instead of sleeping and guessing pixels. Off unless the variable is
// set: every call here is then one branch, with nothing formatted.
//
// Every line holds "pid", "t" (milliseconds on the steady clock) and "event":
//   {"event":"window","xid":N,"scale":S}            the window was shown
//   {"event":"frame","n":N}                          frame N was drawn
//   {"event":"widgets","n":N,"widgets":{NAME:[x,y,w,h],...},"texts":{NAME:TEXT},"focus":NAME,
//    "shared":[[[x,y,w,h],...],...]}
//                                                    what frame N laid out, when it differs
//                                                    from the last report (rectangles in the
//                                                    window's pixels; texts of text fields;
//                                                    the text field that has the keyboard;
//                                                    the rectangles of every group of
//                                                    widgets, reported or not, that share
//                                                    one ImGui id)
//   {"event":"title","title":T}                      the window's title changed
//   {"event":"theme","light":B}                      the theme in force changed
//   {"event":"sleep","wakes":N,"updates":U}          the loop goes to sleep; it woke N times
//                                                    and ran U updates of the application so
//                                                    far (an idle window writes no more)
// and the states the application reports (see window/test_reports.hpp).

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sf::app::platform::test_hook {

namespace detail {
extern bool g_on;
void item(std::string_view name, std::size_t index, bool indexed);
void rect(std::string_view name, ImVec2 min, ImVec2 max);
void text(std::string_view name, std::string_view text, bool focused);
void push_scope(std::string_view name, std::size_t index, bool indexed);
void push_scope(std::string_view name, std::string_view key);
void pop_scope();
}  // namespace detail

// Whether the hook is on (SF_TEST_HOOK was given and could be opened).
inline bool on() noexcept { return detail::g_on; }

// Opens the hook from SF_TEST_HOOK, once, before the window exists; a path that cannot be
// opened is logged and leaves the hook off.
void open_from_environment();
// With the hook on: has ImGui's context, once made, tell the hook of every item it lays out.
void listen_to_items();

// Writes one line: `fields` (an object) with "pid", "t" and "event" added. Call it only
// when on(), so that the fields are not built for nothing.
void event(std::string_view name, nlohmann::json fields = nlohmann::json::object());

// The rectangle of ImGui's last item in the frame being drawn, clipped to what its window
// shows (nothing when none of it is visible), as NAME or "NAME INDEX", inside the scopes.
inline void item(std::string_view name) {
    if (on()) detail::item(name, 0, false);
}
inline void item(std::string_view name, std::size_t index) {
    if (on()) detail::item(name, index, true);
}
// A rectangle in points, not clipped.
inline void rect(std::string_view name, ImVec2 min, ImVec2 max) {
    if (on()) detail::rect(name, min, max);
}
// The last item, a text field, with its text and whether it has the keyboard.
inline void text_field(std::string_view name, std::string_view text, bool focused) {
    if (on()) {
        detail::item(name, 0, false);
        detail::text(name, text, focused);
    }
}

// The last item with the text it shows (a label, or the state of a button), reported with
// the text fields' texts.
inline void label(std::string_view name, std::string_view text) {
    if (on()) {
        detail::item(name, 0, false);
        detail::text(name, text, false);
    }
}

// Names reported while it lives start with "NAME ", "NAME INDEX " or "NAME KEY " (scopes
// nest).
class Scope {
public:
    explicit Scope(std::string_view name) : on_(on()) {
        if (on_) detail::push_scope(name, 0, false);
    }
    Scope(std::string_view name, std::size_t index) : on_(on()) {
        if (on_) detail::push_scope(name, index, true);
    }
    Scope(std::string_view name, std::string_view key) : on_(on()) {
        if (on_) detail::push_scope(name, key);
    }
    ~Scope() {
        if (on_) detail::pop_scope();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool on_;
};

// The runner's side: the window is shown; a frame was drawn (writes what it laid out when
// that changed, then the frame); the loop goes to sleep; the title or the theme changed.
void window_shown(unsigned long xid, float scale);
void frame_drawn(float scale);
void sleeping(unsigned long wakes, unsigned long updates);
void title_changed(std::string_view title);
void theme_changed(bool light);

}  // namespace sf::app::platform::test_hook
