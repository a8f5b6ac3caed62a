#pragma once
// ImGui's clipboard through GTK. The GLFW clipboard waits for an X answer that GTK, on this
// same thread, can never give when GTK owns the selection.

#include <imgui.h>

#include <string>

namespace sf::app::platform {

class GtkClipboard {
public:
    // Installs itself as `io`'s clipboard; without GTK the clipboard is empty and keeps
    // nothing.
    void install(ImGuiIO& io, bool gtk_ready);

private:
    std::string text_;  // what ImGui was last given, alive until it asks again
    bool gtk_ready_ = false;
};

}  // namespace sf::app::platform
