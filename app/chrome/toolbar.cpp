#include "chrome/toolbar.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "sf/application/browser.hpp"
#include "sf/application/address_field.hpp"
#include "chrome/avatar.hpp"
#include "chrome/chrome_widgets.hpp"
#include "platform/fonts.hpp"
#include "chrome/overlays.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {


using platform::glyph;

namespace {

constexpr char32_t kBackGlyph = 0xE058;
constexpr char32_t kForwardGlyph = 0xE06C;
constexpr char32_t kReloadGlyph = 0xE036;
constexpr char32_t kHomeGlyph = 0xE2C2;
constexpr char32_t kSecureGlyph = 0xE308;
constexpr char32_t kNotSecureGlyph = 0xE28E;
constexpr char32_t kShieldOnGlyph = 0xE40C;
constexpr char32_t kShieldOffGlyph = 0xE410;
constexpr char32_t kSearchGlyph = 0xE30C;
constexpr char32_t kPrivateWindowGlyph = 0xE9F4;
constexpr char32_t kHistoryGlyph = 0xE758;
constexpr char32_t kDevToolsGlyph = 0xE1BC;
constexpr char32_t kStarGlyph = 0xE46A;
constexpr char32_t kPageGlyph = 0xE1A0;

constexpr float kGap = 4;               // between the toolbar's items
constexpr float kAvatarSize = 20;
constexpr float kFieldRounding = 16;
const ImVec2 kFieldPadding(12, 6);

constexpr Color kBright = Color::rgb(0xE9E4FF);
constexpr Color kDim = Color::rgb(0xB9B0D8);
constexpr float kRowText = 14;
const Color kSuggestionHover = kHighlight.times(0.2f);
constexpr float kPopupMinWidth = 420;

// Where the address field was drawn last (screen points): the suggestion pop-up hangs
// under it.
ImRect g_field_rect;

float button_side() { return std::max(30.0f, ImGui::GetFrameHeight()); }

// Places the next item so that one `height` high sits centred in the row.
void centre_in_row(float row_top, float row, float height) {
    ImGui::SetCursorPosY(row_top + std::round((row - height) / 2));
}

// The frame in which the field was last asked to take the focus: the editor selects its
// whole text when it becomes active within a few frames of that (ImGui itself does so
// only the first time a field is focused by code).
int g_focus_requested_at = -100;
constexpr int kFocusFrames = 3;

// What the address field's editor is given for one frame.
struct EditorHooks {
    application::AddressFieldState* field = nullptr;
    bool arrows = false;                   // the arrow keys walk the suggestion rows now
    std::optional<std::string> replaced;   // the text the arrows put into the editor
};

int editor_callback(ImGuiInputTextCallbackData* data) {
    auto* hooks = static_cast<EditorHooks*>(data->UserData);
    application::AddressFieldState& field = *hooks->field;
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        field.text.resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = field.text.data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory && hooks->arrows) {
        // Down wins when both arrows were pressed in one frame.
        const bool down = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow));
        field.move_selection(down);
        std::string shown = field.selection_text();
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, shown.data(), shown.data() + shown.size());
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        hooks->replaced = std::move(shown);
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways &&
               ImGui::GetFrameCount() - g_focus_requested_at <= kFocusFrames) {
        g_focus_requested_at = -100;
        data->SelectionStart = 0;
        data->SelectionEnd = data->CursorPos = data->BufTextLen;
    }
    return 0;
}

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// The address field: shows the page's address until the user edits, walks the suggestion
// rows with the arrow keys, opens with Enter and reverts with Escape.
void address_field(PanelContext& panel, float width) {
    application::AddressFieldState& field = panel.chrome.address_field;
    const domain::NavigableUrl* current = panel.app.browser->active_url();
    const ImGuiID id = ImGui::GetID("##address");

    if (field.follow_tab(panel.app.browser->session().active) && ImGui::GetActiveID() == id) ImGui::ClearActiveID();
    field.focused = ImGui::GetActiveID() == id;
    if (!field.focused) {
        field.text = current ? current->text() : std::string();
        if (!field.popup_hovered) field.clear();
    }

    EditorHooks hooks{&field, field.focused && field.popup_shown(), std::nullopt};
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kFieldRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kFieldPadding);
    ImGui::SetNextItemWidth(width);
    platform::note_text(field.text);
    const bool changed = ImGui::InputTextWithHint(
        "##address", "Search or enter an address", field.text.data(), field.text.capacity() + 1,
        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways,
        editor_callback, &hooks);
    {
        // The outline follows the field's state, at the field's own radius.
        const WidgetVisuals& w = item_visuals(ImGui::IsItemHovered(), ImGui::IsItemActive());
        if (w.outline.width > 0 && w.outline.color.a > 0) {
            ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                w.outline.color.to_u32(), kFieldRounding, 0, w.outline.width);
        }
    }
    ImGui::PopStyleVar(2);
    g_field_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    platform::test_hook::text_field("address", field.text, ImGui::IsItemActive());

    if (changed && !(hooks.replaced && field.text == *hooks.replaced)) {
        field.typed = field.text;
        field.selected.reset();
    }
    if (ImGui::IsItemDeactivated() && enter_pressed()) {
        if (field.selected && *field.selected < field.suggestions.size()) {
            panel.actions.push(application::Action::Open{field.suggestions[*field.selected].url, false});
        } else {
            panel.actions.push(application::Action::SubmitAddress{field.text});
        }
        field.clear();
    }
    if (field.focus_request) {
        field.focus_request = false;
        // The whole text is selected once the field has the focus, so that typing replaces it.
        ImGui::SetKeyboardFocusHere(-1);
        g_focus_requested_at = ImGui::GetFrameCount();
    }
}

void navigation_buttons(PanelContext& panel, const BlockerShield& shield, float row_top, float row) {
    const domain::BrowserTab* tab = panel.app.browser->active_tab();
    const domain::NavigableUrl* current = panel.app.browser->active_url();
    const float side = button_side();
    const auto button = [&](const char* id, char32_t code, std::string_view hover, bool enabled,
                            application::Action action, Color color = Color::transparent()) {
        centre_in_row(row_top, row, side);
        if (toolbar_button(id, glyph(code), hover, enabled, color)) panel.actions.push(std::move(action));
        // Without the "##"; whether it can be clicked.
        platform::test_hook::label(std::string_view(id).substr(2), enabled ? "enabled" : "disabled");
        ImGui::SameLine(0, kGap);
    };
    button("##back", kBackGlyph, "Back (Alt+\u2190)", tab && tab->can_go_back, application::Action::Back{});
    button("##forward", kForwardGlyph, "Forward (Alt+\u2192)", tab && tab->can_go_forward,
           application::Action::Forward{});
    button("##reload", kReloadGlyph, "Reload (F5)", tab != nullptr, application::Action::Reload{});
    button("##home", kHomeGlyph, "Home (Alt+Home)", true, application::Action::GoHome{});

    if (tab && current) {
        if (connection_is_secure(*current, panel.app.browser->tls_status(tab->id))) {
            button("##connection", kSecureGlyph, "Connection is secure: certificate", true,
                   application::Action::ToggleSiteInfo{}, kHighlight);
        } else {
            button("##connection", kNotSecureGlyph, "Connection is not secure", true,
                   application::Action::ToggleSiteInfo{});
        }
        if (shield.lit) {
            button("##shield", kShieldOnGlyph, shield.hover, true, application::Action::ToggleBlockerPopup{},
                   kHighlight);
        } else {
            button("##shield", kShieldOffGlyph, shield.hover, true, application::Action::ToggleBlockerPopup{});
        }
    } else {
        centre_in_row(row_top, row, side);
        ImGui::Dummy(ImVec2(side, side));
        centred_text(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), glyph(kSearchGlyph),
                     16, current_visuals().noninteractive.fg_stroke.color);
        ImGui::SameLine(0, kGap);
    }
}

const domain::Profile& current_profile(const PanelContext& panel) {
    static const domain::Profile fallback{"default", "Default", 0};
    return panel.app.profiles ? panel.app.profiles->current() : fallback;
}

// The field, then the star and the buttons up to the profile at the right edge; laid out
// from the right so that the field takes whatever width is left.
// One extension's button: its icon at 18 points, or the first letter of its name; drawn
// selected while its pop-up is open; a click toggles the pop-up under it.
void extension_button(PanelContext& panel, const ToolbarExtension& entry, float row_top, float row) {
    constexpr float kIconSide = 18;
    const float side = button_side();
    centre_in_row(row_top, row, side);
    ImGui::PushID(entry.id.c_str());
    const bool clicked = ImGui::InvisibleButton("##extension", ImVec2(side, side));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Visuals& visuals = current_visuals();
    if (entry.popup_open || hovered || ImGui::IsItemActive()) {
        const WidgetVisuals& w = item_visuals(hovered, ImGui::IsItemActive());
        const Color fill = entry.popup_open ? visuals.selection_fill : (ImGui::IsItemActive() ? w.fill : w.weak_fill);
        if (fill.a > 0) dl->AddRectFilled(min, max, fill.to_u32(), w.rounding);
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (entry.icon) {
        const ImVec2 at(std::round((min.x + max.x - kIconSide) / 2), std::round((min.y + max.y - kIconSide) / 2));
        dl->AddImage(entry.icon->id(), at, ImVec2(at.x + kIconSide, at.y + kIconSide));
    } else {
        centred_text(dl, min, max, icon_letter(entry.name), kRowText, visuals.text);
    }
    platform::test_hook::label("extension " + entry.id, entry.icon ? std::string("icon") : icon_letter(entry.name));
    hover_text(entry.name);
    if (clicked) {
        panel.actions.push(application::Action::ToggleExtensionPopup{
            entry.id, application::AnchorRect{min.x, min.y, max.x - min.x, max.y - min.y}});
    }
    ImGui::SameLine(0, kGap);
}

void address_bar(PanelContext& panel, float row_top, float row, std::span<const ToolbarExtension> extensions) {
    const domain::BrowserTab* tab = panel.app.browser->active_tab();
    const domain::NavigableUrl* current = panel.app.browser->active_url();
    const float side = button_side();
    // Star, developer tools, history, private window and the profile, with the gaps before them.
    const float right_group =
        static_cast<float>(4 + extensions.size()) * (side + kGap) + kAvatarSize + kGap;
    const float field_width = std::max(60.0f, ImGui::GetContentRegionAvail().x - right_group);

    centre_in_row(row_top, row, ImGui::GetTextLineHeight() + 2 * kFieldPadding.y);
    address_field(panel, field_width);
    ImGui::SameLine(0, kGap);

    const auto button = [&](const char* id, char32_t code, std::string_view hover, bool enabled,
                            application::Action action, Color color = Color::transparent()) {
        centre_in_row(row_top, row, side);
        if (toolbar_button(id, glyph(code), hover, enabled, color)) panel.actions.push(std::move(action));
        // Without the "##"; whether it can be clicked.
        platform::test_hook::label(std::string_view(id).substr(2), enabled ? "enabled" : "disabled");
        ImGui::SameLine(0, kGap);
    };
    const bool bookmarked = current && panel.app.browser->bookmarked(current->text());
    if (bookmarked) {
        button("##star", kStarGlyph, "Remove bookmark (Ctrl+D)", true, application::Action::ToggleBookmark{},
               kHighlight);
    } else {
        button("##star", kStarGlyph, "Bookmark this page (Ctrl+D)", current != nullptr,
               application::Action::ToggleBookmark{});
    }
    for (const ToolbarExtension& entry : extensions) extension_button(panel, entry, row_top, row);
    button("##devtools", kDevToolsGlyph, "Developer tools (F12)", tab != nullptr, application::Action::OpenDevTools{});
    button("##history", kHistoryGlyph, "History and bookmarks (Ctrl+H)", true,
           application::Action::TogglePanel{application::PanelSection::History});
    button("##private", kPrivateWindowGlyph, "New private window (Ctrl+Shift+N)", true,
           application::Action::NewPrivateWindow{});

    const domain::Profile& profile = current_profile(panel);
    centre_in_row(row_top, row, kAvatarSize);
    const AvatarResponse avatar = paint_profile_avatar(profile, kAvatarSize);
    platform::test_hook::item("profile");
    if (avatar.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    hover_text(fmt::format("Profile: {} (profiles)", profile.name));
    if (avatar.clicked) panel.actions.push(application::Action::TogglePanel{application::PanelSection::Profiles});
}

// One row of the pop-up, drawn over its selectable line. On the selected row's brighter
// fill the dim parts would be hard to read: they take the bright colour there.
void suggestion_row(const domain::Suggestion& row, bool selected, ImVec2 min, ImVec2 max) {
    const Color dim = selected ? kBright : kDim;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* face = platform::font_of_size(kRowText);
    if (!face) face = ImGui::GetFont();
    const float y = std::round((min.y + max.y - kRowText * 1.2f) / 2);
    float x = min.x + 4;
    dl->PushClipRect(min, max, true);
    const auto put = [&](std::string_view text, Color color, float gap_after) {
        platform::note_text(text);
        dl->AddText(face, kRowText, ImVec2(x, y), color.to_u32(), text.data(), text.data() + text.size());
        x += text_extent(text, kRowText).x + gap_after;
    };
    if (row.kind == domain::SuggestionKind::Search) {
        put(glyph(kSearchGlyph), dim, 8);
        put(row.text, kBright, 10);
        put("\u2014 search", dim, 0);
    } else if (!row.text.empty()) {
        put(glyph(kPageGlyph), dim, 8);
        put(application::truncate_chars(row.text, 70), kBright, 10);
        put(application::truncate_chars(row.url.text(), 80), dim, 0);
    } else {
        put(glyph(kPageGlyph), dim, 8);
        put(row.url.text(), kBright, 0);
    }
    dl->PopClipRect();
}

}  // namespace

bool connection_is_secure(const domain::NavigableUrl& url, const std::optional<webengine::TlsStatus>& tls) {
    // The scheme alone says nothing when the certificate failed its checks.
    return domain::is_https_url(url) && !(tls && tls->bad());
}

void toolbar(PanelContext& panel, const BlockerShield& shield, std::span<const ToolbarExtension> extensions) {
    const float row = button_side();
    const float row_top = ImGui::GetCursorPosY();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));
    navigation_buttons(panel, shield, row_top, row);
    address_bar(panel, row_top, row, extensions);
    ImGui::PopStyleVar();
}

SuggestionPopupAnswer suggestion_popup(PanelContext& panel) {
    application::AddressFieldState& field = panel.chrome.address_field;
    SuggestionPopupAnswer answer;
    const Color fill = panel.palette.entry(4);
    BarStyle style(fill, panel.palette.entry(5));
    // As wide as the field, but wide enough to read in a narrow window (moved left to stay
    // inside it).
    const float display = ImGui::GetIO().DisplaySize.x;
    const float width = std::max(g_field_rect.GetWidth(), std::min(kPopupMinWidth, display - 16));
    const float x = std::clamp(g_field_rect.Min.x, 8.0f, std::max(8.0f, display - 8 - width));
    ImGui::SetNextWindowPos(ImVec2(x, g_field_rect.Max.y + 4));
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 2));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.to_imvec4());
    ImGui::Begin("##suggestions", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Over the bars and the page, whichever window was clicked last.
    ImGui::BringWindowToDisplayFront(window);
    float_over_page();

    const float row_height = std::round(kRowText * 1.2f + 8);
    const float row_width = width - 20;
    // The pointer's row stands out (the bar's own hover fill is nearly the list's colour).
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, kSuggestionHover.to_imvec4());
    for (std::size_t i = 0; i < field.suggestions.size(); ++i) {
        const domain::Suggestion& row = field.suggestions[i];
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable("##row", field.selected == i, 0, ImVec2(row_width, row_height))) answer.clicked = row.url;
        platform::test_hook::item("suggestion", i);
        ImGui::PopID();
        suggestion_row(row, field.selected == i, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 4));  // with the window's padding: 6 points under the last row
    answer.hovered = ImGui::IsMouseHoveringRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y), false);
    ImGui::End();
    return answer;
}

bool address_field_taking_focus(const application::AddressFieldState& field) {
    // The callback that selects the field's text ends the request once the field is active;
    // a field that never becomes active ends it after a few frames.
    return field.focus_request || ImGui::GetFrameCount() - g_focus_requested_at <= kFocusFrames;
}

}  // namespace sf::app::chrome
