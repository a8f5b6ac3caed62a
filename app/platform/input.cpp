#include "platform/input.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace sf::app::platform {
namespace {

bool is_modifier(Key key) noexcept {
    switch (key) {
        case Key::LeftShift:
        case Key::LeftControl:
        case Key::LeftAlt:
        case Key::LeftSuper:
        case Key::RightShift:
        case Key::RightControl:
        case Key::RightAlt:
        case Key::RightSuper:
            return true;
        default:
            return false;
    }
}

// A key whose press ImGui acts on itself (editing, moving the cursor, shortcuts), as opposed
// to a plain printable key that only produces text.
bool is_editing_press(const InputEvent& e) noexcept {
    if (e.action != KeyAction::Press || is_modifier(e.key)) return false;
    const int k = static_cast<int>(e.key);
    const bool printable = k >= 32 && k < 256;
    return !printable || e.mods.ctrl || e.mods.alt;
}

constexpr std::size_t kKeyCount = 512;

}  // namespace

bool modifiers_match(const Modifiers& row, const HeldModifiers& held) noexcept {
    if (row.alt && !held.alt) return false;
    if (row.shift && !held.shift) return false;
    if (row.mac_cmd) return false;  // no Mac command key on this platform
    // Ctrl is the command modifier here: the two flags ask for the same key.
    const bool wants_ctrl = row.ctrl || row.command;
    return wants_ctrl == held.ctrl;
}

int InputQueue::consume_key(const Modifiers& row, Key key) {
    int count = 0;
    std::erase_if(events_, [&](const InputEvent& e) {
        const bool match = e.type == InputEvent::Type::Key && e.key == key && e.action != KeyAction::Release &&
                           modifiers_match(row, e.mods);
        if (match) ++count;
        return match;
    });
    return count;
}

bool InputQueue::any_button_pressed() const noexcept {
    return std::ranges::any_of(events_,
                               [](const InputEvent& e) { return e.type == InputEvent::Type::Button && e.pressed; });
}

bool InputQueue::button_pressed(PointerButton button) const noexcept {
    return std::ranges::any_of(events_, [&](const InputEvent& e) {
        return e.type == InputEvent::Type::Button && e.pressed && e.button == button;
    });
}

void InputQueue::prepend(std::vector<InputEvent> earlier) {
    if (earlier.empty()) return;
    earlier.insert(earlier.end(), events_.begin(), events_.end());
    events_ = std::move(earlier);
}

std::size_t ImGuiFeed::apply(std::span<const InputEvent> events, bool hold_text) {
    ImGuiIO& io = ImGui::GetIO();
    bool key_changed[kKeyCount] = {};
    bool button_changed[5] = {};
    bool any_button_changed = false;
    bool editing_key_applied = false;

    auto update_modifiers = [&] {
        auto down = [&](Key k) { return keys_down_[static_cast<int>(k)]; };
        io.KeyCtrl = down(Key::LeftControl) || down(Key::RightControl);
        io.KeyShift = down(Key::LeftShift) || down(Key::RightShift);
        io.KeyAlt = down(Key::LeftAlt) || down(Key::RightAlt);
        io.KeySuper = down(Key::LeftSuper) || down(Key::RightSuper);
    };

    std::size_t applied = 0;
    for (const InputEvent& e : events) {
        switch (e.type) {
            case InputEvent::Type::Key: {
                const int k = static_cast<int>(e.key);
                if (k < 0 || static_cast<std::size_t>(k) >= kKeyCount || e.action == KeyAction::Repeat) break;
                if (key_changed[k]) return applied;
                const bool down = e.action == KeyAction::Press;
                key_changed[k] = true;
                keys_down_[k] = down;
                io.KeysDown[k] = down;
                if (is_editing_press(e)) editing_key_applied = true;
                update_modifiers();
                break;
            }
            case InputEvent::Type::Text:
                // ImGui inserts the frame's text before it acts on the frame's keys: text
                // typed after an editing key waits, or a backspace would eat it.
                if (editing_key_applied || hold_text) return applied;
                io.AddInputCharacter(static_cast<unsigned int>(e.text));
                break;
            case InputEvent::Type::PointerMove:
                if (any_button_changed) return applied;
                io.MousePos = ImVec2(e.x, e.y);
                break;
            case InputEvent::Type::PointerLeave:
                if (any_button_changed) return applied;
                io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                break;
            case InputEvent::Type::Button: {
                const auto b = static_cast<std::size_t>(e.button);
                if (b >= std::size(button_changed)) break;
                if (button_changed[b]) return applied;
                button_changed[b] = true;
                any_button_changed = true;
                buttons_down_[b] = e.pressed;
                io.MouseDown[b] = e.pressed;
                break;
            }
            case InputEvent::Type::Scroll:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
            case InputEvent::Type::Focus:
                io.AddFocusEvent(e.pressed);
                if (!e.pressed) {
                    // ImGui clears its keys on the next frame; keep our copy in step.
                    std::fill(std::begin(keys_down_), std::end(keys_down_), false);
                }
                break;
        }
        ++applied;
    }
    return applied;
}

void ImGuiFeed::release_all() {
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        keys_down_[k] = false;
        io.KeysDown[k] = false;
    }
    for (std::size_t b = 0; b < std::size(buttons_down_); ++b) {
        buttons_down_[b] = false;
        io.MouseDown[b] = false;
    }
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void configure_key_map(ImGuiIO& io) {
    auto map = [&](ImGuiKey imgui, Key ours) { io.KeyMap[imgui] = static_cast<int>(ours); };
    map(ImGuiKey_Tab, Key::Tab);
    map(ImGuiKey_LeftArrow, Key::Left);
    map(ImGuiKey_RightArrow, Key::Right);
    map(ImGuiKey_UpArrow, Key::Up);
    map(ImGuiKey_DownArrow, Key::Down);
    map(ImGuiKey_PageUp, Key::PageUp);
    map(ImGuiKey_PageDown, Key::PageDown);
    map(ImGuiKey_Home, Key::Home);
    map(ImGuiKey_End, Key::End);
    map(ImGuiKey_Insert, Key::Insert);
    map(ImGuiKey_Delete, Key::Delete);
    map(ImGuiKey_Backspace, Key::Backspace);
    map(ImGuiKey_Space, Key::Space);
    map(ImGuiKey_Enter, Key::Enter);
    map(ImGuiKey_Escape, Key::Escape);
    map(ImGuiKey_KeyPadEnter, Key::KeypadEnter);
    map(ImGuiKey_A, Key::A);
    map(ImGuiKey_C, Key::C);
    map(ImGuiKey_V, Key::V);
    map(ImGuiKey_X, Key::X);
    map(ImGuiKey_Y, Key::Y);
    map(ImGuiKey_Z, Key::Z);
}

}  // namespace sf::app::platform
