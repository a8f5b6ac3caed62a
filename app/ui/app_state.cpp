/*
 * Sets the notice shown to the user. Errors and messages are logged at error level and marked as
 * errors; info is neither logged nor marked.
 */
#include "ui/app_state.hpp"

#include "sf/base/log.hpp"

namespace sf::app::ui {

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

}  // namespace

void AppState::show_error(const base::AppError& error) {
    const std::string text = error.display();
    log()->error("{}", text);
    notice = Notice{text, std::nullopt, true};
}

// A message that is absent leaves the current notice as it is and logs nothing.
void AppState::show_message(std::optional<std::string> text) {
    if (!text) return;
    log()->error("{}", *text);
    notice = Notice{std::move(*text), std::nullopt, true};
}

void AppState::show_info(std::string text) { notice = Notice{std::move(text), std::nullopt, false}; }

void AppState::forget_page_owner(std::string_view) {}

}  // namespace sf::app::ui
