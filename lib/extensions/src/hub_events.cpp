// The hub brought up to date with the window once per frame: ports of pages that went
// away, and the tab and window events for the background pages that said hello.
#include <algorithm>

#include "hub_common.hpp"
#include "sf/extensions/extension_hub.hpp"

namespace sf::extensions {

namespace json = base::json;
using domain::TabId;
using webengine::PageOwner;

namespace {

// A tab event before it is put for one extension: onCreated and onUpdated carry the tab as
// it is now, which each extension sees only as far as it may.
struct TabEvent {
    std::string_view name;
    json::Value args;                 // the arguments of events that carry no tab object
    const TabInfo* tab = nullptr;     // onCreated, onUpdated
    std::size_t index = 0;
    json::Value change;               // onUpdated: status, url, title as they changed
};

// The event's arguments for an extension with `access`; none when nothing is left for it
// to hear (an update of nothing but the address or title of a page it may not see).
std::optional<json::Value> arguments_for(const TabEvent& event, const TabAccess& access, const WindowMap& windows) {
    if (!event.tab) return event.args;
    const bool seen = access.sees(*event.tab);
    json::Value tab = tab_json(*event.tab, event.index, windows, seen);
    if (event.name == "onCreated") return json::Value::array({std::move(tab)});
    json::Value change = event.change;
    if (!seen) {
        change.erase("url");
        change.erase("title");
        if (change.empty()) return std::nullopt;
    }
    return json::Value::array({event.tab->id.value, std::move(change), std::move(tab)});
}

const TabInfo* find_tab(const std::vector<TabInfo>& tabs, TabId id) {
    for (const TabInfo& tab : tabs) {
        if (tab.id == id) return &tab;
    }
    return nullptr;
}

}  // namespace

void ExtensionHub::emit_tab_events(BrowserHost& host) {
    host.tabs_into(scratch_tabs_);
    if (scratch_tabs_ == last_tabs_) return;
    std::vector<TabInfo> old = std::move(last_tabs_);
    last_tabs_ = scratch_tabs_;
    const std::vector<TabInfo>& now = last_tabs_;

    std::vector<TabEvent> events;
    std::vector<std::uint64_t> removed_windows;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const TabInfo& tab = now[i];
        const TabInfo* before = find_tab(old, tab.id);
        if (!before) {
            events.push_back(TabEvent{"onCreated", nullptr, &tab, i, nullptr});
            continue;
        }
        json::Value change = json::Value::object();
        if (before->loading != tab.loading) change["status"] = tab.loading ? "loading" : "complete";
        if (before->url != tab.url) change["url"] = tab.url;
        if (before->title != tab.title) change["title"] = tab.title;
        if (!change.empty()) events.push_back(TabEvent{"onUpdated", nullptr, &tab, i, std::move(change)});
        if (!before->active && tab.active) {
            json::Value info = json::Value::object();
            info["tabId"] = tab.id.value;
            info["windowId"] = window_of_tab(windows_, tab.id);
            events.push_back(TabEvent{"onActivated", json::Value::array({std::move(info)}), nullptr, 0, nullptr});
        }
    }
    for (const TabInfo& tab : old) {
        if (find_tab(now, tab.id)) continue;
        // The tab's page is gone for good: its ports, messages and script runs end now.
        page_gone(PageOwner::tab(tab.id), host);
        std::uint64_t window = kBrowserWindow;
        bool closing = false;
        if (auto record = windows_.find(tab.id); record != windows_.end()) {
            window = record->second.window;
            closing = true;
            windows_.erase(record);
            removed_windows.push_back(window);
        }
        json::Value info = json::Value::object();
        info["windowId"] = window;
        info["isWindowClosing"] = closing;
        events.push_back(
            TabEvent{"onRemoved", json::Value::array({tab.id.value, std::move(info)}), nullptr, 0, nullptr});
    }
    if (events.empty() && removed_windows.empty()) return;
    for (const std::string& owner : background_hellos_) {
        const auto extension = hub::owner_extension(owner);
        if (!extension) continue;
        const PageOwner background = PageOwner::background(*extension);
        const TabAccess access = tab_access(owner);
        for (const TabEvent& tab_event : events) {
            auto args = arguments_for(tab_event, access, windows_);
            if (!args) continue;
            json::Value event = json::Value::object();
            event["event"] = "tabs";
            event["owner"] = owner;
            event["name"] = tab_event.name;
            event["args"] = std::move(*args);
            post_page_event(background, owner, std::move(event), host);
        }
        for (std::uint64_t window : removed_windows) {
            json::Value event = json::Value::object();
            event["event"] = "windows";
            event["owner"] = owner;
            event["name"] = "onRemoved";
            event["args"] = json::Value::array({window});
            post_page_event(background, owner, std::move(event), host);
        }
    }
}

}  // namespace sf::extensions
