#pragma once
// The browsing part of a window: the open tabs with their web views, the settings, the
// visits and bookmarks with the stores that keep them, and the operations on them. Main
// thread only. Its state is read through const accessors and changed only through the
// operations, which keep what belongs together right: a visit marks the history for the
// next save and the data for the next sync cycle, a cleared history keeps its marker, a
// changed bookmark list asks its caller for a save. Failures come back as values; the
// window shows them as its notice.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/application/browser_engine.hpp"
#include "sf/application/stores.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/bookmarks.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"
#include "sf/domain/sync.hpp"
#include "sf/domain/visits.hpp"

namespace sf::application {

using SteadyClock = std::chrono::steady_clock;

class Browser {
public:
    Browser(std::unique_ptr<BrowserEngine> engine, ProfileStores stores, domain::Settings settings);

    const domain::Session& session() const noexcept { return session_; }
    // The snapshot written last, or restored at start.
    const domain::SessionSnapshot& last_saved() const noexcept { return last_saved_; }
    const domain::Settings& settings() const noexcept { return settings_; }
    // Oldest first.
    const std::vector<domain::Visit>& visits() const noexcept { return visits_; }
    const domain::Bookmarks& bookmarks() const noexcept { return bookmarks_; }
    // Changes whenever `bookmarks()` may have changed, so that what is derived from them
    // (the bar's labels and widths) is kept until then.
    std::uint64_t bookmarks_revision() const noexcept { return bookmarks_revision_; }
    // Changes whenever `visits()` may have changed, for what is derived from them.
    std::uint64_t visits_revision() const noexcept { return visits_revision_; }
    // Whether the address is bookmarked; asked every frame for the active page, so the
    // answer is kept until the address or the bookmarks change.
    bool bookmarked(std::string_view url) const;
    // As the last sync cycle brought them.
    const std::vector<domain::OtherDevice>& other_devices() const noexcept { return other_devices_; }
    // When the history was last cleared (Unix seconds): visits up to then never come back
    // from another device.
    std::optional<std::uint64_t> history_cleared_at() const noexcept { return history_cleared_at_; }
    // The visits changed since the last save.
    bool history_dirty() const noexcept { return history_dirty_; }
    // Bookmarks, visits or settings changed since the last sync cycle began.
    bool sync_pending() const noexcept { return sync_pending_; }
    // When `save` last ran.
    SteadyClock::time_point last_save() const noexcept { return last_save_; }

    // The page commands and what the pages report, for the window: it asks the browser,
    // never the engine behind it.
    // One step back (forward) in the active tab's view, when its list has a page there.
    void go_back();
    void go_forward();
    // Loads the tab's page again (the active tab's when none is named; nothing without one).
    void reload(std::optional<domain::TabId> tab = std::nullopt);
    // The developer tools of a page (the active tab's when none is named).
    void open_devtools(std::optional<domain::PageOwner> page = std::nullopt);
    // The keyboard back to the chrome's window (from a page that had it).
    void focus_chrome() { engine_->focus(); }
    // Whether the tab has a view (a restored tab gets one when first shown).
    bool has_view(domain::TabId tab) const { return engine_->has_view(tab); }
    // The tab whose view is shown now.
    std::optional<domain::TabId> shown_tab() const { return engine_->visible(); }
    // What the tab's view knows of the TLS of its last load.
    std::optional<domain::TlsStatus> tls_status(domain::TabId tab) const { return engine_->tls_status(tab); }
    // Why the web process behind the tab's page ended, until the page loads again.
    std::optional<domain::PageProcessEnd> page_ended(domain::TabId tab) const { return engine_->page_ended(tab); }
    // Whether the extension's background page runs now.
    bool has_background(std::string_view extension) const { return engine_->has_background(extension); }

    // The frame's part. The pages go in the page area (points; `scale` pixels per point),
    // with what the chrome drew over it this frame (physical pixels) cut out.
    void place_pages(float left, float top, float right, float bottom, float scale,
                     std::vector<domain::ViewRect> overlays);
    // The views of the first tabs can wait for the window's first frame (and the engine
    // with them): whether they still wait, and making them (a view that cannot be made is
    // left out and its failure returned).
    bool holding_views() const { return engine_->holding_views(); }
    std::expected<void, base::EngineError> release_views() { return engine_->release_views(); }
    // Polls the content filters and re-applies them when one changed.
    bool poll_filters() { return engine_->poll_filters(); }

    BrowserEngine& engine() noexcept { return *engine_; }
    const BrowserEngine& engine() const noexcept { return *engine_; }
    ProfileStores& stores() noexcept { return stores_; }
    std::uint64_t now() const { return stores_.clock->now(); }

    // At start: the visits and the time the history was last cleared, then the bookmarks,
    // as the stores hold them. A store that cannot be read leaves its part empty.
    std::expected<void, base::AppError> load_history();
    std::expected<void, base::AppError> load_bookmarks();

    // What the start reads of the stores, each part as its store gave it.
    struct LoadedData {
        std::expected<HistoryContents, base::AppError> history;
        std::expected<domain::Bookmarks, base::AppError> bookmarks;
    };
    // What taking the loaded data did.
    struct DataArrival {
        bool bookmarks_changed = false;      // by edits made meanwhile: the caller queues a save
        std::vector<base::AppError> errors;  // of the stores that could not be read
    };
    // The start's load off the main thread: returns the reading of history and bookmarks
    // (each store read once), which holds shares of the stores and may run on any thread
    // while the window goes on without them. Until its result is given to take_loaded_data:
    // visits are recorded as usual and join the loaded ones then; bookmark edits wait and
    // are made on the loaded bookmarks, in order; the visits are not saved, so that a save
    // never stands for a history it has not seen.
    std::function<LoadedData()> begin_loading();
    // Whether no load begun by begin_loading is still awaited.
    bool data_loaded() const noexcept { return !loading_; }
    DataArrival take_loaded_data(LoadedData data);
    // The next save is due counting from `now` (the window's start).
    void restart_save_clock(SteadyClock::time_point now) noexcept { last_save_ = now; }

    // Appends a tab for the address (none: the home page), makes it active and shows its
    // view. When the view cannot be made the tab goes again and the tab that was active
    // before is active again, so the strip and the page shown agree.
    std::expected<domain::TabId, base::AppError> open_tab(std::optional<domain::NavigableUrl> url = std::nullopt);
    // A tab opened without being made active (an extension's, asked for so): opened as by
    // `open_tab`, then the tab active before is shown again. When that one cannot be shown
    // again the new tab stays active, as the engine shows it.
    std::expected<domain::TabId, base::AppError> open_background_tab(std::optional<domain::NavigableUrl> url);
    // A page asked for a new window: a tab right after its opener's other opened tabs,
    // not activated, when the opener is still open; otherwise an ordinary new tab. When
    // the view cannot be made the tab goes again.
    std::expected<void, base::AppError> open_for_opener(std::optional<domain::TabId> opener, domain::NavigableUrl url);
    // In the tab's view; a tab never shown yet takes it as its address and loads it when
    // first shown. An id that names no tab changes nothing.
    std::expected<void, base::AppError> load_in_tab(domain::TabId tab, domain::NavigableUrl url);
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
    // Moves the tab to the position (clamped to the strip).
    void move_tab(domain::TabId tab, std::size_t position);

    // What a tab's view reports of its page. A load that commits (or finishes without
    // committing) is a visit; a new title is the title of the page's visit too.
    void page_load_started(domain::TabId tab, domain::NavigableUrl url);
    void page_committed(domain::TabId tab, const domain::NavigableUrl& url);
    void page_finished(domain::TabId tab, const domain::NavigableUrl& url, bool committed);
    void page_title_changed(domain::TabId tab, std::string title);
    // Whether the tab's view has a page to go back or forward to (Back and Forward follow
    // the view's own list).
    void page_back_forward(domain::TabId tab, bool can_go_back, bool can_go_forward);

    // A visit of a web address (others are not history): consecutive loads of one address
    // are one visit, and the oldest visit goes when the history is full; a visit is later
    // than the last clear of the history and a second later than a removed visit of its
    // address at the time now. Marks the history for the next save and the next sync cycle.
    void record_visit(const domain::NavigableUrl& url, std::string_view title);
    // Empties the history, here and in its store, and remembers when, so that no visit from
    // before comes back from another device. A failure of the store is returned; the clear
    // stays owed and is written first by the next save, with the time it was made, so that
    // the visits made since stay.
    std::expected<void, base::AppError> clear_history();
    // Removes the visits (matched by address and time, whatever their titles) here and in
    // the store, which keeps them out of every later merge, and marks the data for the
    // next sync cycle. Returns how many visits went here; visits not held change nothing.
    // A failure of the store is returned and the removal is tried again by the next save
    // (a save alone would keep them: it merges).
    std::expected<std::size_t, base::AppError> remove_visits(std::span<const domain::Visit> visits);

    // The bookmark operations return whether the bookmarks changed: the caller then queues
    // a save of `bookmarks()`. A change marks them for the next sync cycle.
    // The active tab's page: bookmarked when it was not, removed when it was.
    bool toggle_bookmark();
    // Adds (or re-adds, forgetting its removal) the address; false when already bookmarked.
    bool add_bookmark(const domain::NavigableUrl& url, std::string title);
    bool remove_bookmark(const domain::NavigableUrl& url);

    // Takes the settings (stamped with the time now), marks them for the next sync cycle
    // and saves them; a failed save is returned and the settings stay in effect, owed to
    // their store until `save_owed_settings` lands.
    std::expected<void, base::AppError> apply_settings(domain::Settings settings);
    // Whether the settings in effect differ from what their store last took (a save failed,
    // or a sync cycle brought newer ones).
    bool settings_owed() const noexcept { return settings_owed_; }
    // Writes the settings when they are owed; a failure is returned and they stay owed.
    std::expected<void, base::AppError> save_owed_settings();

    // A sync cycle took this window's data: what changes from here on is owed to the next.
    void sync_started() noexcept { sync_pending_ = false; }
    // Merges what the other devices' records hold: `merge(bookmarks, visits, settings,
    // history_cleared_at)` edits the first three in place and returns what it changed
    // (`visits_changed`, `bookmarks_changed`, `settings_changed`, `other_devices`), if
    // anything; merged visits are saved with the next save. What came from the other
    // devices is theirs already: it does not make this device owe the group a cycle.
    template <typename Merge>
    auto merge_synced(Merge&& merge) {
        auto merged = std::forward<Merge>(merge)(bookmarks_, visits_, settings_, history_cleared_at_);
        if (merged) {
            ++bookmarks_revision_;
            if (merged->settings_changed) settings_owed_ = true;
            if (merged->visits_changed) {
                ++visits_revision_;
                // A visit removed here may still be in another device's record.
                domain::remove_visits(visits_, removed_visits_);
                history_dirty_ = true;
            }
            other_devices_ = std::move(merged->other_devices);
        }
        return merged;
    }

    // The window left its sync group: the group's devices are no longer this one's to list.
    void forget_other_devices() noexcept { other_devices_.clear(); }

    // Writes what the history store is owed (a clear, removals), the visits when they
    // changed, then the session when it differs from the last one written. A failure is
    // returned (the window shows it) and is retried next time.
    std::expected<void, base::AppError> save(SteadyClock::time_point now = SteadyClock::now());
    // Whether `save` has anything to write.
    bool needs_save() const;
    // Whether the history store is owed a clear or removals that it failed to take.
    bool history_owed() const noexcept { return clear_owed_ || !removals_pending_.empty(); }
    // What `save` does, less the visits: the removals the store still owes, then the
    // session. The window writes the visits itself, off the frame, with what
    // `take_visits_to_save` hands over.
    std::expected<void, base::AppError> save_all_but_visits(SteadyClock::time_point now = SteadyClock::now());
    // A copy of the visits when they changed since the last save (none otherwise); they
    // count as saved from here on, until `visits_not_saved` says that writing them failed.
    std::optional<std::vector<domain::Visit>> take_visits_to_save();
    void visits_not_saved() noexcept { history_dirty_ = true; }

    const domain::BrowserTab* active_tab() const noexcept { return session_.active_tab(); }
    // The active tab's current address, if any.
    const domain::NavigableUrl* active_url() const noexcept;

private:
    // Gives a tab that was never shown its view, loading the address it stands for.
    std::expected<void, base::AppError> ensure_view(domain::TabId tab);
    bool mark_bookmarks_changed() noexcept;
    // `at`, or later when the history's marks (its clear, removed visits of the address)
    // would otherwise drop the visit.
    std::uint64_t visit_time(const domain::NavigableUrl& url, std::uint64_t at) const;
    std::expected<void, base::AppError> save_parts(SteadyClock::time_point now, bool with_visits);

    domain::Session session_;
    domain::SessionSnapshot last_saved_;
    domain::Settings settings_;
    std::vector<domain::Visit> visits_;
    domain::Bookmarks bookmarks_;
    std::vector<domain::OtherDevice> other_devices_;
    std::optional<std::uint64_t> history_cleared_at_;
    // Removed here or found removed at load: kept out of what sync brings.
    std::vector<domain::Visit> removed_visits_;
    // Removed here, not yet removed in the store.
    std::vector<domain::Visit> removals_pending_;
    // A bookmark edit made while the start's load runs, made on the loaded bookmarks.
    struct BookmarkEdit {
        enum class Kind { Toggle, Add, Remove };
        Kind kind = Kind::Toggle;
        domain::NavigableUrl url;
        std::string title;
    };
    std::vector<BookmarkEdit> bookmark_edits_;
    bool loading_ = false;  // the start's load has begun and its data has not been taken
    bool history_dirty_ = false;
    bool clear_owed_ = false;     // the store failed to clear the history at history_cleared_at_
    bool settings_owed_ = false;  // the store does not hold the settings in effect
    bool sync_pending_ = false;
    std::uint64_t bookmarks_revision_ = 0;
    std::uint64_t visits_revision_ = 0;
    struct BookmarkedAnswer {
        std::uint64_t revision = 0;
        std::string url;
        bool bookmarked = false;
    };
    mutable std::optional<BookmarkedAnswer> bookmarked_;
    SteadyClock::time_point last_save_ = SteadyClock::now();

    std::unique_ptr<BrowserEngine> engine_;
    ProfileStores stores_;
};

}  // namespace sf::application
