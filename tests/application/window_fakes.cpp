/*
 * Builds one core window over the fakes and takes it down again. The constructor picks where jobs
 * run, either at once on the test's thread or on a runner's threads, and hands the window that
 * starter. It then gives the window the recording services, a browser over the fake engine, an
 * engine event channel, the profile, extension and user-script services, and job channels for
 * saves and installs. The destructor asks jobs to stop before the window goes.
 */
#include "window_fakes.hpp"

namespace sf::test {

WindowOverFakes::WindowOverFakes(application::WindowKind kind, Jobs jobs) {
    base::JobStarter* starter = &inline_jobs_;
    if (jobs == Jobs::Threads) {
        runner_ = std::make_unique<base::JobRunner>();
        starter = runner_.get();
    }
    // With inline jobs the window refers to inline_jobs_, which is declared before window_ and so
    // outlives it.
    window_ = std::make_unique<application::Window>(*starter);
    application::Window& w = *window_;
    w.services = &services;
    w.kind = kind;

    auto engine_owned = std::make_unique<FakeEngine>();
    // The raw pointer is taken before the Browser owns the engine, so tests can still inspect it.
    engine = engine_owned.get();
    domain::Settings window_settings = domain::Settings::defaults();
    window_settings.home_page = url("http://home.test/");
    window_settings.search_engine = {"Test", "http://search.test/?q={query}"};
    w.browser = std::make_unique<application::Browser>(std::move(engine_owned), std::move(stores),
                                                       std::move(window_settings));
    auto [tx, rx] = base::channel<application::EngineEvent>();
    events = std::move(tx);
    w.engine_events = std::move(rx);

    // An empty list makes the current profile "default".
    use_profiles({});
    w.launcher = launcher;
    w.extensions.emplace(
        application::ExtensionService::open(std::make_unique<FakeExtensionRepository>(extension_file), installer, false));
    w.user_scripts.emplace(application::UserScriptService::open(
        std::make_unique<FakeUserScriptRepository>(script_file), script_installer, false));
    w.bookmark_saves = application::BookmarkSaves::make(base::RepaintHook());
    w.history_saves = application::HistorySaves::make(base::RepaintHook());
    w.extension_installs = application::JobChannel<application::ExtensionInstallResult>::make(base::RepaintHook());
    w.script_installs = application::JobChannel<application::UserScriptInstallResult>::make(base::RepaintHook());
}

WindowOverFakes::~WindowOverFakes() {
    // As the window's shell does: the jobs are asked to stop first, and the runner joins
    // them once the window has gone.
    if (runner_) runner_->request_stop();
    // Members die in reverse order, so runner_ is destroyed after the window and joins the jobs
    // then.
    window_.reset();
}

domain::TabId WindowOverFakes::open_loaded(std::string_view address) {
    // value() makes a failed open throw here instead of returning an unusable id.
    const domain::TabId id = browser().open_tab(url(address)).value();
    browser().page_load_started(id, url(address));
    browser().page_finished(id, url(address), false);
    return id;
}

void WindowOverFakes::use_profiles(std::vector<domain::Profile> list, std::set<std::string, std::less<>> locked) {
    const std::string current = list.empty() ? "default" : list.front().id;
    auto repository = std::make_unique<MemoryProfiles>(list);
    // Raw pointers are kept before ownership moves into the service, so tests can read saves and
    // folder calls.
    profile_list = repository.get();
    auto storage = std::make_unique<FakeProfileFolders>(std::move(locked));
    folders = storage.get();
    window_->profiles.emplace(
        domain::ProfileService::open(std::move(list), current, std::move(repository), std::move(storage)).value());
}

}  // namespace sf::test
