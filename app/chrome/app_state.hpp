#pragma once
// The state of one browser window (the App's parts), built by the start-up and owned by
// the App for the life of the window. Panels read it (`const AppState&`) and write only
// their own inputs (`ChromeState`); actions and the frame loop change the rest.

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

#include "window_browser.hpp"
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
#include "chrome/profile_saves.hpp"
#include "chrome/job_channel.hpp"
#include "chrome/actions.hpp"
#include "chrome/address_field.hpp"
#include "chrome/blocker_frame.hpp"
#include "chrome/extension_runtime.hpp"
#include "chrome/panel_state.hpp"
#include "chrome/popups.hpp"
#include "chrome/side_panel_state.hpp"
#include "chrome/sync_section.hpp"
#include "chrome/toolbar_icons.hpp"

namespace sf::app::chrome {

enum class WindowKind {
    Normal,     // the profile's window: restores and saves the session, holds the lock
    Private,    // --private: nothing of it is written, its web data lives in a temporary folder
    TabWindow,  // --tab-window: a torn-off tab; its session lives in memory
};

// The window's single message, shown by the notice bar.
struct Notice {
    std::string text;
    std::optional<std::filesystem::path> path;  // a downloaded file the notice is about
    bool is_error = false;
    bool operator==(const Notice&) const = default;
};

// What panels write while they draw: their own inputs and show flags.
struct ChromeState {
    AddressFieldState address_field;
    PanelInputs panel_inputs;
    float side_panel_width = 320;  // dragged by the user, at least 220
    HistoryRows history_rows;      // the History section's rows, kept until the filter or the visits change
    PairingCodeCache pairing_codes;  // the Sync section's code and QR code, kept per key
    BookmarksRowLayout bookmarks_row;  // the bookmarks bar's labels and widths, kept per revision
};

using ExtensionInstallResult = std::expected<domain::InstalledExtension, application::InstallError>;
using UserScriptInstallResult = std::expected<domain::UserScript, application::InstallError>;

// An install job's channel and wake-up call.
template <typename Result>
using InstallChannel = JobChannel<Result>;

struct AppState {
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

    // Declared first so that it goes last: the private folder is removed after everything
    // that may still write into it (the web views and WebKit's processes) is gone.
    storage::PrivateDataDir private_dir;
    // The profile's locks: `profile.lock` for a normal window, `profile.inuse` otherwise.
    std::optional<storage::HeldLock> profile_lock;
    // The window's background work. Declared before every part that starts jobs, so that
    // it goes after them; asked to stop first when the window closes, and joined (its jobs
    // may write into the profile) before the lock goes. None when the jobs go elsewhere.
    std::unique_ptr<base::JobRunner> job_runner;
    // Where the window's parts start their jobs: `job_runner`, or the starter handed in.
    base::JobStarter& jobs;

    WindowKind kind = WindowKind::Normal;
    // The start's due downloads (filter lists, update check) have been started, or were not due.
    bool start_downloads_done = false;
    std::filesystem::path profile_dir;   // the profile's folder
    std::filesystem::path web_data_dir;  // the profile's folder, or the private folder
    // 32 lower-case hexadecimal characters from 16 random bytes, made once per process:
    // page messages of the extension runtime must carry it.
    std::string token;

    // The ad blocker: its shared state, its list job and its frame steps' memory.
    WindowBlocker blocker;

    // Const through a const state: what only reads the state (the panels) sees a const
    // Browser and changes it by queueing actions.
    std::experimental::propagate_const<std::unique_ptr<Browser>> browser;
    base::Receiver<webengine::EngineEvent> engine_events;
    // Keys typed into a page after a shortcut that gave the window the keyboard, before the
    // focus had moved: the frame's input takes them, after the shortcut's action.
    std::vector<webengine::PageKey> keys_typed_ahead;
    ChromeState chrome;

    std::optional<domain::ProfileService> profiles;
    std::shared_ptr<WindowLauncher> launcher;

    std::unique_ptr<updater::BackgroundUpdater> updater;
    updater::PostExitSlot post_exit;

    sync::SyncState sync;
    InstallChannel<sync::SyncOutcome> sync_outcomes;  // finished sync cycles

    std::optional<application::ExtensionService> extensions;
    BookmarkSaves bookmark_saves;
    // The start's load of history and bookmarks (a job), taken by the frame when it ends.
    InstallChannel<Browser::LoadedData> data_load = InstallChannel<Browser::LoadedData>::make(base::RepaintHook());
    HistorySaves history_saves;

    InstallChannel<ExtensionInstallResult> extension_installs;
    application::ExtensionInstallQueue extension_install_queue;  // its `running()` is the install's text
    InstallStatus extension_install_status;
    // Installed extensions whose manifest could not be read at start, with the reason: they
    // run nowhere, and the Extensions section says so until they are installed again.
    std::map<std::string, std::string, std::less<>> extension_damage;

    std::optional<application::UserScriptService> user_scripts;
    InstallChannel<UserScriptInstallResult> script_installs;
    bool script_install_running = false;
    InstallStatus script_install_status;

    // The extension runtime (hub, page runtime, secrets); none in windows built by tests.
    std::unique_ptr<ExtensionRuntime> extension_runtime;
    // Whether an extension-page server answers extension pages (the extension runtime);
    // until it does, no extension pop-up opens.
    bool extension_pages_served = false;
    ExtensionPopup extension_popup;
    IconCache toolbar_icons;  // the extensions' toolbar icons, per id and version
    std::optional<SiteInfo> site_info;
    std::optional<BlockerPopup> blocker_popup;
    PanelSection panel_section = kPanelClosed;

    std::optional<Notice> notice;
    // The notice the updater's last result showed: a newer result takes it away while it
    // still shows, so that a failure never stands beside the banner of a later success.
    std::optional<Notice> update_notice;
    std::string store_notice;    // the text of the stores' notice shown last
    std::string last_title;      // the window title last sent
    bool close_request = false;  // close the window in this frame

    bool is_private() const noexcept { return private_dir.path().has_value() || kind == WindowKind::Private; }

    // Asks the window's own runner's jobs to stop and drops later ones (its destructor joins
    // them); a starter handed in is its owner's to stop.
    void stop_jobs();
    // Logs the error (target sailingFireflies::ui::app) and shows it as an error notice.
    void show_error(const base::AppError& error);
    // A save that failed, as an error notice that says which data was not saved and why:
    // "{what} not saved: {path}: {cause}" (`what` starts with a capital).
    void show_not_saved(std::string_view what, const base::AppError& error);
    // The same for a plain text; nothing without one.
    void show_message(std::optional<std::string> text);
    // A notice that is neither logged nor an error (refusals, information).
    void show_info(std::string text);

    // Forgets what the extension runtime keeps for a removed extension or user script
    // ("ext:{id}", "us:{id}"): its hello records, event logs and storage areas.
    void forget_page_owner(std::string_view owner);
};

}  // namespace sf::app::chrome
