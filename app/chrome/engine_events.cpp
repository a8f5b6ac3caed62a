#include "chrome/engine_events.hpp"
#include "chrome/dispatch.hpp"
#include "chrome/page_messages.hpp"
#include "chrome/shortcuts.hpp"
#include "chrome/test_reports.hpp"
#include "platform/test_hook.hpp"

#include <fmt/format.h>

#include "sf/base/text.hpp"
#include "sf/domain/visits.hpp"

namespace sf::app::chrome {

namespace {

using webengine::EngineEvent;

void record_visit(Browser& browser, const domain::NavigableUrl& url, std::string_view title) {
    if (!domain::is_http_url(url)) return;
    auto& visits = browser.visits;
    // Consecutive loads of one address (a reload, two tabs opening it) are one visit.
    if (!visits.empty() && visits.back().url.text() == url.text()) return;
    if (visits.size() >= domain::kMaxVisits) visits.erase(visits.begin());
    visits.push_back(domain::Visit{url, std::string(), browser.now()});
    domain::set_visit_title(visits, url.text(), title);
    browser.history_dirty = true;
    browser.sync_pending = true;
}

void open_for_opener(AppState& state, const EngineEvent::NewWindow& event) {
    Browser& browser = *state.browser;
    auto& session = browser.session;
    if (event.opener) {
        if (auto position = session.opened_tab_position(*event.opener)) {
            const domain::TabId id = session.new_tab_id();
            domain::BrowserTab tab;
            tab.opener = event.opener;
            tab.id = id;
            tab.pending = event.url;
            session.tabs.insert(session.tabs.begin() + static_cast<std::ptrdiff_t>(*position), std::move(tab));
            if (auto made = browser.engine().create_view(id, event.url.text()); !made) {
                session.close_tab(id);
                state.show_error(base::AppError(made.error()));
            }
            return;
        }
    }
    if (auto opened = browser.open_tab(event.url); !opened) state.show_error(opened.error());
}

// A load that ended without committing, at another address than the one it started with:
// the view went back to the page it showed before the load (its address is what it reports).
bool ended_without_a_page(const domain::BrowserTab& tab, const std::optional<domain::BrowserTab::BeforeLoad>& before,
                          const EngineEvent::LoadFinished& event) {
    if (event.committed || !before) return false;
    const domain::NavigableUrl* started = tab.current_url();
    const domain::NavigableUrl* shown = before->history.current();
    return started && started->text() != event.url.text() && shown && shown->text() == event.url.text();
}

}  // namespace

std::string download_label(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return base::lossy_utf8(path.native());
    return base::lossy_utf8(name.native());
}

void handle_engine_event(AppState& state, EngineEvent event) {
    Browser& browser = *state.browser;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, EngineEvent::LoadStarted>) {
                page_gone(state, e.tab);
                domain::BrowserTab* tab = browser.session.find_tab(e.tab);
                if (!tab) return;
                // A tab restored with its title keeps it while its own address loads.
                const domain::NavigableUrl* current = tab->current_url();
                if (!current && tab->pending) current = &*tab->pending;
                // An earlier load that never showed a page keeps what it saved: the tab stood
                // there before both.
                if (!tab->before_load) tab->before_load = domain::BrowserTab::BeforeLoad{tab->history, tab->title};
                if (!current || current->text() != e.url.text()) tab->title.clear();
                tab->history.navigate(std::move(e.url));
                tab->loading = true;
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadCommitted>) {
                // The page shown now: the address asked for has arrived (perhaps redirected),
                // and the visit counts from here, even if the load never finishes.
                domain::BrowserTab* tab = browser.session.find_tab(e.tab);
                if (!tab) return;
                tab->history.navigate(e.url);
                tab->pending.reset();
                tab->before_load.reset();
                record_visit(browser, e.url, base::trim(tab->title));
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadFinished>) {
                domain::BrowserTab* tab = browser.session.find_tab(e.tab);
                if (!tab) return;
                tab->loading = false;
                std::optional<domain::BrowserTab::BeforeLoad> before = std::exchange(tab->before_load, std::nullopt);
                if (ended_without_a_page(*tab, before, e)) {
                    // The view still shows the page it showed before (a download, a stopped
                    // load): so does the tab, with its title; the address asked for is over.
                    const domain::NavigableUrl* abandoned = tab->current_url();
                    if (tab->pending && abandoned && tab->pending->text() == abandoned->text()) tab->pending.reset();
                    tab->history = std::move(before->history);
                    tab->title = std::move(before->title);
                    return;
                }
                tab->history.navigate(e.url);
                // An address asked for later stays pending until its own load reports.
                if (tab->pending && tab->pending->text() == e.url.text()) tab->pending.reset();
                // A committed load was visited when it committed.
                if (!e.committed) {
                    const std::string title(base::trim(tab->title));
                    record_visit(browser, e.url, title);
                }
            } else if constexpr (std::is_same_v<T, EngineEvent::TitleChanged>) {
                domain::BrowserTab* tab = browser.session.find_tab(e.tab);
                if (!tab) return;
                tab->title = e.title;
                if (const domain::NavigableUrl* current = tab->current_url()) {
                    if (domain::set_visit_title(browser.visits, current->text(), e.title)) browser.history_dirty = true;
                }
            } else if constexpr (std::is_same_v<T, EngineEvent::NewWindow>) {
                open_for_opener(state, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageMessage>) {
                handle_page_message(state, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::DownloadStarted>) {
                state.notice = Notice{fmt::format("Downloading {}…", download_label(e.destination)), std::nullopt, false};
            } else if constexpr (std::is_same_v<T, EngineEvent::DownloadFinished>) {
                if (e.path) {
                    state.notice = Notice{fmt::format("{} downloaded.", download_label(*e.path)), e.path, false};
                } else {
                    state.notice = Notice{fmt::format("Download failed: {}", e.url), std::nullopt, true};
                }
            } else if constexpr (std::is_same_v<T, EngineEvent::BackForwardChanged>) {
                domain::BrowserTab* tab = browser.session.find_tab(e.tab);
                if (!tab) return;
                tab->can_go_back = e.can_go_back;
                tab->can_go_forward = e.can_go_forward;
            } else if constexpr (std::is_same_v<T, EngineEvent::WindowKey>) {
                // A shortcut typed in a page does what it does in the chrome.
                if (auto action = page_shortcut(e.key)) apply_action(state, std::move(*action));
            }
        },
        event.value);
}

std::size_t drain_engine_events(AppState& state) {
    std::size_t count = 0;
    while (auto event = state.engine_events.try_recv()) {
        if (platform::test_hook::on()) report_engine_event(state, *event);
        handle_engine_event(state, std::move(*event));
        ++count;
    }
    return count;
}

}  // namespace sf::app::chrome
