// The tabs and windows operations of the hub, and the tab and window objects extensions see.
#include <algorithm>

#include <fmt/format.h>

#include "hub_common.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_server.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/hub_tabs.hpp"

namespace sf::extensions {

namespace json = base::json;
using domain::TabId;
using webengine::PageOwner;

// Tabs with no record in the window map count as part of the browser window; a record is added
// when windows.create opens a tab.
std::uint64_t window_of_tab(const WindowMap& windows, TabId tab) {
    auto it = windows.find(tab);
    return it == windows.end() ? kBrowserWindow : it->second.window;
}

namespace {

// Tabs with no record report the type "normal", the same type window_json gives the browser
// window.
std::string_view window_type_of_tab(const WindowMap& windows, TabId tab) {
    auto it = windows.find(tab);
    return it == windows.end() ? std::string_view("normal") : std::string_view(it->second.type);
}

// The browser window always exists. Any other id exists only while some tab record still names it,
// so once no record names it the id is unknown.
bool window_exists(const WindowMap& windows, std::uint64_t window) {
    return window == kBrowserWindow ||
           std::ranges::any_of(windows, [&](const auto& entry) { return entry.second.window == window; });
}

// The first active tab in the host's order, or none if no tab is active.
std::optional<TabId> active_tab(const std::vector<TabInfo>& tabs) {
    for (const TabInfo& tab : tabs) {
        if (tab.active) return tab.id;
    }
    return std::nullopt;
}

// Gives a JSON null when no id is given or the id is not among the tabs. The index is the tab's
// position in the host's whole list, and the address fields appear only when the access sees the
// tab.
json::Value tab_answer(const std::vector<TabInfo>& tabs, std::optional<TabId> id, const WindowMap& windows,
                       const TabAccess& access) {
    if (!id) return nullptr;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].id == *id) return tab_json(tabs[i], i, windows, access.sees(tabs[i]));
    }
    return nullptr;
}

std::string no_window(std::uint64_t window) { return fmt::format("No window with id: {}.", window); }

}  // namespace

TabAccess::TabAccess(std::optional<domain::ExtensionId> id, HostAccess hosts,
                     std::map<TabId, std::string> active_grants)
    : id_(std::move(id)), hosts_(std::move(hosts)), active_grants_(std::move(active_grants)) {}

// The tab counts as this extension's own page when its address's site equals the extension's
// origin. An access with no extension id has no own pages.
bool TabAccess::own_page(const TabInfo& tab) const {
    return id_ && address_site(tab.url) == domain::extension_origin(0, id_->text());
}

// The grant holds for the page it was made for (at any fragment): a tab already on its way
// to another page (its address changes when a load is asked for) holds it no more, and
// again should that load never commit.
bool TabAccess::granted(const TabInfo& tab) const {
    if (!hosts_.active_tab()) return false;
    auto it = active_grants_.find(tab.id);
    if (it == active_grants_.end()) return false;
    const auto page = [](std::string_view address) { return address.substr(0, address.find('#')); };
    return page(tab.url) == page(it->second);
}

// The "tabs" permission shows every tab's address and title. may_script below leaves that term
// out, so that permission alone never lets code or styles in.
bool TabAccess::sees(const TabInfo& tab) const {
    return hosts_.tabs() || hosts_.covers(tab.url) || granted(tab) || own_page(tab);
}

bool TabAccess::may_script(const TabInfo& tab) const {
    return hosts_.covers(tab.url) || granted(tab) || own_page(tab);
}

// Most fields are fixed values. highlighted and selected mirror active, and pendingUrl repeats
// url. When the address is not seen, the url, pendingUrl, title and favIconUrl keys are left out
// entirely rather than set empty.
json::Value tab_json(const TabInfo& tab, std::size_t index, const WindowMap& windows, bool address_seen) {
    json::Value out = json::Value::object();
    out["id"] = tab.id.value;
    out["index"] = index;
    out["windowId"] = window_of_tab(windows, tab.id);
    out["active"] = tab.active;
    out["highlighted"] = tab.active;
    out["selected"] = tab.active;
    out["pinned"] = false;
    out["audible"] = false;
    out["discarded"] = false;
    out["autoDiscardable"] = true;
    out["incognito"] = false;
    if (address_seen) {
        out["url"] = tab.url;
        out["pendingUrl"] = tab.url;
        out["title"] = tab.title;
        out["favIconUrl"] = "";
    }
    out["status"] = tab.loading ? "loading" : "complete";
    out["groupId"] = -1;
    return out;
}

std::optional<json::Value> window_json(const WindowMap& windows, const std::vector<TabInfo>& tabs,
                                       std::uint64_t window, bool populate, const TabAccess& access) {
    // An unknown window gives none, which the callers turn into the "No window with id" error.
    if (!window_exists(windows, window)) return std::nullopt;
    // The type comes from the first tab record naming the window. The browser window has no record
    // of its own and stays "normal".
    std::string type = "normal";
    if (window != kBrowserWindow) {
        for (const auto& [tab, record] : windows) {
            if (record.window == window) {
                type = record.type;
                break;
            }
        }
    }
    json::Value out = json::Value::object();
    out["id"] = window;
    // A window counts as focused when it holds an active tab. Since the browser window is the
    // default, it is focused whenever the active tab has no record.
    out["focused"] = std::ranges::any_of(
        tabs, [&](const TabInfo& tab) { return tab.active && window_of_tab(windows, tab.id) == window; });
    out["type"] = type;
    out["state"] = "normal";
    out["incognito"] = false;
    out["alwaysOnTop"] = false;
    // Position and size are fixed values, not read from the host.
    out["left"] = 0;
    out["top"] = 0;
    out["width"] = 1280;
    out["height"] = 800;
    // Each tab's index stays its position in the host's whole list, not its place within the
    // window. For example, a window holding host tabs 3 and 5 lists them at indexes 3 and 5.
    if (populate) {
        json::Value list = json::Value::array();
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (window_of_tab(windows, tabs[i].id) == window)
                list.push_back(tab_json(tabs[i], i, windows, access.sees(tabs[i])));
        }
        out["tabs"] = std::move(list);
    }
    return out;
}

// A query that is not an object matches every tab. Each present key narrows the match, and keys
// the code does not know are ignored.
bool tab_matches_query(const TabInfo& tab, const json::Value& query, const std::vector<domain::MatchPattern>& patterns,
                       const std::optional<std::string>& status, const WindowMap& windows, bool address_seen) {
    if (!query.is_object()) return true;
    // Both "active" and "highlighted" are compared with tab.active, since the tab objects set both
    // from it.
    for (const char* mark : {"active", "highlighted"}) {
        const json::Value& wanted = hub::member(query, mark);
        if (wanted.is_boolean() && wanted.get<bool>() != tab.active) return false;
    }
    // When URL patterns are given, a tab whose address the extension may not see never matches. A
    // url filter therefore cannot be used to probe hidden addresses.
    if (!patterns.empty() && (!address_seen || std::ranges::none_of(patterns, [&](const domain::MatchPattern& pattern) {
                                  return pattern.matches(tab.url) == domain::MatchResult::Yes;
                              })))
        return false;
    // The status is compared as text, so a status other than "loading" or "complete" matches no
    // tab.
    if (status && *status != (tab.loading ? "loading" : "complete")) return false;
    // No tab is ever pinned, so asking for pinned tabs excludes all of them, while pinned:false
    // excludes none.
    if (const json::Value& pinned = hub::member(query, "pinned"); pinned.is_boolean() && pinned.get<bool>()) return false;
    // Tabs without a window record compare as the browser window, for both the id here and the
    // type below.
    if (auto window = hub::whole_member(query, "windowId"); window && *window != window_of_tab(windows, tab.id))
        return false;
    if (auto type = hub::text_member(query, "windowType"); type && *type != window_type_of_tab(windows, tab.id))
        return false;
    return true;
}

// The check applies only to extension-scheme addresses. An extension may open its own pages, and
// another extension's page only when that extension's manifest shares the path with the asking
// one.
bool may_open_in_tab(const std::filesystem::path& extensions_dir, const domain::ExtensionId& asking,
                     std::string_view address) {
    // The window opens what parses so, and its home page for anything else.
    const auto url = domain::parse_navigable_url(address);
    // Addresses that do not parse, or that use any other scheme, are allowed.
    if (!url || url->scheme() != kExtensionScheme) return true;
    // The extension server reads the host so (in any letter case).
    const auto shown = domain::ExtensionId::parse(url->host().value_or(""));
    // An extension-scheme address whose host is not a valid extension id is refused.
    if (!shown) return false;
    if (*shown == asking) return true;
    // A missing manifest, or a path that does not normalize, refuses the address.
    const auto manifest = read_manifest(extensions_dir / shown->text());
    const auto path = normalize_request_path(url->url().path());
    return manifest && path && is_shared_with_extension(*manifest, *path, asking);
}

// Addresses with "://", or starting "about:" or "data:", pass through unchanged, as does anything
// when there is no extension. Any other text becomes a path of the extension, with leading slashes
// dropped: "/popup.html" becomes extension_url(0, id, "popup.html").
std::string resolve_extension_url(const std::optional<domain::ExtensionId>& extension, std::string_view url) {
    if (!extension || url.find("://") != std::string_view::npos || base::starts_with(url, "about:") ||
        base::starts_with(url, "data:"))
        return std::string(url);
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    return domain::extension_url(0, extension->text(), url);
}

// An owner that is not an extension gets an access with no host permissions and no grants.
TabAccess ExtensionHub::tab_access(std::string_view owner) const {
    const auto id = hub::owner_extension(owner);
    if (!id) return TabAccess(std::nullopt, HostAccess{});
    std::map<TabId, std::string> grants;
    // The active-tab grants are kept per tab as extension id text mapped to the address the grant
    // was made for. Only this extension's entries are copied.
    for (const auto& [tab, extensions] : active_tab_grants_) {
        // While a new load is on its way the tab's address is the next page's, which the
        // user did not hand over; the grant holds again if that load never commits.
        if (loads_on_way_.contains(tab)) continue;
        if (auto it = extensions.find(id->text()); it != extensions.end()) grants.emplace(tab, it->second);
    }
    // Host access combines what is read from the extension's folder with the origins granted in
    // its state file.
    const std::vector<std::string> granted = load_extension_state(state_dir_, id->text()).granted_origins;
    return TabAccess(id, HostAccess::read(extensions_dir_ / id->text(), granted), std::move(grants));
}

// Marks the tab as loading a new page. tab_access skips the tab's grants until tab_load_ended
// clears the mark.
void ExtensionHub::tab_load_started(TabId tab) { loads_on_way_.insert(tab); }

void ExtensionHub::tab_load_ended(TabId tab) { loads_on_way_.erase(tab); }

// Records the tab's address at the moment of the grant; TabAccess::granted later compares it,
// ignoring fragments. An unknown tab id records nothing, and a new grant for the same extension
// and tab replaces the older one.
void ExtensionHub::grant_active_tab(const domain::ExtensionId& id, TabId tab, BrowserHost& host) {
    for (const TabInfo& info : host.tabs()) {
        if (info.id != tab) continue;
        // Web pages only: the user's files stay behind "file:///*", and no click hands over
        // another extension's page or the browser's own.
        const std::string_view address = info.url;
        const auto site = address_site(address);
        if (site && (base::starts_with(*site, "http://") || base::starts_with(*site, "https://")))
            active_tab_grants_[tab].insert_or_assign(id.text(), info.url);
        return;
    }
}

// The tab list and the access are read once per request. create and update read the tabs again
// after changing them, so their answer shows the new state.
HubResult ExtensionHub::handle_tabs(const HubRequest& request, BrowserHost& host) {
    const json::Value& raw = request.message->raw;
    const std::string& op = request.message->op;
    const auto extension = hub::owner_extension(request.sender.owner);
    const std::vector<TabInfo> tabs = host.tabs();
    const TabAccess access = tab_access(request.sender.owner);

    if (op == "tabs.get") {
        // A missing or non-integer tabId falls through to the same error as an unknown id.
        if (auto id = hub::whole_member(raw, "tabId")) {
            json::Value tab = tab_answer(tabs, TabId{*id}, windows_, access);
            if (!tab.is_null()) return HubResult::now(std::move(tab));
        }
        return HubResult::now(ReplyError{"No tab with this id."});
    }
    // url may be a single pattern or an array of them; patterns that fail to parse are dropped. If
    // every pattern fails, the list stays empty and the url filter no longer narrows the result.
    if (op == "tabs.query") {
        const json::Value& query = hub::member(raw, "query");
        std::vector<domain::MatchPattern> patterns;
        const json::Value& url = hub::member(query, "url");
        if (url.is_string()) {
            if (auto pattern = domain::parse_match_pattern(url.get<std::string>())) patterns.push_back(std::move(*pattern));
        } else if (url.is_array()) {
            for (const json::Value& item : url) {
                if (!item.is_string()) continue;
                if (auto pattern = domain::parse_match_pattern(item.get<std::string>()))
                    patterns.push_back(std::move(*pattern));
            }
        }
        const auto status = hub::text_member(query, "status");
        json::Value out = json::Value::array();
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            const bool seen = access.sees(tabs[i]);
            if (tab_matches_query(tabs[i], query, patterns, status, windows_, seen))
                out.push_back(tab_json(tabs[i], i, windows_, seen));
        }
        return HubResult::now(std::move(out));
    }
    // Another extension's page is its own to open (see may_open_in_tab).
    const auto refused = [&](const std::optional<std::string>& url) {
        // Only a request from an extension that names a URL can be refused; a request with no URL
        // opens whatever the host opens by default.
        return url && extension && !may_open_in_tab(extensions_dir_, *extension, *url);
    };
    if (op == "tabs.create") {
        const json::Value& props = hub::member(raw, "props");
        std::optional<std::string> url;
        if (auto text = hub::text_member(props, "url")) url = resolve_extension_url(extension, *text);
        if (refused(url)) return HubResult::now(ReplyError{std::string(kForeignExtensionPage)});
        const json::Value& active = hub::member(props, "active");
        // The new tab is activated unless "active" is explicitly false.
        const bool activate = !(active.is_boolean() && !active.get<bool>());
        // If the host opens no tab, the answer is a JSON null rather than an error.
        const auto opened = host.open_tab(url, activate);
        return HubResult::now(tab_answer(host.tabs(), opened, windows_, access));
    }
    if (op == "tabs.update") {
        std::optional<TabId> tab;
        if (auto id = hub::whole_member(raw, "tabId")) tab = TabId{*id};
        else tab = active_tab(tabs);
        // With no tabId and no active tab, the request is never answered.
        if (!tab) return HubResult::never();
        const json::Value& props = hub::member(raw, "props");
        std::optional<std::string> url;
        if (auto text = hub::text_member(props, "url")) url = resolve_extension_url(extension, *text);
        if (refused(url)) return HubResult::now(ReplyError{std::string(kForeignExtensionPage)});
        const json::Value& active = hub::member(props, "active");
        // Activation happens only when "active" is explicitly true. With no url, the tab's address
        // is left as it is.
        host.update_tab(*tab, url, active.is_boolean() && active.get<bool>());
        return HubResult::now(tab_answer(host.tabs(), tab, windows_, access));
    }
    if (op == "tabs.remove") {
        const json::Value& ids = hub::member(raw, "tabIds");
        if (ids.is_array()) {
            for (const json::Value& id : ids) {
                // Ids that are not whole numbers are skipped, and the close results are discarded,
                // so the answer is null even for unknown tabs.
                if (auto number = hub::whole(id)) (void)host.close_tab(TabId{*number});
            }
        }
        return HubResult::now(json::Value(nullptr));
    }
    if (op == "tabs.reload") {
        std::optional<TabId> tab;
        if (auto id = hub::whole_member(raw, "tabId")) tab = TabId{*id};
        else tab = active_tab(tabs);
        // With no tab to reload, the request still answers null.
        if (tab) host.reload_tab(*tab);
        return HubResult::now(json::Value(nullptr));
    }
    return HubResult::now(ReplyError{fmt::format("{} is not supported", op)});
}

HubResult ExtensionHub::handle_windows(const HubRequest& request, BrowserHost& host) {
    const json::Value& raw = request.message->raw;
    const std::string& op = request.message->op;
    const auto extension = hub::owner_extension(request.sender.owner);
    const std::vector<TabInfo> tabs = host.tabs();
    const TabAccess access = tab_access(request.sender.owner);

    const json::Value& info = hub::member(raw, "info");
    const json::Value& populate_member = hub::member(info, "populate");
    const bool populate = populate_member.is_boolean() && populate_member.get<bool>();
    std::uint64_t current = kBrowserWindow;
    // The current window is the one holding the sender's tab. Senders that are not tab pages, such
    // as background pages, get the browser window.
    if (const auto* tab = std::get_if<PageOwner::Tab>(&request.route.page.value)) current = window_of_tab(windows_, tab->id);
    // Without a windowId, get, update and remove act on the current window.
    const std::uint64_t target = hub::whole_member(raw, "windowId").value_or(current);

    const auto answer_window = [&](std::uint64_t window, bool with_tabs) {
        auto found = window_json(windows_, tabs, window, with_tabs, access);
        return found ? HubResult::now(std::move(*found)) : HubResult::now(ReplyError{no_window(window)});
    };

    if (op == "windows.get") return answer_window(target, populate);
    if (op == "windows.getCurrent") return answer_window(current, populate);
    if (op == "windows.getLastFocused") {
        const auto active = active_tab(tabs);
        // The last-focused window is the one holding the active tab, or the browser window if no
        // tab is active.
        return answer_window(active ? window_of_tab(windows_, *active) : kBrowserWindow, populate);
    }
    if (op == "windows.getAll") {
        // The browser window is always listed, followed by each window named in a tab record. For
        // example, ids {kBrowserWindow, 3, 3, 2} become one sorted entry per id after sort and
        // unique.
        std::vector<std::uint64_t> ids{kBrowserWindow};
        for (const auto& [tab, record] : windows_) ids.push_back(record.window);
        std::ranges::sort(ids);
        const auto [first, last] = std::ranges::unique(ids);
        ids.erase(first, last);
        json::Value out = json::Value::array();
        for (std::uint64_t id : ids) {
            if (auto window = window_json(windows_, tabs, id, populate, access)) out.push_back(std::move(*window));
        }
        return HubResult::now(std::move(out));
    }
    if (op == "windows.create") {
        const json::Value& data = hub::member(raw, "data");
        std::optional<std::string> url;
        const json::Value& url_member = hub::member(data, "url");
        if (url_member.is_string()) {
            url = resolve_extension_url(extension, url_member.get<std::string>());
        } else if (url_member.is_array() && !url_member.empty() && url_member.front().is_string()) {
            url = resolve_extension_url(extension, url_member.front().get<std::string>());
        }
        if (url && extension && !may_open_in_tab(extensions_dir_, *extension, *url))
            return HubResult::now(ReplyError{std::string(kForeignExtensionPage)});
        const json::Value& focused = hub::member(data, "focused");
        // The new window is focused unless "focused" is explicitly false.
        const bool focus = !(focused.is_boolean() && !focused.get<bool>());
        std::string type = hub::text_member(data, "type").value_or("normal");
        // A window is a host tab plus a record with a fresh number from next_window_. The number
        // is drawn only after the tab opens, so a failed open uses no number.
        const auto opened = host.open_tab(url, focus);
        if (!opened) return HubResult::now(ReplyError{"The window could not be created."});
        const std::uint64_t window = next_window_++;
        windows_.insert_or_assign(*opened, WindowRecord{window, std::move(type)});
        auto made = window_json(windows_, host.tabs(), window, true, access);
        return made ? HubResult::now(std::move(*made)) : HubResult::now(ReplyError{no_window(window)});
    }
    if (op == "windows.update") {
        const json::Value& focused = hub::member(info, "focused");
        // Focusing activates the first tab recorded for the window. The browser window has no
        // records, so focusing it changes nothing.
        if (focused.is_boolean() && focused.get<bool>()) {
            for (const auto& [tab, record] : windows_) {
                if (record.window == target) {
                    host.update_tab(tab, std::nullopt, true);
                    break;
                }
            }
        }
        auto updated = window_json(windows_, host.tabs(), target, false, access);
        return updated ? HubResult::now(std::move(*updated)) : HubResult::now(ReplyError{no_window(target)});
    }
    if (op == "windows.remove") {
        // The browser window is never closed; removing it answers null.
        if (target == kBrowserWindow) return HubResult::now(json::Value(nullptr));
        std::vector<TabId> closing;
        for (const auto& [tab, record] : windows_) {
            if (record.window == target) closing.push_back(tab);
        }
        // A window with no recorded tabs is reported as unknown, matching window_exists.
        if (closing.empty()) return HubResult::now(ReplyError{no_window(target)});
        for (TabId tab : closing) (void)host.close_tab(tab);
        return HubResult::now(json::Value(nullptr));
    }
    return HubResult::now(ReplyError{fmt::format("unknown operation {}", op)});
}

}  // namespace sf::extensions
