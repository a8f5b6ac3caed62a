#pragma once
// Who posted a request, decided from where it was posted and never from what it claims
// (docs/runtime-security.md): the message handler it arrived on (each handler lives in one
// script world), the view it came from and that view's main-frame address. The request's
// own `owner` and `ctx` must agree with that, and its `t` must be the secret of that
// sender, or the request is dropped without an answer.

#include <optional>
#include <string>
#include <string_view>

#include "sf/extensions/page_messages.hpp"
#include "sf/extensions/page_secrets.hpp"
#include "sf/webengine/web_engine_events.hpp"

namespace sf::extensions {

// The handler of the blocker's world (window.ipc in the isolated world "sailingfireflies").
inline constexpr std::string_view kBlockerHandler = "ipc";

// Where a posted text came from, as the window knows it when the text arrives.
struct Sender {
    webengine::PageOwner page;
    std::string handler;         // the name of the message handler it arrived on
    std::string main_frame_url;  // the posting view's main-frame address
};

enum class SenderKind {
    Blocker,        // the blocker's element-hiding script (`ipc`)
    ContentScript,  // an extension's content script or executeScript code (`sf-ext-<id>`)
    UserScript,     // a user script (`sf-us`)
    ExtensionPage,  // a page of an extension: background, pop-up, a tab on its origin (`sf-page`)
};

struct Identity {
    SenderKind kind = SenderKind::Blocker;
    std::string owner;    // "blocker", "ext:<id>" or "us:<id>"
    std::string context;  // "content", "background" or "page"

    bool operator==(const Identity&) const = default;
};

// The sender of a request, or none when the request does not come from who it names:
// - `ipc`: from a tab, with the per-run token and the owner "blocker";
// - `sf-ext-<id>`: from a tab, extension <id> enabled, the per-run token, the owner exactly
//   "ext:<id>", a context of "content" (or none);
// - `sf-us`: from a tab, `t` the secret of the enabled user script U, the owner exactly
//   "us:U", a context of "content" (or none);
// - `sf-page`: `t` the page secret of the enabled extension A, the owner exactly "ext:A",
//   and the view A's: its background page with the context "background", or the pop-up
//   or a tab whose main frame is on sf-ext://A/ with the context "page".
std::optional<Identity> identify_sender(const Sender& sender, const IpcMessage& message, std::string_view token,
                                        const PageSecrets& secrets);

// The extension id of a content-script handler name ("sf-ext-" and an id); none else.
std::optional<std::string> extension_of_handler(std::string_view handler);

// What a sender may ask for. Drop: no answer at all (the operation is none of this
// sender's business); NotPermitted: the error "not permitted".
enum class Permission { Allowed, Drop, NotPermitted };
Permission sender_may(SenderKind kind, std::string_view op) noexcept;

}  // namespace sf::extensions
