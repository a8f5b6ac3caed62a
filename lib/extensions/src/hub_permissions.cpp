// Optional host permissions of an extension's pages: which of the hosts its manifest lists
// as optional it was granted through permissions.request. Cross-origin fetches count an
// optional host only once granted (hub_net.cpp). Named permissions stay in the page
// (runtime/pages.js): they change nothing the browser checks.
//
// Operations (extension pages only; a content script is refused before it gets here):
// - "permissions.request" {origins}: true when every asked text is one of the manifest's
//   host permissions or optional host permissions, and then the optional ones are granted;
//   false, with nothing changed, when any is not.
// - "permissions.remove" {origins}: the granted ones among them are taken back; true when
//   there was one.
// - "permissions.origins": the granted texts, in the order granted.
#include <algorithm>

#include "hub_common.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

bool listed_in(const json::Value& manifest, std::string_view member, const std::string& text) {
    auto it = manifest.find(member);
    if (it == manifest.end() || !it->is_array()) return false;
    return std::ranges::any_of(*it, [&](const json::Value& item) { return item.is_string() && item.get_ref<const std::string&>() == text; });
}

// The texts of the request's `origins`; none when it is not an array of texts.
std::optional<std::vector<std::string>> asked_origins(const json::Value& raw) {
    const json::Value& origins = hub::member(raw, "origins");
    std::vector<std::string> out;
    if (origins.is_null()) return out;
    if (!origins.is_array()) return std::nullopt;
    for (const json::Value& origin : origins) {
        if (!origin.is_string()) return std::nullopt;
        out.push_back(origin.get<std::string>());
    }
    return out;
}

}  // namespace

HubResult ExtensionHub::handle_permissions(const HubRequest& request, BrowserHost& host) {
    const std::string& op = request.message->op;
    const std::string id = hub::owner_extension(request.sender.owner)->text();
    ExtensionState state = load_extension_state(state_dir_, id);
    const auto granted_list = [&] {
        json::Value out = json::Value::array();
        for (const std::string& origin : state.granted_origins) out.push_back(origin);
        return out;
    };
    if (op == "permissions.origins") return HubResult::now(granted_list());

    const auto asked = asked_origins(request.message->raw);
    if (!asked) return HubResult::now(ReplyError{"origins must be a list of texts"});
    std::vector<std::string> changed = state.granted_origins;
    if (op == "permissions.request") {
        auto manifest = read_manifest(extensions_dir_ / id);
        if (!manifest) return HubResult::now(json::Value(false));
        for (const std::string& origin : *asked) {
            // MV3 lists optional hosts apart; MV2 mixes them into optional_permissions.
            const bool optional =
                listed_in(*manifest, "optional_host_permissions", origin) || listed_in(*manifest, "optional_permissions", origin);
            const bool required = listed_in(*manifest, "host_permissions", origin) || listed_in(*manifest, "permissions", origin);
            if (!optional && !required) return HubResult::now(json::Value(false));
            if (optional && !required && std::ranges::find(changed, origin) == changed.end()) changed.push_back(origin);
        }
    } else if (op == "permissions.remove") {
        std::erase_if(changed, [&](const std::string& origin) { return std::ranges::find(*asked, origin) != asked->end(); });
    } else {
        return HubResult::now(ReplyError{op + " is not supported"});
    }
    const bool any_change = changed != state.granted_origins;
    if (any_change) {
        state.granted_origins = std::move(changed);
        if (auto written = write_extension_state(state_dir_, id, state); !written) {
            return HubResult::now(ReplyError{written.error().message()});
        }
        // A host taken back must not go on reaching the extension's webRequest listeners,
        // nor its registered content scripts (they run only where its hosts reach).
        refresh_web_request_hosts(*hub::owner_extension(request.sender.owner));
        if (!state.content_scripts.empty()) host.refresh_extensions();
    }
    if (op == "permissions.remove") return HubResult::now(json::Value(any_change));
    return HubResult::now(json::Value(true));
}

}  // namespace sf::extensions
