#pragma once
// What the extension hub may do to the window. The window implements BrowserHost on a
// short-lived handle made for each call into the hub (a posted message, the per-frame
// tab events, a drained result); the hub never keeps it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sf/domain/session.hpp"
#include "sf/webengine/web_engine_events.hpp"
#include "sf/webengine/webkit_view.hpp"

namespace sf::extensions {

// A posted message's reply handle as the window keeps it: the window numbers every
// WebKitScriptMessageReply it keeps (taking a reference) and hands the number in with the
// message. kNoReply: the message came without one (window.ipc in a view without reply
// handlers), and its replies go through post_to_page.
using ReplyId = std::uint64_t;
inline constexpr ReplyId kNoReply = 0;

// One tab as the runtime sees it.
struct TabInfo {
    std::string url;  // the current history entry's address; "about:blank" without one
    std::string title;  // trimmed
    domain::TabId id;
    bool active = false;
    bool loading = false;

    bool operator==(const TabInfo&) const = default;
};

// Called once with a script's value (JSON text, "" for undefined) or its error, on the
// main thread; the window drops it unanswered when the tab goes away first.
using ScriptDone = std::function<void(webengine::ScriptResult)>;

class BrowserHost {
public:
    virtual ~BrowserHost() = default;

    // The window's tabs in strip order.
    virtual std::vector<TabInfo> tabs() = 0;
    // The same into `out`, reusing its room: the per-frame comparison allocates nothing
    // while the strip stays as it was.
    virtual void tabs_into(std::vector<TabInfo>& out) { out = tabs(); }
    // Opens a tab at the address (parse_navigable_url; absent or refused: the home page)
    // and activates it; with `active` false the tab active before is activated again.
    // None when the tab could not be opened.
    virtual std::optional<domain::TabId> open_tab(const std::optional<std::string>& url, bool active) = 0;
    // Loads a navigable address in the tab (others are dropped) and activates it when asked;
    // an unknown tab changes nothing.
    virtual void update_tab(domain::TabId tab, const std::optional<std::string>& url, bool active) = 0;
    // True when the tab existed.
    virtual bool close_tab(domain::TabId tab) = 0;
    virtual void reload_tab(domain::TabId tab) = 0;
    // Evaluates window.__sfReply && window.__sfReply(<the text as a JSON string>) in the
    // page's view (a page without a view: nothing; a failure is logged). Replies to
    // messages that came without a reply handle go this way.
    virtual void post_to_page(const webengine::PageOwner& page, const std::string& json) = 0;
    // Evaluates the script in `world` of the tab's main frame. `done` (may be empty) gets the
    // value. The window holds the view by a reference, never by a raw pointer, while the
    // script runs; `done` itself holds nothing of the window's or the hub's (see
    // ExtensionHub::script_done).
    virtual void run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world,
                            ScriptDone done) = 0;
    // Hands the window's extension list to the web engine again (rules and content scripts
    // rebuilt).
    virtual void refresh_extensions() = 0;

    // Returns the reply text to the frame that posted the message with this reply handle
    // (webkit_script_message_reply_return_value with the text as a JavaScript string) and
    // forgets the handle. An unknown id (its page went away) does nothing.
    virtual void reply(ReplyId reply, const std::string& text) = 0;
    // Lets go of the reply handle without a value: the page's promise resolves with
    // undefined, which the runtime ignores (the request stays pending).
    virtual void release(ReplyId reply) = 0;
    // The page's Content-Security-Policy refused a script's style: adds `css` as a user
    // style sheet (all frames, user level) for addresses matching `allow_pattern` to the
    // tab's content manager, until its main frame commits a new document.
    virtual void add_style_fallback(domain::TabId tab, const std::string& css, const std::string& allow_pattern) = 0;
    // Whether the window runs a background page for the extension (started, loading or
    // loaded; not stopped). A window without background pages runs none.
    virtual bool runs_background_page(const domain::ExtensionId& /*extension*/) { return false; }
};

}  // namespace sf::extensions
