#include "chrome/bookmarks_bar.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sf/application/address_field.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/fonts.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {


namespace {

constexpr std::size_t kLabelChars = 20;
constexpr Color kLabelColor = Color::rgb(0xB9B0D8);
const ImVec2 kSmallPadding(4, 1);

std::uint64_t label_key(const domain::Bookmark& bookmark) {
    const std::hash<std::string_view> hash;
    const std::uint64_t url = hash(bookmark.url.text());
    return url ^ (hash(bookmark.title) + 0x9E3779B97F4A7C15ull + (url << 6) + (url >> 2));
}

void lay_out(const domain::Bookmarks& bookmarks, std::uint64_t revision, BookmarksRowLayout& layout) {
    const float font_size = ImGui::GetFontSize();
    const std::uint64_t builds = platform::font_builds();
    if (layout.valid && layout.revision == revision && layout.font_builds == builds && layout.font_size == font_size &&
        layout.labels.size() == bookmarks.bookmarks.size()) {
        return;
    }
    // Labels and widths made with these fonts are kept for the bookmarks that did not
    // change, wherever they moved to.
    const bool same_fonts = layout.valid && layout.font_builds == builds && layout.font_size == font_size;
    std::vector<std::string> old_labels = std::exchange(layout.labels, {});
    std::vector<std::uint64_t> old_keys = std::exchange(layout.keys, {});
    std::vector<float> old_widths = std::exchange(layout.widths, {});
    if (!same_fonts) old_labels.clear();
    std::unordered_multimap<std::uint64_t, std::size_t> moved;  // filled at the first bookmark out of place

    const std::size_t count = bookmarks.bookmarks.size();
    layout.labels.reserve(count);
    layout.keys.reserve(count);
    layout.widths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const domain::Bookmark& bookmark = bookmarks.bookmarks[i];
        const std::uint64_t key = label_key(bookmark);
        std::optional<std::size_t> kept;
        if (i < old_labels.size() && old_keys[i] == key && !old_labels[i].empty()) {
            kept = i;
        } else if (!old_labels.empty()) {
            if (moved.empty()) {
                for (std::size_t j = 0; j < old_labels.size(); ++j) moved.emplace(old_keys[j], j);
            }
            for (auto [at, end] = moved.equal_range(key); at != end; ++at) {
                if (!old_labels[at->second].empty()) {
                    kept = at->second;
                    break;
                }
            }
        }
        if (kept) {
            layout.labels.push_back(std::move(old_labels[*kept]));  // an emptied label is taken
            layout.widths.push_back(old_widths[*kept]);
        } else {
            std::string label = application::truncate_chars(domain::display_label(bookmark), kLabelChars);
            std::replace(label.begin(), label.end(), '\n', ' ');  // one line, whatever the title holds
            std::replace(label.begin(), label.end(), '\r', ' ');
            // Every label's glyphs, not only those of the buttons drawn now: the widths are kept.
            platform::note_text(label);
            layout.widths.push_back(ImGui::CalcTextSize(label.data(), label.data() + label.size(), false).x +
                                    kSmallPadding.x * 2);
            layout.labels.push_back(std::move(label));
        }
        layout.keys.push_back(key);
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    layout.edges.clear();
    layout.edges.reserve(count + 1);
    float x = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) x += spacing;
        layout.edges.push_back(x);
        x += layout.widths[i];
    }
    layout.edges.push_back(x);
    layout.revision = revision;
    layout.font_builds = builds;
    layout.font_size = font_size;
    layout.valid = true;
}

}  // namespace

void bookmarks_row(const domain::Bookmarks& bookmarks, std::uint64_t revision, BookmarksRowLayout& layout, Color line,
                   application::ActionQueue& actions) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::GetContentRegionAvail().x;
    const float content_left = ImGui::GetCursorScreenPos().x;
    lay_out(bookmarks, revision, layout);
    const std::size_t count = layout.labels.size();
    const float row_width = layout.edges.back();

    // One row that scrolls sideways (the wheel scrolls it too) instead of wrapping; the
    // scroll bar takes room only when the row is wider than the bar.
    const float button_height = ImGui::GetTextLineHeight() + kSmallPadding.y * 2;
    const bool overflows = row_width > width;
    const float height = button_height + (overflows ? style.ScrollbarSize : 0);
    ImGui::BeginChild("##bookmarks_row", ImVec2(width, height), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Only the buttons that reach into the visible stretch of the row.
    const float left = ImGui::GetScrollX();
    const float right = left + ImGui::GetWindowWidth();
    const auto edges_end = layout.edges.begin() + static_cast<std::ptrdiff_t>(count);
    // The first button whose right edge (the next one's left edge, less the spacing) is
    // past the left end of what shows.
    std::size_t first = static_cast<std::size_t>(
        std::distance(layout.edges.begin(), std::upper_bound(layout.edges.begin(), edges_end, left)));
    if (first > 0) --first;
    const float top = ImGui::GetCursorPosY();
    for (std::size_t i = first; i < count && layout.edges[i] < right; ++i) {
        const domain::Bookmark& bookmark = bookmarks.bookmarks[i];
        ImGui::SetCursorPos(ImVec2(layout.edges[i], top));
        ImGui::PushID(static_cast<int>(i));
        const Click click = frameless_button(layout.labels[i], ImVec2(0, 0), kLabelColor, kSmallPadding);
        platform::test_hook::item("bookmark", i);
        ImGui::PopID();
        hover_text(bookmark.url.text());
        if (click == Click::Primary) actions.push(application::Action::Open{bookmark.url, false});
        if (click == Click::Middle) actions.push(application::Action::Open{bookmark.url, true});
    }
    // The row's whole width, for the scroll bar, without the buttons not drawn.
    ImGui::SetCursorPos(ImVec2(row_width, top));
    ImGui::Dummy(ImVec2(0, button_height));
    if (overflows && ImGui::IsWindowHovered()) {
        const ImGuiIO& io = ImGui::GetIO();
        const float wheel = io.MouseWheel + io.MouseWheelH;
        if (wheel != 0) ImGui::SetScrollX(ImGui::GetScrollX() - wheel * 40);
    }
    ImGui::EndChild();

    // A one-point line across the content, at the bar's bottom edge (its bottom margin,
    // 3 points, below the content).
    const float y = ImGui::GetCursorScreenPos().y - style.ItemSpacing.y + 3 - 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRectFullScreen();
    dl->AddLine(ImVec2(content_left, y), ImVec2(content_left + width, y), line.to_u32(), 1);
    dl->PopClipRect();
}

void bookmarks_bar(PanelContext& panel) {
    const application::Browser& browser = *panel.app.browser;
    bookmarks_row(browser.bookmarks(), browser.bookmarks_revision(), panel.chrome.bookmarks_row, panel.palette.entry(5),
                  panel.actions);
}

}  // namespace sf::app::chrome
