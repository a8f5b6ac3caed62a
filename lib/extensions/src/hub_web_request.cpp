// webRequest: background pages say which events they listen to ("webRequest.listen"), and
// the steps of the tabs' resource loads become events for them (web_request.hpp).
#include <algorithm>

#include "hub_common.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/web_request.hpp"

namespace sf::extensions {

namespace json = base::json;
using webengine::PageOwner;
using webengine::ResourceLoad;

namespace {

bool has_text(const json::Value& list, std::string_view text) {
    if (!list.is_array()) return false;
    return std::ranges::any_of(list, [&](const json::Value& item) { return item.is_string() && item.get_ref<const std::string&>() == text; });
}

const json::Value& manifest_member(const json::Value& manifest, std::string_view name) {
    static const json::Value none;
    auto it = manifest.find(name);
    return it == manifest.end() ? none : *it;
}

}  // namespace

void ExtensionHub::refresh_web_request_hosts(const domain::ExtensionId& id) {
    auto entry = web_request_listeners_.find("ext:" + id.text());
    if (entry == web_request_listeners_.end()) return;
    entry->second.hosts =
        HostAccess::read(extensions_dir_ / id.text(), load_extension_state(state_dir_, id.text()).granted_origins);
}

// {"events":[NAME,...]}: the page listens to these events from now on. Only an extension's
// background page with the "webRequest" permission is heard; the hosts it may see are read
// from its manifest (and the optional ones granted) now, and again whenever its grants change.
HubResult ExtensionHub::handle_web_request_listen(const HubRequest& request) {
    if (!std::holds_alternative<PageOwner::Background>(request.route.page.value))
        return HubResult::now(ReplyError{"not permitted"});
    const domain::ExtensionId id = *hub::owner_extension(request.sender.owner);
    const auto manifest = read_manifest(extensions_dir_ / id.text());
    if (!manifest || !has_text(manifest_member(*manifest, "permissions"), "webRequest"))
        return HubResult::now(ReplyError{"not permitted"});
    const json::Value& names = hub::member(request.message->raw, "events");
    if (!names.is_array()) return HubResult::now(ReplyError{"events must be a list"});

    auto [entry, added] = web_request_listeners_.try_emplace(request.sender.owner);
    WebRequestListener& listener = entry->second;
    if (added) refresh_web_request_hosts(id);
    for (const json::Value& name : names) {
        if (!name.is_string()) continue;
        const std::string& text = name.get_ref<const std::string&>();
        if (std::ranges::find(kWebRequestEvents, text) != std::end(kWebRequestEvents)) listener.events.insert(text);
    }
    return HubResult::now(json::Value(nullptr));
}

void ExtensionHub::web_request(domain::TabId tab, const ResourceLoad& load, BrowserHost& host) {
    if (web_request_listeners_.empty()) return;
    std::string_view page_url;
    for (const TabInfo& info : last_tabs_) {
        if (info.id == tab) page_url = info.url;
    }

    // A redirect is the old request's onBeforeRedirect, then the new request's start.
    std::optional<ResourceLoad> restarted;
    if (load.stage == ResourceLoad::Stage::Redirected) {
        restarted = load;
        restarted->stage = ResourceLoad::Stage::Started;
        restarted->url = load.redirect_url;
        restarted->redirect_url.clear();
        restarted->response_headers.clear();
        restarted->status = 0;
    }

    const auto post_step = [&](const ResourceLoad& step) {
        const std::span<const std::string_view> fired = web_request_names(step.stage);
        std::optional<json::Value> details;
        for (auto& [owner, listener] : web_request_listeners_) {
            if (!background_hellos_.contains(owner)) continue;
            json::Value names = json::Value::array();
            for (std::string_view name : fired) {
                if (listener.events.contains(name)) names.push_back(std::string(name));
            }
            if (names.empty()) continue;
            const auto covers = [&](std::string_view address) { return listener.hosts.covers(address); };
            if (!covers(step.url)) continue;
            // A sub-resource's details name the page that loads it (initiator, documentUrl),
            // so the extension must be allowed to see that page as well.
            if (!step.main_resource && !page_url.empty() && !covers(page_url)) continue;
            const auto extension = hub::owner_extension(owner);
            if (!extension) continue;
            if (!details) details = web_request_details(tab, step, page_url);
            json::Value event = json::Value::object();
            event["event"] = "webRequest";
            event["owner"] = owner;
            event["names"] = std::move(names);
            event["details"] = *details;
            post_page_event(PageOwner::background(*extension), owner, std::move(event), host);
        }
    };
    post_step(load);
    if (restarted) post_step(*restarted);
}

}  // namespace sf::extensions
