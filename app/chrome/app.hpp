#pragma once
// The application object of one browser window: the runner calls `update` once per frame
// and `on_exit` once when the window closes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "sf/application/actions.hpp"
#include "window/app_state.hpp"
#include "platform/runner.hpp"

namespace sf::app::chrome {

class App final : public platform::Application {
public:
    explicit App(std::unique_ptr<AppState> state);

    // One frame: GTK pumped, results and engine events taken in, the shortcuts consumed,
    // the chrome drawn (when the runner draws this frame), the queued actions applied, the
    // window closed or titled, and the history and session saved when due.
    void update(platform::Frame& frame) override;
    // Saves the session and history and hands the updater's exit action to the entry.
    void on_exit(platform::Context& context) override;

    AppState& state() noexcept { return *state_; }

private:
    void draw_chrome(platform::Frame& frame, application::ActionQueue& actions);
    void central_area(platform::Context& context, ImVec2 min, ImVec2 max, application::ActionQueue& actions);
    void resize_from_edges(platform::Frame& frame);
    void update_title(platform::Context& context);
    void save_when_due(platform::Context& context);

    std::unique_ptr<AppState> state_;
    // What the window title was last made of. Formatting the title anew in every tick cost
    // more than all the rest of an idle frame's own work: it is redone when a part changed.
    struct TitleParts {
        std::optional<std::string> tab;
        std::size_t profiles = 0;
        std::string profile;
        bool private_window = false;
        bool operator==(const TitleParts&) const = default;
    };
    std::optional<TitleParts> title_parts_;
    // Whether the session may differ from the last one written: set by whatever can change
    // the tabs, so that idle frames do not rebuild the snapshot.
    bool session_touched_ = true;
};

}  // namespace sf::app::chrome
