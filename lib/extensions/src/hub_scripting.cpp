// The scripting operations: code and style sheets run in a tab, and content scripts
// registered at run time. Code runs in the extension's own isolated world (the world its
// content scripts have), never in the page's, and posts its value back on that world's
// handler; the hub takes it only from the target tab for a nonce it is waiting on.
#include <algorithm>

#include <fmt/format.h>

#include "extension_files.hpp"
#include "hub_common.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/hub_tabs.hpp"
#include "sf/webengine/page_scripts.hpp"

namespace sf::extensions {

namespace json = base::json;
using domain::TabId;
using webengine::PageOwner;

namespace {

// A file of the extension as text: leading "/" dropped; a ".." component (split at "/"
// and "\"), a NUL byte, a missing or unreadable file or one that is not UTF-8 gives none.
std::optional<std::string> read_extension_file(const std::filesystem::path& folder, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find_first_of("/\\", start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto text = detail::read_file_text(folder / std::filesystem::path(std::string(path)));
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<TabId> target_tab(const json::Value& raw, BrowserHost& host) {
    if (auto id = hub::whole_member(raw, "tabId")) return TabId{*id};
    for (const TabInfo& tab : host.tabs()) {
        if (tab.active) return tab.id;
    }
    return std::nullopt;
}

constexpr std::string_view kCannotAccess =
    "Cannot access contents of the page. Extension manifest must request permission to access the respective host.";

// Whether the address is a page of an extension other than `id`. Code or styles of one
// extension there could read that page and fetch its runtime, which carries the other
// extension's page secret, and so act as that extension.
bool foreign_extension_page(std::string_view address, const domain::ExtensionId& id) {
    constexpr std::string_view kScheme = "sf-ext://";
    if (address.size() < kScheme.size() || !base::ascii_iequals(address.substr(0, kScheme.size()), kScheme))
        return false;
    const std::string_view rest = address.substr(kScheme.size());
    const auto shown = domain::ExtensionId::parse(rest.substr(0, rest.find_first_of("/?#")));
    return !shown || *shown != id;
}

// Whether the extension may put code or styles into the tab's page: the site that page must
// still be on when the script runs, or the refusal to answer.
std::expected<std::string, std::string> script_site(TabId target, const domain::ExtensionId& id,
                                                    const TabAccess& access, BrowserHost& host) {
    for (const TabInfo& tab : host.tabs()) {
        if (tab.id != target) continue;
        if (foreign_extension_page(tab.url, id)) return std::unexpected(std::string(kForeignExtensionPage));
        auto site = address_site(tab.url);
        if (!site || !access.may_script(tab)) return std::unexpected(std::string(kCannotAccess));
        return std::move(*site);
    }
    return std::unexpected(fmt::format("No tab with id: {}.", target.value));
}

// The test a script makes first, in the extension's world (which the page cannot touch),
// that its document is still on the checked site: the tab's address is already a new
// load's while the page it leaves is still shown.
std::string on_site_test(std::string_view site) {
    return "String(location.protocol) + '//' + String(location.host) === " + json::quote(site);
}

// The configuration the runtime's injected-script entry takes.
std::string injected_script_config(const std::filesystem::path& folder, const domain::ExtensionId& id) {
    json::Value manifest = json::Value::object();
    auto summary = read_manifest_summary(folder);
    manifest["name"] = summary ? summary->name : "";
    manifest["version"] = summary ? summary->version : "";
    json::Value config = json::Value::object();
    config["owner"] = "ext:" + id.text();
    config["origin"] = domain::extension_origin(0, id.text());
    config["messages"] = load_extension_messages(folder);
    config["manifest"] = std::move(manifest);
    return json::dump(config);
}

// Runs `injected` (an expression) and posts its awaited value on the extension's handler
// of its own world as {"op":"scriptResult","nonce":…,"value":…}. The run itself completes
// with nothing: its promise is no value the engine can hand back, and the engine's failure
// to do so would answer the run before a promise that settles later posts its value.
std::string script_result_wrapper(std::string_view nonce, std::string_view handler, std::string_view injected) {
    const std::string n = json::quote(nonce);
    return fmt::format(
        "void (async () => {{ let r = null; try {{ r = await ({}); }} catch (e) {{ console.error(e); }} let m; "
        "try {{ m = JSON.stringify({{op: 'scriptResult', nonce: {}, value: r === undefined ? null : r}}); }} "
        "catch (e) {{ m = JSON.stringify({{op: 'scriptResult', nonce: {}, value: null}}); }} "
        "window.webkit.messageHandlers[{}].postMessage(m); }})()",
        injected, n, n, json::quote(handler));
}

std::vector<std::string> text_list(const json::Value& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const json::Value& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> script_id(const json::Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    return hub::text_member(entry, "id");
}

}  // namespace

HubResult ExtensionHub::handle_scripting(const HubRequest& request, BrowserHost& host) {
    const json::Value& raw = request.message->raw;
    const std::string& op = request.message->op;
    const domain::ExtensionId id = *hub::owner_extension(request.sender.owner);
    const std::filesystem::path folder = extensions_dir_ / id.text();

    if (op == "scripting.executeScript") {
        const auto tab = target_tab(raw, host);
        if (!tab) return HubResult::never();
        const auto site = script_site(*tab, id, tab_access(request.sender.owner), host);
        if (!site) return HubResult::now(ReplyError{site.error()});
        std::string body;
        if (auto code = hub::text_member(raw, "code")) {
            // The code is a script, not an expression: statements, a trailing ";" and several
            // statements are all the extension format's, and the value is the script's completion
            // value. A direct eval gives that and keeps `chrome` and `browser` in scope; in the
            // extension's isolated world the page's policy does not forbid it.
            body = "return eval(" + json::quote(*code) + ");";
        } else {
            const json::Value& files = hub::member(raw, "files");
            if (files.is_array()) {
                for (const json::Value& file : files) {
                    if (!file.is_string()) continue;
                    const std::string path = file.get<std::string>();
                    auto text = read_extension_file(folder, path);
                    if (!text) return HubResult::now(ReplyError{fmt::format("Could not load file: '{}'.", path)});
                    body += "(function () {\n" + *text + "\n})();\n";
                }
            }
        }
        const std::string handler = webengine::extension_handler_name(id.text());
        const std::string injected = webengine::injected_script(token_, webengine::handler_bridge(handler),
                                                                injected_script_config(folder, id), body);
        std::string nonce = webengine::random_hex_id();
        add_pending_script(nonce, PendingScript{request.route, id.text(), *tab});
        // The value arrives as the run's own "scriptResult"; the completion only reports a
        // script that could not run at all, or found the page gone from the checked site.
        ScriptDone failed = [done = script_done(nonce)](webengine::ScriptResult result) {
            if (result) return;
            if (result.error().find(kCannotAccess) != std::string::npos)
                result = std::unexpected(std::string(kCannotAccess));
            done(std::move(result));
        };
        host.run_script(*tab,
                        "if (!(" + on_site_test(*site) + ")) throw new Error(" + json::quote(kCannotAccess) + ");\n" +
                            script_result_wrapper(nonce, handler, injected),
                        webengine::ScriptWorld::isolated(webengine::extension_world_name(id.text())), std::move(failed));
        return HubResult::later();
    }
    if (op == "scripting.insertCSS") {
        const auto tab = target_tab(raw, host);
        if (!tab) return HubResult::never();
        const auto site = script_site(*tab, id, tab_access(request.sender.owner), host);
        if (!site) return HubResult::now(ReplyError{site.error()});
        std::string css = hub::text_member(raw, "css").value_or("");
        for (const std::string& path : text_list(hub::member(raw, "files"))) {
            if (auto text = read_extension_file(folder, path)) css += *text;
        }
        // The tab's address is already a new load's while the page it leaves is still shown:
        // the document's own address and origin, read in this extension's world, decide too.
        host.run_script(*tab,
                        "(() => { if (!(" + on_site_test(*site) +
                            ")) return; for (const t of [String(location.href), String(self.origin)]) { "
                        "const m = /^(?:blob:)?sf-ext:\\/\\/([^/?#]*)/i.exec(t); if (m && m[1].toLowerCase() !== " +
                            json::quote(id.text()) +
                            ") return; } const s = document.createElement('style'); s.textContent = " +
                            json::quote(css) + "; (document.head || document.documentElement).appendChild(s); })()",
                        webengine::ScriptWorld::isolated(webengine::extension_world_name(id.text())), {});
        return HubResult::now(json::Value(nullptr));
    }

    // Content scripts registered at run time, kept in the extension's state file.
    ExtensionState state = load_extension_state(state_dir_, id.text());
    std::vector<json::Value>& list = state.content_scripts;
    const json::Value& ids_member = hub::member(raw, "ids");
    const std::optional<std::vector<std::string>> filter =
        ids_member.is_array() ? std::optional(text_list(ids_member)) : std::nullopt;
    const auto listed = [&](const json::Value& entry) {
        auto entry_id = script_id(entry);
        return entry_id && std::ranges::find(*filter, *entry_id) != filter->end();
    };
    const json::Value& scripts = hub::member(raw, "scripts");
    const json::Value no_scripts = json::Value::array();
    const json::Value& elements = scripts.is_array() ? scripts : no_scripts;

    if (op == "scripting.getRegisteredContentScripts") {
        json::Value out = json::Value::array();
        for (const json::Value& entry : list) {
            if (!filter || listed(entry)) out.push_back(entry);
        }
        return HubResult::now(std::move(out));
    }
    const auto find_entry = [&](const std::string& wanted) {
        return std::ranges::find_if(list, [&](const json::Value& entry) { return script_id(entry) == wanted; });
    };
    if (op == "scripting.registerContentScripts") {
        for (const json::Value& element : elements) {
            auto element_id = script_id(element);
            if (!element_id) return HubResult::now(ReplyError{"a content script needs an id"});
            if (find_entry(*element_id) != list.end())
                return HubResult::now(ReplyError{fmt::format("Duplicate script ID '{}'", *element_id)});
            list.push_back(element);
        }
    } else if (op == "scripting.updateContentScripts") {
        for (const json::Value& element : elements) {
            auto element_id = script_id(element);
            if (!element_id) return HubResult::now(ReplyError{"a content script needs an id"});
            auto entry = find_entry(*element_id);
            if (entry == list.end()) return HubResult::now(ReplyError{fmt::format("No script with ID '{}'", *element_id)});
            for (const auto& [name, value] : element.items()) (*entry)[name] = value;
        }
    } else if (op == "scripting.unregisterContentScripts") {
        if (!filter)
            list.clear();
        else
            std::erase_if(list, listed);
    } else {
        return HubResult::now(ReplyError{fmt::format("{} is not supported", op)});
    }
    if (auto written = write_extension_state(state_dir_, id.text(), state); !written)
        return HubResult::now(ReplyError{written.error().message()});
    host.refresh_extensions();
    return HubResult::now(json::Value(nullptr));
}

void ExtensionHub::settle_scripts_of_tab(TabId tab, BrowserHost& host) {
    for (auto it = pending_scripts_.begin(); it != pending_scripts_.end();) {
        if (it->second.tab != tab) {
            ++it;
            continue;
        }
        const ReplyRoute route = it->second.route;
        it = pending_scripts_.erase(it);
        reply_to_page(host, route, ReplyError{"The tab was closed or left the page before the script finished."});
    }
}

}  // namespace sf::extensions
