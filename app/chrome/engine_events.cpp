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
                record_visit(browser, e.url, base::trim(tab->title));
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadFinished>) {
                domain::BrowserTab* tab = browser.session.find_tab(e.tab);
                if (!tab) return;
                tab->history.navigate(e.url);
                tab->loading = false;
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
            } else if constexpr (std::is_same_v<T, EngineEvent::PageClosed>) {
                extension_page_closed(state, e.page);
            } else if constexpr (std::is_same_v<T, EngineEvent::DownloadStarted>) {
                state.notice = Notice{fmt::format("Downloading {}…", download_label(e.destination)), std::nullopt, false};
            } else if constexpr (std::is_same_v<T, EngineEvent::DownloadFinished>) {
                if (e.path) {
                    state.notice = Notice{fmt::format("{} downloaded.", download_label(*e.path)), e.path, false};
                } else {
                    state.notice = Notice{fmt::format("Download failed: {}", e.url), std::nullopt, true};
                }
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
