/*
 * Builds and tears down one window's state, and answers the core window's ports through
 * AppServices, which forwards each port to the shell's free functions or subsystems while holding
 * only a reference to the AppState that owns it. Both constructors create the services and give
 * the core a raw pointer to them through `services`, so the core can reach them only while the
 * state lives. Teardown order matters: jobs are asked to stop, the browser is dropped, WebKit's
 * processes are awaited, and the WindowShell base (private folder, lock, runner) goes last, as the
 * first base.
 */
#include "window/app_state.hpp"

#include "disk_probe.hpp"
#include "sf/base/exec_clock.hpp"
#include "sf/base/log.hpp"
#include "sf/sync/sync_config.hpp"
#include "sf/webengine/web_engine.hpp"
#include "window/blocker_frame.hpp"
#include "window/extension_popup.hpp"
#include "chrome/shortcuts.hpp"
#include "window/test_reports.hpp"
#include "platform/test_hook.hpp"
#include "window/extension_runtime.hpp"
#include "window/page_messages.hpp"
#include "window/sync_frame.hpp"
#include "window/updates.hpp"

namespace sf::app {

namespace {

// Created on the first call and kept for the program's life; each call returns it by value.
auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

// WebKit's processes normally end within a few dozen milliseconds of their web context.
constexpr std::chrono::milliseconds kWebProcessesEnd{5000};

}  // namespace

// The core window's ports, answered by the parts the shell keeps beside it.
class AppServices final : public application::WindowServices {
public:
    // Holds a reference only: the AppState owns this object through `services_`, so the reference
    // is valid for as long as the core can reach the ports.
    explicit AppServices(AppState& state) : state_(state) {}

    // Each updater port does nothing in a window without an updater.
    void check_for_updates() override {
        if (state_.updater) state_.updater->check(true, std::nullopt);
    }
    void install_update() override {
        if (state_.updater) state_.updater->install();
    }
    void dismiss_update() override {
        if (state_.updater) state_.updater->dismiss();
    }
    void skip_update() override {
        // The result of skip_and_remember is discarded; the port reports nothing back.
        if (state_.updater) (void)state_.updater->skip_and_remember();
    }
    void restart_to_update() override {
        if (state_.updater) state_.updater->restart_now();
    }

    // A new group gets a freshly generated key and then takes the same enable path as a joined
    // group.
    std::expected<void, std::string> create_sync_group() override { return enable(sync::generate_sync_key()); }
    std::expected<void, std::string> join_sync_group(std::string_view code) override {
        auto key = sync::parse_pairing_code(code);
        // A code that does not parse is reported as a message for the user, and the sync state is
        // left untouched.
        if (!key) return std::unexpected(std::string("This code is not valid: check it on the other device."));
        return enable(*key);
    }
    std::expected<void, std::string> leave_sync_group() override {
        // The leave is kept in the profile before the settings go, so that a window closed
        // before the relay has answered leaves it to the next one.
        auto left = sync::leave_sync_group(state_.sync, state_.jobs, state_.sync_outcomes.hook);
        // The config is removed even when the leave failed; a removal failure is reported in place
        // of the leave's error, which is returned only when the removal succeeded.
        if (auto removed = sync::remove_sync_config(state_.sync.config_path); !removed) {
            return std::unexpected(removed.error().message());
        }
        if (!left) return std::unexpected(left.error().message());
        return {};
    }
    // Clearing the last result and making the round due now lets the next sync_step start one at
    // once, still subject to that step's start conditions.
    void sync_now() override {
        state_.sync.last_result.reset();
        state_.sync.next_due = sync::SyncClock::now();
    }

    void extension_disabled(std::string_view id) override { app::extension_disabled(state_, id); }
    void forget_page_owner(std::string_view owner) override { state_.forget_page_owner(owner); }
    void extension_button_used(std::string_view id, domain::TabId tab) override {
        app::extension_button_used(state_, id, tab);
    }

    bool push_blocker_settings() override { return app::push_blocker_settings(state_); }
    void reload_for_blocker_decision(bool blocker_changed, application::SteadyClock::time_point now) override {
        app::reload_for_blocker_decision(state_, blocker_changed, now);
    }

    const application::PathProbe& disk() const override { return disk_probe(); }

    void tab_load_started(domain::TabId tab) override { app::tab_load_started(state_, tab); }
    void tab_load_ended(domain::TabId tab) override { app::tab_load_ended(state_, tab); }
    void page_gone(domain::TabId tab) override { app::page_gone(state_, tab); }
    void page_message(const application::EngineEvent::PageMessage& message) override {
        handle_page_message(state_, message);
    }
    void resource_load(const application::EngineEvent::Resource& resource) override {
        handle_resource_load(state_, resource);
    }
    void extension_page_closed(const domain::PageOwner& page) override { app::extension_page_closed(state_, page); }
    void close_extension_popup() override { app::close_extension_popup(state_); }

    std::optional<application::Action> page_shortcut(const application::PageKey& key) const override {
        return chrome::page_shortcut(key);
    }
    void startup_step(std::string_view what) override { base::startup_step(what); }
    // Engine events are reported only while the test hook is on; otherwise this port does nothing.
    void engine_event_taken(const application::EngineEvent& event) override {
        if (platform::test_hook::on()) report_engine_event(state_, event);
    }

    void recompile_blocker_rules() override { app::recompile_blocker_rules(state_); }
    std::optional<application::SteadyClock::duration> reload_after_blocker_change(
        application::SteadyClock::time_point now) override {
        app::reload_after_blocker_change(state_, now);
        if (!state_.blocker.reload) return std::nullopt;
        // The wait until the pending reload's deadline, measured from the clock's current time
        // rather than `now`; it is negative when the deadline has already passed, and absent when
        // no reload waits.
        return state_.blocker.reload->deadline - application::SteadyClock::now();
    }
    void check_filter_lists(bool focused) override { app::check_filter_lists(state_, focused); }
    std::optional<application::SteadyClock::duration> probe_extension_popup(
        application::SteadyClock::time_point now) override {
        // While a pop-up stays open, the core is asked to come back after the panel probe
        // interval; once it has closed, no wait is asked for.
        app::probe_extension_popup(state_, now);
        if (!state_.extension_popup.open) return std::nullopt;
        return webengine::WebEngine::kPanelProbeInterval;
    }
    std::optional<application::SteadyClock::duration> sync_step(application::SteadyClock::time_point now) override {
        // A finished outcome is taken first. A due round starts only after the start's downloads
        // were handled and the browser's data is loaded. The smaller wait wins: a round due in 30
        // s and a spinner wait of 100 ms give 100 ms.
        take_sync_outcome(state_, now);
        std::optional<application::SteadyClock::duration> wait;
        if (state_.start_downloads_done && state_.browser->data_loaded()) wait = start_sync_when_due(state_, now);
        if (const auto spinner = sync_spinner_wait(state_); spinner && (!wait || *spinner < *wait)) wait = spinner;
        return wait;
    }
    std::optional<application::SteadyClock::duration> drain_extension_answers(application::SteadyClock::time_point now) override {
        return app::drain_extension_answers(state_, now);
    }
    void take_updater_message() override { app::take_updater_message(state_); }

private:
    // Turns sync's error into its message, so that every sync port reports a plain string.
    std::expected<void, std::string> enable(const sync::SyncKey& key) {
        if (auto enabled = sync::enable_sync(state_.sync, key, state_.jobs, state_.sync_outcomes.hook); !enabled) {
            return std::unexpected(enabled.error().message());
        }
        return {};
    }

    AppState& state_;
};

// WindowShell is built first, as the first base, so `job_runner` exists before Window is handed
// it; the private folder starts default and no lock is held.
AppState::AppState()
    : WindowShell{{}, std::nullopt, std::make_unique<base::JobRunner>()},
      Window(*job_runner),
      services_(std::make_unique<AppServices>(*this)) {
    // The core reaches the ports only through this pointer, which is set once both bases exist.
    services = services_.get();
}

// WindowShell is default-built here, with no runner of its own, so stop_jobs does nothing and the
// caller's starter takes the jobs.
AppState::AppState(base::JobStarter& starter)
    : Window(starter), services_(std::make_unique<AppServices>(*this)) {
    services = services_.get();
}

AppState::~AppState() {
    // The jobs end while the web engine goes (their downloads are cancelled); `job_runner`
    // joins them once the other parts are gone.
    stop_jobs();
    // The network process flushes cookies and site storage as its connection closes: were
    // the window's process to end first, it would write into the web data folder after the
    // exit, and bring a private window's removed folder back.
    browser = nullptr;
    // Waits at most kWebProcessesEnd (5000 ms); processes still running then only cause a warning,
    // and the teardown continues.
    if (!webengine::wait_for_web_engine_processes(kWebProcessesEnd)) {
        log()->warn("WebKit's processes did not end within {} ms", kWebProcessesEnd.count());
    }
}

void AppState::stop_jobs() {
    // A window whose jobs go to a handed-in starter has nothing to stop here.
    if (job_runner) job_runner->request_stop();
}

void AppState::forget_page_owner(std::string_view owner) {
    // There is nothing to forget without a hub or a browser; the host wraps this state for the
    // hub's calls back into the browser.
    if (!extension_runtime || !extension_runtime->hub || !browser) return;
    WindowBrowserHost host(*this);
    // The hub forgets owners of every kind; only "ext:" owners also reach the page runtime's
    // server, with the four-character prefix cut, so "ext:abc" forgets "abc" there while "us:abc"
    // stops at the hub.
    extension_runtime->hub->forget_owner(owner, host);
    // Installed again later, its background page hears "install", not "update".
    if (owner.starts_with("ext:") && extension_runtime->page_runtime)
        extension_runtime->page_runtime->server().forget_extension(owner.substr(4));
}

void AppState::take_chrome_requests() {
    // std::exchange takes the requests and leaves them empty, so a request raised while these are
    // applied waits for the next call.
    application::ChromeRequests requests = std::exchange(chrome_requests, {});
    application::AddressFieldState& field = chrome.address_field;
    if (requests.focus_address_field) field.focus_request = true;
    // Clearing `computed_for` makes the suggestions compute again, but only while the field is
    // focused and holds typed text.
    if (requests.suggestions_stale && field.focused && !field.typed.empty()) field.computed_for.clear();
    chrome::ProfilesView& view = chrome.panel_inputs.profiles;
    if (requests.profile_edited) {
        view.editing.reset();
        // The profiles section reads the list and the open marks again on the next frame.
        view.last_refresh.reset();
    }
    if (requests.profile_renamed) view.rename.reset();
    // Each stale id drops its cached toolbar icon, so the icon is loaded again.
    for (const std::string& id : requests.stale_icons) toolbar_icons.forget(id);
}

}  // namespace sf::app
