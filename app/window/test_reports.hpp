#pragma once
// What the window reports through the test hook (platform/test_hook.hpp) about the
// browser's state. Called only while the hook is on; each writes lines of JSON:
//   {"event":"tabs","tabs":[{"id":N,"url":U,"title":T,"loading":B}],"active":INDEX|null}
//                                              the tabs, whenever any of this changed
//   {"event":"tab opened","id":N,"index":I,"url":U}
//   {"event":"tab closed","id":N}
//   {"event":"tab activated","id":N,"index":I}
//   {"event":"page loaded","tab":N,"url":U,"title":T}   a load finished in a tab
//   {"event":"page stopped","tab":N,"reason":R}         the process of a tab's page ended
//                                              (R: "crashed", "memory limit", "ended")
//   {"event":"notice","text":T,"error":B,"file":B}      the notice bar shows a notice
//   {"event":"notice closed"}
//   {"event":"popup opened","name":P} / {"event":"popup closed","name":P}
//                                              P: "suggestions", "site info", "blocker", "extension"
//   {"event":"extension pages",...}            see extension_popup.hpp
//   {"event":"popup text","text":T}            see extension_popup.hpp
//   {"event":"panel","section":S|null}         the side panel's section (lower case)
//   {"event":"session saved"}                  the session and history were written
//   {"event":"exit"}                           the window is closing

#include "sf/webengine/web_engine_events.hpp"
#include "window/app_state.hpp"

namespace sf::app {

// Compares the window's state with what was reported last and reports the changes.
void report_state(const AppState& state);
// Before the event is handled.
void report_engine_event(const AppState& state, const webengine::EngineEvent& event);
void report_saved();
void report_exit();

}  // namespace sf::app
