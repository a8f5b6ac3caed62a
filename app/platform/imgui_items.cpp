// Compiled into ImGui's library (see app/CMakeLists.txt), not into the application's.
#include "imgui_items.hpp"

#include <imgui_internal.h>

namespace sf::app::platform::imgui_items {

namespace {
Listener g_listener = nullptr;
}  // namespace

void listen(Listener listener) {
    g_listener = listener;
    // Only the context current at this call is told; with none, only the listener is stored.
    if (ImGuiContext* context = ImGui::GetCurrentContext()) context->TestEngineHookItems = listener != nullptr;
}

}  // namespace sf::app::platform::imgui_items

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, const ImRect& bb, ImGuiID id) {
    // Passes only the id and the item's box; the other hooks below ignore their arguments, and the
    // label lookup returns nullptr for every id.
    if (sf::app::platform::imgui_items::g_listener) sf::app::platform::imgui_items::g_listener(id, bb.Min, bb.Max);
}
void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID, const char*, ImGuiItemStatusFlags) {}
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
