#include "bootstrap.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <stop_token>

#include "sf/base/codec.hpp"
#include "sf/base/exec_clock.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/log.hpp"
#include "sf/domain/profiles.hpp"
#include "sf/extensions/data_labels.hpp"
#include "sf/extensions/extension_installer.hpp"
#include "sf/extensions/extension_list_file.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_rules_worker.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/script_storage.hpp"
#include "sf/extensions/user_script_files.hpp"
#include "sf/net/http.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/memory_store.hpp"
#include "sf/storage/private_data.hpp"
#include "sf/storage/profile_stores.hpp"
#include "sf/storage/profiles.hpp"
#include "sf/storage/settings_file.hpp"
#include "sf/updater/config.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/web_engine.hpp"
#include "sf/webengine/webkit_view.hpp"
#include "webkit_engine.hpp"
#include "chrome/app.hpp"
#include "chrome/shortcuts.hpp"
#include "window/extension_runtime.hpp"
#include "chrome/style.hpp"

namespace sf::app {

namespace {

namespace fs = std::filesystem;
using platform::StartError;

auto log() {
    static auto logger = base::logger("sailingFireflies::bootstrap");
    return logger;
}

std::unexpected<StartError> stop(std::string context, std::string cause = {}) {
    return std::unexpected(StartError{std::move(context), std::move(cause)});
}

}  // namespace

application::WindowKind window_kind(const CommandLine& line) noexcept {
    if (line.private_window) return application::WindowKind::Private;
    if (line.tab_window) return application::WindowKind::TabWindow;
    return application::WindowKind::Normal;
}

std::string choose_profile_id(const std::optional<std::string>& asked) {
    if (!asked) return std::string(domain::default_profile_id());
    if (auto id = domain::parse_profile_id(*asked)) return *id;
    log()->warn("--profile {}: not a profile id, the default profile opens", *asked);
    return std::string(domain::default_profile_id());
}

std::expected<void, StartError> open_first_tabs(AppState& state, const std::optional<std::string>& start) {
    application::Browser& browser = *state.browser;
    if (state.kind == application::WindowKind::Normal) {
        if (auto restored = browser.restore_session(start.has_value()); !restored) {
            return stop("could not open the first tab", restored.error().display());
        }
    }
    if (start) {
        if (auto opened = browser.submit_address(*start, true); !opened) {
            log()->warn("start page {}: {}", *start, opened.error().display());
        }
    }
    if (browser.session().tabs.empty()) {
        if (auto opened = browser.open_tab(); !opened) return stop("could not open the first tab", opened.error().display());
    }
    return {};
}

namespace {

// Where this window keeps its data and what it may write there, settled by the start's
// first steps.
struct ProfilePlace {
    fs::path data_root;
    std::string profile_id;
    fs::path profile_dir;
    fs::path settings_file;
    // This window holds the profile's lock: it alone writes the session and cleans up.
    bool holds_lock = false;
};

// The window's folders: a private window's own temporary one, the profile's folders made
// private to the user, and the profile's lock (or, for every other window, its in-use mark).
std::expected<void, StartError> open_profile_folders(AppState& state, ProfilePlace& place) {
    const application::WindowKind kind = state.kind;
    if (kind == application::WindowKind::Private) {
        auto dir = storage::PrivateDataDir::create();
        if (!dir) return stop("no temporary folder for the private window", dir.error().message());
        state.private_dir = std::move(*dir);
        state.private_data = true;
        state.web_data_dir = *state.private_dir.path();
    } else {
        state.web_data_dir = place.profile_dir;
    }

    // The profile's data is for this user alone, also when earlier runs made its folders
    // under a looser umask.
    if (kind != application::WindowKind::Private) {
        const auto settings = storage::settings_path(place.data_root, place.profile_id);
        if (const std::error_code made =
                storage::prepare_profile_folders(place.data_root, place.profile_dir, settings.value_or(fs::path()))) {
            log()->warn("profile folder {}: {}", base::path_text(place.profile_dir), base::describe_io_error(made));
        }
    }

    if (kind == application::WindowKind::Normal) {
        state.profile_lock = storage::acquire_profile_lock(place.profile_dir);
        place.holds_lock = state.profile_lock.has_value();
        if (!place.holds_lock) log()->warn("profile {} is already open in another window", place.profile_id);
    }
    // Every other window working in the folder marks it as in use, so that no window
    // removes the profile under it.
    if (!place.holds_lock) state.profile_lock = storage::hold_profile_in_use(place.profile_dir);
    return {};
}

// A list of profiles that cannot be read does not keep the window from starting: a damaged
// one is set aside, one that cannot be read is never written, and the user hears of it.
std::expected<void, StartError> open_profile_list(AppState& state, const ProfilePlace& place,
                                                  const std::shared_ptr<application::StoreNotices>& notices) {
    const fs::path path = place.data_root / "profiles.json";
    // A private window writes nothing of the profile and leaves a damaged file as it is.
    const storage::StoreContext context{notices, nullptr, state.kind != application::WindowKind::Private};
    storage::StartProfiles start = storage::load_profiles_at_start(path, context);
    std::unique_ptr<domain::ProfileRepository> repository;
    if (state.kind == application::WindowKind::Private) {
        repository = std::make_unique<storage::MemoryStore<std::vector<domain::Profile>>>(start.profiles);
    } else {
        repository = std::make_unique<storage::FileProfileRepository>(path);
    }
    auto dirs = std::make_unique<storage::ProfileDirs>(place.data_root);
    if (start.unread) {
        state.profiles.emplace(domain::ProfileService::open_unread(place.profile_id, std::move(*start.unread),
                                                                   std::move(repository), std::move(dirs)));
        return {};
    }
    auto service =
        domain::ProfileService::open(std::move(start.profiles), place.profile_id, std::move(repository), std::move(dirs));
    if (!service) return stop("could not read the profiles", service.error().display());
    state.profiles.emplace(std::move(*service));
    return {};
}

// The profile's settings, or the defaults when they cannot be read; a damaged file is told
// through `notices`.
domain::Settings load_settings(const AppState& state, const ProfilePlace& place,
                               const std::shared_ptr<application::StoreNotices>& notices) {
    // Only the lock holder: another window of the profile may be saving right now.
    if (place.holds_lock) storage::remove_interrupted_saves(place.profile_dir, place.settings_file);
    // A private window writes nothing of the profile and leaves a damaged file as it is.
    const storage::StoreContext context{notices, nullptr, state.kind != application::WindowKind::Private};
    auto loaded = storage::FileSettingsRepository(place.settings_file, context).load();
    if (loaded) return std::move(*loaded);
    log()->warn("settings ignored: {}", loaded.error().message());
    return domain::Settings::defaults();
}

// The engine's configuration and the page runtime it serves; the engine itself is made
// after the first frame.
std::expected<webengine::WebEngineConfig, StartError> engine_config_for(platform::Context& context,
                                                                         AppState& state,
                                                                         const ProfilePlace& place,
                                                                         base::Sender<webengine::EngineEvent> events) {
    const platform::NativeWindow native = context.native_window();
    if (!native.display || native.window == 0) {
        return stop("no native window to embed pages in", "the window has no X11 handle");
    }
    webengine::WebEngineConfig config;
    config.data_dir = state.web_data_dir;
    // A private window's first pages wait for nothing but their view: the blocker's filter
    // the profile compiled stands in until the private window's own is compiled.
    if (state.kind == application::WindowKind::Private) {
        config.stored_filters_dir = place.profile_dir / "content-filters";
    }
    config.window = webengine::NativeWindow{native.window};
    // For tests and tools: pages of made-up host names served from this machine.
    if (const char* proxy = std::getenv("SF_WEB_PROXY"); proxy && *proxy) config.web_proxy = proxy;
    config.hook = context.repaint_hook();
    // Page messages are taken in by updates that are drawn only when the hub changed the window.
    config.message_hook = context.update_hook();
    config.events = std::move(events);
    config.extension_rules = extensions::extension_rules_worker(state.jobs);
    state.extension_runtime = make_extension_runtime(state.token, state.web_data_dir);
    state.extension_runtime->hub->set_wake(context.update_hook());
    state.extension_runtime->hub->set_repaint(context.repaint_hook());
    state.extension_runtime->hub->set_fetcher(state.jobs, std::make_shared<const extensions::ExtensionFetcher>());
    state.extension_pages_served = true;
    config.runtime = state.extension_runtime->page_runtime;
    config.window_key = [](const webengine::PageKey& key) { return chrome::page_key_taker(key); };
    base::startup_step("extension runtime");
    // What can stop the start outside WebKit and GTK stops it now, before the window shows.
    if (auto can = webengine::WebEngine::check_can_create(config.data_dir); !can) {
        return stop("could not open the first tab", base::AppError(can.error()).display());
    }
    return config;
}

// The browser over the profile's stores and an engine made on first use.
void make_browser(platform::Context& context, AppState& state, const ProfilePlace& place,
                  webengine::WebEngineConfig engine_config, domain::Settings settings,
                  application::StoreNotices& start_notices) {
    auto make_engine = [config = std::move(engine_config), blocker = settings.blocker]() mutable -> WebKitEngine::Made {
        auto engine = webengine::WebEngine::create(std::move(config));
        if (!engine) return engine;
        // The filters of the last run block from the first page on; the workers' rules
        // replace them only when they changed.
        (*engine)->restore_filters(blocker);
        return engine;
    };
    // The first pages get the bundle built when the engine gets its lists; later changes
    // are built off the frame.
    auto engine_made = [runtime = state.extension_runtime->page_runtime, jobs = &state.jobs,
                        hook = context.repaint_hook()]() mutable { runtime->build_off_the_frame(*jobs, std::move(hook)); };

    application::ProfileStores stores;
    switch (state.kind) {
        case application::WindowKind::Normal:
            // Only the lock holder writes session.json, so that two windows of one profile
            // cannot overwrite its session whatever order they close in.
            stores = place.holds_lock ? storage::open_file_stores(place.profile_dir, place.settings_file)
                                      : storage::open_unlocked_window_stores(place.profile_dir, place.settings_file);
            break;
        case application::WindowKind::TabWindow:
            stores = storage::open_tab_window_stores(place.profile_dir, place.settings_file);
            break;
        case application::WindowKind::Private:
            stores = storage::open_private_stores(settings, place.profile_dir);
            break;
    }
    for (std::string& text : start_notices.take()) stores.notices->push(std::move(text));

    // The first tabs' views are made after the window's first frame (App::update).
    state.browser = std::make_unique<application::Browser>(
        std::make_unique<WebKitEngine>(std::move(make_engine), std::move(engine_made)), std::move(stores),
        std::move(settings));
}

// History and bookmarks are read off the main thread, while the GL driver warms up: the
// first frame does not wait for them, the frame takes them when they are there.
void start_loading_data(platform::Context& context, AppState& state) {
    state.data_load = application::JobChannel<application::Browser::LoadedData>::make(context.repaint_hook());
    auto load = state.browser->begin_loading();
    const bool started = state.jobs.start(base::JobKind::Save, [load, sender = state.data_load.sender,
                                                                 hook = state.data_load.hook](std::stop_token) {
        sender.send(load());
        if (hook) hook();
    });
    if (!started) state.data_load.sender.send(load());
}

// An installed extension whose manifest does not read runs nowhere: the user hears of it
// now, and the Extensions section shows it as damaged. Its files stay as they are.
void note_damaged_manifests(AppState& state) {
    const auto& notices = state.browser->stores().notices;
    for (const domain::InstalledExtension& extension : state.extensions->items()) {
        auto problem = extensions::manifest_problem(state.web_data_dir / "extensions" / extension.id);
        if (!problem) continue;
        log()->warn("extensions: {} does not run: {}", extension.name, *problem);
        if (notices) {
            notices->push(fmt::format("The extension {} does not run: {}. Install it again to repair it.",
                                      extension.name, *problem));
        }
        state.extension_damage.emplace(extension.id, std::move(*problem));
    }
}

// What the notices call the files of the window's extensions and user scripts: by their
// names, as far as the lists are open.
storage::StoreContext with_file_labels(storage::StoreContext context, const AppState& state) {
    extensions::OwnerNames extension_names;
    extensions::OwnerNames script_names;
    if (state.extensions) {
        for (const domain::InstalledExtension& e : state.extensions->items()) extension_names.emplace(e.id, e.name);
        for (const application::DamagedEntry& e : state.extensions->damaged()) extension_names.emplace(e.id, e.name);
    }
    if (state.user_scripts) {
        for (const domain::UserScript& s : state.user_scripts->items()) script_names.emplace(s.id, s.meta.name);
    }
    context.label = extensions::data_labels(std::move(extension_names), std::move(script_names));
    return context;
}

// Extension and user-script lists: a private window's are empty and refuse installs.
void open_extension_lists(AppState& state, const ProfilePlace& place) {
    application::Browser& browser = *state.browser;
    std::unique_ptr<application::ExtensionRepository> extension_list;
    std::shared_ptr<application::ExtensionInstaller> extension_installer;
    std::unique_ptr<application::UserScriptRepository> script_list;
    std::shared_ptr<application::UserScriptInstaller> script_installer;
    if (state.kind == application::WindowKind::Private) {
        auto installer = std::make_shared<storage::PrivateInstaller>();
        extension_list = std::make_unique<storage::MemoryStore<std::vector<domain::InstalledExtension>>>();
        extension_installer = installer;
        script_list = std::make_unique<storage::MemoryStore<std::vector<domain::UserScript>>>();
        script_installer = installer;
    } else {
        // A damaged list is set aside and the window starts without it; the extensions'
        // and scripts' files stay.
        const fs::path& dir = place.profile_dir;
        const storage::StoreContext lists =
            with_file_labels({browser.stores().notices, nullptr, /*set_aside_on_load=*/true}, state);
        extension_list = std::make_unique<extensions::FileExtensionRepository>(dir / "extensions.json", lists);
        extension_installer =
            std::make_shared<extensions::FileExtensionInstaller>(dir / "extensions", net::build_http_agent());
        script_list =
            std::make_unique<extensions::FileUserScriptRepository>(dir / "userscripts.json", dir / "userscripts", lists);
        script_installer = std::make_shared<extensions::FileUserScriptInstaller>(dir / "userscripts", net::build_http_agent());
    }
    // A list that cannot be read leaves the window without it (the file's store has told
    // the user), and the window never writes over it.
    state.extensions.emplace(
        application::ExtensionService::open(std::move(extension_list), std::move(extension_installer), place.holds_lock));
    if (const auto& unread = state.extensions->unread()) log()->warn("extensions: {}", *unread);
    note_damaged_manifests(state);
    // Rules an extension set for the last session only do not outlive it. Dropped before
    // the list reaches the engine: its rules worker reads the state files at once and
    // would otherwise compile the last session's rules into this one's filter.
    // A window that writes the profile sets its damaged state files aside first, and says so.
    const storage::StoreContext states =
        with_file_labels({browser.stores().notices, nullptr, state.kind != application::WindowKind::Private}, state);
    extensions::drop_session_rules(state.web_data_dir / extensions::kExtensionStateFolder, states);
    browser.engine().set_extensions(state.extensions->items());

    state.user_scripts.emplace(
        application::UserScriptService::open(std::move(script_list), std::move(script_installer), place.holds_lock));
    if (const auto& unread = state.user_scripts->unread()) log()->warn("user scripts: {}", *unread);
    browser.engine().set_user_scripts(state.user_scripts->items());
}

// The updater, sync and the channels background work reports through; the filter lists'
// cached engine.
void start_services(platform::Context& context, AppState& state, const ProfilePlace& place) {
    const application::WindowKind kind = state.kind;
    state.updater = std::make_unique<updater::BackgroundUpdater>(
        std::make_shared<const updater::UpdaterConfig>(updater::default_config()), context.repaint_hook(),
        kind == application::WindowKind::Normal ? std::optional<fs::path>(place.profile_dir) : std::nullopt,
        state.jobs);

    // A damaged sync.json may hold the only copy of the group's code: a window that writes
    // the profile sets it aside at once and says so.
    const storage::StoreContext sync_context{state.browser->stores().notices, nullptr,
                                             kind != application::WindowKind::Private};
    state.sync = sync::SyncState::load(
        (kind == application::WindowKind::Normal ? place.profile_dir : state.web_data_dir) / "sync.json",
        sync::SyncClock::now(), sync_context);
    // The lock holder's tabs are the device's: the profile's other windows leave them be.
    state.sync.sends_tabs = place.holds_lock;

    // The storage areas of extensions and user scripts are read when a page first asks; a
    // damaged one is set aside (and told) now all the same, off the first frames' path.
    if (kind != application::WindowKind::Private && state.extension_runtime && state.extension_runtime->hub) {
        extensions::ScriptStorage& areas = state.extension_runtime->hub->storage();
        const storage::StoreContext areas_context =
            with_file_labels({state.browser->stores().notices, nullptr, /*set_aside_on_load=*/true}, state);
        areas.set_store_context(areas_context);
        state.jobs.start(base::JobKind::Save, [dir = areas.dir(), areas_context, hook = context.repaint_hook()](std::stop_token) {
            extensions::check_storage_files(dir, areas_context);
            if (hook) hook();
        });
    }

    state.sync_outcomes = application::JobChannel<sync::SyncOutcome>::make(context.repaint_hook());
    state.bookmark_saves = application::BookmarkSaves::make(context.repaint_hook());
    // A history save wakes the window with an update: only its failure has anything to draw.
    state.history_saves = application::HistorySaves::make(context.update_hook());
    state.extension_installs =
        application::JobChannel<application::ExtensionInstallResult>::make(context.repaint_hook());
    state.script_installs = application::JobChannel<application::UserScriptInstallResult>::make(context.repaint_hook());
    state.launcher = std::make_shared<ProcessWindowLauncher>(context.repaint_hook());

    // The blocker's state file is told of, set aside or left as it is like the profile's
    // files, by the window that writes it.
    if (auto& job = state.blocker.lists.job; job && kind == application::WindowKind::Normal) {
        blocker::ListJob told = *job;
        told.context = storage::StoreContext{state.browser->stores().notices, nullptr, /*set_aside_on_load=*/true};
        job = std::make_shared<const blocker::ListJob>(std::move(told));
    }
    // Every window installs the cached filter engine. The lists' download and the update
    // check, when due, wait for the first tabs' views (App::update).
    blocker::start_list_update(state.blocker.lists, /*load_cached=*/true, state.jobs, /*download=*/false);
}

}  // namespace

std::expected<std::unique_ptr<platform::Application>, StartError> create_app(platform::Context& context, updater::PostExitSlot slot,
                                                                       CommandLine line) {
    // A test hook: the start fails with this cause, so tests can see that a failed start
    // maps no window and exits with the report.
    if (const char* fail = std::getenv("SF_TEST_FAIL_START"); fail && *fail) {
        return stop("the start was refused by SF_TEST_FAIL_START", fail);
    }

    base::startup_step("application start");
    context.install_fonts_and_theme(chrome::apply_theme);
    base::startup_step("fonts and theme");

    ProfilePlace place;
    auto data_root = storage::resolve_data_root();
    if (!data_root) return stop("no data directory to keep history and bookmarks in");
    place.data_root = *data_root;
    place.profile_id = choose_profile_id(line.profile);
    place.profile_dir = storage::resolve_profile_dir(place.data_root, place.profile_id);

    storage::remove_stale_private_dirs();
    base::startup_step("stale private folders");

    auto state = std::make_unique<AppState>();
    // Whether WebKit's sandbox can run here is asked by running bubblewrap once, which takes
    // a while: asked meanwhile, so that the engine made after the first frame finds it known.
    state->jobs.start(base::JobKind::Compute, [](std::stop_token) { webengine::web_sandbox_unavailable(); });
    state->kind = window_kind(line);
    state->profile_dir = place.profile_dir;
    state->post_exit = std::move(slot);

    if (auto opened = open_profile_folders(*state, place); !opened) return std::unexpected(opened.error());
    base::startup_step("profile folders and lock");
    // What the start finds damaged is told in the window's first frames.
    const auto start_notices = std::make_shared<application::StoreNotices>();
    if (auto listed = open_profile_list(*state, place, start_notices); !listed) return std::unexpected(listed.error());
    base::startup_step("profile list");

    auto settings_file = storage::settings_path(place.data_root, place.profile_id);
    if (!settings_file) return stop("no config directory to keep the settings in");
    place.settings_file = *settings_file;
    domain::Settings settings = load_settings(*state, place, start_notices);
    base::startup_step("settings");

    auto [event_sender, event_receiver] = base::channel<webengine::EngineEvent>();
    state->engine_events = std::move(event_receiver);
    state->token = base::random_hex(16);
    state->blocker =
        make_window_blocker(settings, state->kind == application::WindowKind::Normal, context.repaint_hook());
    base::startup_step("blocker");

    auto engine_config = engine_config_for(context, *state, place, std::move(event_sender));
    if (!engine_config) return std::unexpected(engine_config.error());
    make_browser(context, *state, place, std::move(*engine_config), std::move(settings), *start_notices);
    base::startup_step("stores");
    start_loading_data(context, *state);

    open_extension_lists(*state, place);
    base::startup_step("extensions and user scripts");
    if (auto opened = open_first_tabs(*state, line.start); !opened) return std::unexpected(opened.error());
    base::startup_step("first tabs");

    start_services(context, *state, place);
    base::startup_step("updater, sync, channels, filter lists");
    state->browser->restart_save_clock(application::SteadyClock::now());
    return std::make_unique<chrome::App>(std::move(state));
}

}  // namespace sf::app
