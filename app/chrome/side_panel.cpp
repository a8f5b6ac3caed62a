/*
 * Draws the side panel: a header of wrapping section tabs with a close button, then the body of
 * the one section that app.panel_section names. Clicks are never applied here; they push
 * TogglePanel or section actions onto the queue for the window to run. The PanelContext overload
 * makes sure the Extensions picker exists before drawing, and asks for a repaint after 33 ms while
 * that section animates. In a private window, sections that need a normal window show a notice
 * instead, and the History rows are released whenever another section is shown.
 */
#include "chrome/side_panel.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "chrome/bookmarks_section.hpp"
#include "chrome/extensions_section.hpp"
#include "platform/fonts.hpp"
#include "platform/picker.hpp"
#include "chrome/history_section.hpp"
#include "sf/application/panel_rules.hpp"
#include "chrome/profiles_section.hpp"
#include "chrome/update_banner.hpp"
#include "chrome/sync_section.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {


namespace {

// One entry per section, in PanelSection order. The header casts a tab's index to PanelSection, so
// reordering kTabs changes which section a tab opens.
struct SectionTab {
    char32_t glyph;
    const char* name;
    const char* report;  // its name in the test hook's reports
};
constexpr std::array<SectionTab, 6> kTabs = {{
    {0xE1A0, "History", "section history"},
    {0xE46A, "Bookmarks", "section bookmarks"},
    {0xE094, "Sync", "section sync"},
    {0xE596, "Extensions", "section extensions"},
    {0xE4C4, "Profiles", "section profiles"},
    {0xE2CE, "About", "section about"},
}};
constexpr char32_t kCloseGlyph = 0xE4F6;
constexpr Color kTabAccent = Color::rgb(0x5B3FA6);

// A section tab: the accent fill with white text when it is the current one, else the
// theme's button look.
bool tab_button(const std::string& label, bool current) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    // Sized like a framed button: the text plus frame padding on each side.
    const ImVec2 size(text.x + style.FramePadding.x * 2, text.y + style.FramePadding.y * 2);
    const bool clicked = ImGui::InvisibleButton(label.c_str(), size);
    // The invisible button gives the click and the hover and active states; these states pick the
    // theme's visuals, and the look is drawn by hand below.
    const WidgetVisuals& w = item_visuals(ImGui::IsItemHovered(), ImGui::IsItemActive());
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Color fill = current ? kTabAccent : w.weak_fill;
    // A zero alpha skips the fill, so a theme whose weak fill is transparent draws nothing behind
    // an inactive tab.
    if (fill.a > 0) dl->AddRectFilled(min, max, fill.to_u32(), w.rounding);
    // The current tab gets no outline, only the accent fill.
    if (!current && w.outline.width > 0 && w.outline.color.a > 0) {
        dl->AddRect(min, max, w.outline.color.to_u32(), w.rounding, 0, w.outline.width);
    }
    const Color text_color = current ? Color::rgb(0xFFFFFF) : current_visuals().text;
    dl->AddText(ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y), text_color.to_u32(),
                label.c_str());
    return clicked;
}

}  // namespace

void side_panel_header(application::PanelSection section, application::ActionQueue& actions) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 start = ImGui::GetCursorPos();
    // The content region's right edge, in the same window coordinates as start.
    const float right = start.x + ImGui::GetContentRegionAvail().x;

    // The close button at the right end of the first row.
    const std::string close = platform::glyph(kCloseGlyph);
    const float close_width = ImGui::CalcTextSize(close.c_str()).x + style.FramePadding.x * 2;
    const float row_height = ImGui::GetFrameHeight();
    // The close button is placed first, so the tabs know how much room is left; the cursor then
    // goes back to start for the tabs.
    ImGui::SetCursorPos(ImVec2(right - close_width, start.y));
    if (frameless_button(close, ImVec2(close_width, row_height)) == Click::Primary) {
        // Queued with the shown section, so the close button toggles the section that is open.
        actions.push(application::Action::TogglePanel{section});
    }
    platform::test_hook::item("panel close");
    hover_text("Close");

    // The tabs, wrapping onto further rows within the room left of the close button.
    const float tabs_right = right - close_width - style.ItemSpacing.x;
    ImGui::SetCursorPos(start);
    float x = start.x;
    // x tracks the right end of the current row to decide whether the next tab still fits. For
    // example, with tabs_right 300, x 250, spacing 8 and width 60, 318 exceeds 300, so the tab
    // goes onto a new row.
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        const std::string label = platform::glyph(kTabs[i].glyph) + " " + kTabs[i].name;
        const float width = ImGui::CalcTextSize(label.c_str()).x + style.FramePadding.x * 2;
        if (i > 0) {
            if (x + style.ItemSpacing.x + width <= tabs_right) {
                ImGui::SameLine();
                x += style.ItemSpacing.x;
            } else {
                // Without SameLine, ImGui puts the tab on the next line; x restarts at the row's
                // left edge, and the tab's width is added after it is drawn.
                x = start.x;
            }
        }
        const auto number = static_cast<application::PanelSection>(i);
        // Clicking the tab of the section already shown queues nothing.
        if (tab_button(label, number == section) && number != section) {
            actions.push(application::Action::TogglePanel{number});
        }
        platform::test_hook::item(kTabs[i].report);
        x += width;
    }

    // A separator with 6 points of spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 3));
    // The empty Dummy ends the last tab row, so the separator starts below it with the narrowed
    // spacing.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::Separator();
    ImGui::PopStyleVar();
}

void side_panel(PanelContext& panel) {
    // The Extensions section's picker wakes the window when it answers.
    auto& picker = panel.chrome.panel_inputs.picker;
    // Created lazily on the first drawn frame and kept across frames in panel_inputs.
    if (!picker) picker = std::make_shared<platform::DesktopPicker>(panel.window.repaint_hook());
    side_panel(panel.app, panel.chrome, panel.actions);
    if (panel.app.panel_section == application::PanelSection::Extensions && extensions_section_animates(panel.app)) {
        // A repaint is requested only while the Extensions section animates; otherwise this code
        // asks for no timed frame.
        panel.window.request_repaint_after(std::chrono::milliseconds(33));
    }
}

void side_panel(const AppState& app, ChromeState& chrome, application::ActionQueue& actions) {
    // With no section, nothing is drawn, not even the header.
    if (!app.panel_section) return;
    const application::PanelSection section = *app.panel_section;
    side_panel_header(section, actions);

    // The header has already been drawn, so tabs and close still work in a private window.
    if (app.is_private() && application::section_needs_normal_window(section)) {
        ImGui::TextUnformatted("Not available in a private window.");
        return;
    }
    PanelInputs& inputs = chrome.panel_inputs;
    // The history rows are only kept while History is the shown section.
    if (section != application::PanelSection::History) chrome.history_rows.release();
    switch (section) {
        case application::PanelSection::History:
            history_section(app.browser->visits(), app.browser->visits_revision(), app.browser->now(), inputs.filter,
                            chrome.history_rows, actions);
            break;
        case application::PanelSection::Bookmarks:
            bookmarks_section(app.browser->bookmarks(), inputs.filter, actions);
            break;
        case application::PanelSection::Sync:
            sync_section({app.sync.config, app.sync.status, app.browser->other_devices(), app.browser->now(),
                          sync::SyncClock::now(), app.sync.leaves.entries.size()},
                         inputs, chrome.pairing_codes, actions);
            break;
        case application::PanelSection::Profiles:
            // Profiles and About draw nothing below the header when their service is absent.
            if (app.profiles) profiles_section(*app.profiles, inputs.profiles, actions);
            break;
        case application::PanelSection::Extensions:
            extensions_section(app, inputs, actions);
            break;
        case application::PanelSection::About:
            if (app.updater) about_section(*app.updater, actions);
            break;
    }
}

}  // namespace sf::app::chrome
