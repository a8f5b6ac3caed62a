/*
 * Keeps the address field's state: whether the suggestion pop-up shows, a reset when the active
 * tab changes, and rows computed from a visit index. The index is built when the field takes the
 * focus and rebuilt only when the visits' revision or the engine's template changed. Arrow keys
 * step through the rows and back to the typed text, which `text` then shows.
 */
#include "sf/application/address_field.hpp"

#include "sf/base/text.hpp"
#include "sf/domain/suggestions.hpp"

namespace sf::application {

bool AddressFieldState::popup_shown() const {
    return (focused || popup_hovered) && !base::trim(typed).empty() && !suggestions.empty();
}

void AddressFieldState::clear() {
    typed.clear();
    computed_for.clear();
    suggestions.clear();
    selected.reset();
    popup_hovered = false;
}

bool AddressFieldState::follow_tab(std::optional<domain::TabId> active) {
    // Another tab empties the field and its rows, so no typed text carries over from the tab
    // before.
    if (active == tab) return false;
    tab = active;
    clear();
    return true;
}

bool AddressFieldState::refresh_suggestions(std::span<const domain::Visit> visits, std::uint64_t revision,
                                            const domain::SearchEngine& engine) {
    if (!focused) {
        // Losing the focus drops the index, so the next focus builds it again from the current
        // visits.
        index_.reset();
        return false;
    }
    const auto index = [&] { index_.emplace(Index{revision, engine.template_, domain::SuggestionIndex(visits, engine)}); };
    // Built as the field takes the focus, so that the first key finds it ready.
    if (!index_) index();
    // Rows already computed for this text are kept; true is returned only when they were computed
    // again.
    if (typed == computed_for) return false;
    // Visits that changed meanwhile (a page's title that keeps changing, say) are indexed
    // again only when a key asks.
    if (index_->revision != revision || index_->engine != engine.template_) index();
    suggestions = base::trim(typed).empty() ? std::vector<domain::Suggestion>() : index_->rows.suggest(typed, visits);
    computed_for = typed;
    selected.reset();
    return true;
}

void AddressFieldState::move_selection(bool down) {
    const std::size_t count = suggestions.size();
    const bool valid = selected && *selected < count;
    // A selection past the rows (they shrank) goes back to none rather than to the last row.
    if (count == 0 || (selected && !valid)) {
        selected.reset();
    } else if (down) {
        if (!selected) {
            selected = 0;
        } else if (*selected + 1 < count) {
            selected = *selected + 1;
        } else {
            // Past the last row the typed text comes back: with 3 rows, down goes none, 0, 1, 2,
            // none.
            selected.reset();
        }
    } else {
        if (!selected) {
            selected = count - 1;
        } else if (*selected > 0) {
            selected = *selected - 1;
        } else {
            selected.reset();
        }
    }
}

void AddressFieldState::select_down() {
    move_selection(true);
    text = selection_text();
}

void AddressFieldState::select_up() {
    move_selection(false);
    text = selection_text();
}

std::string AddressFieldState::selection_text() const {
    if (!selected || *selected >= suggestions.size()) return typed;
    const domain::Suggestion& row = suggestions[*selected];
    return row.kind == domain::SuggestionKind::Search ? row.text : row.url.text();
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    // A limit of 0 counts as 1. For "abcdef" and n = 3, cut stops at byte 2 and the result is
    // "ab…", three characters.
    if (n == 0) n = 1;
    std::size_t pos = 0;
    std::size_t count = 0;
    std::size_t cut = 0;  // byte offset after n - 1 characters
    while (pos < text.size()) {
        if (count == n - 1) cut = pos;
        base::next_code_point(text, pos);
        if (++count > n) {
            std::string out(text.substr(0, cut));
            out.append("\u2026");
            return out;
        }
    }
    return std::string(text);
}

}  // namespace sf::application
