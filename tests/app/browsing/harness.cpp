/*
 * Builds one window's AppState over in-memory stores and fakes, with a temporary folder of its own
 * as profile and web data directory, and feeds it actions and engine events as the window's frame
 * would. After each action or event the state's chrome requests are taken at once, so a test sees
 * their effect when the call returns. Engine events can also be sent through the channel whose
 * sender the harness keeps in `events`. Each harness's folder is kept in a map by its address and
 * erased only after the state is gone.
 */
#include "harness.hpp"

#include "sf/storage/private_data.hpp"
#include "sf/updater/config.hpp"
#include "support/temp_dir.hpp"

namespace sf::test {

namespace {

// The folder lives as long as the harness; kept outside it so the header needs no TempDir.
std::map<const Harness*, std::unique_ptr<TempDir>>& folders() {
    // A function-local static, so one map serves every harness; an entry lives from the
    // constructor until the destructor erases it.
    static std::map<const Harness*, std::unique_ptr<TempDir>> map;
    return map;
}

}  // namespace

Harness::Harness(application::WindowKind kind, Jobs jobs) {
    auto& dir = folders()[this];
    dir = std::make_unique<TempDir>();
    folder = dir->path();

    // The engine is moved into the Browser below; the raw pointer stays usable as long as the
    // state lives.
    auto engine_owned = std::make_unique<FakeEngine>();
    engine = engine_owned.get();
    domain::Settings window_settings = domain::Settings::defaults();
    window_settings.home_page = url("http://home.test/");
    window_settings.search_engine = {"Test", "http://search.test/?q={query}"};

    // With Jobs::Inline the state runs its jobs on inline_jobs_, declared before state_ so that it
    // outlives the state.
    state_ = jobs == Jobs::Inline ? std::make_unique<app::AppState>(inline_jobs_)
                                  : std::make_unique<app::AppState>();
    state_->kind = kind;
    state_->profile_dir = folder;
    state_->web_data_dir = folder;
    state_->browser =
        std::make_unique<application::Browser>(std::move(engine_owned), std::move(stores), std::move(window_settings));
    // The receiver goes to the state; the sender is kept for tests that post events themselves.
    auto [tx, rx] = base::channel<webengine::EngineEvent>();
    events = std::move(tx);
    state_->engine_events = std::move(rx);
    state_->profiles.emplace(domain::ProfileService::open({}, "default",
                                                          std::make_unique<storage::MemoryStore<std::vector<domain::Profile>>>(),
                                                          std::make_unique<FakeProfileStorage>())
                                 .value());
    state_->launcher = launcher;
    state_->updater = std::make_unique<updater::BackgroundUpdater>(
        std::make_shared<const updater::UpdaterConfig>(updater::default_config()), base::RepaintHook(), std::nullopt,
        state_->jobs);
    state_->sync.config_path = folder / "sync.json";
    state_->extensions.emplace(
        application::ExtensionService::open(
            std::make_unique<storage::MemoryStore<std::vector<domain::InstalledExtension>>>(), installer, false));
    state_->user_scripts.emplace(
        application::UserScriptService::open(
            std::make_unique<storage::MemoryStore<std::vector<domain::UserScript>>>(),
            std::make_shared<storage::PrivateInstaller>(), false));
    state_->bookmark_saves = application::BookmarkSaves::make(base::RepaintHook());
    state_->history_saves = application::HistorySaves::make(base::RepaintHook());
    state_->extension_installs =
        application::JobChannel<application::ExtensionInstallResult>::make(base::RepaintHook());
    state_->script_installs = application::JobChannel<application::UserScriptInstallResult>::make(base::RepaintHook());
}

Harness::~Harness() {
    // The state goes first, since it may still use the folder; only then is the folder's entry
    // erased.
    state_.reset();
    folders().erase(this);
}

void Harness::apply(application::Action action) {
    state_->apply(std::move(action));
    state_->take_chrome_requests();
}

void Harness::send(webengine::EngineEvent event) {
    state_->take_engine_event(std::move(event));
    // As the frame does before it draws.
    state_->take_chrome_requests();
}

domain::TabId Harness::open_loaded(std::string_view address) {
    const domain::TabId id = browser().open_tab(url(address)).value();
    // LoadStarted then LoadFinished, in that order, make the address the tab's current entry.
    send({webengine::EngineEvent::LoadStarted{url(address), id}});
    send({webengine::EngineEvent::LoadFinished{url(address), id}});
    return id;
}

}  // namespace sf::test
