/*
 * Draws the bookmarks panel: a filter field, then a scrolling child with a remove button and a
 * link row for each bookmark that matches the lower-cased filter, or a hint when none match.
 * Removals and openings are queued as actions.
 */
#include "chrome/bookmarks_section.hpp"

#include "sf/base/text.hpp"
#include "platform/fonts.hpp"
#include "chrome/link_row.hpp"
#include "sf/application/panel_rules.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {
namespace {

constexpr char32_t kRemoveGlyph = 0xE4F6;
constexpr char32_t kStarGlyph = 0xE46A;

}  // namespace

void bookmarks_section(const domain::Bookmarks& bookmarks, std::string& filter, application::ActionQueue& actions) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_field("##bookmarks_filter", filter, "Filter");
    // The filter is lower-cased once per frame rather than once per bookmark.
    const std::string lowered = base::unicode_lower(filter);

    ImGui::BeginChild("##bookmark_rows", ImVec2(0, 0));
    bool any = false;
    const std::string remove_label = platform::glyph(kRemoveGlyph);
    std::size_t shown = 0;
    for (const domain::Bookmark& bookmark : bookmarks.bookmarks) {
        if (!application::bookmark_matches(bookmark, lowered)) continue;
        any = true;
        // shown counts only matching rows, so test-hook indexes follow the order on screen.
        const platform::test_hook::Scope scope("bookmark row", shown++);
        // The URL scopes the row's widget IDs, so each row's remove button is distinct.
        ImGui::PushID(bookmark.url.text().c_str());
        if (frameless_button(remove_label) == Click::Primary) {
            actions.push(application::Action::RemoveBookmark{bookmark.url});
        }
        platform::test_hook::item("remove");
        hover_text("Remove bookmark");
        ImGui::SameLine();
        ImGui::BeginGroup();
        link_row(domain::display_label(bookmark), bookmark.url, std::nullopt, actions);
        ImGui::EndGroup();
        ImGui::PopID();
    }
    // The hint shows both when there are no bookmarks and when the filter matches none.
    if (!any) {
        ImGui::TextWrapped("No bookmarks. %s in the address bar or Ctrl+D saves the page.",
                           platform::glyph(kStarGlyph).c_str());
    }
    ImGui::EndChild();
}

}  // namespace sf::app::chrome
