// What the web views report, applied to the core window.

#include <fmt/format.h>

#include <utility>

#include "sf/application/window.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"

namespace sf::application {

namespace {

auto log() {
    static auto logger = base::logger("application::window");
    return logger;
}

void open_for_opener(Window& window, EngineEvent::NewWindow& event) {
    if (auto opened = window.browser->open_for_opener(event.opener, std::move(event.url)); !opened) {
        window.show_error(opened.error());
    }
}

// A page closes its own tab only when a page opened that tab; the pop-up's page closes the
// pop-up. Background pages have nothing to close.
void close_requested(Window& window, const domain::PageOwner& page) {
    if (std::holds_alternative<domain::PageOwner::Panel>(page.value)) {
        window.services->close_extension_popup();
        return;
    }
    const auto* tab = std::get_if<domain::PageOwner::Tab>(&page.value);
    if (!tab) return;
    const domain::BrowserTab* open = window.browser->session().find_tab(tab->id);
    if (open && open->opened_by_page) window.browser->close_tab(tab->id);
}

// The tab keeps its address and history; its page's scripts are gone with the process, and
// the page area says so until the page loads again.
void page_ended(Window& window, const EngineEvent::PageEnded& event) {
    const domain::BrowserTab* tab = window.browser->session().find_tab(event.tab);
    if (!tab) return;
    const domain::NavigableUrl* url = tab->current_url();
    log()->warn("tab {}: the page at {} stopped: its process {}", event.tab.display(), url ? url->text() : "",
                event.reason == domain::PageProcessEnd::crashed        ? "crashed"
                : event.reason == domain::PageProcessEnd::memory_limit ? "used too much memory"
                                                                       : "was ended");
    window.services->page_gone(event.tab);
}

}  // namespace

std::string download_label(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return base::lossy_utf8(path.native());
    return base::lossy_utf8(name.native());
}

void Window::take_engine_event(EngineEvent event) {
    Browser& b = *browser;
    WindowServices& outside = *services;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, EngineEvent::LoadStarted>) {
                outside.tab_load_started(e.tab);
                b.page_load_started(e.tab, std::move(e.url));
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadCommitted>) {
                static bool first_commit = true;
                if (std::exchange(first_commit, false)) outside.startup_step("first page committed");
                // Only a new document replaces the page's scripts: a load that never commits
                // (a download, a 204 answer, a stopped load) leaves them running and listening.
                outside.page_gone(e.tab);
                b.page_committed(e.tab, e.url);
            } else if constexpr (std::is_same_v<T, EngineEvent::LoadFinished>) {
                static bool first_finish = true;
                if (std::exchange(first_finish, false)) outside.startup_step("first page loaded");
                outside.tab_load_ended(e.tab);
                b.page_finished(e.tab, e.url, e.committed);
            } else if constexpr (std::is_same_v<T, EngineEvent::TitleChanged>) {
                b.page_title_changed(e.tab, std::move(e.title));
            } else if constexpr (std::is_same_v<T, EngineEvent::NewWindow>) {
                open_for_opener(*this, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageMessage>) {
                outside.page_message(e);
            } else if constexpr (std::is_same_v<T, EngineEvent::Resource>) {
                outside.resource_load(e);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageClosed>) {
                outside.extension_page_closed(e.page);
            } else if constexpr (std::is_same_v<T, EngineEvent::DownloadStarted>) {
                notice = Notice{fmt::format("Downloading {}…", download_label(e.destination)), std::nullopt, false};
            } else if constexpr (std::is_same_v<T, EngineEvent::DownloadFinished>) {
                if (e.path) {
                    notice = Notice{fmt::format("{} downloaded.", download_label(*e.path)), e.path, false};
                } else {
                    notice = Notice{fmt::format("Download failed: {}", e.url), std::nullopt, true};
                }
            } else if constexpr (std::is_same_v<T, EngineEvent::CloseRequested>) {
                close_requested(*this, e.page);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageEnded>) {
                page_ended(*this, e);
            } else if constexpr (std::is_same_v<T, EngineEvent::PagePressed>) {
                // Not the pop-up's button: no guard against the toggle is needed.
                outside.close_extension_popup();
            } else if constexpr (std::is_same_v<T, EngineEvent::BackForwardChanged>) {
                b.page_back_forward(e.tab, e.can_go_back, e.can_go_forward);
            } else if constexpr (std::is_same_v<T, EngineEvent::PageDialog>) {
                // The view took the keyboard for its dialog itself; the window has nothing to do.
            } else if constexpr (std::is_same_v<T, EngineEvent::WindowKey>) {
                // A shortcut typed in a page does what it does in the chrome; any other key
                // was typed ahead into the page after one that gave the chrome the keyboard,
                // and the chrome takes it as typed into the window. Typed into a
                // tab that has closed since (the first of two quick Ctrl+W), it has lost its
                // page: acting on the tab shown now would close or reload one never asked for.
                if (e.tab && !b.session().find_tab(*e.tab)) return;
                if (auto action = outside.page_shortcut(e.key)) {
                    // Typed in the pop-up, a shortcut that takes the keyboard to the address
                    // field takes it away from the pop-up, which closes.
                    if (!e.tab && focuses_address_field(*action)) outside.close_extension_popup();
                    apply(std::move(*action));
                } else {
                    keys_typed_ahead.push_back(e.key);
                }
            }
        },
        event.value);
}

std::size_t Window::drain_engine_events() {
    std::size_t count = 0;
    while (auto event = engine_events.try_recv()) {
        services->engine_event_taken(*event);
        take_engine_event(std::move(*event));
        ++count;
    }
    return count;
}

}  // namespace sf::application
