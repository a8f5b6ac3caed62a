#include "ui/toolbar.hpp"

#include <imgui_internal.h>

namespace sf::app::ui {

namespace {

int resize_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

// A plain address field until the full toolbar exists: it shows the page's address while
// it is not edited and submits its text with Enter.
void toolbar(PanelContext& panel, bool) {
    AddressFieldState& field = panel.chrome.address_field;
    const domain::NavigableUrl* current = panel.app.browser->active_url();

    if (field.focus_request) {
        field.focus_request = false;
        ImGui::SetKeyboardFocusHere();
    }
    ImGui::SetNextItemWidth(-1);
    const bool submitted =
        ImGui::InputText("##address", field.text.data(), field.text.capacity() + 1,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll |
                             ImGuiInputTextFlags_CallbackResize,
                         resize_callback, &field.text);
    const bool focused = ImGui::IsItemActive();
    if (ImGui::IsItemEdited()) field.typed = field.text;
    if (submitted) {
        panel.actions.push(Action::SubmitAddress{field.text});
        field.clear();
    }
    field.focused = focused;
    if (!focused && !submitted) {
        field.text = current ? current->text() : std::string();
        if (!field.popup_hovered) field.clear();
    }
}

// The rows come with the full toolbar; until then no pop-up is drawn.
SuggestionPopupAnswer suggestion_popup(PanelContext&) { return {}; }

}  // namespace sf::app::ui
