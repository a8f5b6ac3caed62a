/*
 * Carries out the user's queued actions against the browser, updater, sync, extension, user-script
 * and profile services held in AppState. apply_action first checks whether a private window
 * refuses the action, then visits the action's variant into one overload of handle per
 * alternative. Handlers report failures as the window's notice or an install status line rather
 * than returning them. Installs run as background jobs that send their result through the state's
 * sender and then call its hook, so the frame picks them up later.
 */
#include "chrome/dispatch.hpp"
#include "chrome/page_messages.hpp"
#include "chrome/tab_windows.hpp"
#include "disk_probe.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/sync/sync_config.hpp"

namespace sf::app::chrome {

namespace {

using domain::TabId;

// Empty when the session has no active tab, which turns the active-tab handlers into no-ops.
std::optional<TabId> active_id(const AppState& state) { return state.browser->session().active; }

void show_if_failed(AppState& state, const std::expected<void, base::AppError>& result) {
    if (!result) state.show_error(result.error());
}

// The browser's bookmark operations say whether the bookmarks changed.
void save_bookmarks_if(AppState& state, bool changed) {
    if (changed) queue_bookmark_save(state);
}

void enable_sync_with(AppState& state, const sync::SyncKey& key) {
    // On failure only the message is shown; the known devices are kept, since no new group began.
    if (auto enabled = sync::enable_sync(state.sync, key, state.jobs, state.sync_outcomes.hook); !enabled) {
        state.show_message(enabled.error().message());
        return;
    }
    // A new group: the devices listed were another group's.
    state.browser->forget_other_devices();
}

void leave_sync_group(AppState& state) {
    auto& sync = state.sync;
    // The leave is kept in the profile before the settings go, so that a window closed
    // before the relay has answered leaves it to the next one.
    auto left = sync::leave_sync_group(sync, state.jobs, state.sync_outcomes.hook);
    // Devices are forgotten whatever the leave returned, because the settings are removed either
    // way.
    state.browser->forget_other_devices();
    // Only one message is shown: a failed removal of the config outranks a failed leave.
    if (auto removed = sync::remove_sync_config(sync.config_path); !removed) {
        state.show_message(removed.error().message());
    } else if (!left) {
        state.show_message(left.error().message());
    }
}

void install_extension(AppState& state, const std::string& source_text) {
    // Refused before anything is downloaded: the install could not be recorded.
    if (state.extensions->unread()) {
        state.extension_install_status = InstallStatus::error(state.extensions->refusal());
        return;
    }
    // The queue decides what to do with the text; its step sets the status and may start the
    // download.
    take_install_step(state, state.extension_install_queue.request(source_text, disk_probe()));
}

void install_user_script(AppState& state, const std::string& source_text) {
    if (state.user_scripts->unread()) {
        state.script_install_status = InstallStatus::error(state.user_scripts->refusal());
        return;
    }
    // The running flag and cleared status are set before the job starts, so the panel shows the
    // install as busy from this frame on.
    state.script_install_running = true;
    state.script_install_status = InstallStatus::none();
    // The job captures the trimmed URL, the installer, the sender and the hook by value and never
    // touches AppState from its thread; the hook runs after the send so the result is already
    // waiting.
    state.jobs.start(base::JobKind::Install, [url = std::string(base::trim(source_text)), installer = state.user_scripts->installer(),
                      sender = state.script_installs.sender, hook = state.script_installs.hook](std::stop_token) {
        sender.send(installer->install(url));
        hook();
    });
}

void profile_action(AppState& state, const ProfileAction& action) {
    ProfilesView& view = state.chrome.panel_inputs.profiles;
    // Any edit in progress is dropped whatever the action is or whether it succeeds.
    view.editing.reset();
    // The profiles section reads the list and the open marks again on the next frame.
    view.last_refresh.reset();
    domain::ProfileService& profiles = *state.profiles;
    auto show_failure = [&](const auto& result) {
        if (!result) state.show_message(result.error().display());
    };
    auto open_window = [&](std::string_view id) {
        if (auto started = state.launcher->open_profile_window(id); !started) {
            state.show_message(started.error().message());
        }
    };
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ProfileAction::Create>) {
                auto created = profiles.create(a.name);
                show_failure(created);
                // A window is opened for the new profile only when it was created; the created
                // value is its id.
                if (created) open_window(*created);
            } else if constexpr (std::is_same_v<T, ProfileAction::OpenWindow>) {
                open_window(a.id);
            } else if constexpr (std::is_same_v<T, ProfileAction::Rename>) {
                show_failure(profiles.rename(a.id, a.name));
                // The rename input closes even when the rename failed, with the failure shown as a
                // message.
                view.rename.reset();
            } else if constexpr (std::is_same_v<T, ProfileAction::SetColor>) {
                show_failure(profiles.set_color(a.id, a.color));
            } else {
                // Every other alternative is the delete.
                show_failure(profiles.delete_profile(a.id));
            }
        },
        action.value);
}

void toggle_extension_popup(AppState& state, const Action::ToggleExtensionPopup& action) {
    if (!state.extensions) return;
    const domain::InstalledExtension* extension = domain::find_extension(state.extensions->items(), action.id);
    if (!extension || !extension->popup) return;
    // Pop-up pages are extension pages: nothing to show while no runtime serves them.
    if (!state.extension_pages_served) return;
    auto page = domain::parse_navigable_url(domain::extension_url(0, extension->id, *extension->popup));
    if (!page) return;
    // The pop-up is tied to the extension, its page, the button's anchor and the active tab; the
    // same call opens or closes it.
    state.extension_popup.toggle(extension->id, page->text(), action.anchor, active_id(state));
    // A click of the user's that opened the pop-up hands the extension the page it was made over.
    const auto& open = state.extension_popup.open;
    // Checked after the toggle, so a click that closed the pop-up does not count as the button
    // being used.
    if (open && open->extension == extension->id && open->tab) extension_button_used(state, extension->id, *open->tab);
}

}  // namespace

void take_install_step(AppState& state, application::ExtensionInstallQueue::Step step) {
    using Status = application::ExtensionInstallQueue::Step::Status;
    switch (step.status) {
        // Keep leaves the current status line as it is, for example a running install's.
        case Status::Keep: break;
        case Status::Clear: state.extension_install_status = InstallStatus::none(); break;
        case Status::Hint: state.extension_install_status = InstallStatus::error(std::string(kExtensionSourceHint)); break;
    }
    // No start means the queue only wanted the status changed.
    if (!step.start) return;
    state.jobs.start(base::JobKind::Install, [source = std::move(*step.start), installer = state.extensions->installer(),
                      sender = state.extension_installs.sender, hook = state.extension_installs.hook](std::stop_token) {
        sender.send(installer->install(source));
        hook();
    });
}

std::optional<application::InstallSource> extension_install_source(std::string_view text) {
    return application::extension_install_source(text, disk_probe());
}

std::expected<void, base::AppError> apply_settings(AppState& state, domain::Settings settings) {
    // A failed browser apply returns before the blocker is told anything, so blocker and page stay
    // as they were.
    if (auto applied = state.browser->apply_settings(std::move(settings)); !applied) return applied;
    const bool blocker_changed = push_blocker_settings(state);
    // The reload decision gets both whether the blocker settings changed and the current time, so
    // it can wait until the change is in force.
    reload_for_blocker_decision(state, blocker_changed, SteadyClock::now());
    return {};
}

namespace {

// One handler per action, by area. Each is an overload of `handle`, so that an action added
// without its handler does not compile.

// Tabs and navigation.

void handle(AppState& state, Action::NewTab&) {
    Browser& browser = *state.browser;
    if (auto opened = browser.open_tab(); !opened) {
        state.show_error(opened.error());
    } else {
        // The keyboard goes to the chrome and the address field only after the tab opened.
        browser.focus_chrome();
        state.chrome.address_field.focus_request = true;
    }
}

void handle(AppState& state, Action::NewPrivateWindow&) {
    if (auto started = state.launcher->open_private_window(state.profiles->current_id()); !started) {
        state.show_message(fmt::format("Could not open a private window: {}", started.error()));
    }
}

void handle(AppState& state, Action::CloseTab& a) { state.browser->close_tab(a.tab); }

void handle(AppState& state, Action::CloseActiveTab&) {
    if (auto active = active_id(state)) state.browser->close_tab(*active);
}

void handle(AppState& state, Action::ActivateTab& a) {
    if (auto shown = state.browser->activate_tab(a.tab); !shown) state.show_error(shown.error());
}

void handle(AppState& state, Action::MoveTab& a) {
    state.browser->move_tab(a.tab, static_cast<std::size_t>(a.position));
}

void handle(AppState& state, Action::TearOffTab& a) { tear_off(state, a); }

void handle(AppState& state, Action::CycleTab& a) {
    Browser& browser = *state.browser;
    if (auto tab = browser.session().tab_at_offset(a.offset)) {
        if (auto shown = browser.activate_tab(*tab); !shown) state.show_error(shown.error());
    }
}

void handle(AppState& state, Action::Back&) { state.browser->go_back(); }

void handle(AppState& state, Action::Forward&) { state.browser->go_forward(); }

void handle(AppState& state, Action::Reload&) { state.browser->reload(); }

void handle(AppState& state, Action::GoHome&) {
    Browser& browser = *state.browser;
    // The home page replaces the current tab's page rather than opening a new tab.
    show_if_failed(state, browser.open_url(browser.settings().home_page, false));
}

void handle(AppState& state, Action::SubmitAddress& a) {
    if (auto submitted = state.browser->submit_address(a.text, false); !submitted) state.show_error(submitted.error());
}

void handle(AppState& state, Action::FocusAddressBar&) {
    state.browser->focus_chrome();
    state.chrome.address_field.focus_request = true;
}

void handle(AppState& state, Action::Open& a) {
    show_if_failed(state, state.browser->open_url(std::move(a.url), a.new_tab));
}

void handle(AppState& state, Action::TogglePanel& a) {
    // Choosing the section already shown closes the panel; any other choice switches to it.
    state.panel_section = state.panel_section == a.section ? kPanelClosed : a.section;
}

// Bookmarks and history.

void handle(AppState& state, Action::ToggleBookmark&) { save_bookmarks_if(state, state.browser->toggle_bookmark()); }

void handle(AppState& state, Action::RemoveBookmark& a) {
    save_bookmarks_if(state, state.browser->remove_bookmark(a.url));
}

void handle(AppState& state, Action::ClearHistory&) { show_if_failed(state, state.browser->clear_history()); }

// Updates.

void handle(AppState& state, Action::CheckForUpdates&) { state.updater->check(true, std::nullopt); }
void handle(AppState& state, Action::InstallUpdate&) { state.updater->install(); }
void handle(AppState& state, Action::DismissUpdate&) { state.updater->dismiss(); }
void handle(AppState& state, Action::SkipUpdate&) { state.updater->skip_and_remember(); }

void handle(AppState& state, Action::RestartToUpdate&) {
    state.updater->restart_now();
    // The window is asked to close once the updater has been told to restart.
    state.close_request = true;
}

// Sync.

void handle(AppState& state, Action::CreateSyncGroup&) { enable_sync_with(state, sync::generate_sync_key()); }

void handle(AppState& state, Action::JoinSyncGroup& a) {
    // An unparsable code never reaches the sync service.
    if (auto key = sync::parse_pairing_code(a.code)) {
        enable_sync_with(state, *key);
    } else {
        state.show_message("This code is not valid: check it on the other device.");
    }
}

void handle(AppState& state, Action::LeaveSyncGroup&) { leave_sync_group(state); }

void handle(AppState& state, Action::SyncNow&) {
    // Dropping the last result and making the next sync due now asks for a sync straight away.
    state.sync.last_result.reset();
    state.sync.next_due = sync::SyncClock::now();
}

// Extensions and user scripts.

void handle(AppState& state, Action::InstallExtension& a) { install_extension(state, a.source); }

void handle(AppState& state, Action::SetExtensionEnabled& a) {
    if (auto done = state.extensions->set_enabled(a.id, a.enabled, state.browser->engine()); !done) {
        state.show_message(done.error().message());
    }
    // The disable follow-up runs even when set_enabled failed.
    if (!a.enabled) extension_disabled(state, a.id);
}

void handle(AppState& state, Action::RemoveExtension& a) {
    auto done = state.extensions->remove(a.id, state.browser->engine());
    // The extension's pages lose their owner whether or not the removal worked; its damage record
    // is dropped only on success.
    state.forget_page_owner("ext:" + a.id);
    if (done) state.extension_damage.erase(a.id);
    if (!done) state.show_message(done.error());
}

void handle(AppState& state, Action::ToggleExtensionPopup& a) { toggle_extension_popup(state, a); }

void handle(AppState& state, Action::InstallUserScript& a) { install_user_script(state, a.source); }

void handle(AppState& state, Action::SetUserScriptEnabled& a) {
    if (auto done = state.user_scripts->set_enabled(a.id, a.enabled, state.browser->engine()); !done) {
        state.show_message(done.error().message());
    }
}

void handle(AppState& state, Action::RemoveUserScript& a) {
    auto done = state.user_scripts->remove(a.id, state.browser->engine());
    // As for extensions, the script's pages lose their owner before the result is checked.
    state.forget_page_owner("us:" + a.id);
    if (!done) state.show_message(done.error());
}

// Profiles.

void handle(AppState& state, Action::Profile& a) { profile_action(state, a.action); }

// The site's information and the ad blocker.

void handle(AppState& state, Action::ToggleSiteInfo&) {
    if (state.site_info) {
        state.site_info.reset();
    } else {
        // The site information and the blocker pop-up are never open together: opening one closes
        // the other.
        state.blocker_popup.reset();
        // With no active address, the blocker pop-up is still closed but no site information
        // opens.
        if (const domain::NavigableUrl* url = state.browser->active_url()) state.site_info = SiteInfo{*url, {}};
    }
}

void handle(AppState& state, Action::ToggleBlockerPopup&) {
    if (state.blocker_popup) {
        state.blocker_popup.reset();
    } else if (const domain::NavigableUrl* url = state.browser->active_url()) {
        state.blocker_popup = BlockerPopup{*url};
        state.site_info.reset();
    }
}

void handle(AppState& state, Action::SetSiteBlocking& a) {
    domain::Settings settings = state.browser->settings();
    settings.set_site_blocking(a.host, a.enabled);
    // The host's blocking is changed on a copy of the settings, which replace the live ones only
    // through apply_settings.
    if (auto applied = apply_settings(state, std::move(settings)); !applied) state.show_not_saved("Settings", applied.error());
}

void handle(AppState& state, Action::SetBlockerEnabled& a) {
    domain::Settings settings = state.browser->settings();
    // Same copy-and-apply path as the per-site switch, so a failed save leaves the blocker
    // untouched.
    settings.blocker = a.enabled;
    if (auto applied = apply_settings(state, std::move(settings)); !applied) state.show_not_saved("Settings", applied.error());
}

// Developer tools.

void handle(AppState& state, Action::OpenDevTools&) { state.browser->open_devtools(); }

void handle(AppState& state, Action::OpenPageDevTools& a) { state.browser->open_devtools(a.owner); }

}  // namespace

void apply_action(AppState& state, Action action) {
    // The private-window check comes first, so a refused action never reaches its handler.
    if (application::refused_in_private_window(action, state.is_private())) {
        state.show_info(std::string(storage::kNotInPrivateWindow));
        return;
    }
    // Each alternative of the action picks its handle overload at compile time.
    std::visit([&](auto& a) { handle(state, a); }, action.value);
}

}  // namespace sf::app::chrome
