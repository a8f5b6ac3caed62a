#include "platform/input.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

namespace sf::app::platform {
namespace {

constexpr std::size_t kKeyCount = ImGuiFeed::kKeyCount;
constexpr std::size_t kButtonCount = ImGuiFeed::kButtonCount;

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

// ImGui drops a frame's text while Ctrl is down without Alt: text and these keys changing
// after it never share a frame.
bool is_ctrl_or_alt(Key key) noexcept {
    return key == Key::LeftControl || key == Key::RightControl || key == Key::LeftAlt || key == Key::RightAlt;
}

// A key whose press produces text and nothing else in ImGui: a printable key without Ctrl
// or Alt. ImGui never needs to see it down.
bool types_text_only(const InputEvent& e) noexcept {
    const int k = static_cast<int>(e.key);
    return k >= 32 && k < 256 && !e.mods.ctrl && !e.mods.alt;
}

// What one frame of ImGui can take, decided event by event in arrival order. ImGui reads
// the state of keys, buttons and modifiers once, at the start of the frame, and puts the
// frame's text into the focused field before it acts on any key: an event that ImGui would
// see in another order, or not at all, ends the frame's input.
class FramePlan {
public:
    FramePlan(const bool (&keys)[kKeyCount], const bool (&buttons)[kButtonCount], bool hold_text)
        : hold_text_(hold_text) {
        std::copy(std::begin(keys), std::end(keys), std::begin(keys_down));
        std::copy(std::begin(buttons), std::end(buttons), std::begin(buttons_down));
    }

    // Whether the frame takes `e` (and updates the state for it); false: it and all after it
    // wait for the next frame.
    bool take(const InputEvent& e) {
        // ImGui clears its keys in the frame that follows a focus loss: what changes them
        // after it in the same frame would be lost.
        if (focus_lost_ && e.type != InputEvent::Type::Focus) return false;
        switch (e.type) {
            case InputEvent::Type::Key:
                return take_key(e);
            case InputEvent::Type::Text:
                // Typed after a key ImGui acts on, it would be inserted before that key acts
                // (a backspace would eat it).
                if (editing_key_pressed_ || hold_text_) return false;
                text_typed_ = true;
                return true;
            case InputEvent::Type::PointerMove:
            case InputEvent::Type::PointerLeave:
                return !any_button_changed_;
            case InputEvent::Type::Button: {
                const auto b = static_cast<std::size_t>(e.button);
                if (b >= kButtonCount) return true;
                if (button_changed_[b]) return false;
                button_changed_[b] = true;
                any_button_changed_ = true;
                modifiers_read_ = true;  // a Shift+click extends a selection
                buttons_down[b] = e.pressed;
                return true;
            }
            case InputEvent::Type::Scroll:
                return true;
            case InputEvent::Type::Focus:
                if (!e.pressed) {
                    focus_lost_ = true;
                    std::fill(std::begin(keys_down), std::end(keys_down), false);
                }
                return true;
        }
        return true;
    }

    bool keys_down[kKeyCount] = {};
    bool buttons_down[kButtonCount] = {};

private:
    bool take_key(const InputEvent& e) {
        const int k = static_cast<int>(e.key);
        // ImGui repeats a held key itself.
        if (k < 0 || static_cast<std::size_t>(k) >= kKeyCount || e.action == KeyAction::Repeat) return true;
        const bool down = e.action == KeyAction::Press;
        // Nothing ImGui sees changes: the release of a key whose press it never saw (a
        // letter, a shortcut the window took).
        if (keys_down[k] == down) return true;
        if (is_modifier(e.key)) {
            // The modifiers in force are those at the end of the frame: they may change until
            // something reads them.
            if (modifiers_read_ || (text_typed_ && is_ctrl_or_alt(e.key))) return false;
            keys_down[k] = down;
            return true;
        }
        if (down && types_text_only(e)) return true;
        if (key_changed_[k]) return false;
        key_changed_[k] = true;
        keys_down[k] = down;
        if (down) {
            editing_key_pressed_ = true;
            modifiers_read_ = true;
        }
        return true;
    }

    bool hold_text_ = false;
    bool key_changed_[kKeyCount] = {};
    bool button_changed_[kButtonCount] = {};
    bool any_button_changed_ = false;
    bool editing_key_pressed_ = false;
    bool modifiers_read_ = false;
    bool text_typed_ = false;
    bool focus_lost_ = false;
};

}  // namespace

bool modifiers_match(const Modifiers& row, const HeldModifiers& held) noexcept {
    if (row.alt && !held.alt) return false;
    if (row.shift && !held.shift) return false;
    if (row.mac_cmd) return false;  // no Mac command key on this platform
    // Ctrl is the command modifier here: the two flags ask for the same key.
    const bool wants_ctrl = row.ctrl || row.command;
    return wants_ctrl == held.ctrl;
}

void InputQueue::clear() noexcept {
    events_.clear();
    arrived_from_ = 0;
    cut_.reset();
    hold_text_ = false;
    feed_ = nullptr;
}

void InputQueue::start(std::vector<InputEvent> waiting, std::vector<InputEvent> arrived, const ImGuiFeed* feed) {
    clear();
    events_ = std::move(waiting);
    arrived_from_ = events_.size();
    events_.insert(events_.end(), arrived.begin(), arrived.end());
    feed_ = feed;
}

void InputQueue::insert_before_arrived(std::span<const InputEvent> events) {
    events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(arrived_from_), events.begin(), events.end());
    if (cut_ && *cut_ >= arrived_from_) *cut_ += events.size();
}

int InputQueue::consume_key(const Modifiers& row, Key key) {
    int count = 0;
    for (std::size_t i = 0; i < events_.size();) {
        const InputEvent& e = events_[i];
        if (e.type == InputEvent::Type::Key && e.key == key && e.action != KeyAction::Release &&
            modifiers_match(row, e.mods)) {
            events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < arrived_from_) --arrived_from_;
            if (cut_ && i < *cut_) --*cut_;
            ++count;
        } else {
            ++i;
        }
    }
    return count;
}

std::optional<InputEvent> InputQueue::take_shortcut(const std::function<bool(const InputEvent&)>& is_shortcut) {
    // One a frame: the next one acts after the widgets took what lies between the two.
    if (cut_) return std::nullopt;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const InputEvent& e = events_[i];
        if (e.type != InputEvent::Type::Key || e.action == KeyAction::Release || !is_shortcut(e)) continue;
        if (reach(i) < i) return std::nullopt;
        const InputEvent taken = e;
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < arrived_from_) --arrived_from_;
        cut_ = i;
        return taken;
    }
    return std::nullopt;
}

std::size_t InputQueue::reach(std::size_t count) const {
    const auto first = std::span<const InputEvent>(events_).first(count);
    return feed_ ? feed_->reach(first, hold_text_) : count;
}

std::span<const InputEvent> InputQueue::for_imgui() const noexcept {
    return std::span<const InputEvent>(events_).first(cut_.value_or(events_.size()));
}

std::span<const InputEvent> InputQueue::arrived() const noexcept {
    return std::span<const InputEvent>(events_).subspan(arrived_from_);
}

bool InputQueue::any_button_pressed() const noexcept {
    return std::ranges::any_of(arrived(),
                               [](const InputEvent& e) { return e.type == InputEvent::Type::Button && e.pressed; });
}

bool InputQueue::button_pressed(PointerButton button) const noexcept {
    return std::ranges::any_of(arrived(), [&](const InputEvent& e) {
        return e.type == InputEvent::Type::Button && e.pressed && e.button == button;
    });
}

std::vector<InputEvent> InputQueue::take() {
    std::vector<InputEvent> events = std::exchange(events_, {});
    clear();
    return events;
}

std::size_t ImGuiFeed::reach(std::span<const InputEvent> events, bool hold_text) const {
    FramePlan plan(keys_down_, buttons_down_, hold_text);
    std::size_t taken = 0;
    while (taken < events.size() && plan.take(events[taken])) ++taken;
    return taken;
}

std::size_t ImGuiFeed::apply(std::span<const InputEvent> events, bool hold_text) {
    ImGuiIO& io = ImGui::GetIO();
    FramePlan plan(keys_down_, buttons_down_, hold_text);
    std::size_t applied = 0;
    for (const InputEvent& e : events) {
        if (!plan.take(e)) break;
        switch (e.type) {
            case InputEvent::Type::Text:
                io.AddInputCharacter(static_cast<unsigned int>(e.text));
                break;
            case InputEvent::Type::PointerMove:
                io.MousePos = ImVec2(e.x, e.y);
                break;
            case InputEvent::Type::PointerLeave:
                io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                break;
            case InputEvent::Type::Scroll:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
            case InputEvent::Type::Focus:
                io.AddFocusEvent(e.pressed);
                break;
            case InputEvent::Type::Key:
            case InputEvent::Type::Button:
                break;  // their state, as the frame ends, is set below
        }
        ++applied;
    }
    // ImGui reads the state once per frame: the state after the frame's events is all it sees.
    std::copy(std::begin(plan.keys_down), std::end(plan.keys_down), std::begin(keys_down_));
    std::copy(std::begin(plan.buttons_down), std::end(plan.buttons_down), std::begin(buttons_down_));
    for (std::size_t k = 0; k < kKeyCount; ++k) io.KeysDown[k] = keys_down_[k];
    for (std::size_t b = 0; b < kButtonCount; ++b) io.MouseDown[b] = buttons_down_[b];
    auto down = [&](Key k) { return keys_down_[static_cast<int>(k)]; };
    io.KeyCtrl = down(Key::LeftControl) || down(Key::RightControl);
    io.KeyShift = down(Key::LeftShift) || down(Key::RightShift);
    io.KeyAlt = down(Key::LeftAlt) || down(Key::RightAlt);
    io.KeySuper = down(Key::LeftSuper) || down(Key::RightSuper);
    return applied;
}

void ImGuiFeed::release_all() {
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t k = 0; k < kKeyCount; ++k) {
        keys_down_[k] = false;
        io.KeysDown[k] = false;
    }
    for (std::size_t b = 0; b < kButtonCount; ++b) {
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
