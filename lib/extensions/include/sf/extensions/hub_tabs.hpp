#pragma once
// How the extension hub shows the window's tabs to extensions: the tab and window objects,
// the filter of tabs.query and the addresses an extension asks to open.
//
// The browser has one real window, id 1. windows.create opens a tab and gives it a window
// id of its own (from 2, never reused), so that the extension sees a separate window that
// lives as long as that tab.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/extensions/browser_host.hpp"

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

// The tab object: id, index (over the whole strip), windowId, active, highlighted and
// selected (the active mark), pinned, audible, discarded and incognito false,
// autoDiscardable true, url and pendingUrl, title, status ("loading" or "complete"),
// favIconUrl "" and groupId -1.
base::json::Value tab_json(const TabInfo& tab, std::size_t index, const WindowMap& windows);

// The window object (id, focused, type, state "normal", incognito and alwaysOnTop false,
// left and top 0, width 1280, height 800, and with `populate` its tabs); none when no such
// window exists (1 always does; another while a record has it).
std::optional<base::json::Value> window_json(const WindowMap& windows, const std::vector<TabInfo>& tabs,
                                             std::uint64_t window, bool populate);

// The filter of tabs.query: a query that is not an object matches every tab; members of
// the wrong type and members not listed here do not filter. `patterns` are the parsed
// `url` patterns (an undecided match is no), `status` the query's status text.
bool tab_matches_query(const TabInfo& tab, const base::json::Value& query,
                       const std::vector<domain::MatchPattern>& patterns, const std::optional<std::string>& status,
                       const WindowMap& windows);

// The address an extension asks to open: unchanged without an extension or for a text
// with "://" or starting "about:" or "data:"; otherwise the extension's file of that name
// (leading "/" dropped).
std::string resolve_extension_url(const std::optional<domain::ExtensionId>& extension, std::string_view url);

}  // namespace sf::extensions
