#pragma once
// ImGui's item hooks: ImGui (built with IMGUI_ENABLE_TEST_ENGINE) calls them for every item
// that has an id as it lays the item out. They live in ImGui's own library, so that every
// program linking ImGui finds them; the window's test hook is their one listener. With no
// listener, ImGui skips the calls (one test per item).

#include <imgui.h>

namespace sf::app::platform::imgui_items {

// Told of each item with an id: the id and the item's rectangle, in points.
using Listener = void (*)(ImGuiID id, ImVec2 min, ImVec2 max);

// Sets the listener (none: nullptr) and tells the current ImGui context to call it.
void listen(Listener listener);

}  // namespace sf::app::platform::imgui_items
