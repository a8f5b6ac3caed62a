/*
 * Keeps the tabs of one browser window and each tab's back-and-forward history. Tabs live in a
 * vector in their shown order and are found by id; the active tab is held as an optional id, so
 * every lookup goes through position_of or find_tab and can return nothing. Closing and reordering
 * keep the active id pointing at a tab that still exists, and cycling, snapshots and placing tabs
 * opened from another tab all work from the active or opener tab's position.
 */
#include "sf/domain/session.hpp"

#include "sf/base/text.hpp"

#include <algorithm>

namespace sf::domain {

std::string TabId::display() const { return fmt::format("#{}", value); }

// Going to the current entry does nothing, and going to the entry just before or after only moves
// the index there; any other address drops the forward entries first. Example: entries [a,b,c] at
// index 1, navigate(d) gives [a,b,d] at index 2.
void NavigationHistory::navigate(NavigableUrl url) {
    if (entries.empty()) {
        entries.push_back(std::move(url));
        index = 0;
        return;
    }
    if (url == entries[index]) return;
    if (index > 0 && url == entries[index - 1]) {
        --index;
        return;
    }
    if (index + 1 < entries.size() && url == entries[index + 1]) {
        ++index;
        return;
    }
    entries.resize(index + 1);
    entries.push_back(std::move(url));
    index = entries.size() - 1;
}

// Falls back from the trimmed title to the address's host, then to kNewTabTitle when neither has
// text.
std::string BrowserTab::display_title() const {
    const std::string_view trimmed = base::trim(title);
    if (!trimmed.empty()) return std::string(trimmed);
    if (const NavigableUrl* url = address()) {
        if (const auto host = url->host(); host && !host->empty()) return std::string(*host);
    }
    return std::string(kNewTabTitle);
}

// The counter is raised before use, so it always holds the last id handed out.
TabId Session::new_tab_id() noexcept {
    ++next_tab_id;
    return TabId{next_tab_id};
}

std::optional<std::size_t> Session::position_of(TabId id) const noexcept {
    const auto it = std::ranges::find(tabs, id, &BrowserTab::id);
    if (it == tabs.end()) return std::nullopt;
    return static_cast<std::size_t>(it - tabs.begin());
}

BrowserTab* Session::find_tab(TabId id) noexcept {
    const auto it = std::ranges::find(tabs, id, &BrowserTab::id);
    return it == tabs.end() ? nullptr : &*it;
}

const BrowserTab* Session::find_tab(TabId id) const noexcept {
    const auto it = std::ranges::find(tabs, id, &BrowserTab::id);
    return it == tabs.end() ? nullptr : &*it;
}

BrowserTab* Session::active_tab() noexcept { return active ? find_tab(*active) : nullptr; }
const BrowserTab* Session::active_tab() const noexcept { return active ? find_tab(*active) : nullptr; }

// A target past the end is clamped to the last position. Because the tab is erased before being
// inserted, it ends up at index `to` itself: [A,B,C] moving A to 5 gives to=2 and [B,C,A]. Finding
// the tab means tabs is non-empty, so size()-1 cannot wrap.
void Session::move_tab(TabId id, std::size_t target) {
    const auto from = position_of(id);
    if (!from) return;
    const std::size_t to = std::min(target, tabs.size() - 1);
    if (to == *from) return;
    BrowserTab moved = std::move(tabs[*from]);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*from));
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

bool Session::close_tab(TabId id) {
    const auto pos = position_of(id);
    if (!pos) return false;
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*pos));
    // The tab that slid into the closed one's place becomes active, or the new last tab: closing
    // active C in [A,B,C] gives pos 2, size 2, so B.
    if (active == id) {
        if (tabs.empty()) {
            active.reset();
        } else {
            active = tabs[std::min(*pos, tabs.size() - 1)].id;
        }
    }
    return true;
}

std::optional<TabId> Session::tab_at_offset(std::int64_t offset) const {
    if (!active) return std::nullopt;
    const auto pos = position_of(*active);
    if (!pos) return std::nullopt;
    const auto n = static_cast<std::int64_t>(tabs.size());
    // Reduce first, so that no offset can overflow the sum.
    const std::int64_t step = ((offset % n) + n) % n;
    return tabs[static_cast<std::size_t>((static_cast<std::int64_t>(*pos) + step) % n)].id;
}

// A pending address comes first, then the history kept from before loading, then the tab's own
// history.
const NavigableUrl* BrowserTab::saved_address() const noexcept {
    if (pending) return &*pending;
    if (before_load) {
        if (const NavigableUrl* before = before_load->history.current()) return before;
    }
    return history.current();
}

SessionSnapshot Session::snapshot() const {
    SessionSnapshot s;
    for (const BrowserTab& tab : tabs) {
        const NavigableUrl* url = tab.saved_address();
        if (url == nullptr) continue;
        // s.active counts only the tabs kept, and stays unset when the active tab has no address.
        if (active == tab.id) s.active = s.tabs.size();
        s.tabs.push_back(*url);
    }
    return s;
}

// The new tab goes after the opener and after the run of tabs it already opened, so they keep
// their opening order: [O,c1,c2,X] with opener O gives 3.
std::optional<std::size_t> Session::opened_tab_position(TabId opener) const noexcept {
    const auto pos = position_of(opener);
    if (!pos) return std::nullopt;
    std::size_t at = *pos + 1;
    while (at < tabs.size() && tabs[at].opener == opener) ++at;
    return at;
}

}  // namespace sf::domain
