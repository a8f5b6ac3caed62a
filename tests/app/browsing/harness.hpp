#pragma once
// A window's state over fakes: the browser's fakes (support/browser_fakes.hpp), a launcher
// that records the windows it was asked to start, and the profile's and extensions' fakes.
// No X display is needed.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "window_browser.hpp"
#include "launcher.hpp"
#include "sf/storage/memory_store.hpp"
#include "window/app_state.hpp"
#include "support/browser_fakes.hpp"
#include "support/inline_jobs.hpp"

namespace sf::test {

class FakeLauncher final : public app::WindowLauncher {
public:
    std::expected<void, process::ProcessError> open_profile_window(std::string_view id) override {
        return record("profile " + std::string(id));
    }
    std::expected<void, process::ProcessError> open_private_window(std::string_view id) override {
        return record("private " + std::string(id));
    }
    std::expected<void, process::ProcessError> open_tab_window(std::string_view id, std::string_view url,
                                                               const app::WindowGeometry& g, domain::TabId tab) override {
        auto opened = record("tab " + std::string(id) + " " + std::string(url) + " " +
                              std::to_string(static_cast<int>(g.x)) + "," + std::to_string(static_cast<int>(g.y)) +
                              "," + std::to_string(static_cast<int>(g.width)) + "," +
                              std::to_string(static_cast<int>(g.height)));
        if (opened) pending.insert(tab);
        return opened;
    }
    std::vector<app::TabWindowReport> take_tab_window_reports() override { return std::exchange(reports, {}); }
    bool tab_window_pending(domain::TabId tab) const override { return pending.contains(tab); }
    // What the tab's window says (none: it shows the tab); taken in the next frame.
    void report(domain::TabId tab, std::optional<std::string> failure = std::nullopt) {
        pending.erase(tab);
        reports.push_back({tab, std::move(failure)});
    }
    // The system's error number every start fails with, when set.
    std::optional<int> fail;
    std::vector<std::string> started;
    std::set<domain::TabId> pending;
    std::vector<app::TabWindowReport> reports;

private:
    std::expected<void, process::ProcessError> record(std::string what) {
        if (fail) return std::unexpected(process::ProcessError(*fail));
        started.push_back(std::move(what));
        return {};
    }
};

class FakeProfileStorage final : public domain::ProfileStorage {
public:
    std::expected<void, base::RepositoryError> create(std::string_view) override { return {}; }
    std::expected<void, base::RepositoryError> remove(std::string_view) override { return {}; }
    bool is_in_use(std::string_view) override { return false; }
};

class FakeExtensionInstaller final : public application::ExtensionInstaller {
public:
    std::expected<domain::InstalledExtension, application::InstallError> install(
        const application::InstallSource& source) override;
    std::expected<void, application::InstallError> remove(std::string_view) override { return {}; }
    void prune(std::span<const domain::InstalledExtension>) override {}
    std::mutex mutex;
    std::vector<application::InstallSource> sources;
    // A failure's text comes back as a failed download.
    std::expected<domain::InstalledExtension, std::string> answer = std::unexpected(std::string("unset"));
    // When set, answers in place of `answer`, after the source is recorded (it may wait).
    std::function<std::expected<domain::InstalledExtension, std::string>(const application::InstallSource&)> answer_for;
};

// One window over the fakes above; the stores' pointers and the clock are the base's.
struct Harness : FakeStores {
    // Where the window's jobs run: on the threads of its own runner, as in the window, or at
    // once on the test's thread, so that their outcome is there to take when the action
    // that started them returns.
    enum class Jobs { Threads, Inline };
    explicit Harness(app::WindowKind kind = app::WindowKind::Normal, Jobs jobs = Jobs::Threads);
    ~Harness();

    app::AppState& state() { return *state_; }
    app::Browser& browser() { return *state_->browser; }
    void apply(app::chrome::Action action);
    // Opens tabs and reports loads, so each tab has its address as the current entry.
    domain::TabId open_loaded(std::string_view address);
    void send(webengine::EngineEvent event);

    FakeEngine* engine = nullptr;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeExtensionInstaller> installer = std::make_shared<FakeExtensionInstaller>();
    base::Sender<webengine::EngineEvent> events;
    std::filesystem::path folder;

private:
    InlineJobs inline_jobs_;  // before the state, which may start jobs on it until it goes
    std::unique_ptr<app::AppState> state_;
};

}  // namespace sf::test
