#pragma once
// The browser's side of the page-message protocol: scripts the browser put into a page
// post JSON requests through window.ipc.postMessage; the window reads each one, drops what
// is not addressed to it (not JSON, unreadable, a wrong per-run token, an owner of the
// wrong form) without answering, answers what it can itself and hands the rest on. A reply
// goes back to the posting page as one compact JSON object that the page's runtime gets
// through window.__sfReply.
//
// Reading is strict: a message with a member given twice is dropped, since the page and
// the browser could otherwise read two different requests out of one text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sf/base/json.hpp"
#include "sf/blocker/blocker.hpp"
#include "sf/extensions/browser_host.hpp"
#include "sf/webengine/web_engine_events.hpp"

namespace sf::extensions {

// A request: the members the window reads itself, and the whole object for the rest
// (`url`, `ctx` and the extension hub's fields).
struct IpcMessage {
    std::string t;  // the per-run token
    std::optional<std::string> ch;
    std::uint64_t id = 0;
    std::string owner;
    std::string op;
    std::optional<std::string> area;
    std::optional<base::json::Value> keys;   // any JSON value; none when absent or null
    std::optional<base::json::Value> items;  // an object; none when absent or null
    base::json::Value raw;                   // the whole object
};

// The result of code run for scripting.executeScript; carries no token.
struct ScriptResultMessage {
    std::string nonce;        // empty when missing or not a text
    base::json::Value value;  // null when missing
};

using PageMessage = std::variant<ScriptResultMessage, IpcMessage>;

// The message of a posted text; none when it is dropped: not JSON, not an object, a
// member given twice, or a request with a required member (`t`, `id`, `owner`, `op`)
// missing or of the wrong type (`id` not a whole number from 0 to 2^64-1, `ch` or `area`
// neither a text nor null, `items` neither an object nor null). A run's result whose value
// cannot be read (nested too deep) is read with the value null.
std::optional<PageMessage> parse_page_message(std::string_view text);

// Whether two secrets are the same, byte for byte and length for length, in a time that
// does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) noexcept;

// Whether the request carries the window's token (same_secret).
bool carries_token(const IpcMessage& message, std::string_view token) noexcept;

enum class OwnerKind { Blocker, Extension, UserScript };
// "blocker", or "ext:" / "us:" followed by 1 to 64 ASCII letters, digits or "-"; none
// for any other owner.
std::optional<OwnerKind> owner_kind(std::string_view owner) noexcept;

// The context of a request: its `ctx` when that is a text, else "content".
std::string request_context(const IpcMessage& message);

// What a request is answered with: a value, or an error text.
struct ReplyError {
    std::string text;
    bool operator==(const ReplyError&) const = default;
};
using ReplyOutcome = std::variant<base::json::Value, ReplyError>;

// The reply object, compact, keys in ascending order: `ch` (when the request had one),
// `error` or `result`, and `id`.
std::string reply_json(std::uint64_t id, const std::optional<std::string>& channel, const ReplyOutcome& outcome);

// Where the answer of one request goes: the page, the request's id and channel, and the
// reply handle the window kept for the message (kNoReply: none).
struct ReplyRoute {
    webengine::PageOwner page;
    std::uint64_t id = 0;
    std::optional<std::string> channel;
    ReplyId reply = kNoReply;

    bool operator==(const ReplyRoute&) const = default;
};

// Answers a request, now or later: the reply text goes back through the kept reply handle
// (to the frame that posted), or, without one, to the page through post_to_page.
void reply_to_page(BrowserHost& host, const ReplyRoute& route, const ReplyOutcome& outcome);

// The blocker's request: "blocker.cosmetic" answers the element-hiding style sheet of the
// request's `url` (a text, the empty text when missing or not a text; the empty text too
// without a blocker); any other operation the error "unknown operation {}".
ReplyOutcome answer_blocker(const IpcMessage& message, const sf::blocker::Blocker* blocker);

// What dispatching needs of the window.
struct PageMessageContext {
    std::string_view token;
    // The window's blocker; none answers every page the empty style sheet.
    const sf::blocker::Blocker* blocker = nullptr;
    // Hands a reply (or an event) to a page: window.__sfReply(json) in its scripts' world.
    std::function<void(const webengine::PageOwner& page, const std::string& json)> post;
};

// Handles one posted text of `page`, in arrival order. Answered here: the blocker's
// requests. Dropped without an answer: what cannot be read, a wrong token, an owner of
// the wrong form, and, until the extension runtime answers them, script results and the
// requests of extensions and user scripts.
void dispatch_page_message(const webengine::PageOwner& page, std::string_view text, const PageMessageContext& context);

}  // namespace sf::extensions
