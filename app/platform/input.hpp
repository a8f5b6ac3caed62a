#pragma once
// The per-frame input queue that stands in front of Dear ImGui.
//
// ImGui 1.86 samples key and button state once per frame, so a press and release that
// arrive within one frame (what a fast typist or `xdotool key` sends) would be lost. The
// runner records every window event here instead; shortcuts count and consume key presses
// before the panels are drawn, and what is left is fed to ImGui in order, with events that
// would collapse (the same key or button changing twice, text after a key, a move after a
// click) held back for the next frame.

#include <cstdint>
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

// The events of one frame, in arrival order.
class InputQueue {
public:
    void push(const InputEvent& event) { events_.push_back(event); }
    std::span<const InputEvent> events() const noexcept { return events_; }
    bool empty() const noexcept { return events_.empty(); }
    void clear() noexcept { events_.clear(); }

    // Removes every press (repeats included) of `key` whose modifiers match the row and
    // returns how many were removed. Releases stay, so the key's state stays consistent.
    int consume_key(const Modifiers& row, Key key);

    // Whether any pointer button went down in this frame's events.
    bool any_button_pressed() const noexcept;
    bool button_pressed(PointerButton button) const noexcept;

    // Moves the events out, for the runner.
    std::vector<InputEvent> take() { return std::exchange(events_, {}); }
    // Puts events held back from the last frame in front of the new ones.
    void prepend(std::vector<InputEvent> earlier);

private:
    std::vector<InputEvent> events_;
};

// Feeds events into the current ImGui context's IO up to the first one that would collapse
// with an earlier one of the same frame; returns how many were applied (the rest wait for
// the next frame). Keeps the key and modifier state ImGui 1.86 reads from its IO. With
// `hold_text`, typed text and all after it wait too.
class ImGuiFeed {
public:
    std::size_t apply(std::span<const InputEvent> events, bool hold_text = false);
    // Releases every key and button ImGui holds down (focus lost, window grabbed by the
    // window manager).
    void release_all();

private:
    bool keys_down_[512] = {};
    bool buttons_down_[5] = {};
};

}  // namespace sf::app::platform

struct ImGuiIO;
namespace sf::app::platform {
// Maps ImGui's navigation and editing keys onto our key numbers.
void configure_key_map(ImGuiIO& io);
}  // namespace sf::app::platform
