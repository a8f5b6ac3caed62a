#pragma once
// The core's window over fakes: the browser's engine and stores (support/browser_fakes.hpp),
// the launcher and the extension installer (support/window_ports.hpp), the lists' stores
// (list_fakes.hpp), a profile list in memory, and ports that record what the window asked
// of the updater, sync, the extension runtime, the ad blocker and the disk. Nothing of the
// shell, the storage or a display is needed.

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "list_fakes.hpp"
#include "sf/application/window.hpp"
#include "support/browser_fakes.hpp"
#include "support/inline_jobs.hpp"
#include "support/window_ports.hpp"

namespace sf::test {

// The folders that exist, as far as the install rules are told.
class FakeDisk final : public application::PathProbe {
public:
    bool is_directory(std::string_view path) const override { return folders.contains(path); }
    std::set<std::string, std::less<>> folders;
};

// Each call is recorded as its name and arguments ("join_sync_group AAAA",
// "forget_page_owner ext:x"), in the order asked.
class FakeServices final : public application::WindowServices {
public:
    void check_for_updates() override { asked("check_for_updates"); }
    void install_update() override { asked("install_update"); }
    void dismiss_update() override { asked("dismiss_update"); }
    void skip_update() override { asked("skip_update"); }
    void restart_to_update() override { asked("restart_to_update"); }

    std::expected<void, std::string> create_sync_group() override {
        asked("create_sync_group");
        return sync_answer;
    }
    std::expected<void, std::string> join_sync_group(std::string_view code) override {
        asked("join_sync_group " + std::string(code));
        return sync_answer;
    }
    std::expected<void, std::string> leave_sync_group() override {
        asked("leave_sync_group");
        return sync_answer;
    }
    void sync_now() override { asked("sync_now"); }

    void extension_disabled(std::string_view id) override { asked("extension_disabled " + std::string(id)); }
    void forget_page_owner(std::string_view owner) override { asked("forget_page_owner " + std::string(owner)); }
    void extension_button_used(std::string_view id, domain::TabId tab) override {
        asked("extension_button_used " + std::string(id) + " " + tab.display());
    }

    bool push_blocker_settings() override {
        asked("push_blocker_settings");
        return blocker_changed;
    }
    void reload_for_blocker_decision(bool changed, application::SteadyClock::time_point) override {
        asked(changed ? "reload_for_blocker_decision changed" : "reload_for_blocker_decision unchanged");
    }

    const application::PathProbe& disk() const override { return disk_probe; }

    void tab_load_started(domain::TabId tab) override { asked("tab_load_started " + tab.display()); }
    void tab_load_ended(domain::TabId tab) override { asked("tab_load_ended " + tab.display()); }
    void page_gone(domain::TabId tab) override { asked("page_gone " + tab.display()); }
    void page_message(const application::EngineEvent::PageMessage&) override { asked("page_message"); }
    void resource_load(const application::EngineEvent::Resource&) override { asked("resource_load"); }
    void extension_page_closed(const domain::PageOwner&) override { asked("extension_page_closed"); }
    void close_extension_popup() override { asked("close_extension_popup"); }
    // The chrome's table, as far as the tests need it: Ctrl+T, Ctrl+L, Ctrl+W and Ctrl+R.
    std::optional<application::Action> page_shortcut(const application::PageKey& key) const override {
        if (!key.ctrl) return std::nullopt;
        switch (key.keysym) {
            case 't': return application::Action::NewTab{};
            case 'l': return application::Action::FocusAddressBar{};
            case 'w': return application::Action::CloseActiveTab{};
            case 'r': return application::Action::Reload{};
            default: return std::nullopt;
        }
    }
    void startup_step(std::string_view) override {}
    void engine_event_taken(const application::EngineEvent&) override { ++events_taken; }

    void recompile_blocker_rules() override { asked("recompile_blocker_rules"); }
    std::optional<application::SteadyClock::duration> reload_after_blocker_change(
        application::SteadyClock::time_point) override {
        asked("reload_after_blocker_change");
        return std::nullopt;
    }
    void check_filter_lists(bool focused) override { asked(focused ? "check_filter_lists focused" : "check_filter_lists"); }
    std::optional<application::SteadyClock::duration> probe_extension_popup(application::SteadyClock::time_point) override {
        asked("probe_extension_popup");
        return std::nullopt;
    }
    std::optional<application::SteadyClock::duration> sync_step(application::SteadyClock::time_point) override {
        asked("sync_step");
        return sync_wait;
    }
    std::optional<application::SteadyClock::duration> drain_extension_answers(application::SteadyClock::time_point) override {
        asked("drain_extension_answers");
        return std::nullopt;
    }
    void take_updater_message() override { asked("take_updater_message"); }

    // What was asked since the last call.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    // What every sync call answers.
    std::expected<void, std::string> sync_answer;
    // What the blocker says of the settings handed to it: whether they differed from its own.
    bool blocker_changed = false;
    FakeDisk disk_probe;
    int events_taken = 0;
    // What the sync step answers: how soon to draw again.
    std::optional<application::SteadyClock::duration> sync_wait;

private:
    void asked(std::string call) { calls.push_back(std::move(call)); }
};

// The profile list in memory.
class MemoryProfiles final : public domain::ProfileRepository {
public:
    explicit MemoryProfiles(std::vector<domain::Profile> initial = {}) : list(std::move(initial)) {}
    std::expected<std::vector<domain::Profile>, base::RepositoryError> load() override { return list; }
    std::expected<void, base::RepositoryError> save(std::span<const domain::Profile> profiles) override {
        list.assign(profiles.begin(), profiles.end());
        return {};
    }
    std::vector<domain::Profile> list;
};

// Profile folders, of which those in `locked` are open in a window.
class FakeProfileFolders final : public domain::ProfileStorage {
public:
    explicit FakeProfileFolders(std::set<std::string, std::less<>> locked_ids = {}) : locked(std::move(locked_ids)) {}
    std::expected<void, base::RepositoryError> create(std::string_view id) override {
        created.emplace_back(id);
        return {};
    }
    std::expected<void, base::RepositoryError> remove(std::string_view id) override {
        removed.emplace_back(id);
        return {};
    }
    bool is_in_use(std::string_view id) override { return locked.contains(id); }
    std::set<std::string, std::less<>> locked;
    std::vector<std::string> created, removed;
};

// One core window over the fakes above; the stores' pointers and the clock are the base's.
struct WindowOverFakes : FakeStores {
    // Where the window's jobs run: on the threads of a runner, as in the program, or at once
    // on the test's thread, so that their outcome is there to take when the action that
    // started them returns.
    enum class Jobs { Threads, Inline };
    explicit WindowOverFakes(application::WindowKind kind = application::WindowKind::Normal,
                             Jobs jobs = Jobs::Threads);
    ~WindowOverFakes();
    WindowOverFakes(const WindowOverFakes&) = delete;
    WindowOverFakes& operator=(const WindowOverFakes&) = delete;

    application::Window& window() { return *window_; }
    application::Browser& browser() { return *window_->browser; }
    void apply(application::Action action) { window_->apply(std::move(action)); }
    // An event of the web views, taken as the window takes each it drains.
    void send(application::EngineEvent event) { window_->take_engine_event(std::move(event)); }
    // What the window asked of the chrome since the last call.
    application::ChromeRequests take_requests() { return std::exchange(window_->chrome_requests, {}); }
    // Opens a tab whose page has loaded `address`, which is its current entry.
    domain::TabId open_loaded(std::string_view address);
    // The profile service over `list` (this window's profile is the first), whose folders in
    // `locked` are open in other windows; `folders` and `profile_list` are its.
    void use_profiles(std::vector<domain::Profile> list, std::set<std::string, std::less<>> locked = {});

    FakeEngine* engine = nullptr;
    // The web views' side of the window's event channel, which `drain_engine_events` empties.
    base::Sender<application::EngineEvent> events;
    FakeServices services;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<ScriptedExtensionInstaller> installer = std::make_shared<ScriptedExtensionInstaller>();
    std::shared_ptr<FakeUserScriptInstaller> script_installer = std::make_shared<FakeUserScriptInstaller>();
    std::shared_ptr<ListFile<domain::InstalledExtension>> extension_file =
        std::make_shared<ListFile<domain::InstalledExtension>>();
    std::shared_ptr<ListFile<domain::UserScript>> script_file = std::make_shared<ListFile<domain::UserScript>>();
    MemoryProfiles* profile_list = nullptr;
    FakeProfileFolders* folders = nullptr;

private:
    InlineJobs inline_jobs_;
    std::unique_ptr<base::JobRunner> runner_;  // joins the jobs after the window has gone
    std::unique_ptr<application::Window> window_;
};

}  // namespace sf::test
