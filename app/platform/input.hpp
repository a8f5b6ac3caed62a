#pragma once
// The input queue that stands in front of Dear ImGui.
//
// ImGui 1.86 samples key and button state once per frame, so a press and release that
// arrive within one frame (what a fast typist or `xdotool key` sends) would be lost. The
// runner records every window event here instead; shortcuts take their presses before the
// panels are drawn, and the rest is fed to ImGui in order. A frame ends its input only where
// ImGui must see a state between two events: a key it acts on (an editing key, a shortcut)
// changing twice, a modifier changing after something that reads it, text after a key
// ImGui acts on, a move after a click. Plain typed text is not such a place: a burst of it
// reaches the focused field in the frame it arrives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sf::app::platform {

// Logical keys, numbered as GLFW numbers them (the layout's key names on X11).
enum class Key : int {
    Unknown = -1,
    Space = 32,
    Apostrophe = 39,
    Comma = 44, Minus, Period, Slash,
    Num0 = 48, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    Semicolon = 59,
    Equal = 61,
    A = 65, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    LeftBracket = 91, Backslash, RightBracket,
    GraveAccent = 96,
    Escape = 256, Enter, Tab, Backspace, Insert, Delete, Right, Left, Down, Up, PageUp, PageDown,
    Home, End,
    CapsLock = 280, ScrollLock, NumLock, PrintScreen, Pause,
    F1 = 290, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    KeypadEnter = 335,
    LeftShift = 340, LeftControl, LeftAlt, LeftSuper, RightShift, RightControl, RightAlt, RightSuper, Menu,
};

// The five modifier flags of a shortcut row. `command` is the platform's command modifier,
// the Ctrl key on this platform; `mac_cmd` is the Mac command key and never held here.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;
    bool operator==(const Modifiers&) const = default;
};

// Modifiers held during one key event.
struct HeldModifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool super = false;
    bool operator==(const HeldModifiers&) const = default;
};

// Whether the modifiers held during a press satisfy a shortcut row: Alt and Shift must be
// held when the row names them (extra ones are allowed); Ctrl must be held exactly when the
// row has the command or Ctrl flag; a Mac-command row never matches on this platform.
bool modifiers_match(const Modifiers& row, const HeldModifiers& held) noexcept;

enum class KeyAction : std::uint8_t { Press, Repeat, Release };

enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2, Extra1 = 3, Extra2 = 4 };

struct InputEvent {
    enum class Type : std::uint8_t {
        Key,           // key, action, mods
        Text,          // one code point typed
        PointerMove,   // x, y in points
        PointerLeave,  // the pointer left the window
        Button,        // button, pressed, mods
        Scroll,        // x, y: wheel steps (positive: up / left)
        Focus,         // pressed: whether the window has keyboard focus now
    };
    Type type = Type::Key;
    Key key = Key::Unknown;
    KeyAction action = KeyAction::Press;
    HeldModifiers mods{};
    char32_t text = 0;
    PointerButton button = PointerButton::Primary;
    bool pressed = false;
    float x = 0;
    float y = 0;

    static InputEvent key_event(Key k, KeyAction a, HeldModifiers m = {}) {
        InputEvent e;
        e.type = Type::Key;
        e.key = k;
        e.action = a;
        e.mods = m;
        return e;
    }
    static InputEvent text_event(char32_t c) {
        InputEvent e;
        e.type = Type::Text;
        e.text = c;
        return e;
    }
    static InputEvent move(float px, float py) {
        InputEvent e;
        e.type = Type::PointerMove;
        e.x = px;
        e.y = py;
        return e;
    }
    static InputEvent leave() {
        InputEvent e;
        e.type = Type::PointerLeave;
        return e;
    }
    static InputEvent button_event(PointerButton b, bool down, HeldModifiers m = {}) {
        InputEvent e;
        e.type = Type::Button;
        e.button = b;
        e.pressed = down;
        e.mods = m;
        return e;
    }
    static InputEvent scroll(float dx, float dy) {
        InputEvent e;
        e.type = Type::Scroll;
        e.x = dx;
        e.y = dy;
        return e;
    }
    static InputEvent focus(bool focused) {
        InputEvent e;
        e.type = Type::Focus;
        e.pressed = focused;
        return e;
    }
};

class ImGuiFeed;

// The events of one frame, in arrival order: first those that came in earlier frames and
// that ImGui has not taken yet, then the new ones.
class InputQueue {
public:
    void push(const InputEvent& event) { events_.push_back(event); }
    std::span<const InputEvent> events() const noexcept { return events_; }
    bool empty() const noexcept { return events_.empty(); }
    void clear() noexcept;

    // Starts a frame: `waiting` came in earlier frames (the application saw them then),
    // `arrived` since; `feed` is what tells how far ImGui can take them in this frame (none:
    // it takes everything).
    void start(std::vector<InputEvent> waiting, std::vector<InputEvent> arrived, const ImGuiFeed* feed = nullptr);
    // Puts events in front of those that arrived in this frame (behind those still waiting
    // from earlier ones): keys typed into a page before the window had the keyboard come
    // before the window's own new keys.
    void insert_before_arrived(std::span<const InputEvent> events);

    // Removes every press (repeats included) of `key` whose modifiers match the row and
    // returns how many were removed. Releases stay, so the key's state stays consistent.
    int consume_key(const Modifiers& row, Key key);

    // Takes the frame's shortcut in typing order: the first press (or repeat) that
    // `is_shortcut` accepts, provided that every event before it reaches ImGui in this
    // frame. It is removed, and the events after it wait for the next frame, so that the
    // shortcut acts after the widgets took what was typed before it and before what was
    // typed after it. None when there is no such press, when earlier events are still on
    // their way to ImGui (the press waits for them) or when this frame took one already.
    std::optional<InputEvent> take_shortcut(const std::function<bool(const InputEvent&)>& is_shortcut);

    // Typed text and what comes after it wait for a later frame (a text field that takes
    // the keyboard takes it a frame later). Call it before take_shortcut, which then knows
    // that the text does not reach ImGui in this frame.
    void hold_text() noexcept { hold_text_ = true; }
    bool text_held() const noexcept { return hold_text_; }
    // The events ImGui may take in this frame: those before the taken shortcut.
    std::span<const InputEvent> for_imgui() const noexcept;

    // Whether any pointer button went down in the events that arrived in this frame.
    bool any_button_pressed() const noexcept;
    bool button_pressed(PointerButton button) const noexcept;

    // Moves the events out, for the runner.
    std::vector<InputEvent> take();

private:
    // How many of the first `count` events ImGui takes in this frame.
    std::size_t reach(std::size_t count) const;
    std::span<const InputEvent> arrived() const noexcept;

    std::vector<InputEvent> events_;
    std::size_t arrived_from_ = 0;  // events before it came in an earlier frame
    std::optional<std::size_t> cut_;  // where the taken shortcut was
    bool hold_text_ = false;
    const ImGuiFeed* feed_ = nullptr;
};

// Feeds events into the current ImGui context's IO up to the first one ImGui could not tell
// apart from an earlier one of the same frame; the rest wait for the next frame. Keeps the
// key and modifier state ImGui 1.86 reads from its IO; the state of a printable key pressed
// without Ctrl or Alt is not part of it (ImGui acts on its text alone), so that a burst of
// typing needs no frame of its own per key. With `hold_text`, typed text and all after it
// wait too.
class ImGuiFeed {
public:
    // How many of `events`, from the first, one frame takes; changes nothing.
    std::size_t reach(std::span<const InputEvent> events, bool hold_text = false) const;
    // Applies what one frame takes; returns how many events that is.
    std::size_t apply(std::span<const InputEvent> events, bool hold_text = false);
    // Releases every key and button ImGui holds down (focus lost, window grabbed by the
    // window manager).
    void release_all();

    static constexpr std::size_t kKeyCount = 512;
    static constexpr std::size_t kButtonCount = 5;

private:
    bool keys_down_[kKeyCount] = {};
    bool buttons_down_[kButtonCount] = {};
};

}  // namespace sf::app::platform

struct ImGuiIO;
namespace sf::app::platform {
// Maps ImGui's navigation and editing keys onto our key numbers.
void configure_key_map(ImGuiIO& io);
}  // namespace sf::app::platform
