#pragma once
// One browser window as the core keeps it: its browser, the state its actions and frame
// steps change, and the ports through which it reaches what lies outside the core (other
// windows' processes, the updater, sync, the extension runtime, the ad blocker, the disk).
// The shell builds it, implements the ports and draws it; panels read it and queue
// actions, and `apply` carries each action out. Main thread only.

#include <chrono>
#include <expected>
#include <experimental/propagate_const>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/application/actions.hpp"
#include "sf/application/address_field.hpp"
#include "sf/application/browser.hpp"
#include "sf/application/engine_events.hpp"
#include "sf/application/extension_installs.hpp"
#include "sf/application/extension_lists.hpp"
#include "sf/application/extension_popup.hpp"
#include "sf/application/save_queues.hpp"
#include "sf/application/tab_windows.hpp"
#include "sf/application/window_geometry.hpp"
#include "sf/base/channel.hpp"
#include "sf/base/errors.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/process_error.hpp"
#include "sf/base/repaint.hpp"
#include "sf/domain/profile_service.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/settings.hpp"

namespace sf::application {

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

// The parts of its data a window writes to its stores, as their failed saves are told and
// tried again.
enum class SavedData {
    Bookmarks,    // bookmarks.json, by the bookmark saves' jobs
    Settings,     // the settings file
    History,      // the visits, by the history saves' jobs
    OpenTabs,     // the session and what the history owes besides the visits (a clear, removals)
    Extensions,   // the list of extensions
    UserScripts,  // the list of user scripts
};

// The line under an install field.
struct InstallStatus {
    enum class Kind { None, Message, Error };
    Kind kind = Kind::None;
    std::string text;
    static InstallStatus none() { return {}; }
    static InstallStatus message(std::string text) { return {Kind::Message, std::move(text)}; }
    static InstallStatus error(std::string text) { return {Kind::Error, std::move(text)}; }
    bool operator==(const InstallStatus&) const = default;
};

struct CertificateStatus {
    enum class Kind { Reading, Unavailable };
    Kind kind = Kind::Reading;
    std::string text;  // why it is unavailable
    bool operator==(const CertificateStatus&) const = default;
};

// The site-information pop-up, open for one address.
struct SiteInfo {
    domain::NavigableUrl url;
    CertificateStatus certificate;
    bool operator==(const SiteInfo&) const = default;
};

// The ad-blocker pop-up, open for one address.
struct BlockerPopup {
    domain::NavigableUrl url;
    bool operator==(const BlockerPopup&) const = default;
};

// What a background job of the window reports through: the channel its result comes back
// on and the call that wakes the window when it does.
template <typename Result>
struct JobChannel {
    base::Sender<Result> sender;
    base::Receiver<Result> receiver;
    base::RepaintHook hook;
    static JobChannel make(base::RepaintHook hook) {
        auto [tx, rx] = base::channel<Result>();
        return JobChannel{std::move(tx), std::move(rx), std::move(hook)};
    }
};

using ExtensionInstallResult = std::expected<domain::InstalledExtension, InstallError>;
using UserScriptInstallResult = std::expected<domain::UserScript, InstallError>;

// What became of the window started for a torn-off tab.
struct TabWindowReport {
    domain::TabId tab;
    // None: the window shows the tab. Otherwise why it will not.
    std::optional<std::string> failure;
    bool operator==(const TabWindowReport&) const = default;
};

// Starting further windows, which are new processes of this program: a window for a
// profile, a private window, a window for a torn-off tab.
class WindowLauncher : public PendingTabWindows {
public:
    // Each fails with the operating system's error.
    virtual std::expected<void, base::ProcessError> open_profile_window(std::string_view profile_id) = 0;
    virtual std::expected<void, base::ProcessError> open_private_window(std::string_view profile_id) = 0;
    // The window for `tab` reports later, once, through take_tab_window_reports.
    virtual std::expected<void, base::ProcessError> open_tab_window(std::string_view profile_id, std::string_view url,
                                                                    const WindowGeometry& geometry,
                                                                    domain::TabId tab) = 0;
    // The reports that came in since the last call.
    virtual std::vector<TabWindowReport> take_tab_window_reports() = 0;
};

// What the window's actions ask of the parts outside the core. The shell answers with the
// window's updater, sync state, extension runtime, ad blocker and disk; tests with fakes.
class WindowServices {
public:
    virtual ~WindowServices() = default;

    // The updater (none in a window that does not update: these do nothing there).
    virtual void check_for_updates() = 0;
    virtual void install_update() = 0;
    virtual void dismiss_update() = 0;
    virtual void skip_update() = 0;
    virtual void restart_to_update() = 0;

    // Sync. Each failure is the text the window shows.
    virtual std::expected<void, std::string> create_sync_group() = 0;
    // `code` is the pairing code the user typed.
    virtual std::expected<void, std::string> join_sync_group(std::string_view code) = 0;
    // Leaves the group, kept in the profile first, and removes the window's sync settings.
    virtual std::expected<void, std::string> leave_sync_group() = 0;
    // A cycle now, whatever the last one said.
    virtual void sync_now() = 0;

    // The extension runtime (none in the tests' windows: these do nothing there).
    // The extension was disabled: the native hosts its pages started end.
    virtual void extension_disabled(std::string_view id) = 0;
    // What the runtime keeps for a removed extension or user script ("ext:{id}", "us:{id}").
    virtual void forget_page_owner(std::string_view owner) = 0;
    // The user opened the extension's pop-up from its button while `tab` was active.
    virtual void extension_button_used(std::string_view id, domain::TabId tab) = 0;

    // The ad blocker: hands it the settings' switch and allowlist when they differ from its
    // own (true when they did), then reloads the active tab now, or once the rules for a
    // changed decision are in force.
    virtual bool push_blocker_settings() = 0;
    virtual void reload_for_blocker_decision(bool blocker_changed, SteadyClock::time_point now) = 0;

    // The file system, as the install rules ask about it.
    virtual const PathProbe& disk() const = 0;

    // The extension runtime's part in the pages' events (none in the tests' windows: these
    // do nothing there, but the blocker's element-hiding requests are still answered).
    // A load of the tab's main frame started, or ended (committed or not): the hub holds
    // back the tab's activeTab grants meanwhile.
    virtual void tab_load_started(domain::TabId tab) = 0;
    virtual void tab_load_ended(domain::TabId tab) = 0;
    // The tab's main frame committed a new document, or its page's process ended: what the
    // hub kept for its page goes, its waiting requests unanswered.
    virtual void page_gone(domain::TabId tab) = 0;
    // A text a page posted, with what the engine says of its sender.
    virtual void page_message(const EngineEvent::PageMessage& message) = 0;
    // A step of a tab's resource load, for the extensions' webRequest listeners.
    virtual void resource_load(const EngineEvent::Resource& resource) = 0;
    // A background page's or the pop-up's view went away or loads a new document.
    virtual void extension_page_closed(const domain::PageOwner& page) = 0;
    // The extension pop-up closes as its button would close it (its panel and the hub's
    // record of its page go).
    virtual void close_extension_popup() = 0;

    // The chrome's shortcut table, as it answers a key typed in a page: the window's
    // shortcuts work whichever of the two has the keys.
    virtual std::optional<Action> page_shortcut(const PageKey& key) const = 0;
    // A step of the start, for the start's timing log.
    virtual void startup_step(std::string_view what) = 0;
    // Each engine event as the window takes it, before it is applied (the test hook's report).
    virtual void engine_event_taken(const EngineEvent& event) = 0;

    // The shell's steps of the frame, which `Window::tick` runs in their place among the
    // core's. Each wait returned is how soon the window must look again.
    // The ad blocker: a rules worker starts when the engine's generation or the settings
    // differ from those last compiled.
    virtual void recompile_blocker_rules() = 0;
    // After the content-filter slots were polled: the waiting reload, when due.
    virtual std::optional<SteadyClock::duration> reload_after_blocker_change(SteadyClock::time_point now) = 0;
    // A normal window that has just regained the focus starts the list job when the lists are due.
    virtual void check_filter_lists(bool focused) = 0;
    // The open extension pop-up's page is measured again now and then, as it may grow.
    virtual std::optional<SteadyClock::duration> probe_extension_popup(SteadyClock::time_point now) = 0;
    // A finished sync cycle taken in, and the next one started when due (a cycle makes
    // requests and sends this device's data: not before the start's downloads may begin,
    // nor before the start's load ended); the wait is for a drawn frame.
    virtual std::optional<SteadyClock::duration> sync_step(SteadyClock::time_point now) = 0;
    // A rebuilt page-script bundle, the extension hub's tab events, its late answers and
    // what native hosts sent; what waited too long for a background page goes on. The wait
    // until more of that is due.
    virtual std::optional<SteadyClock::duration> drain_extension_answers(SteadyClock::time_point now) = 0;
    // One updater message, turned into the notice it calls for.
    virtual void take_updater_message() = 0;
};

// What a frame's steps ask of the window's loop.
struct TickWaits {
    std::optional<SteadyClock::duration> update_after;   // an update, drawn or not, within this
    std::optional<SteadyClock::duration> repaint_after;  // a drawn frame within this
    bool repaint = false;          // draw this frame: a save's failure or landing changed the notice
    bool session_touched = false;  // engine events came in: the session may have changed
    bool history_saved = false;    // a history save left running has ended well
};

// What an action or a result asks of the chrome's own inputs (which panels write while
// they draw); the chrome takes them before it draws and after the frame's actions.
struct ChromeRequests {
    bool focus_address_field = false;  // the address field takes the keyboard, its text selected
    bool suggestions_stale = false;    // the address field's rows are computed again
    bool profile_edited = false;       // the profile editor closes and the list is read again
    bool profile_renamed = false;      // the rename field empties
    std::vector<std::string> stale_icons;  // extensions whose toolbar icons are read again
};

// The name a download notice gives a file: its file name (invalid UTF-8 replaced), or the
// whole path when it has none.
std::string download_label(const std::filesystem::path& path);

struct Window {
    // Its jobs go to `jobs`, which must outlive the window.
    explicit Window(base::JobStarter& jobs);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // Where the window's parts start their jobs.
    base::JobStarter& jobs;
    // The shell's answers to what the actions ask outside the core; set before the first action.
    WindowServices* services = nullptr;

    WindowKind kind = WindowKind::Normal;
    // Its web data lives in a temporary folder that goes with the window.
    bool private_data = false;
    std::filesystem::path profile_dir;   // the profile's folder
    std::filesystem::path web_data_dir;  // the profile's folder, or the private folder
    // 32 lower-case hexadecimal characters from 16 random bytes, made once per process:
    // page messages of the extension runtime must carry it.
    std::string token;

    // Const through a const window: what only reads the window (the panels) sees a const
    // Browser and changes it by queueing actions.
    std::experimental::propagate_const<std::unique_ptr<Browser>> browser;
    base::Receiver<EngineEvent> engine_events;
    // Keys typed into a page after a shortcut that gave the window the keyboard, before the
    // focus had moved: the frame's input takes them, after the shortcut's action.
    std::vector<PageKey> keys_typed_ahead;
    ChromeRequests chrome_requests;

    std::optional<domain::ProfileService> profiles;
    std::shared_ptr<WindowLauncher> launcher;

    std::optional<ExtensionService> extensions;
    BookmarkSaves bookmark_saves;
    // The start's load of history and bookmarks (a job), taken by the frame when it ends.
    JobChannel<Browser::LoadedData> data_load = JobChannel<Browser::LoadedData>::make(base::RepaintHook());
    HistorySaves history_saves;

    JobChannel<ExtensionInstallResult> extension_installs;
    ExtensionInstallQueue extension_install_queue;  // its `running()` is the install's text
    InstallStatus extension_install_status;
    // Installed extensions whose manifest could not be read at start, with the reason: they
    // run nowhere, and the Extensions section says so until they are installed again.
    std::map<std::string, std::string, std::less<>> extension_damage;

    std::optional<UserScriptService> user_scripts;
    JobChannel<UserScriptInstallResult> script_installs;
    bool script_install_running = false;
    InstallStatus script_install_status;

    // Whether an extension-page server answers extension pages (the extension runtime);
    // until it does, no extension pop-up opens.
    bool extension_pages_served = false;
    ExtensionPopup extension_popup;
    std::optional<SiteInfo> site_info;
    std::optional<BlockerPopup> blocker_popup;
    std::optional<PanelSection> panel_section;  // none while the side panel is closed

    std::optional<Notice> notice;
    // The notice the updater's last result showed: a newer result takes it away while it
    // still shows, so that a failure never stands beside the banner of a later success.
    std::optional<Notice> update_notice;
    std::string store_notice;    // the text of the stores' notice shown last
    // What was told of each part of the data whose save failed, until a save of it lands:
    // the same failure again is not told again, and the landing takes its notice away.
    std::map<SavedData, std::string> save_failures;
    // When the saves owed to the stores are tried again (see `retry_owed_saves`).
    SaveRetry save_retry;
    std::string last_title;      // the window title last sent
    bool close_request = false;  // close the window in this frame

    bool is_private() const noexcept { return private_data || kind == WindowKind::Private; }

    // The frame's steps before the chrome reads the window, in their order: the blocker's
    // rules and its waiting reload, the pop-up's probe, the engine's events, sync, the
    // filter lists and the blocker's settings, then the background work's results, and
    // last the saves owed since a failure, when their retry is due.
    TickWaits tick(SteadyClock::time_point now, bool focused);

    // Carries out one action completely. A private window refuses the bookmark, sync,
    // extension, user-script and profile actions with "Not available in a private window."
    // (a plain notice, not logged) and ignores tear-off. Nothing is returned to the code
    // that queued the action: failures become the window's notice or an install status line.
    void apply(Action action);

    // Replaces the settings in force (with a new change time), saves them and, when that
    // worked, hands the blocker's part on and reloads the active tab (once a changed blocker
    // decision is in force). A failed save leaves the blocker and the page alone, and the
    // settings owed to their store (told as "Settings not saved: …").
    std::expected<void, base::AppError> apply_settings(domain::Settings settings);

    // Does what the install queue said: sets the status line and starts the install it names
    // as a job whose result the frame takes.
    void take_install_step(ExtensionInstallQueue::Step step);

    // Closes the tabs whose torn-off windows show them and tells of those that failed; the
    // number of reports taken.
    std::size_t take_tab_window_reports();

    // The bookmarks changed (the browser's bookmark operation said so and has marked them
    // for the next sync cycle): saves them in the background.
    void queue_bookmark_save();
    // Once per frame: the result of the running save (a failure becomes the notice and
    // leaves the bookmarks owed) and, when the bookmarks changed meanwhile, the next save.
    void take_bookmark_save_result(SteadyClock::time_point now = SteadyClock::now());
    // When the window closes: waits for the running save and writes what changed after it,
    // or what a failed save left owed, so that no change is lost.
    void finish_bookmark_saves();
    // A save fell due: writes the session here and the changed visits in the background.
    // Returns whether all of it is done already (else the job's result tells, through
    // `take_history_save_result`); a failure of the session's part is returned, and shown
    // as "Open tabs and history not saved: …".
    std::expected<bool, base::AppError> start_due_save();
    // Once per frame: the result of the running save (a failure becomes the notice, and the
    // visits are written again by the next save). True when a save that `start_due_save`
    // left running has ended well.
    bool take_history_save_result();
    // When the window closes: waits for the running save, so that the window's last save
    // (which writes whatever is left) comes after it.
    void finish_history_saves();

    // Whether a save failed and what it held waits for the retry: the bookmarks (none
    // running), the settings, the extension or user-script list. (The visits, the session
    // and the history's clear and removals wait for the next due save instead.)
    bool owes_saves() const;
    // Once per frame, after the results: when something is owed and its retry is due, writes
    // it again (the bookmarks by a job). Each failure puts the next retry further off (see
    // SaveRetry); a landing takes the failure's notice away. Returns how soon the window
    // must look again, none when nothing waits.
    std::optional<SteadyClock::duration> retry_owed_saves(SteadyClock::time_point now);
    // When the window closes: writes the settings and lists still owed (the bookmarks'
    // and the history's last saves do theirs); failures are logged.
    void finish_owed_saves();
    // A save of `data` failed: tells it (once per cause) and, for what the retry writes,
    // puts the retry off.
    void save_failed(SavedData data, const base::AppError& error, SteadyClock::time_point now = SteadyClock::now());
    // A save of `data` landed: the notice of its failure goes, if it still shows.
    void save_landed(SavedData data);

    // What the web views report, applied to the window: navigation histories, titles,
    // loading marks, visits of http and https pages, tabs that pages ask for, download
    // notices. Events for tabs closed meanwhile are dropped.
    void take_engine_event(EngineEvent event);
    // Applies every event waiting on the window's channel, in the order sent; returns how many.
    std::size_t drain_engine_events();

    // Results of background work, taken by the frame; each install result at most once per
    // frame, so that a burst is worked off over a few frames.
    // A finished extension install: the status line, and on success the list (in memory, in
    // the engine, in its file); then the next waiting install starts.
    void take_extension_install_result();
    // The same for user scripts.
    void take_user_script_install_result();
    // An updater result: its notice, if it calls for one, in place of the notice of the
    // result before it (a failure, then a release found: the failure's notice goes).
    void take_update_notice(std::optional<Notice> notice);
    // Texts the stores want shown (a damaged file set aside), as a plain notice.
    void take_store_notices();
    // The start's load of history and bookmarks once it has ended: the browser takes it (the
    // bookmark edits made meanwhile are saved), the address field's rows are computed again.
    void take_loaded_data();
    // When the window closes before the load ended: waits for it, so that the last save
    // holds the loaded data with what the window added meanwhile.
    void finish_loading_data();

    // Logs the error (target application::window) and shows it as an error notice.
    void show_error(const base::AppError& error);
    // A save that failed, as an error notice that says which data was not saved and why:
    // "{what} not saved: {path}: {cause}" (`what` names the data, with a capital), once per
    // cause until a save of the data lands.
    void show_not_saved(SavedData data, const base::AppError& error);
    // The same for a failure of `data` told in a text of its own.
    void tell_save_failure(SavedData data, std::string text);
    // The same for a plain text; nothing without one.
    void show_message(std::optional<std::string> text);
    // A notice that is neither logged nor an error (refusals, information).
    void show_info(std::string text);
};

}  // namespace sf::application
