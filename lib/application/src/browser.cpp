#include "sf/application/browser.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/address.hpp"

namespace sf::application {

namespace {

auto log() {
    static auto logger = base::logger("application::browser");
    return logger;
}

// A removal must be later than the bookmark it removes: on equal times the bookmark wins
// when the file merges, which would bring back a bookmark removed in the second it was
// made.
std::uint64_t removal_time(const domain::Bookmarks& bookmarks, const domain::NavigableUrl& url, std::uint64_t now) {
    for (const domain::Bookmark& b : bookmarks.bookmarks) {
        if (b.url.text() == url.text() && b.added_at >= now) return b.added_at + 1;
    }
    return now;
}

// A load that ended without committing, at another address than the one it started with,
// namely the one the tab showed before: the view went back to that page (a download, a
// stopped load).
bool ended_without_a_page(const domain::BrowserTab& tab, const std::optional<domain::BrowserTab::BeforeLoad>& before,
                          const domain::NavigableUrl& finished, bool committed) {
    if (committed || !before) return false;
    const domain::NavigableUrl* started = tab.current_url();
    const domain::NavigableUrl* shown = before->history.current();
    return started && started->text() != finished.text() && shown && shown->text() == finished.text();
}

}  // namespace

using domain::NavigableUrl;
using domain::TabId;

Browser::Browser(std::unique_ptr<BrowserEngine> engine, ProfileStores stores, domain::Settings settings)
    : settings_(std::move(settings)), engine_(std::move(engine)), stores_(std::move(stores)) {}

const NavigableUrl* Browser::active_url() const noexcept {
    const domain::BrowserTab* tab = session_.active_tab();
    return tab ? tab->address() : nullptr;
}

void Browser::go_back() {
    const domain::BrowserTab* tab = session_.active_tab();
    if (tab && tab->can_go_back) engine_->go_back(tab->id);
}

void Browser::go_forward() {
    const domain::BrowserTab* tab = session_.active_tab();
    if (tab && tab->can_go_forward) engine_->go_forward(tab->id);
}

void Browser::reload(std::optional<domain::TabId> tab) {
    if (!tab) tab = session_.active;
    if (tab) engine_->reload(*tab);
}

void Browser::open_devtools(std::optional<domain::PageOwner> page) {
    if (!page && session_.active) page = domain::PageOwner::tab(*session_.active);
    if (page) engine_->open_devtools(*page);
}

void Browser::place_pages(float left, float top, float right, float bottom, float scale,
                          std::vector<domain::ViewRect> overlays) {
    engine_->resize(left, top, right, bottom, scale);
    engine_->set_overlays(std::move(overlays));
}

std::expected<void, base::AppError> Browser::load_history() {
    auto visits = stores_.history->load();
    if (!visits) return std::unexpected(base::AppError(visits.error()));
    visits_ = std::move(*visits);
    ++visits_revision_;
    history_cleared_at_ = stores_.history->cleared_at();
    removed_visits_ = stores_.history->removed_visits();
    return {};
}

std::expected<void, base::AppError> Browser::load_bookmarks() {
    auto bookmarks = stores_.bookmarks->load();
    if (!bookmarks) return std::unexpected(base::AppError(bookmarks.error()));
    bookmarks_ = std::move(*bookmarks);
    ++bookmarks_revision_;
    return {};
}

std::function<Browser::LoadedData()> Browser::begin_loading() {
    loading_ = true;
    return [history = stores_.history, bookmarks = stores_.bookmarks] {
        auto contents = history->load_contents();
        auto loaded = bookmarks->load();
        LoadedData data{std::unexpected(base::AppError(RepositoryError())),
                        std::unexpected(base::AppError(RepositoryError()))};
        if (contents) {
            data.history = std::move(*contents);
        } else {
            data.history = std::unexpected(base::AppError(std::move(contents.error())));
        }
        if (loaded) {
            data.bookmarks = std::move(*loaded);
        } else {
            data.bookmarks = std::unexpected(base::AppError(std::move(loaded.error())));
        }
        return data;
    };
}

Browser::DataArrival Browser::take_loaded_data(LoadedData data) {
    DataArrival arrival;
    loading_ = false;
    if (data.history) {
        HistoryContents& stored = *data.history;
        // A clear or a removal made meanwhile went to the store, which the load may have read
        // before or after it: what either says is gone stays gone.
        if (stored.cleared_at) history_cleared_at_ = std::max(history_cleared_at_.value_or(0), *stored.cleared_at);
        removed_visits_.insert(removed_visits_.begin(), std::make_move_iterator(stored.removed.begin()),
                               std::make_move_iterator(stored.removed.end()));
        std::vector<domain::Visit> recorded = std::exchange(visits_, std::move(stored.visits));
        ++visits_revision_;
        if (history_cleared_at_) {
            std::erase_if(visits_, [&](const domain::Visit& v) { return v.at <= *history_cleared_at_; });
        }
        domain::remove_visits(visits_, removed_visits_);
        // The visits of this window were timed without the store's marks: each is made
        // later than them, as it would have been.
        for (domain::Visit& v : recorded) v.at = visit_time(v.url, v.at);
        domain::merge_visits(visits_, recorded);
    } else {
        arrival.errors.push_back(std::move(data.history.error()));
    }
    if (data.bookmarks) {
        bookmarks_ = std::move(*data.bookmarks);
        ++bookmarks_revision_;
    } else {
        arrival.errors.push_back(std::move(data.bookmarks.error()));
    }
    // Restored tabs not shown yet read as the history knows them.
    std::unordered_map<std::string_view, std::string_view> titles;
    for (const domain::Visit& visit : visits_) {
        if (!visit.title.empty()) titles[visit.url.text()] = visit.title;
    }
    for (domain::BrowserTab& tab : session_.tabs) {
        if (!tab.title.empty() || !tab.pending || tab.current_url()) continue;
        if (auto title = titles.find(tab.pending->text()); title != titles.end()) tab.title = std::string(title->second);
    }
    for (BookmarkEdit& edit : std::exchange(bookmark_edits_, {})) {
        bool changed = false;
        switch (edit.kind) {
            case BookmarkEdit::Kind::Toggle:
                changed = remove_bookmark(edit.url) || add_bookmark(edit.url, std::move(edit.title));
                break;
            case BookmarkEdit::Kind::Add: changed = add_bookmark(edit.url, std::move(edit.title)); break;
            case BookmarkEdit::Kind::Remove: changed = remove_bookmark(edit.url); break;
        }
        arrival.bookmarks_changed = arrival.bookmarks_changed || changed;
    }
    return arrival;
}

std::expected<TabId, base::AppError> Browser::open_tab(std::optional<NavigableUrl> url) {
    const NavigableUrl address = url ? std::move(*url) : settings_.home_page;
    const std::optional<TabId> previous = session_.active;
    const TabId id = session_.new_tab_id();
    domain::BrowserTab tab;
    tab.id = id;
    tab.pending = address;
    session_.tabs.push_back(std::move(tab));
    session_.active = id;
    if (auto made = engine_->create_view(id, address.text()); !made) {
        session_.close_tab(id);
        // The engine still shows the tab that was active: the session says the same.
        if (previous && session_.find_tab(*previous)) session_.active = previous;
        return std::unexpected(base::AppError(made.error()));
    }
    engine_->show_tab(id);
    return id;
}

std::expected<TabId, base::AppError> Browser::open_background_tab(std::optional<NavigableUrl> url) {
    const std::optional<TabId> before = session_.active;
    auto opened = open_tab(std::move(url));
    if (!opened) return opened;
    // The tab active before has its view (it was shown): showing it again makes nothing new.
    if (before) (void)activate_tab(*before);
    return opened;
}

std::expected<void, base::AppError> Browser::open_for_opener(std::optional<TabId> opener, NavigableUrl url) {
    if (opener) {
        if (auto position = session_.opened_tab_position(*opener)) {
            const TabId id = session_.new_tab_id();
            domain::BrowserTab tab;
            tab.opener = opener;
            tab.opened_by_page = true;
            tab.id = id;
            tab.pending = url;
            session_.tabs.insert(session_.tabs.begin() + static_cast<std::ptrdiff_t>(*position), std::move(tab));
            if (auto made = engine_->create_view(id, url.text()); !made) {
                session_.close_tab(id);
                return std::unexpected(base::AppError(made.error()));
            }
            return {};
        }
    }
    auto opened = open_tab(std::move(url));
    if (!opened) return std::unexpected(opened.error());
    if (domain::BrowserTab* tab = session_.find_tab(*opened)) tab->opened_by_page = true;
    return {};
}

std::expected<void, base::AppError> Browser::load_in_tab(TabId id, NavigableUrl url) {
    domain::BrowserTab* tab = session_.find_tab(id);
    if (!tab) return {};
    // A restored tab has no view until it is shown: the view it gets then must load this
    // address, not the saved one.
    if (!engine_->has_view(id)) {
        tab->pending = std::move(url);
        return {};
    }
    if (auto loaded = engine_->load_url(id, url.text()); !loaded) return std::unexpected(base::AppError(loaded.error()));
    return {};
}

std::expected<void, base::AppError> Browser::open_url(NavigableUrl url, bool new_tab) {
    if (session_.active && !new_tab) {
        if (auto loaded = engine_->load_url(*session_.active, url.text()); !loaded) {
            return std::unexpected(base::AppError(loaded.error()));
        }
        // The field and the session show what was asked for until the page reports it.
        if (domain::BrowserTab* tab = session_.active_tab()) tab->pending = std::move(url);
        return {};
    }
    auto opened = open_tab(std::move(url));
    if (!opened) return std::unexpected(opened.error());
    return {};
}

std::expected<bool, base::AppError> Browser::submit_address(std::string_view text, bool new_tab) {
    auto target = domain::address_target(text, settings_.search_engine);
    if (!target) return false;
    if (auto opened = open_url(std::move(*target), new_tab); !opened) return std::unexpected(opened.error());
    return true;
}

std::expected<std::size_t, base::AppError> Browser::restore_session(bool has_start_argument) {
    domain::SessionSnapshot snapshot;
    if (auto loaded = stores_.session->load()) snapshot = std::move(*loaded);
    if (snapshot.tabs.empty()) {
        if (!has_start_argument) {
            if (auto opened = open_tab(); !opened) return std::unexpected(opened.error());
        }
        last_saved_ = domain::SessionSnapshot{};
        return 0;
    }
    // The title each address had when last visited, so a tab not yet loaded reads as before.
    std::unordered_map<std::string_view, std::string_view> titles;
    for (const domain::Visit& visit : visits_) {
        if (!visit.title.empty()) titles[visit.url.text()] = visit.title;
    }
    std::vector<TabId> opened;
    for (const NavigableUrl& url : snapshot.tabs) {
        domain::BrowserTab tab;
        tab.id = session_.new_tab_id();
        if (auto title = titles.find(url.text()); title != titles.end()) tab.title = std::string(title->second);
        tab.pending = url;
        opened.push_back(tab.id);
        session_.tabs.push_back(std::move(tab));
    }
    const std::size_t active = snapshot.active && *snapshot.active < opened.size() ? *snapshot.active : opened.size() - 1;
    if (auto shown = activate_tab(opened[active]); !shown) {
        // As when a tab cannot be opened: it does not stay, and the start decides.
        session_.close_tab(opened[active]);
        return std::unexpected(shown.error());
    }
    const std::size_t count = opened.size();
    last_saved_ = std::move(snapshot);
    return count;
}

std::expected<void, base::AppError> Browser::ensure_view(TabId id) {
    if (engine_->has_view(id)) return {};
    const domain::BrowserTab* tab = session_.find_tab(id);
    const NavigableUrl* address = tab ? tab->address() : nullptr;
    const std::string text = address ? address->text() : settings_.home_page.text();
    if (auto made = engine_->create_view(id, text); !made) return std::unexpected(base::AppError(made.error()));
    return {};
}

std::expected<void, base::AppError> Browser::activate_tab(TabId tab) {
    if (!session_.find_tab(tab)) return {};
    if (auto made = ensure_view(tab); !made) return made;
    session_.active = tab;
    engine_->show_tab(tab);
    return {};
}

bool Browser::close_tab(TabId tab) {
    if (!session_.close_tab(tab)) return false;
    engine_->close_view(tab);
    if (session_.active) {
        if (auto made = ensure_view(*session_.active); !made) {
            // The tab keeps its address; showing it again tries again and tells why.
            log()->warn("{}", made.error().display());
        }
    }
    engine_->show_tab(session_.active);
    return true;
}

void Browser::move_tab(TabId tab, std::size_t position) { session_.move_tab(tab, position); }

void Browser::page_load_started(TabId id, NavigableUrl url) {
    domain::BrowserTab* tab = session_.find_tab(id);
    if (!tab) return;
    // A tab restored with its title keeps it while its own address loads.
    const NavigableUrl* current = tab->current_url();
    if (!current && tab->pending) current = &*tab->pending;
    // An earlier load that never showed a page keeps what it saved: the tab stood there
    // before both.
    if (!tab->before_load) tab->before_load = domain::BrowserTab::BeforeLoad{tab->history, tab->title};
    if (!current || current->text() != url.text()) tab->title.clear();
    tab->history.navigate(std::move(url));
    tab->loading = true;
}

void Browser::page_committed(TabId id, const NavigableUrl& url) {
    // The page shown now: the address asked for has arrived (perhaps redirected), and the
    // visit counts from here, even if the load never finishes.
    domain::BrowserTab* tab = session_.find_tab(id);
    if (!tab) return;
    tab->history.navigate(url);
    tab->pending.reset();
    tab->before_load.reset();
    record_visit(url, base::trim(tab->title));
}

void Browser::page_finished(TabId id, const NavigableUrl& url, bool committed) {
    domain::BrowserTab* tab = session_.find_tab(id);
    if (!tab) return;
    tab->loading = false;
    std::optional<domain::BrowserTab::BeforeLoad> before = std::exchange(tab->before_load, std::nullopt);
    if (ended_without_a_page(*tab, before, url, committed)) {
        // The view still shows the page it showed before (a download, a stopped load): so
        // does the tab, with its title; the address asked for is over.
        const NavigableUrl* abandoned = tab->current_url();
        if (tab->pending && abandoned && tab->pending->text() == abandoned->text()) tab->pending.reset();
        tab->history = std::move(before->history);
        tab->title = std::move(before->title);
        return;
    }
    tab->history.navigate(url);
    // An address asked for later stays pending until its own load reports.
    if (tab->pending && tab->pending->text() == url.text()) tab->pending.reset();
    // A committed load was visited when it committed.
    if (!committed) {
        const std::string title(base::trim(tab->title));
        record_visit(url, title);
    }
}

void Browser::page_back_forward(TabId id, bool can_go_back, bool can_go_forward) {
    domain::BrowserTab* tab = session_.find_tab(id);
    if (!tab) return;
    tab->can_go_back = can_go_back;
    tab->can_go_forward = can_go_forward;
}

void Browser::page_title_changed(TabId id, std::string title) {
    domain::BrowserTab* tab = session_.find_tab(id);
    if (!tab) return;
    tab->title = std::move(title);
    if (const NavigableUrl* current = tab->current_url()) {
        if (domain::set_visit_title(visits_, current->text(), tab->title)) {
            history_dirty_ = true;
            ++visits_revision_;
        }
    }
}

void Browser::record_visit(const NavigableUrl& url, std::string_view title) {
    if (!domain::is_http_url(url)) return;
    // Consecutive loads of one address (a reload, two tabs opening it) are one visit.
    if (!visits_.empty() && visits_.back().url.text() == url.text()) return;
    if (visits_.size() >= domain::kMaxVisits) visits_.erase(visits_.begin());
    visits_.push_back(domain::Visit{url, std::string(), visit_time(url, now())});
    domain::set_visit_title(visits_, url.text(), title);
    ++visits_revision_;
    history_dirty_ = true;
    sync_pending_ = true;
}

std::expected<void, base::AppError> Browser::clear_history() {
    visits_.clear();
    ++visits_revision_;
    history_cleared_at_ = std::max(history_cleared_at_.value_or(0), now());
    // Owed until the store has taken it: a save alone would merge the old visits back.
    clear_owed_ = true;
    if (auto saved = stores_.history->clear(*history_cleared_at_); !saved) {
        return std::unexpected(base::AppError(saved.error()));
    }
    clear_owed_ = false;
    history_dirty_ = false;
    // The clear covers these: no merge brings back a visit from before it.
    std::erase_if(removals_pending_, [&](const domain::Visit& v) { return v.at <= *history_cleared_at_; });
    return {};
}

std::expected<std::size_t, base::AppError> Browser::remove_visits(std::span<const domain::Visit> visits) {
    // Copied first: the caller may name visits of the list that the removal changes.
    std::vector<domain::Visit> removed(visits.begin(), visits.end());
    for (domain::Visit& v : removed) v.title.clear();
    const std::size_t count = domain::remove_visits(visits_, removed);
    if (count == 0) return 0;
    ++visits_revision_;
    sync_pending_ = true;
    removed_visits_.insert(removed_visits_.end(), removed.begin(), removed.end());
    removals_pending_.insert(removals_pending_.end(), std::make_move_iterator(removed.begin()),
                             std::make_move_iterator(removed.end()));
    if (auto stored = stores_.history->remove(removals_pending_); !stored) {
        return std::unexpected(base::AppError(stored.error()));
    }
    removals_pending_.clear();
    return count;
}

std::uint64_t Browser::visit_time(const NavigableUrl& url, std::uint64_t at) const {
    // A visit must be later than a removed visit of its address: the stores drop every
    // visit with the address and time of a removed one, which would lose a page loaded
    // again in the second its visit was removed.
    // Likewise later than the last clear: the stores drop every visit at or before it, so a
    // page loaded in the second of the clear, or after the clock went back, would stay in
    // this window only.
    if (history_cleared_at_ && at <= *history_cleared_at_ &&
        *history_cleared_at_ < std::numeric_limits<std::uint64_t>::max()) {
        at = *history_cleared_at_ + 1;
    }
    for (const domain::Visit& removed : removed_visits_) {
        if (removed.at >= at && removed.url.text() == url.text()) at = removed.at + 1;
    }
    return at;
}

bool Browser::bookmarked(std::string_view url) const {
    if (!bookmarked_ || bookmarked_->revision != bookmarks_revision_ || bookmarked_->url != url) {
        bookmarked_ = BookmarkedAnswer{bookmarks_revision_, std::string(url), bookmarks_.contains(url)};
    }
    return bookmarked_->bookmarked;
}

bool Browser::mark_bookmarks_changed() noexcept {
    ++bookmarks_revision_;
    sync_pending_ = true;
    return true;
}

bool Browser::toggle_bookmark() {
    const domain::BrowserTab* tab = session_.active_tab();
    if (!tab || !tab->current_url()) return false;
    const NavigableUrl url = *tab->current_url();
    // Whether it is bookmarked is known once the bookmarks are there.
    if (loading_) {
        bookmark_edits_.push_back({BookmarkEdit::Kind::Toggle, url, std::string(base::trim(tab->title))});
        return false;
    }
    if (remove_bookmark(url)) return true;
    return add_bookmark(url, std::string(base::trim(tab->title)));
}

bool Browser::add_bookmark(const NavigableUrl& url, std::string title) {
    if (loading_) {
        bookmark_edits_.push_back({BookmarkEdit::Kind::Add, url, std::move(title)});
        return false;
    }
    if (bookmarks_.contains(url.text())) return false;
    // Not older than the removal it forgets: the store still holds that removal and, on
    // merging this save, would let a later removal win (one made in the same second gets
    // the next one, and the clock may have gone back); at equal times the bookmark wins.
    std::uint64_t added_at = now();
    for (const domain::Removal& r : bookmarks_.removals) {
        if (r.url.text() == url.text()) added_at = std::max(added_at, r.at);
    }
    std::erase_if(bookmarks_.removals, [&](const domain::Removal& r) { return r.url.text() == url.text(); });
    bookmarks_.bookmarks.push_back(domain::Bookmark{url, std::move(title), added_at});
    return mark_bookmarks_changed();
}

bool Browser::remove_bookmark(const NavigableUrl& url) {
    if (loading_) {
        bookmark_edits_.push_back({BookmarkEdit::Kind::Remove, url, std::string()});
        return false;
    }
    if (!bookmarks_.remove(url, removal_time(bookmarks_, url, now()))) return false;
    return mark_bookmarks_changed();
}

std::expected<void, base::AppError> Browser::apply_settings(domain::Settings settings) {
    settings.updated_at = now();
    settings_ = std::move(settings);
    sync_pending_ = true;
    settings_owed_ = true;
    return save_owed_settings();
}

std::expected<void, base::AppError> Browser::save_owed_settings() {
    if (!settings_owed_) return {};
    if (auto saved = stores_.settings->save(settings_); !saved) return std::unexpected(base::AppError(saved.error()));
    settings_owed_ = false;
    return {};
}

bool Browser::needs_save() const {
    return (history_dirty_ && !loading_) || history_owed() || session_.snapshot() != last_saved_;
}

std::expected<void, base::AppError> Browser::save(SteadyClock::time_point now) {
    return save_parts(now, true);
}

std::expected<void, base::AppError> Browser::save_all_but_visits(SteadyClock::time_point now) {
    return save_parts(now, false);
}

std::optional<std::vector<domain::Visit>> Browser::take_visits_to_save() {
    if (!history_dirty_ || loading_) return std::nullopt;
    history_dirty_ = false;
    return visits_;
}

std::expected<void, base::AppError> Browser::save_parts(SteadyClock::time_point now, bool with_visits) {
    last_save_ = now;
    // A clear that failed comes first, at the time it was made: the removals and the visits
    // made since are later, and stay.
    if (clear_owed_ && history_cleared_at_) {
        if (auto cleared = stores_.history->clear(*history_cleared_at_); !cleared) {
            return std::unexpected(base::AppError(cleared.error()));
        }
        clear_owed_ = false;
    }
    // Before the visits (also those the window writes later): the store's merge would keep
    // what a failed removal left there.
    if (!removals_pending_.empty()) {
        if (auto removed = stores_.history->remove(removals_pending_); !removed) {
            return std::unexpected(base::AppError(removed.error()));
        }
        removals_pending_.clear();
    }
    // Not while the start's load runs: the store might set aside a damaged file that the
    // load is about to set aside too.
    if (with_visits && history_dirty_ && !loading_) {
        if (auto saved = stores_.history->save(visits_); !saved) return std::unexpected(base::AppError(saved.error()));
        history_dirty_ = false;
    }
    domain::SessionSnapshot snapshot = session_.snapshot();
    if (snapshot == last_saved_) return {};
    if (auto saved = stores_.session->save(snapshot); !saved) return std::unexpected(base::AppError(saved.error()));
    last_saved_ = std::move(snapshot);
    return {};
}

}  // namespace sf::application
