#pragma once
// The window's side of the page-message path: each text a page posted, in arrival order,
// goes to the window's extension hub with what WebKit says of its sender (the handler it
// arrived on, the view's page and main-frame address) and the reply handle the engine kept
// for it; the hub answers through the browser host, now or later. A window without a hub
// (the tests' windows) answers only the blocker's element-hiding requests.

#include <chrono>
#include <optional>
#include <string_view>

#include "sf/domain/session.hpp"
#include "sf/webengine/web_engine_events.hpp"

namespace sf::app {

struct AppState;

void handle_page_message(AppState& state, const webengine::EngineEvent::PageMessage& message);
// A step of a tab's resource load, for the extensions' webRequest listeners.
void handle_resource_load(AppState& state, const webengine::EngineEvent::Resource& resource);
// Every frame: a page-script bundle rebuilt off the frame, the hub's tab events, the
// answers the hub's workers and scripts finished, what native hosts sent, and what waited
// too long for a background page to start; the engine watches resource loads only while
// some background page listens to them. The wait until more is due to go on.
std::optional<std::chrono::steady_clock::duration> drain_extension_answers(AppState& state,
                                                                           std::chrono::steady_clock::time_point now);
// A load of the tab's main frame started, or ended (committed or not): the hub holds back
// the tab's activeTab grants meanwhile.
void tab_load_started(AppState& state, domain::TabId tab);
void tab_load_ended(AppState& state, domain::TabId tab);
// The tab's main frame committed a new document (or the tab went): what the hub kept for its
// page goes, its waiting requests unanswered.
void page_gone(AppState& state, domain::TabId tab);
// A background page's or the pop-up's view went away or loads a new document.
void extension_page_closed(AppState& state, const webengine::PageOwner& page);
// The user opened the extension's pop-up from its button while `tab` was active: with
// "activeTab" the extension may reach that tab's page until it navigates.
void extension_button_used(AppState& state, std::string_view id, domain::TabId tab);
// The extension was disabled: the native hosts its pages started end.
void extension_disabled(AppState& state, std::string_view id);

}  // namespace sf::app
