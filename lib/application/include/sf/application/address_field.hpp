#pragma once
// The address field's state, kept by the window across frames: what the field shows and
// edits, the suggestion rows computed from what was typed, the keyboard rules of those
// rows, and its focus marks. Also the text shortening that the tab strip, the bookmarks
// bar and the suggestion rows share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/suggestions.hpp"
#include "sf/domain/visits.hpp"

namespace sf::application {

// Kept by the window for its whole life.
struct AddressFieldState {
    std::optional<std::size_t> selected;  // the suggestion row chosen with the arrow keys
    std::string text;                      // what the field shows and edits
    std::string typed;                     // what the user last typed; the rows come from it
    std::string computed_for;              // the `typed` text the rows were computed for
    std::vector<domain::Suggestion> suggestions;
    bool focus_request = false;  // take the keyboard focus (all text selected) next frame
    bool focused = false;        // the field had the keyboard focus when last drawn
    bool popup_hovered = false;  // the pointer was over the suggestion pop-up last frame
    std::optional<domain::TabId> tab;  // the active tab when the field was last drawn

private:
    struct Index {
        std::uint64_t revision = 0;
        std::string engine;  // the search engine's template it was built with
        domain::SuggestionIndex rows;
    };
    std::optional<Index> index_;

public:

    // Whether the suggestion pop-up is drawn in this frame.
    bool popup_shown() const;
    // Forgets the edit: typed text, rows, selection and the pop-up's hover; `text` stays.
    void clear();
    // Called before the field is drawn with the tab active now. An edit belongs to the tab
    // it was started in: when another tab became active, the edit is dropped (true; the
    // caller takes the keyboard from the editor, so that the field shows the new tab's
    // address).
    bool follow_tab(std::optional<domain::TabId> active);
    // Recomputes the rows when the field has the focus and the typed text changed since
    // the last computation; no row is selected in a new list. True when recomputed.
    // `revision` changes whenever the visits do. The visits are indexed when the field
    // takes the focus, and again at the first key after they changed, not at every key;
    // the index goes when the field loses the focus.
    bool refresh_suggestions(std::span<const domain::Visit> visits, std::uint64_t revision,
                             const domain::SearchEngine& engine);

    // One press of the down or up arrow over the rows: the selection moves (past either end
    // it becomes none) and `text` shows the selected row (its address, or its search term),
    // or `typed` again when nothing is selected.
    void select_down();
    void select_up();
    // The same moves of the selection alone, `text` untouched (the field's editor holds
    // the text while it is being edited).
    void move_selection(bool down);
    // The text the field shows for the current selection.
    std::string selection_text() const;
};

// The first `n` characters (Unicode scalar values) of `text`; a longer text keeps n - 1 of
// them and ends in "…". `n` below 1 counts as 1.
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace sf::application
