#include "chrome/engine_events.hpp"
#include "chrome/extension_popup.hpp"
#include "chrome/page_messages.hpp"
#include "chrome/shortcuts.hpp"
#include "chrome/test_reports.hpp"
#include "platform/exec_clock.hpp"
#include "platform/test_hook.hpp"

#include <fmt/format.h>

#include <utility>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

namespace sf::app::chrome {

namespace {

using webengine::EngineEvent;

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

void open_for_opener(AppState& state, EngineEvent::NewWindow& event) {
    if (auto opened = state.browser->open_for_opener(event.opener, std::move(event.url)); !opened) {
        state.show_error(opened.error());
    }
}

// A page closes its own tab only when a page opened that tab; the pop-up's page closes the
// pop-up. Background pages have nothing to close.
void close_requested(AppState& state, const webengine::PageOwner& page) {
    if (std::holds_alternative<webengine::PageOwner::Panel>(page.value)) {
        close_extension_popup(state);
        return;
    }
    const auto* tab = std::get_if<webengine::PageOwner::Tab>(&page.value);
    if (!tab) return;
    const domain::BrowserTab* open = state.browser->session().find_tab(tab->id);
    if (open && open->opened_by_page) state.browser->close_tab(tab->id);
}

// The tab keeps its address and history; its page's scripts are gone with the process, and
// the page area says so until the page loads again.
void page_ended(AppState& state, const EngineEvent::PageEnded& event) {
    const domain::BrowserTab* tab = state.browser->session().find_tab(event.tab);
    if (!tab) return;
    const domain::NavigableUrl* url = tab->current_url();
    log()->warn("tab {}: the page at {} stopped: its process {}", event.tab.display(), url ? url->text() : "",
                event.reason == webengine::PageProcessEnd::crashed        ? "crashed"
                : event.reason == webengine::PageProcessEnd::memory_limit ? "used too much memory"
                                                                          : "was ended");
    page_gone(state, event.tab);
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
                tab_load_started(state, e.tab);
                browser.page_load_started(e.tab, std::move(e.url));
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadCommitted>) {
                static bool first_commit = true;
                if (std::exchange(first_commit, false)) platform::startup_step("first page committed");
                // Only a new document replaces the page's scripts: a load that never commits
                // (a download, a 204 answer, a stopped load) leaves them running and listening.
                page_gone(state, e.tab);
                browser.page_committed(e.tab, e.url);
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadFinished>) {
                static bool first_finish = true;
                if (std::exchange(first_finish, false)) platform::startup_step("first page loaded");
                tab_load_ended(state, e.tab);
                browser.page_finished(e.tab, e.url, e.committed);
            } else if constexpr (std::is_same_v<T, EngineEvent::TitleChanged>) {
                browser.page_title_changed(e.tab, std::move(e.title));
            } else if constexpr (std::is_same_v<T, EngineEvent::NewWindow>) {
                open_for_opener(state, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageMessage>) {
                handle_page_message(state, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::Resource>) {
                handle_resource_load(state, e);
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
            } else if constexpr (std::is_same_v<T, EngineEvent::CloseRequested>) {
                close_requested(state, e.page);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageEnded>) {
                page_ended(state, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::PagePressed>) {
                // Not the pop-up's button: no guard against the toggle is needed.
                close_extension_popup(state);
            } else if constexpr (std::is_same_v<T, EngineEvent::BackForwardChanged>) {
                browser.page_back_forward(e.tab, e.can_go_back, e.can_go_forward);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageDialog>) {
                // The view took the keyboard for its dialog itself; the window has nothing to do.
            } else if constexpr (std::is_same_v<T, EngineEvent::WindowKey>) {
                // A shortcut typed in a page does what it does in the chrome; any other key
                // was typed ahead into the page after one that gave the chrome the keyboard,
                // and the chrome takes it as typed into the window. Typed into a
                // tab that has closed since (the first of two quick Ctrl+W), it has lost its
                // page: acting on the tab shown now would close or reload one never asked for.
                if (e.tab && !browser.session().find_tab(*e.tab)) return;
                if (auto action = page_shortcut(e.key)) {
                    // Typed in the pop-up, a shortcut that takes the keyboard to the address
                    // field takes it away from the pop-up, which closes.
                    if (!e.tab && focuses_address_field(*action)) close_extension_popup(state);
                    state.apply(std::move(*action));
                } else {
                    state.keys_typed_ahead.push_back(e.key);
                }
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
