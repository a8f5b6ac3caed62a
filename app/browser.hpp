#pragma once
// The browsing part of a window: the open tabs with their web views, the settings, the
// visits and bookmarks with the stores that keep them, and the operations on them. Main
// thread only. Failures come back as values; the window shows them as its notice.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"
#include "sf/application/stores.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/bookmarks.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/sync.hpp"
#include "sf/domain/visits.hpp"

namespace sf::app {

using SteadyClock = std::chrono::steady_clock;

class Browser {
public:
    Browser(std::unique_ptr<BrowserEngine> engine, application::ProfileStores stores, domain::Settings settings);

    domain::Session session;
    domain::SessionSnapshot last_saved;  // the snapshot written last, or restored at start
    domain::Settings settings;
    std::vector<domain::Visit> visits;  // oldest first
    domain::Bookmarks bookmarks;
    std::vector<domain::OtherDevice> other_devices;  // as the last sync cycle brought them
    // When the history was last cleared (Unix seconds): visits up to then never come back
    // from another device.
    std::optional<std::uint64_t> history_cleared_at;
    bool history_dirty = false;  // visits changed since the last save
    bool sync_pending = false;   // bookmarks or settings changed since the last sync cycle
    SteadyClock::time_point last_save = SteadyClock::now();

    BrowserEngine& engine() noexcept { return *engine_; }
    const BrowserEngine& engine() const noexcept { return *engine_; }
    application::ProfileStores& stores() noexcept { return stores_; }
    std::uint64_t now() const { return stores_.clock->now(); }

    // Appends a tab for the address (none: the home page), makes it active and shows its
    // view. When the view cannot be made the tab goes again and the tab that was active
    // before is active again, so the strip and the page shown agree.
    std::expected<domain::TabId, base::AppError> open_tab(std::optional<domain::NavigableUrl> url = std::nullopt);
    // In the active tab, or in a new one when there is none or `new_tab` is set.
    std::expected<void, base::AppError> open_url(domain::NavigableUrl url, bool new_tab);
    // The address field's rules (domain::address_target); false when nothing was opened.
    std::expected<bool, base::AppError> submit_address(std::string_view text, bool new_tab);
    // Opens the saved tabs and activates the saved active one; an unreadable snapshot
    // counts as empty. An empty one opens the home page, unless the window was given a
    // start argument: then it opens nothing and the start opens that argument instead.
    // Only the active tab's page starts: the others keep their saved address and the title
    // the history knows for it, and load when first shown. Returns the number of saved
    // tabs opened.
    std::expected<std::size_t, base::AppError> restore_session(bool has_start_argument);
    // Makes the tab active and shows it, starting its page first when it was never shown.
    // When that page cannot start, the tab stays as it was (with its address) and the tab
    // active before stays active.
    std::expected<void, base::AppError> activate_tab(domain::TabId tab);
    // False when no tab had the id.
    bool close_tab(domain::TabId tab);
    // Writes the visits when they changed, then the session when it differs from the last
    // one written. A failure is returned (the window shows it) and is retried next time.
    std::expected<void, base::AppError> save(SteadyClock::time_point now = SteadyClock::now());
    // Whether `save` has anything to write.
    bool needs_save() const;

    domain::BrowserTab* active_tab() noexcept { return session.active_tab(); }
    const domain::BrowserTab* active_tab() const noexcept { return session.active_tab(); }
    // The active tab's current address, if any.
    const domain::NavigableUrl* active_url() const noexcept;

private:
    // Gives a tab that was never shown its view, loading the address it stands for.
    std::expected<void, base::AppError> ensure_view(domain::TabId tab);

    std::unique_ptr<BrowserEngine> engine_;
    application::ProfileStores stores_;
};

}  // namespace sf::app
