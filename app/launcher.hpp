#pragma once
// Starts further windows as processes of this program (the core's `WindowLauncher`): a
// window for a profile, a private window, a window for a torn-off tab.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "sf/base/repaint.hpp"
#include "sf/application/window.hpp"
#include "sf/process/errors.hpp"
#include "sf/domain/session.hpp"

namespace sf::app {

// Starts the processes (`process::open_*_window`). A tab window's word comes on a pipe that
// the window's GLib main loop watches; `wake` is called when a report came in.
class ProcessWindowLauncher final : public application::WindowLauncher {
public:
    explicit ProcessWindowLauncher(base::RepaintHook wake = {});
    ~ProcessWindowLauncher() override;
    ProcessWindowLauncher(const ProcessWindowLauncher&) = delete;
    ProcessWindowLauncher& operator=(const ProcessWindowLauncher&) = delete;

    std::expected<void, process::ProcessError> open_profile_window(std::string_view profile_id) override;
    std::expected<void, process::ProcessError> open_private_window(std::string_view profile_id) override;
    std::expected<void, process::ProcessError> open_tab_window(std::string_view profile_id, std::string_view url,
                                                               const application::WindowGeometry& geometry,
                                                               domain::TabId tab) override;
    std::vector<application::TabWindowReport> take_tab_window_reports() override;
    bool tab_window_pending(domain::TabId tab) const override;

    // The text a report carries when the window ended before it showed the tab.
    static constexpr std::string_view kEndedEarly = "the new window ended before it showed the tab";

    struct Watch;

private:
    void finish(domain::TabId tab, std::optional<std::string> failure);

    base::RepaintHook wake_;
    std::map<domain::TabId, std::unique_ptr<Watch>> watches_;
    std::vector<application::TabWindowReport> reports_;
};

}  // namespace sf::app
