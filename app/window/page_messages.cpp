/*
 * Routes page and tab events to the window's extension hub, building a WindowBrowserHost over the
 * window's state for each call so the hub can act on tabs, post to pages and answer. Every entry
 * point returns at once when the window has no runtime or no hub. Only handle_page_message has a
 * fallback then: the body goes to the blocker's page-message dispatcher, which can answer only by
 * posting to the page. drain_extension_answers is the per-frame step, while the others run as
 * their events arrive.
 */
#include "window/page_messages.hpp"

#include "sf/extensions/page_messages.hpp"
#include "window/app_state.hpp"
#include "window/extension_runtime.hpp"

namespace sf::app {

void handle_page_message(AppState& state, const webengine::EngineEvent::PageMessage& message) {
    application::BrowserEngine& engine = state.browser->engine();
    if (state.extension_runtime && state.extension_runtime->hub) {
        extensions::ExtensionHub& hub = *state.extension_runtime->hub;
        // The blocker is handed to the hub before every dispatch, so each message is judged
        // against the window's blocker as it is at that moment.
        hub.set_blocker(state.blocker.blocker);
        WindowBrowserHost host(state);
        hub.dispatch(extensions::PostedMessage{message.owner, message.handler, message.main_frame_url, message.body,
                                               message.reply},
                     host);
        // A listener announced now sees the loads of a tab the same page opens next.
        engine.watch_resources(hub.wants_web_requests());
        return;
    }
    // Without a hub, answers go straight through the engine to the page they name, and nothing
    // answers through the reply handle the engine kept.
    const extensions::PageMessageContext context{
        state.token, &state.blocker.blocker,
        [&engine](const webengine::PageOwner& to, const std::string& json) { engine.post_to_page(to, json); }};
    extensions::dispatch_page_message(message.owner, message.body, context);
    // A reply handle of 0 means the engine kept none; any other is released here, since this path
    // never answers through it.
    if (message.reply != 0) engine.release_message(message.reply);
}

std::optional<std::chrono::steady_clock::duration> drain_extension_answers(AppState& state,
                                                                           std::chrono::steady_clock::time_point now) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return std::nullopt;
    application::BrowserEngine& engine = state.browser->engine();
    // A finished rebuild is installed before the other drains, so scripts the hub runs this frame
    // already use the newest bundle.
    if (auto bundle = state.extension_runtime->page_runtime->take_built())
        engine.set_page_bundle(bundle->page_scripts(), std::move(bundle->handlers));
    engine.watch_resources(state.extension_runtime->hub->wants_web_requests());
    WindowBrowserHost host(state);
    state.extension_runtime->hub->emit_tab_events(host);
    state.extension_runtime->hub->drain_later_answers(host);
    state.extension_runtime->hub->drain_native(host);
    // Only the wait from settling background-page waits is returned; the drains before it report
    // none.
    return state.extension_runtime->hub->settle_awaiting(host, now);
}

void handle_resource_load(AppState& state, const webengine::EngineEvent::Resource& resource) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    WindowBrowserHost host(state);
    state.extension_runtime->hub->web_request(resource.tab, resource.load, host);
}

void extension_page_closed(AppState& state, const webengine::PageOwner& page) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    WindowBrowserHost host(state);
    state.extension_runtime->hub->page_gone(page, host);
}

void extension_button_used(AppState& state, std::string_view id, domain::TabId tab) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    auto extension = domain::ExtensionId::parse(id);
    // An id that does not parse is ignored, with no grant and no error.
    if (!extension) return;
    WindowBrowserHost host(state);
    state.extension_runtime->hub->grant_active_tab(*extension, tab, host);
}

void extension_disabled(AppState& state, std::string_view id) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    // An unparsable id ends nothing.
    if (auto extension = domain::ExtensionId::parse(id)) state.extension_runtime->hub->end_native_hosts(*extension);
}

void tab_load_started(AppState& state, domain::TabId tab) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    state.extension_runtime->hub->tab_load_started(tab);
}

void tab_load_ended(AppState& state, domain::TabId tab) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    state.extension_runtime->hub->tab_load_ended(tab);
}

void page_gone(AppState& state, domain::TabId tab) {
    if (!state.extension_runtime || !state.extension_runtime->hub) return;
    WindowBrowserHost host(state);
    state.extension_runtime->hub->page_gone(webengine::PageOwner::tab(tab), host);
    // Style fallbacks the hub added to the tab go with its page, but only in windows that have a
    // hub.
    state.browser->engine().clear_style_fallbacks(tab);
}

}  // namespace sf::app
