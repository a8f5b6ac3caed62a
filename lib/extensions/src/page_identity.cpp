#include "sf/extensions/page_identity.hpp"

#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/webengine/page_scripts.hpp"

namespace sf::extensions {

namespace {

using webengine::PageOwner;

constexpr std::string_view kExtensionHandlerPrefix = "sf-ext-";
constexpr std::string_view kExtensionOwnerPrefix = "ext:";
constexpr std::string_view kUserScriptOwnerPrefix = "us:";

// The id after the prefix when it is exactly an extension id as the browser writes it
// (ExtensionId::parse would also take upper case and white space, which no name or owner
// that the browser hands out has).
std::optional<std::string> exact_extension_id(std::string_view text, std::string_view prefix) {
    if (!base::starts_with(text, prefix)) return std::nullopt;
    const std::string_view id = text.substr(prefix.size());
    auto parsed = domain::ExtensionId::parse(id);
    if (!parsed || parsed->text() != id) return std::nullopt;
    return std::string(id);
}

// A content context: the request's `ctx` when it is a text, else "content".
bool is_content(const IpcMessage& message) { return request_context(message) == "content"; }

std::optional<std::string> ctx_text(const IpcMessage& message) {
    if (auto it = message.raw.find("ctx"); it != message.raw.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

bool on_extension_origin(std::string_view address, std::string_view id) {
    return base::starts_with(address, domain::extension_origin(0, id) + "/");
}

bool is_tab(const PageOwner& page) { return std::holds_alternative<PageOwner::Tab>(page.value); }

std::optional<Identity> identify_extension_page(const Sender& sender, const IpcMessage& message,
                                                const PageSecrets& secrets) {
    auto id = exact_extension_id(message.owner, kExtensionOwnerPrefix);
    if (!id || !secrets.is_page_secret(*id, message.t)) return std::nullopt;
    const auto ctx = ctx_text(message);
    if (!ctx) return std::nullopt;
    if (const auto* background = std::get_if<PageOwner::Background>(&sender.page.value)) {
        if (background->id.text() != *id || *ctx != "background") return std::nullopt;
    } else {
        // The pop-up and tabs speak for the extension whose page their main frame shows.
        if (*ctx != "page" || !on_extension_origin(sender.main_frame_url, *id)) return std::nullopt;
    }
    return Identity{SenderKind::ExtensionPage, message.owner, *ctx};
}

}  // namespace

std::optional<std::string> extension_of_handler(std::string_view handler) {
    return exact_extension_id(handler, kExtensionHandlerPrefix);
}

std::optional<Identity> identify_sender(const Sender& sender, const IpcMessage& message, std::string_view token,
                                        const PageSecrets& secrets) {
    if (sender.handler == webengine::kExtensionPageHandler) return identify_extension_page(sender, message, secrets);

    // Every other handler is reached only by the bundle's scripts in tabs.
    if (!is_tab(sender.page) || !is_content(message)) return std::nullopt;
    if (sender.handler == kBlockerHandler) {
        if (message.owner != "blocker" || !carries_token(message, token)) return std::nullopt;
        return Identity{SenderKind::Blocker, "blocker", "content"};
    }
    if (sender.handler == webengine::kUserScriptHandler) {
        if (!base::starts_with(message.owner, kUserScriptOwnerPrefix)) return std::nullopt;
        auto id = domain::parse_script_id(std::string_view(message.owner).substr(kUserScriptOwnerPrefix.size()));
        if (!id || !secrets.is_user_script_secret(*id, message.t)) return std::nullopt;
        return Identity{SenderKind::UserScript, message.owner, "content"};
    }
    if (auto id = extension_of_handler(sender.handler)) {
        if (message.owner.size() != kExtensionOwnerPrefix.size() + id->size() ||
            !base::starts_with(message.owner, kExtensionOwnerPrefix) ||
            std::string_view(message.owner).substr(kExtensionOwnerPrefix.size()) != *id)
            return std::nullopt;
        if (!secrets.extension_enabled(*id) || !carries_token(message, token)) return std::nullopt;
        return Identity{SenderKind::ContentScript, message.owner, "content"};
    }
    return std::nullopt;
}

Permission sender_may(SenderKind kind, std::string_view op) noexcept {
    const bool storage = op == "get" || op == "set" || op == "remove" || op == "clear";
    const bool style = op == "style.fallback";
    switch (kind) {
        case SenderKind::Blocker:
            // The blocker's own operations; anything else it is told is unknown.
            return Permission::Allowed;
        case SenderKind::UserScript: return storage || style || op == "log" ? Permission::Allowed : Permission::Drop;
        case SenderKind::ContentScript:
            if (op == "blocker.cosmetic") return Permission::Drop;
            // Tabs and windows belong to extension pages: a content script would otherwise
            // list every tab's address or steer tabs from inside any page it runs in. Nor
            // may a script inside a web page grant its extension more hosts.
            if (base::starts_with(op, "tabs.") || base::starts_with(op, "windows.") ||
                base::starts_with(op, "permissions."))
                return Permission::NotPermitted;
            return Permission::Allowed;
        case SenderKind::ExtensionPage: return op == "blocker.cosmetic" || style ? Permission::Drop : Permission::Allowed;
    }
    return Permission::Drop;
}

}  // namespace sf::extensions
