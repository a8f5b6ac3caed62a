#pragma once
// The page-script bundle: every script the browser puts into a tab's pages is wrapped with
// its own copy of the page-script runtime (the JavaScript in `runtime/`, built into the
// program), the per-run token, a fresh reply channel and the bridge choice. The bundle's
// first entry is always the blocker's element-hiding script. Log target
// `infrastructure::page_scripts`.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/webengine/web_engine.hpp"

namespace sf::webengine {

// Every bundle entry starts with it.
inline constexpr std::string_view kPageScriptMarker = "/*sailing-fireflies page script*/";

// 16 random bytes as 32 lower-case hexadecimal characters (channels, nonces).
std::string random_hex_id();

// Which parts of the runtime a wrapped script carries. Every copy is parsed and run in every
// frame it is injected into, so a kind carries only what its entry point calls:
// - Whole: every part (extension pages and executeScript code);
// - Blocker: core.js (blockerCosmetic);
// - ContentScript: core.js and chrome.js (contentScript, injected);
// - UserScript: core.js and userscripts.js (userScript).
enum class RuntimeKind { Whole, Blocker, ContentScript, UserScript };

// The whole runtime text: every part a wrapped copy may carry (not the relays', which are
// scripts of their own), each after its line "/*sf-runtime-part <file>*/".
std::string_view page_runtime();
// The parts of one kind, in the same order and with the same part lines.
std::string_view page_runtime(RuntimeKind kind);

// The marker, then a function holding the TOKEN, CHANNEL (new) and BRIDGE ("ipc", or
// "android" with `android_bridge`) constants, the runtime of `kind` and the script, called
// at once.
std::string wrap_page_script(std::string_view token, bool android_bridge, std::string_view script,
                             RuntimeKind kind = RuntimeKind::Whole);

// Where each kind of page script posts its requests (docs/runtime-security.md): the world
// an extension's content scripts and executeScript code run in, and the names of the
// message handlers with a reply that the browser tells senders apart by.
std::string extension_world_name(std::string_view extension_id);     // "sf-ext-" and the id
std::string extension_handler_name(std::string_view extension_id);   // "sf-ext-" and the id
// The user scripts' relay posts on this handler of their own isolated world in tabs.
inline constexpr std::string_view kUserScriptHandler = "sf-us";
std::string user_script_world_name();  // "sf-us"
// The extension pages' relay posts their requests on this handler, and the console
// script's lines on kExtensionConsoleHandler, both in the extension pages' own isolated
// world (extension_page_world_name): in extension views, and in a tab while its main frame
// shows an extension's page. No page's own world has a handler.
inline constexpr std::string_view kExtensionPageHandler = "sf-page";
inline constexpr std::string_view kExtensionConsoleHandler = "sf-console";
std::string extension_page_world_name();  // "sf-page"
// The BRIDGE of an extension page's runtime: the extension pages' relay (runtime/pagerelay.js).
inline constexpr std::string_view kExtensionPageBridge = "page-relay";
// The BRIDGE of a user script's copy: its relay (runtime/relay.js).
inline constexpr std::string_view kUserScriptBridge = "relay";
// The BRIDGE value of a script that posts to the named handler of its own world.
std::string handler_bridge(std::string_view handler);

// As wrap_page_script, with BRIDGE set to `bridge` ("ipc", "android" or a handler_bridge).
std::string wrap_page_script_with_bridge(std::string_view token, std::string_view bridge, std::string_view script,
                                         RuntimeKind kind = RuntimeKind::Whole);

// A user script: the runtime in a strict function of its own that receives the user's code
// as its only argument, USER_CODE, and calls "userScript(" + config + ", USER_CODE);". The
// user's code (the require text, a line break, the code) is the body of a sibling function
// of the GM parameters, outside the runtime's scope, so it cannot see TOKEN (the script's
// own secret), CHANNEL or the runtime's functions. BRIDGE is kUserScriptBridge (the relay);
// the runtime is that of RuntimeKind::UserScript.
std::string wrap_user_script(std::string_view secret, std::string_view config, std::string_view require_text,
                             std::string_view code);
inline constexpr std::string_view kUserScriptParameters =
    "GM, GM_info, GM_addStyle, GM_getValue, GM_setValue, GM_deleteValue, GM_listValues, GM_xmlhttpRequest, "
    "GM_openInTab, GM_setClipboard, GM_registerMenuCommand, GM_unregisterMenuCommand, GM_notification, GM_log, "
    "unsafeWindow";

// The page-world entry that follows every user script in the bundle, in every frame they
// may enter: it tells their copies that all of them have captured their builtins, and only
// then does any user code run (runtime/userscripts.js waits for this event). Code that ran
// at once could otherwise replace what the copies after it capture and so read their secrets.
inline constexpr std::string_view kUserScriptsReadyEvent = "sf-user-scripts-ready";
std::string user_scripts_ready_script();

// The user scripts' relay, for their own isolated world (user_script_world_name) in every
// frame a user script may enter: it posts on kUserScriptHandler what the copies hand it,
// only texts that begin with one of `secrets` (those of the user scripts in the bundle) and
// are at most kMaxPostedText long, with at most 64 unanswered at once (runtime/relay.js).
std::string user_script_relay(std::span<const std::string> secrets);

// The extension pages' relay, for their own isolated world (extension_page_world_name) in
// every frame of extension views and, while an extension is enabled, of tab views; it does
// its work only in documents on the sf-ext scheme (kExtensionPageAddresses lets WebKit
// leave it out of every other). It posts on kExtensionPageHandler the texts an extension
// page's runtime hands it, at most kMaxPostedText units each and kRelayTextsPerSecond texts
// and kRelayUnitsPerSecond units a second per frame, and on kExtensionConsoleHandler the
// console script's lines, at most kConsoleLines + 1 per document, each cut to
// kConsoleLineUnits units (runtime/pagerelay.js).
std::string extension_page_relay();
// The engine's console script, for the page's own world of every frame of extension views:
// an extension document's uncaught errors, unhandled rejections and console.error, handed
// to the relay.
std::string extension_page_console_script();
// WebKit's allow list of the two: documents of the sf-ext scheme.
inline constexpr std::string_view kExtensionPageAddresses = "sf-ext://*/*";
// Lines of one view's console report that reach the log; a page that keeps failing is cut.
inline constexpr int kConsoleLines = 100;
inline constexpr std::size_t kConsoleLineUnits = 2000;

// Why the user's code (the require text, a line break, the code) is not a function body on
// its own, or nothing when it is. wrap_user_script puts it between the braces of a function:
// code that closes that function early would run at the top level of its copy, before the
// copies of the user scripts after it capture their builtins, and could replace them and so
// read those scripts' secrets. Such a script, like one that does not parse, is kept out of
// pages. Checked by JavaScriptCore's own Function constructor, the same parser the page
// uses, so no construct can read one way here and another there.
std::optional<std::string> user_code_error(std::string_view require_text, std::string_view code);

// Code of scripting.executeScript: an expression whose value is the code's result. The
// TOKEN, CHANNEL (new) and BRIDGE lines, the runtime, then "return injected(" + config +
// ", function (chrome, browser) {" + code + "});", in a function called at once; no marker.
std::string injected_script(std::string_view token, std::string_view bridge, std::string_view config,
                            std::string_view code);

// The window's page-script runtime as the web engine sees it. The bundle holds the
// blocker's element-hiding entry; extensions' content scripts, user scripts and the
// `sf-ext` pages are not served yet (the scheme answers "not found").
class PageScriptRuntime final : public PageRuntime {
public:
    explicit PageScriptRuntime(std::string token) : token_(std::move(token)) {}

    SchemeResponse serve(const SchemeRequest& request) override;
    void set_extensions(const std::vector<domain::InstalledExtension>& extensions) override;
    std::vector<PageScript> build_page_scripts(const std::vector<domain::InstalledExtension>& extensions,
                                               const std::vector<domain::UserScript>& user_scripts,
                                               const ScriptWorld& tab_world) override;

    const std::string& token() const noexcept { return token_; }

private:
    std::string token_;
};

}  // namespace sf::webengine
