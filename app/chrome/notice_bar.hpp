#pragma once
// The notice bar along the bottom edge: the window's single message (an error, a refusal,
// an update message, a download's progress or result), with "Open" and "Show in folder"
// for a finished download.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "chrome/panel.hpp"

namespace sf::app::chrome {

// What the bar answers: the notice is dismissed, or replaced (the opener could not start).
struct NoticeAnswer {
    bool dismissed = false;
    std::optional<application::Notice> replacement;
};

enum class NoticeButton { Open, ShowInFolder, Ok };

// Starts the desktop's opener on a path; the error text when it cannot be started.
using Opener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// What a click on one of the bar's buttons does: "Open" opens the file, "Show in folder"
// its folder ("." for a bare file name), "OK" only dismisses. When the opener cannot be
// started, the warning is logged and the notice becomes an error naming the file and why,
// so its path stays on screen.
NoticeAnswer act_on_notice(const application::Notice& notice, NoticeButton button, const Opener& opener);

// The bar at the bottom of what `layout` has left, shown while a notice is set, as wide as
// the window. Its text wraps beside the buttons (long words broken); where that would leave
// it too narrow, it takes the whole width and the buttons go below it. The bar grows with
// the text's lines up to 40% of the height the bars at the top leave and at most 8 lines
// (at least one); beyond, the text scrolls, so that a long notice never pushes the page out
// of the window. A new text starts at its first line.
NoticeAnswer notice_bar(FrameLayout& layout, const Palette& palette, const application::Notice& notice,
                        const Opener& opener);

}  // namespace sf::app::chrome
