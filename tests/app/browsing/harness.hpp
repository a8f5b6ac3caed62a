#pragma once
// A window's state over fakes: the browser's fakes (support/browser_fakes.hpp), the
// launcher's and the extension installer's (support/window_ports.hpp), and the profile's.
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

#include "sf/application/browser.hpp"
#include "launcher.hpp"
#include "sf/storage/memory_store.hpp"
#include "window/app_state.hpp"
#include "support/browser_fakes.hpp"
#include "support/inline_jobs.hpp"
#include "support/window_ports.hpp"

namespace sf::test {

class FakeProfileStorage final : public domain::ProfileStorage {
public:
    std::expected<void, base::RepositoryError> create(std::string_view) override { return {}; }
    std::expected<void, base::RepositoryError> remove(std::string_view) override { return {}; }
    bool is_in_use(std::string_view) override { return false; }
};

// One window over the fakes above; the stores' pointers and the clock are the base's.
struct Harness : FakeStores {
    // Where the window's jobs run: on the threads of its own runner, as in the window, or at
    // once on the test's thread, so that their outcome is there to take when the action
    // that started them returns.
    enum class Jobs { Threads, Inline };
    explicit Harness(application::WindowKind kind = application::WindowKind::Normal, Jobs jobs = Jobs::Threads);
    ~Harness();

    app::AppState& state() { return *state_; }
    application::Browser& browser() { return *state_->browser; }
    void apply(application::Action action);
    // Opens tabs and reports loads, so each tab has its address as the current entry.
    domain::TabId open_loaded(std::string_view address);
    void send(webengine::EngineEvent event);

    FakeEngine* engine = nullptr;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<ScriptedExtensionInstaller> installer = std::make_shared<ScriptedExtensionInstaller>();
    base::Sender<webengine::EngineEvent> events;
    std::filesystem::path folder;

private:
    InlineJobs inline_jobs_;  // before the state, which may start jobs on it until it goes
    std::unique_ptr<app::AppState> state_;
};

}  // namespace sf::test
