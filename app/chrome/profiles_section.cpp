/*
 * Draws the side panel's profile section. It shows the current profile's avatar, name, rename
 * field and colour swatches, then one row for each other profile, then a field to create a new
 * one. It never changes profiles itself; each choice is queued as a ProfileAction. The text being
 * edited and a pending removal wait in ProfilesView between frames. The rename and create buttons
 * are enabled only when `rename_request` and `create_request` return a name.
 */
#include "chrome/profiles_section.hpp"

#include <fmt/format.h>

#include "chrome/avatar.hpp"
#include "platform/fonts.hpp"
#include "sf/application/profiles_view.hpp"
#include "chrome/side_panel_state.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {
namespace {

constexpr char32_t kRemoveGlyph = 0xE4A6;
constexpr char32_t kAddGlyph = 0xE3D4;
constexpr float kFieldWidth = 160;

// Adds a vertical gap of `points`, less the item spacing that ImGui adds after the dummy anyway,
// and never less than zero.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

template <typename T>
void queue(application::ActionQueue& actions, T action) {
    actions.push(application::Action::Profile{application::ProfileAction{std::move(action)}});
}

void heading(std::string_view text) {
    ImFont* face = platform::font(platform::TextStyle::Heading);
    // A missing heading font leaves the current one, and the push and pop stay paired.
    if (face) ImGui::PushFont(face);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (face) ImGui::PopFont();
}

// The eight colours; the current one ringed. Clicking another queues SetColor.
void swatches(const domain::Profile& current, application::ActionQueue& actions) {
    const Visuals& visuals = current_visuals();
    // Swatch i stands for colour number i. The current colour is the profile's colour masked to
    // its low three bits, so every stored value maps to one of the eight.
    for (std::uint8_t i = 0; i < 8; ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(i);
        const bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(18, 18));
        platform::test_hook::item("colour", i);
        ImGui::PopID();
        const ImVec2 min = ImGui::GetItemRectMin();
        // The centre of the 18-point square, which holds the circle of radius 8.
        const ImVec2 centre(min.x + 9, min.y + 9);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddCircleFilled(centre, 8, profile_color(i).to_u32(), 24);
        const bool is_current = (current.color & 7u) == i;
        if (is_current) dl->AddCircle(centre, 8, visuals.selection_outline.color.to_u32(), 24, 2);
        hover_text("Color");
        // A click on the current colour queues nothing.
        if (clicked && !is_current) queue(actions, application::ProfileAction::SetColor{current.id, i});
    }
}

// One other profile: avatar, name, and at the right end either the open mark or Open and
// Remove; below it the confirmation while its removal waits for one.
void other_profile(const domain::Profile& profile, bool open, ProfilesView& view, application::ActionQueue& actions) {
    const Visuals& visuals = current_visuals();
    const ImGuiStyle& style = ImGui::GetStyle();
    const platform::test_hook::Scope scope("profile", profile.id);
    ImGui::PushID(profile.id.c_str());
    const float row_top = ImGui::GetCursorPosY();
    const float row_right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const float button_height = ImGui::GetFrameHeight();
    // A row is as tall as the larger of the 22-point avatar and a button, and the avatar, the name
    // and the buttons are centred in it.
    const float row_height = std::max(22.0f, button_height);

    ImGui::SetCursorPosY(row_top + (row_height - 22) / 2);
    const AvatarResponse avatar = paint_profile_avatar(profile, 22);
    platform::test_hook::item("avatar");
    if (avatar.hovered) show_tooltip("Open in a new window", avatar.max.y);
    // The avatar of a profile that is already open ignores clicks.
    if (avatar.clicked && !open) queue(actions, application::ProfileAction::OpenWindow{profile.id});
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top + (row_height - ImGui::GetTextLineHeight()) / 2);
    platform::note_text(profile.name);
    ImGui::TextUnformatted(profile.name.c_str());

    // Laid out from the right edge leftwards.
    float x = row_right;
    if (open) {
        constexpr std::string_view mark = "open";
        x -= ImGui::CalcTextSize(mark.data(), mark.data() + mark.size()).x;
        ImGui::SameLine();
        // The max keeps the mark from running back over the name when the row is too narrow.
        ImGui::SetCursorPos(ImVec2(std::max(x, ImGui::GetCursorPosX()), row_top + (row_height - ImGui::GetTextLineHeight()) / 2));
        weak_text(mark);
        platform::test_hook::item("open mark");
    } else {
        // The default profile gets no Remove button.
        if (profile.id != domain::kDefaultProfileId) {
            const std::string remove = platform::glyph(kRemoveGlyph);
            // A button's width is its text plus the frame padding on both sides.
            x -= ImGui::CalcTextSize(remove.c_str()).x + style.FramePadding.x * 2;
            ImGui::SameLine();
            ImGui::SetCursorPos(ImVec2(x, row_top + (row_height - button_height) / 2));
            // Remove only asks: it sets the pending confirmation, and the action itself is queued
            // by the confirmation's button.
            if (button(remove)) view.confirm_remove = profile.id;
            platform::test_hook::item("remove");
            hover_text("Remove");
            x -= style.ItemSpacing.x;
        }
        x -= ImGui::CalcTextSize("Open").x + style.FramePadding.x * 2;
        ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(x, row_top + (row_height - button_height) / 2));
        if (button("Open")) queue(actions, application::ProfileAction::OpenWindow{profile.id});
        platform::test_hook::item("open");
    }
    // The items were placed at set positions, so the cursor is moved below the row by hand.
    ImGui::SetCursorPosY(row_top + row_height + style.ItemSpacing.y);

    // Only one profile waits for confirmation at a time, since `confirm_remove` holds a single id.
    if (view.confirm_remove == profile.id) {
        ImGui::PushStyleColor(ImGuiCol_Text, visuals.warn_text.to_imvec4());
        ImGui::TextWrapped("%s", fmt::format("Remove {} and delete its history, bookmarks, tabs, extensions and "
                                             "cookies?",
                                             profile.name)
                                     .c_str());
        ImGui::PopStyleColor();
        // Gives the confirmation's buttons an id scope of their own inside the profile's.
        ImGui::PushID("confirm");
        if (button("Remove", ImVec2(0, 0), visuals.warn_text)) {
            queue(actions, application::ProfileAction::Remove{profile.id});
            // The confirmation is cleared once the action is queued, so the prompt is gone in the
            // next frame.
            view.confirm_remove.reset();
        }
        platform::test_hook::item("confirm remove");
        ImGui::SameLine();
        if (button("Cancel")) view.confirm_remove.reset();
        platform::test_hook::item("cancel remove");
        ImGui::PopID();
    }
    ImGui::PopID();
}

}  // namespace

void profiles_section(const domain::ProfileService& profiles, ProfilesView& view, application::ActionQueue& actions) {
    const domain::Profile& current = profiles.current();

    heading("Profiles");
    ImGui::PushTextWrapPos(0);
    weak_text("Each profile has its own history, bookmarks, tabs, extensions, cookies and sync, and opens in its "
              "own window.");
    ImGui::PopTextWrapPos();
    space(6);

    // This window's profile.
    paint_profile_avatar(current, 28);
    ImGui::SameLine();
    ImGui::BeginGroup();
    {
        ImFont* strong = platform::font(platform::TextStyle::Button);
        if (strong) ImGui::PushFont(strong);
        platform::note_text(current.name);
        ImGui::TextUnformatted(current.name.c_str());
        if (strong) ImGui::PopFont();
        weak_text("This window");
    }
    ImGui::EndGroup();

    // The field is seeded with the current name only while `view.rename` holds no value; what the
    // user types then stays there across frames.
    if (!view.rename) view.rename = current.name;
    ImGui::SetNextItemWidth(kFieldWidth);
    const bool entered = text_field("##rename", *view.rename, "", ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    const std::optional<std::string> rename = application::rename_request(view.rename, current.name);
    // While `rename_request` gives no name, the button is disabled, and pressing Enter in the
    // field queues nothing either.
    ImGui::BeginDisabled(!rename);
    const bool rename_clicked = button("Rename");
    platform::test_hook::item("rename profile");
    ImGui::EndDisabled();
    if ((rename_clicked || entered) && rename) queue(actions, application::ProfileAction::Rename{current.id, *rename});

    swatches(current, actions);

    space(6);
    ImGui::Separator();
    space(6);

    bool others = false;
    // The current profile is skipped, so `others` becomes true only when another profile exists.
    for (const domain::Profile& profile : profiles.profiles()) {
        if (profile.id == current.id) continue;
        others = true;
        // A profile listed in `open_profiles` shows the open mark in place of its buttons.
        other_profile(profile, view.open_profiles.contains(profile.id), view, actions);
    }
    if (!others) weak_text("No other profile.");

    space(6);
    ImGui::TextUnformatted("New profile:");
    ImGui::SetNextItemWidth(kFieldWidth);
    const bool create_entered =
        text_field("##new_profile", view.new_name, "Name (Work, Personal\u2026)", ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    const std::optional<std::string> create = application::create_request(view.new_name);
    ImGui::BeginDisabled(!create);
    const bool add_clicked = button(platform::glyph(kAddGlyph) + " Add");
    platform::test_hook::item("add profile");
    ImGui::EndDisabled();
    // The field is cleared after the action is queued, so the next frame starts with it empty.
    if ((add_clicked || create_entered) && create) {
        queue(actions, application::ProfileAction::Create{*create});
        view.new_name.clear();
    }
    weak_text("A new profile opens in a new window.");
}

}  // namespace sf::app::chrome
