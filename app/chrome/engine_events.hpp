#pragma once
// What the web views report, applied to the window: navigation histories, titles, loading
// marks, visits of http and https pages, tabs that pages ask for, download notices.

#include <filesystem>
#include <string>

#include "sf/webengine/web_engine_events.hpp"
#include "chrome/app_state.hpp"

namespace sf::app::chrome {

// Applies one event. Events for tabs closed meanwhile are dropped.
void handle_engine_event(AppState& state, webengine::EngineEvent event);
// Applies every event waiting on the window's channel, in the order sent; returns how many.
std::size_t drain_engine_events(AppState& state);

// The name a download notice gives a file: its file name (invalid UTF-8 replaced), or the
// whole path when it has none.
std::string download_label(const std::filesystem::path& path);

}  // namespace sf::app::chrome
