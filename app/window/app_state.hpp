#pragma once
// The state of one browser window: the core's window, the shell's parts beside it (the
// subsystems its ports reach) and the chrome's own inputs. Built by the start-up and owned
// by the App for the life of the window. Panels read it (`const AppState&`) and write only
// their own inputs (`chrome::ChromeState`); actions and the frame loop change the rest.

#include <chrono>
#include <expected>
#include <experimental/propagate_const>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/browser.hpp"
#include "launcher.hpp"
#include "sf/application/extension_installs.hpp"
#include "sf/application/extension_lists.hpp"
#include "sf/base/channel.hpp"
#include "sf/base/errors.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/domain/profile_service.hpp"
#include "sf/storage/private_data.hpp"
#include "sf/storage/profiles.hpp"
#include "sf/sync/sync_round.hpp"
#include "sf/sync/sync_state.hpp"
#include "sf/updater/background.hpp"
#include "sf/webengine/web_engine_events.hpp"
#include "sf/application/window.hpp"
#include "window/blocker_frame.hpp"
#include "window/extension_runtime.hpp"
#include "chrome/chrome_state.hpp"
#include "chrome/toolbar_icons.hpp"

namespace sf::app {

class AppServices;

// What the window holds that must outlive everything else of it: the private folder is
// removed after everything that may still write into it (the web views and WebKit's
// processes) is gone, and the job runner joins the window's jobs (which may write into the
// profile) before the lock goes.
struct WindowShell {
    storage::PrivateDataDir private_dir;
    // The profile's locks: `profile.lock` for a normal window, `profile.inuse` otherwise.
    std::optional<storage::HeldLock> profile_lock;
    // The window's background work; asked to stop first when the window closes. None when
    // the jobs go elsewhere.
    std::unique_ptr<base::JobRunner> job_runner;
};

// The core's window with what the shell and the chrome keep beside it: the parts outside
// the core behind its ports, and what the panels draw from.
struct AppState : WindowShell, application::Window {
    // The window's own: its jobs run on the threads of a runner it owns.
    AppState();
    // Its jobs go to `jobs`, which must outlive the state (a test's, which may run them at
    // once on the caller's thread).
    explicit AppState(base::JobStarter& jobs);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Tears the browser (its views and web context) down first and lets WebKit's
    // processes end before anything else goes: until they end, they write into the web
    // data folder.
    ~AppState();

    // The start's due downloads (filter lists, update check) have been started, or were not due.
    bool start_downloads_done = false;

    // The ad blocker: its shared state, its list job and its frame steps' memory.
    WindowBlocker blocker;
    chrome::ChromeState chrome;

    std::unique_ptr<updater::BackgroundUpdater> updater;
    updater::PostExitSlot post_exit;

    sync::SyncState sync;
    application::JobChannel<sync::SyncOutcome> sync_outcomes;  // finished sync cycles

    // The extension runtime (hub, page runtime, secrets); none in windows built by tests.
    std::unique_ptr<ExtensionRuntime> extension_runtime;
    chrome::IconCache toolbar_icons;  // the extensions' toolbar icons, per id and version

    // Asks the window's own runner's jobs to stop and drops later ones (its destructor joins
    // them); a starter handed in is its owner's to stop.
    void stop_jobs();
    // Forgets what the extension runtime keeps for a removed extension or user script
    // ("ext:{id}", "us:{id}"): its hello records, event logs and storage areas.
    void forget_page_owner(std::string_view owner);
    // Hands the chrome's inputs what the core asked of them.
    void take_chrome_requests();

private:
    std::unique_ptr<AppServices> services_;
};

}  // namespace sf::app
