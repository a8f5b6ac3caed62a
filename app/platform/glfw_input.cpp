// GLFW's callbacks: input into the runner's queue (the application and ImGui take it from
// there), and the window's focus, damage, iconified state and content scale.
#include "platform/runner_internal.hpp"

#include <cmath>

namespace sf::app::platform {
namespace {

HeldModifiers held(int mods) {
    return {(mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
            (mods & GLFW_MOD_SUPER) != 0};
}

}  // namespace

void Runner::install_callbacks() {
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int mods) {
        if (key < 0) return;
        const KeyAction a = action == GLFW_PRESS    ? KeyAction::Press
                            : action == GLFW_REPEAT ? KeyAction::Repeat
                                                    : KeyAction::Release;
        of(w).incoming_.push(InputEvent::key_event(static_cast<Key>(key), a, held(mods)));
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
        note_text(glyph(static_cast<char32_t>(c)));
        of(w).incoming_.push(InputEvent::text_event(static_cast<char32_t>(c)));
    });
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
        Runner& r = of(w);
        const ImVec2 p(static_cast<float>(x) / r.scale_, static_cast<float>(y) / r.scale_);
        r.pointer_ = r.last_pointer_ = p;
        r.incoming_.push(InputEvent::move(p.x, p.y));
    });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
        Runner& r = of(w);
        if (!entered) {
            r.pointer_.reset();
            r.incoming_.push(InputEvent::leave());
        } else if (r.last_pointer_) {
            // GLFW reports a position on entering only when it differs from the last one:
            // a pointer that went over an embedded page and came back to the same spot
            // (or stood still while the page's window grew and shrank under it) would
            // otherwise stay unknown, and its next press would reach nothing.
            r.pointer_ = r.last_pointer_;
            r.incoming_.push(InputEvent::move(r.last_pointer_->x, r.last_pointer_->y));
        }
    });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
        if (button < 0 || button > 4) return;
        of(w).incoming_.push(
            InputEvent::button_event(static_cast<PointerButton>(button), action == GLFW_PRESS, held(mods)));
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double dx, double dy) {
        of(w).incoming_.push(InputEvent::scroll(static_cast<float>(dx), static_cast<float>(dy)));
    });
    // Asking GLFW for the focus asks the X server (a round trip in every frame): the focus is
    // kept from the focus events instead, which GLFW reads for the window itself alone, so
    // focus moving into an embedded page's window counts as lost in both.
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
        Runner& r = of(w);
        r.focused_ = focused != 0;
        r.incoming_.push(InputEvent::focus(focused));
    });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w).damaged_ = true; });
    // Asking GLFW whether the window is iconified reads a property from the X server: the
    // answer is kept from its callback instead, so that an update makes no round trip.
    glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int iconified) {
        Runner& r = of(w);
        r.iconified_ = iconified != 0;
        if (!r.iconified_) r.damaged_ = true;
    });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w).damaged_ = true; });
    glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float xs, float) {
        // Applied at the start of the next frame: this may run inside a frame (a nested
        // GLib loop), where the font atlas must not change.
        Runner& r = of(w);
        if (std::isfinite(xs) && xs > 0 && xs != r.scale_) r.pending_scale_ = xs;
    });
}

}  // namespace sf::app::platform
