#include "chrome/app_state.hpp"

#include "sf/base/log.hpp"
#include "sf/webengine/web_engine.hpp"
#include "chrome/extension_runtime.hpp"

namespace sf::app::chrome {

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

// WebKit's processes normally end within a few dozen milliseconds of their web context.
constexpr std::chrono::milliseconds kWebProcessesEnd{5000};

}  // namespace

AppState::AppState() : job_runner(std::make_unique<base::JobRunner>()), jobs(*job_runner) {}

AppState::AppState(base::JobStarter& starter) : jobs(starter) {}

AppState::~AppState() {
    // The jobs end while the web engine goes (their downloads are cancelled); `job_runner`
    // joins them once the other parts are gone.
    stop_jobs();
    // The network process flushes cookies and site storage as its connection closes: were
    // the window's process to end first, it would write into the web data folder after the
    // exit, and bring a private window's removed folder back.
    browser = nullptr;
    if (!webengine::wait_for_web_engine_processes(kWebProcessesEnd)) {
        log()->warn("WebKit's processes did not end within {} ms", kWebProcessesEnd.count());
    }
}

void AppState::stop_jobs() {
    if (job_runner) job_runner->request_stop();
}

void AppState::show_error(const base::AppError& error) {
    const std::string text = error.display();
    log()->error("{}", text);
    notice = Notice{text, std::nullopt, true};
}

void AppState::show_not_saved(std::string_view what, const base::AppError& error) {
    // The store's text names the file and the cause; the "storage:" a plain error wears
    // says nothing the sentence does not.
    const std::string cause = error.storage() ? error.storage()->message() : error.display();
    show_message(std::string(what) + " not saved: " + cause);
}

void AppState::show_message(std::optional<std::string> text) {
    if (!text) return;
    log()->error("{}", *text);
    notice = Notice{std::move(*text), std::nullopt, true};
}

void AppState::show_info(std::string text) { notice = Notice{std::move(text), std::nullopt, false}; }

void AppState::forget_page_owner(std::string_view owner) {
    if (!extension_runtime || !extension_runtime->hub || !browser) return;
    WindowBrowserHost host(*this);
    extension_runtime->hub->forget_owner(owner, host);
    // Installed again later, its background page hears "install", not "update".
    if (owner.starts_with("ext:") && extension_runtime->page_runtime)
        extension_runtime->page_runtime->server().forget_extension(owner.substr(4));
}

}  // namespace sf::app::chrome
