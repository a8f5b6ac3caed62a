#include "chrome/tab_strip.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "browser.hpp"
#include "chrome/address_field.hpp"
#include "chrome/chrome_widgets.hpp"
#include "platform/fonts.hpp"
#include "chrome/tab_geometry.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

using platform::Rect;

using platform::glyph;

namespace {

constexpr char32_t kPrivateGlyph = 0xE9F4;
constexpr char32_t kNewTabGlyph = 0xE3D4;
constexpr char32_t kCloseGlyph = 0xE4F6;
constexpr char32_t kMaximizeGlyph = 0xE45E;
constexpr char32_t kRestoreGlyph = 0xE1CC;
constexpr char32_t kMinimizeGlyph = 0xE32A;

constexpr Color kWhite = Color::rgb(0xFFFFFF);
constexpr Color kBadgeText = Color::rgb(0xE9E4FF);
constexpr Color kCloseHover = Color::rgb(0xC42B1C);
constexpr Color kInsertionLine = Color::rgb(0x5ADCFF);

constexpr float kItemGap = 3;            // between the row's items
constexpr float kRoomForButtons = 170;   // the new-tab button and the window controls
constexpr float kControlWidth = 46;
constexpr float kMinRowHeight = 30;
constexpr float kTabMarginLeft = 12, kTabMarginRight = 8, kTabMarginY = 7;
constexpr float kTabRowMin = 110, kTabRowMax = 190;
constexpr float kTabRounding = 10;
constexpr float kSpinnerSize = 12;
constexpr float kTabGap = 6;            // between the spinner, the title and the close button
constexpr float kTabCloseGlyph = 14;
constexpr std::size_t kTitleChars = 24;
constexpr float kNewTabGlyphSize = 16;
constexpr float kControlGlyphSize = 15;

float row_height() { return std::max(kMinRowHeight, ImGui::GetTextLineHeight() + 2 * kTabMarginY); }

// A tab being dragged, or whose drag ended in this frame.
struct DraggedTab {
    domain::TabId id;
    std::size_t position = 0;
    bool ended = false;
};

// The width of the row inside a tab's frame: at least 110, at most 190 points.
float tab_row_width(const domain::BrowserTab& tab) {
    const float spin = tab.loading ? kSpinnerSize + kTabGap : 0;
    const float title = ImGui::CalcTextSize(truncate_chars(tab.display_title(), kTitleChars).c_str()).x;
    const float close = text_extent(glyph(kCloseGlyph), kTabCloseGlyph).x;
    return std::clamp(spin + title + kTabGap + close, kTabRowMin, kTabRowMax);
}

// The width all tabs take side by side.
float tabs_width(const domain::Session& session) {
    float total = 0;
    for (const domain::BrowserTab& tab : session.tabs) {
        total += kTabMarginLeft + tab_row_width(tab) + kTabMarginRight;
    }
    if (session.tabs.size() > 1) total += kItemGap * static_cast<float>(session.tabs.size() - 1);
    return total;
}

// Whether the pointer went far enough with the primary button down to count as a drag
// (still known in the frame the button is released).
bool dragged_far_enough() {
    const float threshold = ImGui::GetIO().MouseDragThreshold;
    return ImGui::GetIO().MouseDragMaxDistanceSqr[0] >= threshold * threshold;
}

// Draws the tabs in session order and answers the tab being dragged, if any; `rects`
// receives every tab's rectangle (screen points), in order.
std::optional<DraggedTab> draw_tabs(PanelContext& panel, const domain::Session& session, float height,
                                    std::vector<Rect>& rects) {
    const Palette& palette = panel.palette;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<DraggedTab> dragged;
    bool any_loading = false;
    for (std::size_t i = 0; i < session.tabs.size(); ++i) {
        const domain::BrowserTab& tab = session.tabs[i];
        const bool active = session.active == tab.id;
        const Color ink = active ? kWhite : kWhite.times(0.9f);
        const std::string full_title = tab.display_title();
        const std::string title = truncate_chars(full_title, kTitleChars);

        // The row inside the frame: spinner, title, then the close button at its right end.
        const float spin = tab.loading ? kSpinnerSize + kTabGap : 0;
        const ImVec2 title_size = ImGui::CalcTextSize(title.c_str());
        const ImVec2 close_size = text_extent(glyph(kCloseGlyph), kTabCloseGlyph);
        const float row = tab_row_width(tab);
        const ImVec2 size(kTabMarginLeft + row + kTabMarginRight, height);

        if (i > 0) ImGui::SameLine(0, kItemGap);
        ImGui::PushID(static_cast<int>(tab.id.value));
        ImGui::PushID(static_cast<int>(tab.id.value >> 32));
        const bool clicked = ImGui::InvisibleButton("##tab", size);
        platform::test_hook::item("tab", i);
        ImGui::SetItemAllowOverlap();
        const bool held = ImGui::IsItemActive();
        const bool drag_ended = ImGui::IsItemDeactivated() && dragged_far_enough();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        rects.push_back(Rect{min.x, min.y, max.x - min.x, max.y - min.y});
        const bool pointer_over = ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered();

        if (active) {
            dl->AddRectFilled(min, max, palette.entry(4).to_u32(), kTabRounding, ImDrawFlags_RoundCornersTop);
        } else if (pointer_over) {
            dl->AddRectFilled(min, max, translucent_white(28).to_u32(), kTabRounding, ImDrawFlags_RoundCornersTop);
        }

        float x = min.x + kTabMarginLeft;
        const float mid_y = (min.y + max.y) / 2;
        if (tab.loading) {
            any_loading = true;
            spinner(dl, ImVec2(x + kSpinnerSize / 2, mid_y), kSpinnerSize, ink);
            x += spin;
        }
        const ImVec2 title_at(x, std::round(mid_y - title_size.y / 2));
        const float title_right = min.x + kTabMarginLeft + row - close_size.x - kTabGap;
        dl->PushClipRect(ImVec2(x, min.y), ImVec2(std::max(x, title_right), max.y), true);
        dl->AddText(title_at, ink.to_u32(), title.c_str());
        dl->PopClipRect();
        const bool over_title = ImGui::IsMouseHoveringRect(title_at, ImVec2(title_right, title_at.y + title_size.y));

        // The close button, right-aligned in the row, over the tab's own button.
        ImGui::SetCursorScreenPos(ImVec2(min.x + kTabMarginLeft + row - close_size.x, mid_y - close_size.y / 2));
        if (dot_button("##close", glyph(kCloseGlyph), kTabCloseGlyph, ink.times(0.6f))) {
            panel.actions.push(Action::CloseTab{tab.id});
        }
        platform::test_hook::item("tab close", i);
        hover_text("Close tab (Ctrl+W)");
        const bool over_close = ImGui::IsItemHovered();
        if (over_title && !over_close && ImGui::IsWindowHovered()) ImGui::SetTooltip("%s", full_title.c_str());
        ImGui::SetCursorScreenPos(min);
        ImGui::Dummy(size);  // back to the end of the tab for the next one
        ImGui::PopID();
        ImGui::PopID();

        if (clicked) panel.actions.push(Action::ActivateTab{tab.id});
        if (pointer_over && !over_close && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
            panel.actions.push(Action::CloseTab{tab.id});
        }
        if ((held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) || drag_ended) {
            dragged = DraggedTab{tab.id, i, drag_ended};
        }
    }
    if (any_loading) panel.window.request_repaint_after(std::chrono::milliseconds(33));
    return dragged;
}

// The tab strip: the tabs, then where a dragged tab goes (a move, or a new window).
void tab_strip(PanelContext& panel, float height) {
    const domain::Session& session = panel.app.browser->session();
    std::vector<Rect> rects;
    rects.reserve(session.tabs.size());
    const std::optional<DraggedTab> dragged = draw_tabs(panel, session, height, rects);
    const ImGuiIO& io = ImGui::GetIO();
    if (!dragged || !ImGui::IsMousePosValid(&io.MousePos)) return;

    const Rect& tab = rects[dragged->position];
    const ImVec2 pointer = io.MousePos;
    platform::Context& window = panel.window;
    if (drop_zone(pointer, window.inner_size(), tab.y + tab.height) == DropZone::Reorder) {
        const std::size_t slot = drop_slot(rects, pointer.x);
        const std::size_t target = drop_target(slot, dragged->position);
        if (target == dragged->position) return;
        if (dragged->ended) {
            panel.actions.push(Action::MoveTab{dragged->id, target});
            return;
        }
        window.set_cursor(platform::Cursor::Grabbing);
        if (auto x = insertion_line_x(rects, slot)) {
            ImGui::GetForegroundDrawList()->AddLine(ImVec2(*x, tab.y), ImVec2(*x, tab.y + tab.height),
                                                    kInsertionLine.to_u32(), kInsertionLineWidth);
        }
        return;
    }
    if (session.tabs.size() < 2) return;
    if (!dragged->ended) {
        window.set_cursor(platform::Cursor::Move);
        return;
    }
    const Rect outer = window.outer_rect();
    const std::optional<Rect> frame = outer.width > 0 && outer.height > 0 ? std::optional<Rect>(outer) : std::nullopt;
    panel.actions.push(Action::TearOffTab{tear_off_geometry(pointer, frame, window.inner_size()), dragged->id});
}

// One window control: 46 points wide, filled while hovered, its glyph centred in white.
bool window_control(const char* id, char32_t code_point, std::string_view hover, Color hover_fill, float height) {
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(kControlWidth, height));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ImGui::IsItemHovered()) dl->AddRectFilled(min, max, hover_fill.to_u32());
    centred_text(dl, min, max, glyph(code_point), kControlGlyphSize, kWhite);
    hover_text(hover);
    return clicked;
}

// Places the next item so that one of `item_height` sits centred in the row.
void centre_in_row(float row_top, float row, float item_height) {
    ImGui::SetCursorPosY(row_top + std::round((row - item_height) / 2));
}

}  // namespace

void title_bar(PanelContext& panel) {
    platform::Context& window = panel.window;
    ImGuiWindow* bar = ImGui::GetCurrentWindow();
    const float row = row_height();
    const ImVec2 content_min = ImGui::GetCursorScreenPos();
    const float row_top = ImGui::GetCursorPosY();
    const float content_right = bar->Pos.x + bar->Size.x - bar->WindowPadding.x;

    // The background: the palette's first three colours from left to right, over the
    // content grown by 8 points sideways and 6 up and down.
    const ImVec2 grown_min(content_min.x - 8, content_min.y - 6);
    const ImVec2 grown_max(content_right + 8, content_min.y + row + 6);
    const ImVec2 middle((grown_min.x + grown_max.x) / 2, grown_max.y);
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    const ImU32 c1 = panel.palette.entry(1).to_u32();
    const ImU32 c2 = panel.palette.entry(2).to_u32();
    const ImU32 c3 = panel.palette.entry(3).to_u32();
    background->AddRectFilledMultiColor(grown_min, middle, c1, c2, c2, c1);
    background->AddRectFilledMultiColor(ImVec2(middle.x, grown_min.y), grown_max, c2, c3, c3, c2);

    // The same rectangle moves the window when dragged and maximises or restores it on a
    // double click, behind every widget of the bar (they take the pointer first).
    {
        const ImRect area(grown_min, grown_max);
        const ImGuiID id = bar->GetID("title bar");
        ImGui::PushClipRect(grown_min, grown_max, false);
        ImGui::ItemAdd(area, id);
        bool hovered = false, held = false;
        ImGui::ButtonBehavior(area, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
        ImGui::SetItemAllowOverlap();
        ImGui::PopClipRect();
        platform::test_hook::rect("title bar", grown_min, grown_max);
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            window.set_maximized(!window.maximized());
        } else if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            window.start_move();
        }
    }

    ImGui::SetCursorScreenPos(content_min);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, kItemGap));

    if (panel.app.is_private()) {
        const std::string badge = glyph(kPrivateGlyph) + " Private";
        const ImVec2 text = ImGui::CalcTextSize(badge.c_str());
        const ImVec2 size(text.x + 20, text.y + 8);
        centre_in_row(row_top, row, size.y);
        ImGui::Dummy(size);
        const ImVec2 min = ImGui::GetItemRectMin();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(min, ImGui::GetItemRectMax(), panel.palette.entry(4).to_u32(), 255);
        dl->AddText(ImVec2(min.x + 10, min.y + 4), kBadgeText.to_u32(), badge.c_str());
        hover_text("Private window: no history, cookies deleted at closing");
        ImGui::SameLine(0, kItemGap + 4);
    }

    // The tabs scroll sideways when they do not fit.
    {
        centre_in_row(row_top, row, row);
        const float available = content_right - ImGui::GetCursorScreenPos().x;
        const float width =
            std::max(1.0f, std::min(tabs_width(panel.app.browser->session()), available - kRoomForButtons));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("##tab strip", ImVec2(width, row), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground);
        tab_strip(panel, row);
        const float wheel = ImGui::GetIO().MouseWheel;
        if (wheel != 0 && ImGui::IsWindowHovered()) ImGui::SetScrollX(ImGui::GetScrollX() - wheel * 40);
        ImGui::EndChild();
        ImGui::PopStyleVar();
    }

    ImGui::SameLine(0, kItemGap);
    {
        const ImVec2 glyph_size = text_extent(glyph(kNewTabGlyph), kNewTabGlyphSize);
        centre_in_row(row_top, row, glyph_size.y);
        if (dot_button("##new tab", glyph(kNewTabGlyph), kNewTabGlyphSize, kWhite)) {
            panel.actions.push(Action::NewTab{});
        }
        platform::test_hook::item("new tab");
        hover_text("New tab (Ctrl+T)");
    }

    // The window controls at the right end, without gaps: minimise, maximise or restore, close.
    const float control_height = std::max(row, kMinRowHeight);
    ImGui::SameLine(0, 0);
    ImGui::SetCursorScreenPos(ImVec2(content_right - 3 * kControlWidth, content_min.y + (row - control_height) / 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const Color soft = translucent_white(36);
    if (window_control("##minimize", kMinimizeGlyph, "Minimize", soft, control_height)) window.minimize();
    platform::test_hook::item("minimize");
    ImGui::SameLine(0, 0);
    const bool maximized = window.maximized();
    if (window_control("##maximize", maximized ? kRestoreGlyph : kMaximizeGlyph, maximized ? "Restore" : "Maximize",
                       soft, control_height)) {
        window.set_maximized(!maximized);
    }
    platform::test_hook::item("maximize");
    ImGui::SameLine(0, 0);
    if (window_control("##close window", kCloseGlyph, "Close", kCloseHover, control_height)) window.close();
    platform::test_hook::item("close window");
    ImGui::PopStyleVar(2);
}

}  // namespace sf::app::chrome
