// The hub's native-messaging operations: who asks is what the hub decided from where the
// text was posted, never the owner or context the text claims.

#include "sf/extensions/extension_hub.hpp"

namespace sf::extensions {

HubResult ExtensionHub::handle_native(const HubRequest& request) {
    const IpcMessage& message = *request.message;
    auto outcome = native_.handle(request.route.page, request.sender.owner, request.sender.context, message.op,
                                  message.raw, extensions_dir_);
    if (!outcome) return HubResult::never();
    return HubResult::now(std::move(*outcome));
}

void ExtensionHub::drain_native(BrowserHost& host) {
    native_.drain_events([&](const NativePortRecord& to, base::json::Value event) {
        post_page_event(to.page, to.owner, std::move(event), host);
    });
}

}  // namespace sf::extensions
