#pragma once
// How the extension hub shows the window's tabs to extensions: the tab and window objects,
// the filter of tabs.query and the addresses an extension asks to open.
//
// The browser has one real window, id 1. windows.create opens a tab and gives it a window
// id of its own (from 2, never reused), so that the extension sees a separate window that
// lives as long as that tab.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/extensions/browser_host.hpp"
#include "sf/extensions/host_access.hpp"

namespace sf::extensions {

inline constexpr std::uint64_t kBrowserWindow = 1;

// A window windows.create opened, by the tab that stands for it.
struct WindowRecord {
    std::uint64_t window = 0;
    std::string type;  // "normal" unless the extension asked for another
    bool operator==(const WindowRecord&) const = default;
};
using WindowMap = std::map<domain::TabId, WindowRecord>;

// The window of a tab: its record's, else the browser window.
std::uint64_t window_of_tab(const WindowMap& windows, domain::TabId tab);

// What one extension may know of and do in the window's tabs: its hosts and named
// permissions (host_access.hpp), and the tabs whose page the user handed it through
// "activeTab" (by tab: the site of the page it was granted for).
class TabAccess {
public:
    // `id`: none for an owner that is no extension (it sees no page and owns none).
    TabAccess(std::optional<domain::ExtensionId> id, HostAccess hosts,
              std::map<domain::TabId, std::string> active_grants = {});

    // The tab's address, title and icon: with "tabs", a host covering its address, its
    // activeTab grant, or when it shows one of the extension's own pages.
    bool sees(const TabInfo& tab) const;
    // Code and styles in the tab's page: a host covering its address, its activeTab grant,
    // or one of the extension's own pages (another extension's pages and the browser's own
    // are never covered).
    bool may_script(const TabInfo& tab) const;

private:
    bool granted(const TabInfo& tab) const;
    bool own_page(const TabInfo& tab) const;

    std::optional<domain::ExtensionId> id_;
    HostAccess hosts_;
    std::map<domain::TabId, std::string> active_grants_;
};

// The tab object: id, index (over the whole strip), windowId, active, highlighted and
// selected (the active mark), pinned, audible, discarded and incognito false,
// autoDiscardable true, url and pendingUrl, title, status ("loading" or "complete"),
// favIconUrl "" and groupId -1. Without `address_seen` url, pendingUrl, title and
// favIconUrl are left out, as for an extension that may not see the tab's page.
base::json::Value tab_json(const TabInfo& tab, std::size_t index, const WindowMap& windows, bool address_seen);

// The window object (id, focused, type, state "normal", incognito and alwaysOnTop false,
// left and top 0, width 1280, height 800, and with `populate` its tabs, as `access` may see
// them); none when no such window exists (1 always does; another while a record has it).
std::optional<base::json::Value> window_json(const WindowMap& windows, const std::vector<TabInfo>& tabs,
                                             std::uint64_t window, bool populate, const TabAccess& access);

// The filter of tabs.query: a query that is not an object matches every tab; members of
// the wrong type and members not listed here do not filter. `patterns` are the parsed
// `url` patterns (an undecided match is no), `status` the query's status text. A tab
// whose address the extension may not see (`address_seen`) never matches a `url` filter.
bool tab_matches_query(const TabInfo& tab, const base::json::Value& query,
                       const std::vector<domain::MatchPattern>& patterns, const std::optional<std::string>& status,
                       const WindowMap& windows, bool address_seen);

// The refusal of code, styles or a tab's address that reach into another extension's page.
inline constexpr std::string_view kForeignExtensionPage = "Cannot access a sf-ext:// URL of a different extension";

// Whether the extension `asking` may send a tab to `address` (tabs.create, tabs.update,
// windows.create), read as the window reads it: any address but another extension's page,
// which only the user or that extension itself opens, unless that extension shares the page
// with `asking` by id (`extension_ids` of its web_accessible_resources naming it or "*").
// In a tab the page has its own extension's powers, and its address, query and all, would
// be the asking extension's choice.
bool may_open_in_tab(const std::filesystem::path& extensions_dir, const domain::ExtensionId& asking,
                     std::string_view address);

// The address an extension asks to open: unchanged without an extension or for a text
// with "://" or starting "about:" or "data:"; otherwise the extension's file of that name
// (leading "/" dropped).
std::string resolve_extension_url(const std::optional<domain::ExtensionId>& extension, std::string_view url);

}  // namespace sf::extensions
