/*
 * Carries out the user's actions on a window and keeps its saves. Window::apply turns away actions
 * refused in a private window, then sends each action alternative to its own handle overload;
 * these call the browser, services, lists, profile service or launcher and turn failures into a
 * notice. Bookmark and history saves run as jobs: queues track whether a job runs and whether
 * changes arrived meanwhile, the frame takes finished results, and the finish_ functions wait for
 * or redo the last save at closing. Failures are remembered per SavedData, so each is told once,
 * parts the retry writes are retried with back-off, and the notice goes when a save of that part
 * lands.
 */
#include "sf/application/window.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"

namespace sf::application {

namespace {

auto log() {
    static auto logger = base::logger("application::window");
    return logger;
}

using domain::TabId;
using SaveResult = SaveJobs::Result;

// Empty when the session has no active tab.
std::optional<TabId> active_id(const Window& window) { return window.browser->session().active; }

void show_if_failed(Window& window, const std::expected<void, base::AppError>& result) {
    if (!result) window.show_error(result.error());
}

// The browser's bookmark operations say whether the bookmarks changed.
void save_bookmarks_if(Window& window, bool changed) {
    if (changed) window.queue_bookmark_save();
}

// A new group: the devices listed were another group's.
void joined_sync_group(Window& window, const std::expected<void, std::string>& joined) {
    // On failure the device list is kept, since no new group was joined.
    if (!joined) {
        window.show_message(joined.error());
        return;
    }
    window.browser->forget_other_devices();
}

void install_extension(Window& window, const std::string& source_text) {
    // Refused before anything is downloaded: the install could not be recorded.
    if (window.extensions->unread()) {
        window.extension_install_status = InstallStatus::error(window.extensions->refusal());
        return;
    }
    // The queue decides from the text and the disk what to do now. The returned step sets the
    // status line and may carry a source to install.
    window.take_install_step(window.extension_install_queue.request(source_text, window.services->disk()));
}

void install_user_script(Window& window, const std::string& source_text) {
    if (window.user_scripts->unread()) {
        window.script_install_status = InstallStatus::error(window.user_scripts->refusal());
        return;
    }
    // The field shows no earlier status while this install runs.
    window.script_install_running = true;
    window.script_install_status = InstallStatus::none();
    // The job captures copies of the trimmed URL, installer, sender and hook, not the window. The
    // hook runs only after the result is sent.
    window.jobs.start(base::JobKind::Install,
                      [url = std::string(base::trim(source_text)), installer = window.user_scripts->installer(),
                       sender = window.script_installs.sender, hook = window.script_installs.hook](std::stop_token) {
                          sender.send(installer->install(url));
                          hook();
                      });
}

void profile_action(Window& window, const ProfileAction& action) {
    // The profile editor closes and the section reads the list and the open marks again.
    window.chrome_requests.profile_edited = true;
    domain::ProfileService& profiles = *window.profiles;
    // Shared by every branch: a failed result shows its display text.
    auto show_failure = [&](const auto& result) {
        if (!result) window.show_message(result.error().display());
    };
    auto open_window = [&](std::string_view id) {
        // A window that fails to open shows the launcher's message and changes no profile.
        if (auto started = window.launcher->open_profile_window(id); !started) {
            window.show_message(started.error().message());
        }
    };
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ProfileAction::Create>) {
                auto created = profiles.create(a.name);
                show_failure(created);
                // The new profile opens in a window only when creation succeeded, using the
                // returned id.
                if (created) open_window(*created);
            } else if constexpr (std::is_same_v<T, ProfileAction::OpenWindow>) {
                open_window(a.id);
            } else if constexpr (std::is_same_v<T, ProfileAction::Rename>) {
                show_failure(profiles.rename(a.id, a.name));
                // Set whether or not the rename succeeded.
                window.chrome_requests.profile_renamed = true;
            } else if constexpr (std::is_same_v<T, ProfileAction::SetColor>) {
                show_failure(profiles.set_color(a.id, a.color));
            } else {
                // Whatever alternative is left is handled as a deletion.
                show_failure(profiles.delete_profile(a.id));
            }
        },
        action.value);
}

void toggle_extension_popup(Window& window, const Action::ToggleExtensionPopup& action) {
    // Without an extension list there is nothing to toggle.
    if (!window.extensions) return;
    const domain::InstalledExtension* extension = domain::find_extension(window.extensions->items(), action.id);
    if (!extension || !extension->popup) return;
    // Pop-up pages are extension pages: nothing to show while no runtime serves them.
    if (!window.extension_pages_served) return;
    // The pop-up's address is built from the extension's id and popup path. An address that does
    // not parse leaves the pop-up as it was.
    auto page = domain::parse_navigable_url(domain::extension_url(0, extension->id, *extension->popup));
    if (!page) return;
    // The active tab, if any, goes with the toggle so an opened pop-up records the tab it was
    // opened over.
    window.extension_popup.toggle(extension->id, page->text(), action.anchor, active_id(window));
    // A click of the user's that opened the pop-up hands the extension the page it was made over.
    const auto& open = window.extension_popup.open;
    // Reported only when this toggle left this extension's pop-up open with a tab recorded. A
    // close, or another extension's pop-up, reports nothing.
    if (open && open->extension == extension->id && open->tab) {
        window.services->extension_button_used(extension->id, *open->tab);
    }
}

void tear_off(Window& window, const Action::TearOffTab& action) {
    // Tear-off needs the launcher; without one the action does nothing.
    if (!window.launcher) return;
    const std::optional<std::string> url =
        tear_off_address(*window.browser, *window.launcher, action.tab, window.is_private());
    if (!url) return;
    // The new window uses the current profile, the tab's address and the dragged geometry. The tab
    // itself closes only later, when take_tab_window_reports hears the window was shown.
    if (auto started = window.launcher->open_tab_window(window.profiles->current_id(), *url, action.geometry, action.tab);
        !started) {
        window.show_message(fmt::format("Could not open a new window: {}", started.error()));
    }
}

// One handler per action, by area. Each is an overload of `handle`, so that an action added
// without its handler does not compile.

// Tabs and navigation.

void handle(Window& window, Action::NewTab&) {
    Browser& browser = *window.browser;
    if (auto opened = browser.open_tab(); !opened) {
        window.show_error(opened.error());
    } else {
        // On success the browser moves focus to the chrome, and the UI is asked to focus the
        // address field of the new tab.
        browser.focus_chrome();
        window.chrome_requests.focus_address_field = true;
    }
}

void handle(Window& window, Action::NewPrivateWindow&) {
    if (auto started = window.launcher->open_private_window(window.profiles->current_id()); !started) {
        window.show_message(fmt::format("Could not open a private window: {}", started.error()));
    }
}

void handle(Window& window, Action::CloseTab& a) { window.browser->close_tab(a.tab); }

void handle(Window& window, Action::CloseActiveTab&) {
    if (auto active = active_id(window)) window.browser->close_tab(*active);
}

void handle(Window& window, Action::ActivateTab& a) {
    if (auto shown = window.browser->activate_tab(a.tab); !shown) window.show_error(shown.error());
}

void handle(Window& window, Action::MoveTab& a) {
    window.browser->move_tab(a.tab, static_cast<std::size_t>(a.position));
}

void handle(Window& window, Action::TearOffTab& a) { tear_off(window, a); }

void handle(Window& window, Action::CycleTab& a) {
    Browser& browser = *window.browser;
    // When the session gives no tab for the offset, nothing changes.
    if (auto tab = browser.session().tab_at_offset(a.offset)) {
        if (auto shown = browser.activate_tab(*tab); !shown) window.show_error(shown.error());
    }
}

void handle(Window& window, Action::Back&) { window.browser->go_back(); }

void handle(Window& window, Action::Forward&) { window.browser->go_forward(); }

void handle(Window& window, Action::Reload&) { window.browser->reload(); }

void handle(Window& window, Action::GoHome&) {
    Browser& browser = *window.browser;
    // The home page opens in the current tab; the second argument is the new-tab flag, as in
    // Action::Open.
    show_if_failed(window, browser.open_url(browser.settings().home_page, false));
}

void handle(Window& window, Action::SubmitAddress& a) {
    if (auto submitted = window.browser->submit_address(a.text, false); !submitted) window.show_error(submitted.error());
}

void handle(Window& window, Action::FocusAddressBar&) {
    window.browser->focus_chrome();
    window.chrome_requests.focus_address_field = true;
}

void handle(Window& window, Action::Open& a) {
    show_if_failed(window, window.browser->open_url(std::move(a.url), a.new_tab));
}

void handle(Window& window, Action::TogglePanel& a) {
    // Choosing the section already shown closes the panel; any other section replaces it.
    if (window.panel_section == a.section) {
        window.panel_section.reset();
    } else {
        window.panel_section = a.section;
    }
}

// Bookmarks and history.

void handle(Window& window, Action::ToggleBookmark&) { save_bookmarks_if(window, window.browser->toggle_bookmark()); }

void handle(Window& window, Action::RemoveBookmark& a) {
    save_bookmarks_if(window, window.browser->remove_bookmark(a.url));
}

void handle(Window& window, Action::ClearHistory&) {
    // A clear the store did not take is owed to it: the next due save writes it first.
    if (auto cleared = window.browser->clear_history(); !cleared) {
        // Told under OpenTabs, the part the due save writes, so the next landing of that save
        // clears the notice.
        window.tell_save_failure(SavedData::OpenTabs, cleared.error().display());
    }
}

// Updates.

void handle(Window& window, Action::CheckForUpdates&) { window.services->check_for_updates(); }
void handle(Window& window, Action::InstallUpdate&) { window.services->install_update(); }
void handle(Window& window, Action::DismissUpdate&) { window.services->dismiss_update(); }
void handle(Window& window, Action::SkipUpdate&) { window.services->skip_update(); }

void handle(Window& window, Action::RestartToUpdate&) {
    window.services->restart_to_update();
    // The window is also asked to close once the update restart is requested.
    window.close_request = true;
}

// Sync.

void handle(Window& window, Action::CreateSyncGroup&) { joined_sync_group(window, window.services->create_sync_group()); }

void handle(Window& window, Action::JoinSyncGroup& a) {
    joined_sync_group(window, window.services->join_sync_group(a.code));
}

void handle(Window& window, Action::LeaveSyncGroup&) {
    auto left = window.services->leave_sync_group();
    // Other devices are forgotten even when leaving failed; the error is shown afterwards.
    window.browser->forget_other_devices();
    if (!left) window.show_message(left.error());
}

void handle(Window& window, Action::SyncNow&) { window.services->sync_now(); }

// Extensions and user scripts.

void handle(Window& window, Action::InstallExtension& a) { install_extension(window, a.source); }

// A change of a list: a failed save leaves it owed to the file (told, and retried); a
// refusal (the list was unread at start) or a failed deletion of files is only told. A
// change that landed wrote what was owed before it too.
template <typename Service, typename Error>
void list_changed(Window& window, SavedData data, const Service& service, const std::expected<void, Error>& done) {
    if (done) {
        // The failure notice is cleared only once the service owes nothing. A landing that still
        // leaves something owed keeps it.
        if (!service.owes()) window.save_landed(data);
        return;
    }
    std::string text;
    // String errors are used as they are; other error types give their message().
    if constexpr (std::is_same_v<Error, std::string>) {
        text = done.error();
    } else {
        text = done.error().message();
    }
    // Still owed means a save failure, which is told and retried. Otherwise the change was refused
    // or its files could not be deleted, which is only shown.
    if (service.owes()) {
        window.save_failed(data, base::AppError(base::RepositoryError(text)));
    } else {
        window.show_message(std::move(text));
    }
}

void handle(Window& window, Action::SetExtensionEnabled& a) {
    auto done = window.extensions->set_enabled(a.id, a.enabled, window.browser->engine());
    list_changed(window, SavedData::Extensions, *window.extensions, done);
    // The disable is reported to the services whether or not the list was saved.
    if (!a.enabled) window.services->extension_disabled(a.id);
}

void handle(Window& window, Action::RemoveExtension& a) {
    auto done = window.extensions->remove(a.id, window.browser->engine());
    // The page owner goes under the "ext:"-prefixed id whatever the removal's result.
    window.services->forget_page_owner("ext:" + a.id);
    // Damage records are dropped only when the removal succeeded.
    if (done) window.extension_damage.erase(a.id);
    list_changed(window, SavedData::Extensions, *window.extensions, done);
}

void handle(Window& window, Action::ToggleExtensionPopup& a) { toggle_extension_popup(window, a); }

void handle(Window& window, Action::InstallUserScript& a) { install_user_script(window, a.source); }

void handle(Window& window, Action::SetUserScriptEnabled& a) {
    auto done = window.user_scripts->set_enabled(a.id, a.enabled, window.browser->engine());
    list_changed(window, SavedData::UserScripts, *window.user_scripts, done);
}

void handle(Window& window, Action::RemoveUserScript& a) {
    auto done = window.user_scripts->remove(a.id, window.browser->engine());
    // As for extensions, the owner is forgotten under the "us:"-prefixed id whatever the result.
    window.services->forget_page_owner("us:" + a.id);
    list_changed(window, SavedData::UserScripts, *window.user_scripts, done);
}

// Profiles.

void handle(Window& window, Action::Profile& a) { profile_action(window, a.action); }

// The site's information and the ad blocker.

void handle(Window& window, Action::ToggleSiteInfo&) {
    if (window.site_info) {
        // Site info and the blocker pop-up exclude each other: opening one closes the other. With
        // no active page, neither opens.
        window.site_info.reset();
    } else {
        window.blocker_popup.reset();
        if (const domain::NavigableUrl* url = window.browser->active_url()) window.site_info = SiteInfo{*url, {}};
    }
}

void handle(Window& window, Action::ToggleBlockerPopup&) {
    if (window.blocker_popup) {
        window.blocker_popup.reset();
    } else if (const domain::NavigableUrl* url = window.browser->active_url()) {
        window.blocker_popup = BlockerPopup{*url};
        window.site_info.reset();
    }
}

void handle(Window& window, Action::SetSiteBlocking& a) {
    // A copy of the current settings is changed and applied as a whole. apply_settings records and
    // tells any failure itself, so the result is dropped here.
    domain::Settings settings = window.browser->settings();
    settings.set_site_blocking(a.host, a.enabled);
    (void)window.apply_settings(std::move(settings));
}

void handle(Window& window, Action::SetBlockerEnabled& a) {
    domain::Settings settings = window.browser->settings();
    settings.blocker = a.enabled;
    (void)window.apply_settings(std::move(settings));
}

// Developer tools.

void handle(Window& window, Action::OpenDevTools&) { window.browser->open_devtools(); }

void handle(Window& window, Action::OpenPageDevTools& a) { window.browser->open_devtools(a.owner); }

}  // namespace

Window::Window(base::JobStarter& starter) : jobs(starter) {}

Window::~Window() = default;

void Window::apply(Action action) {
    // A refused action never reaches its handler; the user gets the private-window notice instead.
    if (refused_in_private_window(action, is_private())) {
        show_info(std::string(kNotInPrivateWindow));
        return;
    }
    std::visit([&](auto& a) { handle(*this, a); }, action.value);
}

std::expected<void, base::AppError> Window::apply_settings(domain::Settings settings) {
    // The failure is recorded for the settings, which starts the back-off, and returned to the
    // caller.
    if (auto applied = browser->apply_settings(std::move(settings)); !applied) {
        save_failed(SavedData::Settings, applied.error());
        return applied;
    }
    // Only settings that landed are pushed to the blocker. Whether the blocker settings changed
    // goes, with the time, to the services' reload decision.
    save_landed(SavedData::Settings);
    const bool blocker_changed = services->push_blocker_settings();
    services->reload_for_blocker_decision(blocker_changed, SteadyClock::now());
    return {};
}

void Window::take_install_step(ExtensionInstallQueue::Step step) {
    using Status = ExtensionInstallQueue::Step::Status;
    switch (step.status) {
        case Status::Keep: break;
        case Status::Clear: extension_install_status = InstallStatus::none(); break;
        case Status::Hint: extension_install_status = InstallStatus::error(std::string(kExtensionSourceHint)); break;
    }
    // A step without a source starts nothing.
    if (!step.start) return;
    // The job captures copies of the source, installer, sender and hook, not the window. The hook
    // runs after the result is sent.
    jobs.start(base::JobKind::Install, [source = std::move(*step.start), installer = extensions->installer(),
                                        sender = extension_installs.sender, hook = extension_installs.hook](std::stop_token) {
        sender.send(installer->install(source));
        hook();
    });
}

std::size_t Window::take_tab_window_reports() {
    // Without a launcher there are no reports, and 0 is returned.
    if (!launcher) return 0;
    const std::vector<TabWindowReport> reports = launcher->take_tab_window_reports();
    for (const TabWindowReport& report : reports) {
        if (report.failure) show_message(fmt::format("Could not open a new window: {}", *report.failure));
        // A failed window keeps its tab here; a shown one closes the tab in this window.
        tab_window_reported(*browser, report.tab, !report.failure);
    }
    // Counts every report taken, failed ones included.
    return reports.size();
}

// The saves of bookmarks and history.

namespace {

void start_bookmark_save(Window& window) {
    BookmarkSaves& saves = window.bookmark_saves;
    // started gets whether the job began. One that could not start leaves the changes marked as
    // `again`.
    saves.started(saves.jobs.start(window.jobs, window.browser->stores().bookmarks, window.browser->bookmarks()));
}

void take_bookmark_result(Window& window, const SaveResult& result, SteadyClock::time_point now) {
    if (!result) {
        // A failed bookmark save is told and starts the back-off.
        window.save_failed(SavedData::Bookmarks, base::AppError(result.error()), now);
    } else {
        window.save_landed(SavedData::Bookmarks);
    }
}

bool take_history_result(Window& window, const SaveResult& result) {
    auto ended = window.history_saves.ended(*window.browser, result);
    // A failed history save is told but not retried by the back-off. ended marks its visits
    // unsaved again for the next due save.
    if (!ended) {
        window.show_not_saved(SavedData::History, ended.error());
        return false;
    }
    window.save_landed(SavedData::History);
    // True when a save started by due landed.
    return *ended;
}

// Whether the retry of owed saves writes this part (the others wait for the due save).
bool retried_on_its_own(SavedData data) {
    return data != SavedData::History && data != SavedData::OpenTabs;
}

std::string_view name_of(SavedData data) {
    switch (data) {
        case SavedData::Bookmarks: return "Bookmarks";
        case SavedData::Settings: return "Settings";
        case SavedData::History: return "History";
        case SavedData::OpenTabs: return "Open tabs and history";
        case SavedData::Extensions: return "Extensions";
        case SavedData::UserScripts: return "User scripts";
    }
    // Reached only for a value outside the listed enumerators.
    return "Data";
}

// The lists' failures are told as their stores' texts, as they always were.
bool told_as_the_cause(SavedData data) { return data == SavedData::Extensions || data == SavedData::UserScripts; }

}  // namespace

void Window::queue_bookmark_save() {
    // changed() is true only when no save runs. During a run it marks `again`, and the end of that
    // run starts the next save.
    if (bookmark_saves.changed()) start_bookmark_save(*this);
}

void Window::take_bookmark_save_result(SteadyClock::time_point now) {
    BookmarkSaves& saves = bookmark_saves;
    // Nothing to take unless a save runs. An empty take leaves the save running for a later frame.
    if (!saves.running) return;
    auto result = saves.jobs.take();
    if (!result) return;
    // The queue sees the end before any new save starts. `again` says changes came in while this
    // save ran.
    const bool again = saves.ended(result->has_value());
    take_bookmark_result(*this, *result, now);
    if (again) start_bookmark_save(*this);
}

void Window::finish_bookmark_saves() {
    BookmarkSaves& saves = bookmark_saves;
    if (saves.running) {
        // wait_last gives the last result, or nothing when the save is not waited for. In that
        // case abandoned marks the changes to be written again.
        if (auto result = saves.jobs.wait_last()) {
            (void)saves.ended(result->has_value());
            // The return of ended is dropped: take_last below covers both later changes and a
            // failed save.
            take_bookmark_result(*this, *result, SteadyClock::now());
        } else {
            saves.abandoned();
        }
    }
    if (!saves.take_last()) return;
    // The last bookmark save runs directly on the store rather than as a job, when changes came in
    // or a save was owed. Its result is told like any other.
    take_bookmark_result(*this, browser->stores().bookmarks->save(browser->bookmarks()), SteadyClock::now());
}

std::expected<bool, base::AppError> Window::start_due_save() {
    HistorySaves& saves = history_saves;
    // Lets the queue start the visit save as a job on the history store. It returns whether the
    // job started.
    auto start_job = [this, &saves](std::vector<domain::Visit> visits) {
        return saves.jobs.start(jobs, browser->stores().history, std::move(visits));
    };
    // due writes everything but the visits, then hands marked visits to a job unless one already
    // runs. It returns false only when a job started.
    auto due = saves.due(*browser, start_job, SteadyClock::now());
    if (!due) {
        // The part written on the frame: the open tabs and what the history owes besides its visits.
        show_not_saved(SavedData::OpenTabs, due.error());
    } else {
        // Any success of due clears an OpenTabs failure, whether or not a visit job started.
        save_landed(SavedData::OpenTabs);
    }
    return due;
}

bool Window::take_history_save_result() {
    HistorySaves& saves = history_saves;
    if (!saves.running) return false;
    auto result = saves.jobs.take();
    if (!result) return false;
    // False also when no save runs or its job has not finished.
    return take_history_result(*this, *result);
}

void Window::finish_history_saves() {
    HistorySaves& saves = history_saves;
    saves.closing();
    if (!saves.running) return;
    if (auto result = saves.jobs.wait_last()) {
        take_history_result(*this, *result);
    } else {
        // The save is not waited for, so its visits are marked unsaved again for the window's last
        // save.
        saves.abandoned(*browser);
    }
}

bool Window::owes_saves() const {
    // History is not counted here, and a list that is absent owes nothing.
    return bookmark_saves.owes() || browser->settings_owed() || (extensions && extensions->owes()) ||
           (user_scripts && user_scripts->owes());
}

namespace {

// Writes what a list owes: a failure puts the retry off, a landing takes its notice away.
template <typename Service>
void retry_list(Window& window, SavedData data, Service& service, SteadyClock::time_point now) {
    if (!service.owes()) return;
    if (auto saved = service.save_owed(); !saved) {
        // Still owed means a real save failure: it is told and retried, and no landing follows.
        if (service.owes()) {
            window.save_failed(data, base::AppError(base::RepositoryError(saved.error())), now);
            return;
        }
        // Saved, but a removed item's files could not all be deleted.
        window.show_message(saved.error());
    }
    window.save_landed(data);
}

}  // namespace

std::optional<SteadyClock::duration> Window::retry_owed_saves(SteadyClock::time_point now) {
    if (!owes_saves()) {
        // A bookmark save may still run: its end starts the back-off again if it fails.
        if (!bookmark_saves.running) save_retry.landed();
        return std::nullopt;
    }
    // Every failure sets the time; without one (a change made while nothing was due) the
    // first retry waits as after a failure.
    if (!save_retry.due) save_retry.failed(now);
    // Not yet due: the caller gets the time left.
    if (now < *save_retry.due) return *save_retry.due - now;
    // Cleared before the writes, so any failure below sets a new time, one step further along the
    // back-off. The third failure waits four times kFirst.
    save_retry.due.reset();
    // The bookmark retry runs as a job; its result comes back through take_bookmark_save_result.
    if (bookmark_saves.owes()) start_bookmark_save(*this);
    if (browser->settings_owed()) {
        if (auto saved = browser->save_owed_settings(); !saved) {
            save_failed(SavedData::Settings, saved.error(), now);
        } else {
            save_landed(SavedData::Settings);
        }
    }
    if (extensions) retry_list(*this, SavedData::Extensions, *extensions, now);
    if (user_scripts) retry_list(*this, SavedData::UserScripts, *user_scripts, now);
    // All landed, except possibly the bookmark job, whose own end handles a failure.
    if (!owes_saves()) {
        if (!bookmark_saves.running) save_retry.landed();
        return std::nullopt;
    }
    // Still owed with no failure setting a time, as when the bookmark save has just started: a
    // back-off step is taken so the caller wakes again.
    if (!save_retry.due) save_retry.failed(now);
    return *save_retry.due - now;
}

namespace {

template <typename Service>
void finish_list(std::optional<Service>& service) {
    // Absent lists are skipped. Failures at this point are only logged, not shown.
    if (!service) return;
    if (auto saved = service->save_owed(); !saved) log()->error("{}", saved.error());
}

}  // namespace

// Writes owed settings and lists one last time, with no retry. Bookmarks and history are finished
// by their own finish_ functions.
void Window::finish_owed_saves() {
    if (auto saved = browser->save_owed_settings(); !saved) log()->error("{}", saved.error().display());
    finish_list(extensions);
    finish_list(user_scripts);
}

void Window::save_failed(SavedData data, const base::AppError& error, SteadyClock::time_point now) {
    show_not_saved(data, error);
    // Every failure is told; only parts the retry writes start the back-off.
    if (retried_on_its_own(data)) save_retry.failed(now);
}

void Window::save_landed(SavedData data) {
    const auto failure = save_failures.find(data);
    if (failure == save_failures.end()) return;
    // The notice is cleared only while it still shows this part's failure; a newer notice stays.
    if (notice && notice->is_error && notice->text == failure->second) notice.reset();
    // An install whose list could not be written says so under its field until then.
    InstallStatus* status = data == SavedData::Extensions    ? &extension_install_status
                            : data == SavedData::UserScripts ? &script_install_status
                                                             : nullptr;
    // An install field's error is cleared only when it shows this same failure text.
    if (status && *status == InstallStatus::error(failure->second)) *status = InstallStatus::none();
    // With the entry gone, the next failure of this part is told again.
    save_failures.erase(failure);
}

// Notices.

void Window::show_error(const base::AppError& error) {
    const std::string text = error.display();
    log()->error("{}", text);
    notice = Notice{text, std::nullopt, true};
}

void Window::show_not_saved(SavedData data, const base::AppError& error) {
    // The store's text names the file and the cause; the "storage:" a plain error wears
    // says nothing the sentence does not.
    const std::string cause = error.storage() ? error.storage()->message() : error.display();
    // Extensions and user scripts show the cause alone. Other parts get their name first, as in
    // "Bookmarks not saved: " followed by the cause.
    tell_save_failure(data, told_as_the_cause(data) ? cause : std::string(name_of(data)) + " not saved: " + cause);
}

void Window::tell_save_failure(SavedData data, std::string text) {
    // Tried again and failing alike, it is not told again: the notice the user dismissed
    // stays away, and one shown since stays in place.
    auto [told, first] = save_failures.try_emplace(data, text);
    // A new part is always told; a known part is told again only when its text changed, and the
    // new text replaces the stored one.
    if (!first && told->second == text) return;
    told->second = text;
    show_message(std::move(text));
}

void Window::show_message(std::optional<std::string> text) {
    // An empty text shows nothing and keeps the current notice.
    if (!text) return;
    log()->error("{}", *text);
    notice = Notice{std::move(*text), std::nullopt, true};
}

// Info notices are not logged and are not marked as errors.
void Window::show_info(std::string text) { notice = Notice{std::move(text), std::nullopt, false}; }

}  // namespace sf::application
