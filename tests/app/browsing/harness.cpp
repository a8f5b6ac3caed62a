#include "harness.hpp"

#include "sf/storage/private_data.hpp"
#include "sf/updater/config.hpp"
#include "support/temp_dir.hpp"
#include "chrome/dispatch.hpp"
#include "chrome/engine_events.hpp"

namespace sf::test {

domain::NavigableUrl url(std::string_view text) { return domain::parse_navigable_url(text).value(); }

std::expected<void, base::EngineError> FakeEngine::create_view(domain::TabId tab, const std::string& address) {
    if (fail_create) return std::unexpected(base::EngineError("no view could be made"));
    views[tab] = address;
    return {};
}

std::expected<void, base::EngineError> FakeEngine::load_url(domain::TabId tab, const std::string& address) {
    if (!views.contains(tab)) return std::unexpected(base::EngineError("no view for tab " + tab.display()));
    loads.emplace_back(tab, address);
    return {};
}

void FakeEngine::run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld&,
                            webengine::ScriptCompletion done) {
    if (!views.contains(tab)) {
        if (done) done(std::unexpected(std::string("no page")));
        return;
    }
    scripts_run.emplace_back(tab, script);
    if (done) done(script_result);
}

std::expected<domain::InstalledExtension, std::string> FakeExtensionInstaller::install(
    const application::InstallSource& source) {
    {
        std::lock_guard lock(mutex);
        sources.push_back(source);
        if (!answer_for) return answer;
    }
    return answer_for(source);
}

namespace {

// The folder lives as long as the harness; kept outside it so the header needs no TempDir.
std::map<const Harness*, std::unique_ptr<TempDir>>& folders() {
    static std::map<const Harness*, std::unique_ptr<TempDir>> map;
    return map;
}

}  // namespace

Harness::Harness(app::chrome::WindowKind kind) {
    auto& dir = folders()[this];
    dir = std::make_unique<TempDir>();
    folder = dir->path();

    auto engine_owned = std::make_unique<FakeEngine>();
    engine = engine_owned.get();
    application::ProfileStores stores;
    auto history_owned = std::make_unique<ScriptedHistory>();
    history = history_owned.get();
    auto session_owned = std::make_unique<ScriptedSession>();
    session = session_owned.get();
    auto bookmarks_owned = std::make_unique<ScriptedBookmarks>();
    bookmarks = bookmarks_owned.get();
    auto settings_owned = std::make_unique<ScriptedSettings>();
    settings = settings_owned.get();
    stores.history = std::move(history_owned);
    stores.session = std::move(session_owned);
    stores.bookmarks = std::move(bookmarks_owned);
    stores.settings = std::move(settings_owned);
    stores.clock = std::make_unique<FakeClock>(clock);
    stores.notices = std::make_shared<application::StoreNotices>();

    domain::Settings window_settings = domain::Settings::defaults();
    window_settings.home_page = url("http://home.test/");
    window_settings.search_engine = {"Test", "http://search.test/?q={query}"};

    state_ = std::make_unique<app::chrome::AppState>();
    state_->kind = kind;
    state_->profile_dir = folder;
    state_->web_data_dir = folder;
    state_->browser =
        std::make_unique<app::Browser>(std::move(engine_owned), std::move(stores), std::move(window_settings));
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
            std::make_unique<storage::MemoryStore<std::vector<domain::InstalledExtension>>>(), installer, false)
            .value());
    state_->user_scripts.emplace(
        application::UserScriptService::open(
            std::make_unique<storage::MemoryStore<std::vector<domain::UserScript>>>(),
            std::make_shared<storage::PrivateInstaller>(), false)
            .value());
    state_->bookmark_saves = app::chrome::BookmarkSaves::make(base::RepaintHook());
    state_->history_saves = app::chrome::HistorySaves::make(base::RepaintHook());
    state_->extension_installs = app::chrome::InstallChannel<app::chrome::ExtensionInstallResult>::make(base::RepaintHook());
    state_->script_installs = app::chrome::InstallChannel<app::chrome::UserScriptInstallResult>::make(base::RepaintHook());
}

Harness::~Harness() {
    state_.reset();
    folders().erase(this);
}

void Harness::apply(app::chrome::Action action) { app::chrome::apply_action(*state_, std::move(action)); }

void Harness::send(webengine::EngineEvent event) {
    app::chrome::handle_engine_event(*state_, std::move(event));
}

domain::TabId Harness::open_loaded(std::string_view address) {
    const domain::TabId id = browser().open_tab(url(address)).value();
    send({webengine::EngineEvent::LoadStarted{url(address), id}});
    send({webengine::EngineEvent::LoadFinished{url(address), id}});
    return id;
}

}  // namespace sf::test
