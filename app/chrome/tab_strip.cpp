#include "chrome/tab_strip.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "sf/application/browser.hpp"
#include "sf/application/address_field.hpp"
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
constexpr float kControlWidth = 46;
constexpr float kMinRowHeight = 30;
constexpr float kTabMarginLeft = 12, kTabMarginRight = 8, kTabMarginY = 7;
constexpr float kTabRowMin = 110, kTabRowMax = 190;
constexpr float kTabRounding = 10;
constexpr float kSpinnerSize = 12;
constexpr float kTabGap = 6;            // between the spinner, the title and the close button
constexpr float kTabCloseGlyph = 14;
constexpr std::size_t kTitleChars = 24;
// Many tabs shrink down to these widths (the active one keeps room for its close button),
// then the strip scrolls between two arrows.
constexpr float kTabMinWidth = 56;
constexpr float kActiveTabMinWidth = 84;
constexpr float kArrowWidth = 20;
constexpr float kWheelStep = 60;
// A dragged tab within this far of the strip's ends scrolls it by a step each frame.
constexpr float kDragScrollZone = 24;
constexpr float kDragScrollStep = 6;
// Kept free between the new-tab button and the window controls to drag the window by.
constexpr float kDragRoom = 16;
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
    const float title = ImGui::CalcTextSize(application::truncate_chars(tab.display_title(), kTitleChars).c_str()).x;
    const float close = text_extent(glyph(kCloseGlyph), kTabCloseGlyph).x;
    return std::clamp(spin + title + kTabGap + close, kTabRowMin, kTabRowMax);
}

// The active tab's position in the row; past the end when there is none.
std::size_t active_position(const domain::Session& session) {
    if (!session.active) return session.tabs.size();
    return session.position_of(*session.active).value_or(session.tabs.size());
}

// A tab's own width, its frame's margins included.
float tab_natural_width(const domain::BrowserTab& tab) { return kTabMarginLeft + tab_row_width(tab) + kTabMarginRight; }

// Whether the pointer went far enough with the primary button down to count as a drag
// (still known in the frame the button is released).
bool dragged_far_enough() {
    const float threshold = ImGui::GetIO().MouseDragThreshold;
    return ImGui::GetIO().MouseDragMaxDistanceSqr[0] >= threshold * threshold;
}

// Where the tabs stand in this frame: each tab's width, the view they show in (screen
// points) and how far the row is scrolled.
struct StripPlacement {
    const StripLayout& layout;
    float top = 0;
    float scroll = 0;
};

// Draws the tabs in session order inside the strip's view and answers the tab being
// dragged, if any; `rects` receives every tab's rectangle (screen points, whether shown or
// scrolled out of view), in order.
std::optional<DraggedTab> draw_tabs(PanelContext& panel, const domain::Session& session, float height,
                                    const StripPlacement& place, std::vector<Rect>& rects) {
    const Palette& palette = panel.palette;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<DraggedTab> dragged;
    bool any_loading = false;
    for (std::size_t i = 0; i < session.tabs.size(); ++i) {
        const domain::BrowserTab& tab = session.tabs[i];
        const bool active = session.active == tab.id;
        const Color ink = active ? kWhite : kWhite.times(0.9f);
        const std::string full_title = tab.display_title();
        platform::note_text(full_title);
        const std::string title = application::truncate_chars(full_title, kTitleChars);

        // The row inside the frame: spinner, title, then the close button at its right end
        // (a narrow inactive tab leaves it out; the active one always has it).
        const float spin = tab.loading ? kSpinnerSize + kTabGap : 0;
        const ImVec2 title_size = ImGui::CalcTextSize(title.c_str());
        const ImVec2 close_size = text_extent(glyph(kCloseGlyph), kTabCloseGlyph);
        const float width = place.layout.widths[i];
        const float row = std::max(width - kTabMarginLeft - kTabMarginRight, 0.0f);
        const bool has_close = active || width >= kActiveTabMinWidth;
        const ImVec2 size(width, height);

        ImGui::SetCursorScreenPos(ImVec2(
            place.layout.view_left - place.scroll + tab_offset(place.layout.widths, kItemGap, i), place.top));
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
        const float title_right =
            has_close ? min.x + kTabMarginLeft + row - close_size.x - kTabGap : min.x + kTabMarginLeft + row;
        // A title wider than a shrunk tab ends in "…".
        dl->PushClipRect(ImVec2(x, min.y), ImVec2(std::max(x, title_right), max.y), true);
        ImGui::PushStyleColor(ImGuiCol_Text, ink.to_imvec4());
        ImGui::RenderTextEllipsis(dl, title_at, ImVec2(std::max(x, title_right), max.y), std::max(x, title_right),
                                  std::max(x, title_right), title.c_str(), title.c_str() + title.size(), &title_size);
        ImGui::PopStyleColor();
        dl->PopClipRect();
        const bool over_title = ImGui::IsMouseHoveringRect(title_at, ImVec2(title_right, title_at.y + title_size.y));

        // The close button, right-aligned in the row, over the tab's own button.
        bool over_close = false;
        if (has_close) {
            ImGui::SetCursorScreenPos(ImVec2(min.x + kTabMarginLeft + row - close_size.x, mid_y - close_size.y / 2));
            if (dot_button("##close", glyph(kCloseGlyph), kTabCloseGlyph, ink.times(0.6f))) {
                panel.actions.push(application::Action::CloseTab{tab.id});
            }
            platform::test_hook::item("tab close", i);
            hover_text("Close tab (Ctrl+W)", max.y);
            over_close = ImGui::IsItemHovered();
        }
        if (over_title && !over_close && ImGui::IsWindowHovered()) show_tooltip(full_title, max.y);
        ImGui::PopID();
        ImGui::PopID();

        if (clicked) panel.actions.push(application::Action::ActivateTab{tab.id});
        if (pointer_over && !over_close && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
            panel.actions.push(application::Action::CloseTab{tab.id});
        }
        if ((held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) || drag_ended) {
            dragged = DraggedTab{tab.id, i, drag_ended};
        }
    }
    if (any_loading) panel.window.request_repaint_after(std::chrono::milliseconds(33));
    return dragged;
}

// A scroll button at one end of the strip: an arrow, dimmed when the row cannot go further
// that way; held down, it repeats.
bool scroll_button(platform::Context& window, const char* id, ImVec2 at, float height, ImGuiDir direction,
                   bool can_go) {
    ImGui::SetCursorScreenPos(at);
    ImGui::PushButtonRepeat(true);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(kArrowWidth, height));
    ImGui::PopButtonRepeat();
    // Held down, it repeats: frames must keep coming while nothing else moves.
    if (ImGui::IsItemActive()) window.request_repaint_after(std::chrono::milliseconds(50));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (can_go && ImGui::IsItemHovered()) {
        dl->AddRectFilled(min, max, translucent_white(36).to_u32(), 6);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const float font = ImGui::GetFontSize();
    const ImVec2 arrow_at(std::round((min.x + max.x - font) / 2), std::round((min.y + max.y - font) / 2));
    ImGui::RenderArrow(dl, arrow_at, (can_go ? kWhite : kWhite.times(0.35f)).to_u32(), direction, 1.0f);
    return clicked && can_go;
}

// What the strip remembers between frames (in the toolkit's storage for the title bar):
// how far it is scrolled, and what it showed last, so that a newly active tab, a new tab
// or a resized window brings the active tab into view once, and the wheel and the arrows
// may then scroll it away.
struct StripMemory {
    ImGuiStorage* storage;
    ImGuiID scroll, active_low, active_high, count, view;
};

StripMemory strip_memory() {
    return {ImGui::GetStateStorage(), ImGui::GetID("##tab scroll"), ImGui::GetID("##tab active low"),
            ImGui::GetID("##tab active high"), ImGui::GetID("##tab count"), ImGui::GetID("##tab view")};
}

// The strip's scroll for this frame: the wheel over the strip and the arrows move it; the
// active tab comes into view when it, the number of tabs or the view's width changed.
float strip_scroll(platform::Context& window, const domain::Session& session, const StripLayout& layout, float top,
                   float height) {
    const StripMemory memory = strip_memory();
    float scroll = memory.storage->GetFloat(memory.scroll, 0);
    const std::size_t active = active_position(session);
    const std::uint64_t active_id = session.active ? session.active->value : 0;
    const int low = static_cast<int>(active_id & 0xFFFFFFFFu), high = static_cast<int>(active_id >> 32);
    const int count = static_cast<int>(session.tabs.size());
    const bool changed = memory.storage->GetInt(memory.active_low, -1) != low ||
                         memory.storage->GetInt(memory.active_high, -1) != high ||
                         memory.storage->GetInt(memory.count, -1) != count ||
                         memory.storage->GetFloat(memory.view, -1) != layout.view_width;
    if (changed && active < layout.widths.size()) {
        const float left = tab_offset(layout.widths, kItemGap, active);
        scroll = scroll_to_show(scroll, layout.view_width, left, left + layout.widths[active]);
    }
    memory.storage->SetInt(memory.active_low, low);
    memory.storage->SetInt(memory.active_high, high);
    memory.storage->SetInt(memory.count, count);
    memory.storage->SetFloat(memory.view, layout.view_width);
    scroll = clamp_scroll(scroll, layout.content_width, layout.view_width);

    if (layout.scrolls) {
        const float step = kTabMinWidth + kItemGap;
        const float most = std::max(layout.content_width - layout.view_width, 0.0f);
        if (scroll_button(window, "##scroll tabs left", ImVec2(layout.left_arrow_x, top), height, ImGuiDir_Left, scroll > 0)) {
            scroll -= step;
        }
        platform::test_hook::item("scroll tabs left");
        hover_text("Scroll tabs left");
        if (scroll_button(window, "##scroll tabs right", ImVec2(layout.right_arrow_x, top), height, ImGuiDir_Right,
                          scroll < most)) {
            scroll += step;
        }
        platform::test_hook::item("scroll tabs right");
        hover_text("Scroll tabs right");
        // The wheel over the strip (its arrows included) scrolls it sideways.
        const ImGuiIO& io = ImGui::GetIO();
        const float wheel = io.MouseWheel != 0 ? io.MouseWheel : io.MouseWheelH;
        const ImVec2 strip_min(layout.left_arrow_x, top), strip_max(layout.right_arrow_x + kArrowWidth, top + height);
        if (wheel != 0 && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(strip_min, strip_max, false)) {
            scroll -= wheel * kWheelStep;
        }
        scroll = clamp_scroll(scroll, layout.content_width, layout.view_width);
    }
    memory.storage->SetFloat(memory.scroll, scroll);
    return scroll;
}

// The tab strip: the tabs, then where a dragged tab goes (a move, or a new window).
void tab_strip(PanelContext& panel, const StripLayout& layout, float top, float height) {
    const domain::Session& session = panel.app.browser->session();
    const StripPlacement place{layout, top, strip_scroll(panel.window, session, layout, top, height)};
    std::vector<Rect> rects;
    rects.reserve(session.tabs.size());
    const ImVec2 view_min(layout.view_left, top), view_max(layout.view_left + layout.view_width, top + height);
    platform::test_hook::rect("tab strip", view_min, view_max);
    ImGui::PushClipRect(view_min, view_max, true);
    const std::optional<DraggedTab> dragged = draw_tabs(panel, session, height, place, rects);
    ImGui::PopClipRect();
    if (const std::size_t active = active_position(session); active < rects.size()) {
        const Rect& r = rects[active];
        platform::test_hook::rect("active tab", ImVec2(r.x, r.y), ImVec2(r.x + r.width, r.y + r.height));
    }
    const ImGuiIO& io = ImGui::GetIO();
    if (!dragged || !ImGui::IsMousePosValid(&io.MousePos)) return;

    const Rect& tab = rects[dragged->position];
    const ImVec2 pointer = io.MousePos;
    platform::Context& window = panel.window;
    if (drop_zone(pointer, window.inner_size(), tab.y + tab.height) == DropZone::Reorder) {
        // A tab dragged to either end of a scrolling strip scrolls it, so that it can go
        // to any place in the row. Held over an end, it goes to that end of what the strip
        // shows: where the pointer is decides, not how far the strip has scrolled in the
        // frames before the release.
        const float edge = std::min(kDragScrollZone, layout.view_width / 4);
        const StripEnd end = layout.scrolls ? strip_end_under(pointer.x, layout.view_left, layout.view_width, edge)
                                            : StripEnd::None;
        if (!dragged->ended && end != StripEnd::None) {
            const float nudge = end == StripEnd::Left ? -kDragScrollStep : kDragScrollStep;
            const StripMemory memory = strip_memory();
            memory.storage->SetFloat(memory.scroll,
                                     clamp_scroll(place.scroll + nudge, layout.content_width, layout.view_width));
            window.request_repaint_after(std::chrono::milliseconds(16));
        }
        const std::size_t slot = end == StripEnd::None
                                     ? drop_slot(rects, pointer.x)
                                     : drop_slot_in_view(rects, pointer.x, layout.view_left, layout.view_width, edge);
        const std::size_t target = drop_target(slot, dragged->position);
        if (target == dragged->position) return;
        if (dragged->ended) {
            panel.actions.push(application::Action::MoveTab{dragged->id, target});
            return;
        }
        window.set_cursor(platform::Cursor::Grabbing);
        // In a scrolling strip the line stays inside the view, off the arrows.
        const auto line = layout.scrolls ? insertion_line_x(rects, slot, layout.view_left, layout.view_width)
                                         : insertion_line_x(rects, slot);
        if (auto x = line) {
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
    // The screen whose work area holds the new window is the one under the pointer.
    const std::optional<Rect> area = window.work_area(ImVec2(pointer.x + outer.x, pointer.y + outer.y));
    panel.actions.push(
        application::Action::TearOffTab{tear_off_geometry(pointer, frame, window.inner_size(), area), dragged->id});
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

    // The tabs, shrinking and then scrolling sideways when they do not fit, and the new-tab
    // button right after them, all clear of the window controls.
    {
        const domain::Session& session = panel.app.browser->session();
        std::vector<float> natural;
        natural.reserve(session.tabs.size());
        for (const domain::BrowserTab& tab : session.tabs) natural.push_back(tab_natural_width(tab));
        const ImVec2 new_tab_size = text_extent(glyph(kNewTabGlyph), kNewTabGlyphSize);
        StripRequest request;
        request.natural = natural;
        if (const std::size_t active = active_position(session); active < session.tabs.size()) request.active = active;
        request.left = ImGui::GetCursorScreenPos().x;
        request.controls_left = content_right - 3 * kControlWidth;
        request.new_tab_width = new_tab_size.x;
        request.drag_room = kDragRoom;
        request.gap = kItemGap;
        request.arrow_width = kArrowWidth;
        request.min_width = kTabMinWidth;
        request.min_active_width = kActiveTabMinWidth;
        const StripLayout layout = lay_out_strip(request);
        // Tabs scrolled out of view do not widen the bar.
        const ImVec2 max_before = bar->DC.CursorMaxPos;
        tab_strip(panel, layout, content_min.y, row);
        bar->DC.CursorMaxPos = ImVec2(std::max(max_before.x, layout.new_tab_x), std::max(max_before.y, content_min.y + row));

        ImGui::SetCursorScreenPos(ImVec2(layout.new_tab_x, content_min.y + std::round((row - new_tab_size.y) / 2)));
        if (dot_button("##new tab", glyph(kNewTabGlyph), kNewTabGlyphSize, kWhite)) {
            panel.actions.push(application::Action::NewTab{});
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
