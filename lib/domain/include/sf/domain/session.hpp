#pragma once
// The window's open tabs: each tab's back-and-forward list, the session that orders the
// tabs and knows the active one, and the snapshot that is saved and restored.

#include "sf/domain/navigable_url.hpp"

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sf::domain {

// Names a tab and its web view for the life of the window; never reused. Shown as "#12".
struct TabId {
    std::uint64_t value = 0;

    std::string display() const;
    auto operator<=>(const TabId&) const = default;
};

struct NavigationHistory {
    std::vector<NavigableUrl> entries;
    std::size_t index = 0;  // below entries.size() whenever entries is not empty

    // Records a load reported by the tab's view: the current entry or its neighbours move
    // the index (back and forward as the page went); anything else drops the forward
    // entries and is appended.
    void navigate(NavigableUrl url);

    const NavigableUrl* current() const noexcept { return entries.empty() ? nullptr : &entries[index]; }
    bool can_go_back() const noexcept { return !entries.empty() && index > 0; }
    bool can_go_forward() const noexcept { return !entries.empty() && index + 1 < entries.size(); }

    bool operator==(const NavigationHistory&) const = default;
};

inline constexpr std::string_view kNewTabTitle = "New tab";

struct BrowserTab {
    std::optional<TabId> opener;  // set only for tabs a page asked for
    // A page asked for this tab (its opener may have closed since): only such a tab closes
    // when its page calls window.close().
    bool opened_by_page = false;
    std::string title;  // empty until the view reports one
    NavigationHistory history;
    TabId id;
    bool loading = false;
    // The address the window asked this tab to load (opened, typed, restored) until a load
    // commits or finishes there: a tab that has not reported its first load still knows
    // where it is, for the session, the address field and the strip.
    std::optional<NavigableUrl> pending;
    // Whether the tab's view has a page to go back or forward to, as it last reported
    // its own back-forward list. Back and Forward follow these, not `history`, whose index
    // only guesses from the addresses loaded (a link back to the previous page is a new
    // entry to the view).
    bool can_go_back = false;
    bool can_go_forward = false;
    // The tab as it stood before the load under way started: kept from a load's start until
    // a load shows a page (commits) or ends, so that a load that ends without showing one (a
    // download, a stopped load) leaves the tab on its page, with its title.
    struct BeforeLoad {
        NavigationHistory history;
        std::string title;
        bool operator==(const BeforeLoad&) const = default;
    };
    std::optional<BeforeLoad> before_load;

    const NavigableUrl* current_url() const noexcept { return history.current(); }
    // The address the tab stands for: the one asked for while that load is pending, else
    // the current entry; none for a tab that was never given one.
    const NavigableUrl* address() const noexcept { return pending ? &*pending : history.current(); }
    // The address the session keeps for the tab: the one asked for while pending; else the
    // page it shows, which is the one it stood on before while a load a page started has
    // shown nothing yet (a page's navigation to an address the browser then refuses, an
    // extension's page, never reaches the saved session).
    const NavigableUrl* saved_address() const noexcept;
    // The trimmed title, else the address's host, else "New tab".
    std::string display_title() const;

    bool operator==(const BrowserTab&) const = default;
};

// The saved form: the saved address of every tab that has one (a tab still loading the
// address it was opened with counts), and the active one's index among those.
struct SessionSnapshot {
    std::vector<NavigableUrl> tabs;
    std::optional<std::size_t> active;

    bool operator==(const SessionSnapshot&) const = default;
};

struct Session {
    std::optional<TabId> active;
    std::vector<BrowserTab> tabs;  // tab-strip order
    std::uint64_t next_tab_id = 0;  // the last id given out

    // Gives out the next id (the counter plus one) and keeps it as the last one.
    TabId new_tab_id() noexcept;

    std::optional<std::size_t> position_of(TabId id) const noexcept;
    BrowserTab* find_tab(TabId id) noexcept;
    const BrowserTab* find_tab(TabId id) const noexcept;
    BrowserTab* active_tab() noexcept;
    const BrowserTab* active_tab() const noexcept;

    // Moves the tab to `target` (at most the last position); the active tab stays.
    void move_tab(TabId id, std::size_t target);
    // Removes the tab; when it was active, its right-hand neighbour (or the new last tab)
    // becomes active. False for an id that is not open.
    bool close_tab(TabId id);
    // The tab `offset` places from the active one, wrapping around both ends.
    std::optional<TabId> tab_at_offset(std::int64_t offset) const;
    SessionSnapshot snapshot() const;

    // Where a tab that `opener`'s page asked for goes: after the opener and the run of
    // tabs right after it that it opened too. None when the opener is not open.
    std::optional<std::size_t> opened_tab_position(TabId opener) const noexcept;

    bool operator==(const Session&) const = default;
};

}  // namespace sf::domain

template <>
struct std::hash<sf::domain::TabId> {
    std::size_t operator()(sf::domain::TabId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};

template <>
struct fmt::formatter<sf::domain::TabId> : fmt::formatter<std::string_view> {
    auto format(sf::domain::TabId id, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(id.display(), ctx);
    }
};
