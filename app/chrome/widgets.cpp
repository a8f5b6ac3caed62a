/*
 * Custom-painted widgets for the browser chrome: each lets ImGui place and sense an item (an
 * invisible button, text, an input field or a dummy), then paints over that item's rectangle on
 * the window's draw list with the visuals of the state ImGui reports for it. item_visuals takes
 * those visuals from current_visuals(), with open before active before hovered before inactive, so
 * whatever switches the current visuals changes every widget drawn after it. Frames and labels go
 * through draw_color so ImGui's style alpha dims them in a disabled block; the shadow, the spinner
 * and the hyperlink's underline use full colour.
 */
#include "chrome/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "platform/fonts.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {


namespace {

// A colour as the draw lists take it, faded with ImGui's style alpha, so that widgets in a
// disabled block (ImGui::BeginDisabled) look disabled as ImGui's own do.
ImU32 draw_color(Color c) { return ImGui::GetColorU32(c.to_imvec4()); }

struct Rect {
    ImVec2 min;
    ImVec2 max;
};

// The last item's rectangle grown by the visuals' expansion.
Rect expanded_item_rect(const WidgetVisuals& w) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Example: an item from (10,10) to (50,30) with an expansion of 1 is painted from (9,9) to
    // (51,31).
    return {ImVec2(min.x - w.expansion, min.y - w.expansion), ImVec2(max.x + w.expansion, max.y + w.expansion)};
}

// An outline needs both a positive width and a colour that is not fully transparent; otherwise
// none is drawn.
bool has_outline(const WidgetVisuals& w) { return w.outline.width > 0 && w.outline.color.a > 0; }

// The last item's fill and outline, as its visuals give them.
void draw_item_frame(ImDrawList* dl, const WidgetVisuals& w) {
    const Rect r = expanded_item_rect(w);
    // The fill goes first so the outline lies on top of it.
    if (w.weak_fill.a > 0) dl->AddRectFilled(r.min, r.max, draw_color(w.weak_fill), w.rounding);
    if (has_outline(w)) dl->AddRect(r.min, r.max, draw_color(w.outline.color), w.rounding, 0, w.outline.width);
}

}  // namespace

const WidgetVisuals& item_visuals(bool hovered, bool active, bool open) {
    const Visuals& v = current_visuals();
    // Precedence: a widget whose pop-up is open draws as open even while it is pressed, and a
    // pressed one draws as active even while hovered.
    if (open) return v.open;
    if (active) return v.active;
    if (hovered) return v.hovered;
    return v.inactive;
}

bool button(std::string_view label, ImVec2 size, std::optional<Color> text_color) {
    platform::note_text(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* begin = label.data();
    const char* end = label.data() + label.size();
    // The true flag stops measuring at "##", so text after it only adds to the id and is not
    // drawn.
    const ImVec2 text = ImGui::CalcTextSize(begin, end, true);
    if (size.x <= 0) size.x = text.x + style.FramePadding.x * 2;
    if (size.y <= 0) size.y = text.y + style.FramePadding.y * 2;
    // The whole label, "##" part included, scopes the id, so two buttons with the same label in
    // one window share an id.
    ImGui::PushID(begin, end);
    // The invisible button must come before IsItemHovered and IsItemActive, which ask about the
    // last item submitted.
    const bool clicked = ImGui::InvisibleButton("##button", size);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    draw_item_frame(dl, item_visuals(hovered, active));
    // The label is centred in the button; with a fitted size it sits exactly at the frame padding.
    const ImVec2 at(ImGui::GetItemRectMin().x + (size.x - text.x) * 0.5f,
                    ImGui::GetItemRectMin().y + (size.y - text.y) * 0.5f);
    dl->AddText(at, draw_color(text_color.value_or(current_visuals().text)), begin,
                ImGui::FindRenderedTextEnd(begin, end));
    return clicked;
}

// For items ImGui draws itself: only the outline of their state is added, no fill.
void outline_last_item(bool open) {
    const WidgetVisuals& w = item_visuals(ImGui::IsItemHovered(), ImGui::IsItemActive(), open);
    if (!has_outline(w)) return;
    const Rect r = expanded_item_rect(w);
    ImGui::GetWindowDrawList()->AddRect(r.min, r.max, draw_color(w.outline.color), w.rounding, 0, w.outline.width);
}

void draw_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, const Shadow& shadow, float rounding) {
    if (shadow.color.a == 0) return;
    // A blur drawn as stacked, growing, fainter rounded rectangles: each layer adds an equal
    // share, so the centre reaches the shadow's colour and the edge fades out over `blur`.
    const int layers = std::clamp(static_cast<int>(std::ceil(shadow.blur / 2)), 1, 12);
    const float share = 1.0f / static_cast<float>(layers);
    for (int i = 0; i < layers; ++i) {
        const float grow = shadow.blur * (static_cast<float>(i) + 0.5f) / static_cast<float>(layers) - shadow.blur / 2;
        const Color layer = shadow.color.times(share);
        draw_list->AddRectFilled(ImVec2(min.x + shadow.offset.x - grow, min.y + shadow.offset.y - grow),
                                 ImVec2(max.x + shadow.offset.x + grow, max.y + shadow.offset.y + grow),
                                 layer.to_u32(), rounding + std::max(0.0f, grow));
    }
}

bool hyperlink(std::string_view text) {
    platform::note_text(text);
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().hyperlink.to_imvec4());
    ImGui::TextUnformatted(begin, end);
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // The underline lies one point above the text's bottom edge, in the link colour.
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1),
                                            current_visuals().hyperlink.to_u32());
    }
    // Text is not an interactive item, so the click is the left button's press while hovered, not
    // a release.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void weak_text(std::string_view text) {
    platform::note_text(text);
    ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().weak_text.to_imvec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

namespace {

int grow_string(ImGuiInputTextCallbackData* data) {
    // With CallbackResize, ImGui asks for room for BufTextLen bytes; the string is resized to that
    // length and its data handed back, since the resize may move it.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

bool text_field(const char* id, std::string& text, const char* hint, ImGuiInputTextFlags flags) {
    platform::note_text(text);
    // ImGui edits the string's own storage, capacity + 1 bytes counting the terminator; the resize
    // flag is always added so grow_string keeps the string's length in step with the edit.
    const bool answer = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                                 flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
    if (platform::test_hook::on()) {
        // Reported by its id without the "##" and with spaces for underscores.
        std::string name(std::string_view(id).substr(std::string_view(id).starts_with("##") ? 2 : 0));
        std::replace(name.begin(), name.end(), '_', ' ');
        platform::test_hook::text_field(name, text, ImGui::IsItemActive());
    }
    // Drawn after the field so the outline lies over its frame, in the field's current state.
    outline_last_item();
    return answer;
}

Click frameless_button(std::string_view label, ImVec2 size, std::optional<Color> text_color, ImVec2 padding) {
    platform::note_text(label);
    const char* begin = label.data();
    const char* end = label.data() + label.size();
    // Labels are titles and names from outside: a "##" in them is text like any other.
    const ImVec2 text = ImGui::CalcTextSize(begin, end, false);
    if (size.x <= 0) size.x = text.x + padding.x * 2;
    if (size.y <= 0) size.y = text.y + padding.y * 2;
    ImGui::PushID(begin, end);
    const bool clicked = ImGui::InvisibleButton(
        "##frameless", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Frameless while idle: the fill and outline appear only while hovered or pressed.
    if (hovered || active) draw_item_frame(dl, item_visuals(hovered, active));
    const ImVec2 min = ImGui::GetItemRectMin();
    // Centred, but never closer than the padding to the left edge; a label wider than the button
    // starts at the padding and is cut off at the right by `clip`.
    const ImVec2 at(min.x + std::max((size.x - text.x) * 0.5f, padding.x), min.y + (size.y - text.y) * 0.5f);
    const ImVec4 clip(min.x, min.y, min.x + size.x, min.y + size.y);
    dl->AddText(nullptr, 0, at, draw_color(text_color.value_or(current_visuals().text)), begin, end, 0, &clip);
    if (!clicked) return Click::Nothing;
    // The button fires on release; a middle release in this frame means the middle button.
    return ImGui::IsMouseReleased(ImGuiMouseButton_Middle) ? Click::Middle : Click::Primary;
}

void spinner(ImDrawList* dl, ImVec2 centre, float size, Color color) {
    // One point inside half the size, so the 1.5-point stroke stays within `size`.
    const float radius = size / 2 - 1;
    // Six radians a second on ImGui's clock, just under one turn a second; it only moves on frames
    // that are drawn.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    dl->PathClear();
    // The arc is built from 16 segments.
    dl->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 16);
    dl->PathStroke(color.to_u32(), 0, 1.5f);
}

void spinner_item(float size) {
    const float height = ImGui::GetTextLineHeight();
    // The dummy reserves `size` points across and one text line high; the spinner is centred in
    // it.
    ImGui::Dummy(ImVec2(size, height));
    const ImVec2 min = ImGui::GetItemRectMin();
    spinner(ImGui::GetWindowDrawList(), ImVec2(min.x + size / 2, min.y + height / 2), size, current_visuals().text);
}

}  // namespace sf::app::chrome
