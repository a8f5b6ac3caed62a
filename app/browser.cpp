/*
 * Keeps the window's tab session and the engine's views in step: tab operations change the session
 * first, then ask the engine to create, load or show a view, and undo the session change when the
 * engine fails. A view is made only when a tab is opened or shown, so restored tabs wait without
 * views until they are activated. Saving writes the history first and then the session snapshot,
 * each only when it has changed since the last save.
 */
#include "browser.hpp"

#include <string_view>
#include <unordered_map>

#include "sf/base/log.hpp"
#include "sf/domain/address.hpp"

namespace sf::app {

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

}  // namespace

using domain::NavigableUrl;
using domain::TabId;

Browser::Browser(std::unique_ptr<BrowserEngine> engine, application::ProfileStores stores, domain::Settings settings_)
    : settings(std::move(settings_)), engine_(std::move(engine)), stores_(std::move(stores)) {}

const NavigableUrl* Browser::active_url() const noexcept {
    const domain::BrowserTab* tab = session.active_tab();
    return tab ? tab->address() : nullptr;
}

// Without a url the tab opens the home page. The new tab becomes active before its view exists, so
// a failed create_view removes it and gives the active place back to the previous tab, if that tab
// is still open.
std::expected<TabId, base::AppError> Browser::open_tab(std::optional<NavigableUrl> url) {
    const NavigableUrl address = url ? std::move(*url) : settings.home_page;
    const std::optional<TabId> previous = session.active;
    const TabId id = session.new_tab_id();
    domain::BrowserTab tab;
    tab.id = id;
    tab.pending = address;
    session.tabs.push_back(std::move(tab));
    session.active = id;
    if (auto made = engine_->create_view(id, address.text()); !made) {
        session.close_tab(id);
        // The engine still shows the tab that was active: the session says the same.
        if (previous && session.find_tab(*previous)) session.active = previous;
        return std::unexpected(base::AppError(made.error()));
    }
    engine_->show_tab(id);
    return id;
}

// Loads into the active tab unless new_tab is set or no tab is active; either of those opens a new
// tab instead.
std::expected<void, base::AppError> Browser::open_url(NavigableUrl url, bool new_tab) {
    if (session.active && !new_tab) {
        if (auto loaded = engine_->load_url(*session.active, url.text()); !loaded) {
            return std::unexpected(base::AppError(loaded.error()));
        }
        // The field and the session show what was asked for until the page reports it.
        if (domain::BrowserTab* tab = session.active_tab()) tab->pending = std::move(url);
        return {};
    }
    auto opened = open_tab(std::move(url));
    if (!opened) return std::unexpected(opened.error());
    return {};
}

// An error means only that opening failed. False means the text gave no target, and nothing was
// opened.
std::expected<bool, base::AppError> Browser::submit_address(std::string_view text, bool new_tab) {
    auto target = domain::address_target(text, settings.search_engine);
    if (!target) return false;
    if (auto opened = open_url(std::move(*target), new_tab); !opened) return std::unexpected(opened.error());
    return true;
}

// A session that cannot be loaded counts as an empty one. With no saved tabs, the home page opens
// only when no start argument will open a tab of its own, and 0 is returned.
std::expected<std::size_t, base::AppError> Browser::restore_session(bool has_start_argument) {
    domain::SessionSnapshot snapshot;
    if (auto loaded = stores_.session->load()) snapshot = std::move(*loaded);
    if (snapshot.tabs.empty()) {
        if (!has_start_argument) {
            if (auto opened = open_tab(); !opened) return std::unexpected(opened.error());
        }
        last_saved = domain::SessionSnapshot{};
        return 0;
    }
    // The title each address had when last visited, so a tab not yet loaded reads as before.
    std::unordered_map<std::string_view, std::string_view> titles;
    for (const domain::Visit& visit : visits) {
        if (!visit.title.empty()) titles[visit.url.text()] = visit.title;
    }
    std::vector<TabId> opened;
    for (const NavigableUrl& url : snapshot.tabs) {
        domain::BrowserTab tab;
        tab.id = session.new_tab_id();
        if (auto title = titles.find(url.text()); title != titles.end()) tab.title = std::string(title->second);
        tab.pending = url;
        opened.push_back(tab.id);
        session.tabs.push_back(std::move(tab));
    }
    // A saved active index outside the list falls back to the last tab: with 3 tabs and a saved
    // index of 5 (or none), index 2 is shown.
    const std::size_t active = snapshot.active && *snapshot.active < opened.size() ? *snapshot.active : opened.size() - 1;
    // Only the active tab gets a view now; each other restored tab gets one through ensure_view
    // when it is first activated.
    if (auto shown = activate_tab(opened[active]); !shown) {
        // As when a tab cannot be opened: it does not stay, and the start decides.
        session.close_tab(opened[active]);
        return std::unexpected(shown.error());
    }
    const std::size_t count = opened.size();
    last_saved = std::move(snapshot);
    return count;
}

// A tab that is missing or has no address yet gets a view of the home page.
std::expected<void, base::AppError> Browser::ensure_view(TabId id) {
    if (engine_->has_view(id)) return {};
    const domain::BrowserTab* tab = session.find_tab(id);
    const NavigableUrl* address = tab ? tab->address() : nullptr;
    const std::string text = address ? address->text() : settings.home_page.text();
    if (auto made = engine_->create_view(id, text); !made) return std::unexpected(base::AppError(made.error()));
    return {};
}

std::expected<void, base::AppError> Browser::activate_tab(TabId tab) {
    // An unknown id is not an error: nothing changes.
    if (!session.find_tab(tab)) return {};
    if (auto made = ensure_view(tab); !made) return made;
    session.active = tab;
    engine_->show_tab(tab);
    return {};
}

bool Browser::close_tab(TabId tab) {
    if (!session.close_tab(tab)) return false;
    engine_->close_view(tab);
    if (session.active) {
        if (auto made = ensure_view(*session.active); !made) {
            // The tab keeps its address; showing it again tries again and tells why.
            log()->warn("{}", made.error().display());
        }
    }
    // Called even when no tab is left, with an empty id.
    engine_->show_tab(session.active);
    return true;
}

bool Browser::needs_save() const { return history_dirty || session.snapshot() != last_saved; }

// last_save moves on even when a write fails. A failed history write returns before the session is
// written, and history_dirty stays set, so the next save tries both again.
std::expected<void, base::AppError> Browser::save(SteadyClock::time_point now) {
    last_save = now;
    if (history_dirty) {
        if (auto saved = stores_.history->save(visits); !saved) return std::unexpected(base::AppError(saved.error()));
        history_dirty = false;
    }
    domain::SessionSnapshot snapshot = session.snapshot();
    if (snapshot == last_saved) return {};
    if (auto saved = stores_.session->save(snapshot); !saved) return std::unexpected(base::AppError(saved.error()));
    last_saved = std::move(snapshot);
    return {};
}

}  // namespace sf::app
