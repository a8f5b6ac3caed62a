/*
 * Reports the window's state through the test hook by keeping the last reported tabs, notice, open
 * pop-ups and panel section in one static record. Each report step compares the current state with
 * that record, emits events only for what differs, then stores the current state.
 * report_engine_event reports dialogs, ended page processes and finished loads directly, without
 * remembering them. Every public call does nothing while the hook is off.
 */
#include "window/test_reports.hpp"

#include <map>
#include <set>

#include "window/extension_popup.hpp"
#include "platform/test_hook.hpp"

namespace sf::app {

namespace hook = platform::test_hook;
using nlohmann::json;

namespace {

// What was reported last (one window per process).
struct Reported {
    // Starts as an empty list with a null active index, so a window with no tabs and no active tab
    // reports nothing at first.
    json tabs = json::array();
    json active;
    std::optional<application::Notice> notice;
    std::set<std::string> popups;
    // The outer optional is empty until the first report, so even a closed panel, held as an empty
    // inner value, is reported once at the start.
    std::optional<std::optional<application::PanelSection>> panel;  // the section reported last, none when closed
};

Reported& reported() {
    static Reported r;
    return r;
}

json tabs_of(const domain::Session& session) {
    json tabs = json::array();
    for (const domain::BrowserTab& tab : session.tabs) {
        // A tab without an address is reported with an empty url.
        const domain::NavigableUrl* url = tab.address();
        tabs.push_back({{"id", tab.id.value},
                        {"url", url ? url->text() : std::string()},
                        {"title", tab.title},
                        {"loading", tab.loading}});
    }
    return tabs;
}

json active_index(const domain::Session& session) {
    // The index is null when no tab is active or when the active id is not among the session's
    // tabs.
    if (!session.active) return nullptr;
    if (auto position = session.position_of(*session.active)) return *position;
    return nullptr;
}

void report_tabs(const domain::Session& session) {
    Reported& r = reported();
    json tabs = tabs_of(session);
    json active = active_index(session);
    if (tabs == r.tabs && active == r.active) return;
    // Old ids map to their old indices; an id only in the new list is reported as opened, with its
    // new index, and one only in the old list as closed. For example, old ids [1,2] and new ids
    // [2,3] give "tab opened" for 3 at index 1 and "tab closed" for 1.
    std::map<std::uint64_t, std::size_t> before;
    for (std::size_t i = 0; i < r.tabs.size(); ++i) before[r.tabs[i]["id"].get<std::uint64_t>()] = i;
    std::set<std::uint64_t> now;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const auto id = tabs[i]["id"].get<std::uint64_t>();
        now.insert(id);
        if (!before.contains(id)) hook::event("tab opened", {{"id", id}, {"index", i}, {"url", tabs[i]["url"]}});
    }
    for (const auto& [id, index] : before) {
        if (!now.contains(id)) hook::event("tab closed", {{"id", id}});
    }
    // Activation is judged by tab id, not index: a tab that only moved does not count as
    // activated, and losing the active tab reports no activation.
    const json active_id = active.is_null() ? json(nullptr) : tabs[active.get<std::size_t>()]["id"];
    const json was_active_id = r.active.is_null() ? json(nullptr) : r.tabs[r.active.get<std::size_t>()]["id"];
    if (!active_id.is_null() && active_id != was_active_id) {
        hook::event("tab activated", {{"id", active_id}, {"index", active}});
    }
    // The full list follows the opened, closed and activated events on every change, including a
    // change of title or loading state alone.
    hook::event("tabs", {{"tabs", tabs}, {"active", active}});
    r.tabs = std::move(tabs);
    r.active = std::move(active);
}

void report_notice(const std::optional<application::Notice>& notice) {
    Reported& r = reported();
    // Any difference in the notice, including its text or error flag, reports it again.
    if (notice == r.notice) return;
    if (notice) {
        hook::event("notice", {{"text", notice->text}, {"error", notice->is_error}, {"file", notice->path.has_value()}});
    } else {
        hook::event("notice closed");
    }
    r.notice = notice;
}

void report_popups(const AppState& state) {
    std::set<std::string> open;
    if (state.chrome.address_field.popup_shown()) open.insert("suggestions");
    if (state.site_info) open.insert("site info");
    if (state.blocker_popup) open.insert("blocker");
    if (state.extension_popup.open) open.insert("extension");
    Reported& r = reported();
    // Pop-ups that closed are reported before those that opened, each group in the set's sorted
    // name order.
    for (const std::string& name : r.popups) {
        if (!open.contains(name)) hook::event("popup closed", {{"name", name}});
    }
    for (const std::string& name : open) {
        if (!r.popups.contains(name)) hook::event("popup opened", {{"name", name}});
    }
    r.popups = std::move(open);
}

const char* section_name(application::PanelSection section) {
    switch (section) {
        case application::PanelSection::History: return "history";
        case application::PanelSection::Bookmarks: return "bookmarks";
        case application::PanelSection::Sync: return "sync";
        case application::PanelSection::Extensions: return "extensions";
        case application::PanelSection::Profiles: return "profiles";
        case application::PanelSection::About: return "about";
    }
    // A section not listed above is reported with a null section, as if the panel were closed.
    return nullptr;
}

void report_panel(std::optional<application::PanelSection> section) {
    Reported& r = reported();
    // The first call always reports, and later calls report only when the section or its closed
    // state changed.
    if (r.panel && *r.panel == section) return;
    const char* name = section ? section_name(*section) : nullptr;
    hook::event("panel", {{"section", name ? json(name) : json(nullptr)}});
    r.panel.emplace(section);
}

}  // namespace

void report_state(const AppState& state) {
    if (!hook::on()) return;
    report_tabs(state.browser->session());
    report_notice(state.notice);
    report_popups(state);
    report_panel(state.panel_section);
    report_extension_pages(state);
}

void report_engine_event(const AppState& state, const webengine::EngineEvent& event) {
    if (!hook::on()) return;
    if (const auto* dialog = event.get<webengine::EngineEvent::PageDialog>()) {
        // The names are picked by the dialog kind's integer value, so their order must follow the
        // order of the enum's values.
        static constexpr const char* kKinds[] = {"authentication", "alert", "confirm", "prompt", "before unload"};
        hook::event("page dialog", {{"tab", dialog->tab.value}, {"kind", kKinds[static_cast<int>(dialog->kind)]}});
        return;
    }
    if (const auto* ended = event.get<webengine::EngineEvent::PageEnded>()) {
        hook::event("page stopped",
                    {{"tab", ended->tab.value}, {"reason", domain::page_process_end_name(ended->reason)}});
        return;
    }
    const auto* loaded = event.get<webengine::EngineEvent::LoadFinished>();
    if (!loaded) return;
    // The title comes from the session as it stands; it is empty when the tab is no longer there.
    const domain::BrowserTab* tab = state.browser->session().find_tab(loaded->tab);
    hook::event("page loaded",
                {{"tab", loaded->tab.value}, {"url", loaded->url.text()}, {"title", tab ? tab->title : std::string()}});
}

void report_saved() {
    if (hook::on()) hook::event("session saved");
}

void report_exit() {
    if (hook::on()) hook::event("exit");
}

}  // namespace sf::app
