#include "chrome/dispatch.hpp"
#include "chrome/page_messages.hpp"
#include "chrome/tab_windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/sync/sync_config.hpp"

namespace sf::app::chrome {

namespace {

using domain::TabId;

std::optional<TabId> active_id(const AppState& state) { return state.browser->session().active; }

void show_if_failed(AppState& state, const std::expected<void, base::AppError>& result) {
    if (!result) state.show_error(result.error());
}

// The browser's bookmark operations say whether the bookmarks changed.
void save_bookmarks_if(AppState& state, bool changed) {
    if (changed) queue_bookmark_save(state);
}

void enable_sync_with(AppState& state, const sync::SyncKey& key) {
    if (auto enabled = sync::enable_sync(state.sync, key, state.jobs, state.sync_outcomes.hook); !enabled) {
        state.show_message(enabled.error());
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
    state.browser->forget_other_devices();
    if (auto removed = sync::remove_sync_config(sync.config_path); !removed) {
        state.show_message(removed.error());
    } else if (!left) {
        state.show_message(left.error());
    }
}

void install_extension(AppState& state, const std::string& source_text) {
    const std::string trimmed(base::trim(source_text));
    if (!extension_install_source(trimmed)) {
        state.extension_install_status = InstallStatus::error(std::string(kExtensionSourceHint));
        return;
    }
    // One install at a time: two would both report to the one status line, and the first
    // to end would show the section as done while the other still ran.
    if (state.extension_install_running) {
        state.extension_installs_waiting.push_back(trimmed);
        return;
    }
    state.extension_install_status = InstallStatus::none();
    start_extension_install(state, trimmed);
}

void install_user_script(AppState& state, const std::string& source_text) {
    state.script_install_running = true;
    state.script_install_status = InstallStatus::none();
    state.jobs.start(base::JobKind::Install, [url = std::string(base::trim(source_text)), installer = state.user_scripts->installer(),
                      sender = state.script_installs.sender, hook = state.script_installs.hook](std::stop_token) {
        sender.send(installer->install(url));
        hook();
    });
}

void profile_action(AppState& state, const ProfileAction& action) {
    ProfilesView& view = state.chrome.panel_inputs.profiles;
    view.editing.reset();
    // The profiles section reads the list and the open marks again on the next frame.
    view.last_refresh.reset();
    domain::ProfileService& profiles = *state.profiles;
    auto show_failure = [&](const auto& result) {
        if (!result) state.show_message(result.error().display());
    };
    auto open_window = [&](std::string_view id) {
        if (auto started = state.launcher->open_profile_window(id); !started) state.show_message(started.error());
    };
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, ProfileAction::Create>) {
                auto created = profiles.create(a.name);
                show_failure(created);
                if (created) open_window(*created);
            } else if constexpr (std::is_same_v<T, ProfileAction::OpenWindow>) {
                open_window(a.id);
            } else if constexpr (std::is_same_v<T, ProfileAction::Rename>) {
                show_failure(profiles.rename(a.id, a.name));
                view.rename.reset();
            } else if constexpr (std::is_same_v<T, ProfileAction::SetColor>) {
                show_failure(profiles.set_color(a.id, a.color));
            } else {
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
    state.extension_popup.toggle(extension->id, page->text(), action.anchor, active_id(state));
    // A click of the user's that opened the pop-up hands the extension the page it was made over.
    const auto& open = state.extension_popup.open;
    if (open && open->extension == extension->id && open->tab) extension_button_used(state, extension->id, *open->tab);
}

}  // namespace

void start_extension_install(AppState& state, const std::string& source_text) {
    auto source = extension_install_source(source_text);
    if (!source) {
        state.extension_install_status = InstallStatus::error(std::string(kExtensionSourceHint));
        return;
    }
    state.extension_install_running = source_text;
    state.jobs.start(base::JobKind::Install, [source = std::move(*source), installer = state.extensions->installer(),
                      sender = state.extension_installs.sender, hook = state.extension_installs.hook](std::stop_token) {
        sender.send(installer->install(source));
        hook();
    });
}

std::optional<application::InstallSource> extension_install_source(std::string_view text) {
    std::string_view t = base::trim(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    using Kind = application::InstallSource::Kind;
    if (t.size() >= 4 && base::ends_with(base::ascii_lower(t), ".crx")) {
        return application::InstallSource{Kind::Package, std::string(t)};
    }
    std::error_code ec;
    if (!t.empty() && std::filesystem::is_directory(std::filesystem::path(std::string(t)), ec)) {
        return application::InstallSource{Kind::Folder, std::string(t)};
    }
    if (auto id = domain::ExtensionId::from_text(t)) return application::InstallSource{Kind::Store, id->text()};
    return std::nullopt;
}

std::expected<void, base::AppError> apply_settings(AppState& state, domain::Settings settings) {
    if (auto applied = state.browser->apply_settings(std::move(settings)); !applied) return applied;
    const bool blocker_changed = push_blocker_settings(state);
    reload_for_blocker_decision(state, blocker_changed, SteadyClock::now());
    return {};
}

void apply_action(AppState& state, Action action) {
    if (state.is_private() && action.traits().writes_profile_data) {
        state.show_info(std::string(storage::kNotInPrivateWindow));
        return;
    }
    Browser& browser = *state.browser;
    std::visit(
        [&](auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Action::NewTab>) {
                if (auto opened = browser.open_tab(); !opened) {
                    state.show_error(opened.error());
                } else {
                    browser.engine().focus();
                    state.chrome.address_field.focus_request = true;
                }
            } else if constexpr (std::is_same_v<T, Action::NewPrivateWindow>) {
                if (auto started = state.launcher->open_private_window(state.profiles->current_id()); !started) {
                    state.show_message(fmt::format("Could not open a private window: {}", started.error()));
                }
            } else if constexpr (std::is_same_v<T, Action::CloseTab>) {
                browser.close_tab(a.tab);
            } else if constexpr (std::is_same_v<T, Action::CloseActiveTab>) {
                if (auto active = active_id(state)) browser.close_tab(*active);
            } else if constexpr (std::is_same_v<T, Action::ActivateTab>) {
                if (auto shown = browser.activate_tab(a.tab); !shown) state.show_error(shown.error());
            } else if constexpr (std::is_same_v<T, Action::MoveTab>) {
                browser.move_tab(a.tab, static_cast<std::size_t>(a.position));
            } else if constexpr (std::is_same_v<T, Action::TearOffTab>) {
                tear_off(state, a);
            } else if constexpr (std::is_same_v<T, Action::CycleTab>) {
                if (auto tab = browser.session().tab_at_offset(a.offset)) {
                    if (auto shown = browser.activate_tab(*tab); !shown) state.show_error(shown.error());
                }
            } else if constexpr (std::is_same_v<T, Action::Back>) {
                const domain::BrowserTab* tab = browser.active_tab();
                if (tab && tab->can_go_back) browser.engine().go_back(tab->id);
            } else if constexpr (std::is_same_v<T, Action::Forward>) {
                const domain::BrowserTab* tab = browser.active_tab();
                if (tab && tab->can_go_forward) browser.engine().go_forward(tab->id);
            } else if constexpr (std::is_same_v<T, Action::Reload>) {
                if (auto active = active_id(state)) browser.engine().reload(*active);
            } else if constexpr (std::is_same_v<T, Action::GoHome>) {
                show_if_failed(state, browser.open_url(browser.settings().home_page, false));
            } else if constexpr (std::is_same_v<T, Action::SubmitAddress>) {
                if (auto submitted = browser.submit_address(a.text, false); !submitted) {
                    state.show_error(submitted.error());
                }
            } else if constexpr (std::is_same_v<T, Action::FocusAddressBar>) {
                browser.engine().focus();
                state.chrome.address_field.focus_request = true;
            } else if constexpr (std::is_same_v<T, Action::Open>) {
                show_if_failed(state, browser.open_url(std::move(a.url), a.new_tab));
            } else if constexpr (std::is_same_v<T, Action::ToggleBookmark>) {
                save_bookmarks_if(state, browser.toggle_bookmark());
            } else if constexpr (std::is_same_v<T, Action::RemoveBookmark>) {
                save_bookmarks_if(state, browser.remove_bookmark(a.url));
            } else if constexpr (std::is_same_v<T, Action::ClearHistory>) {
                show_if_failed(state, browser.clear_history());
            } else if constexpr (std::is_same_v<T, Action::TogglePanel>) {
                state.panel_section = state.panel_section == a.section ? kPanelClosed : a.section;
            } else if constexpr (std::is_same_v<T, Action::CheckForUpdates>) {
                state.updater->check(true, std::nullopt);
            } else if constexpr (std::is_same_v<T, Action::InstallUpdate>) {
                state.updater->install();
            } else if constexpr (std::is_same_v<T, Action::DismissUpdate>) {
                state.updater->dismiss();
            } else if constexpr (std::is_same_v<T, Action::SkipUpdate>) {
                state.updater->skip_and_remember();
            } else if constexpr (std::is_same_v<T, Action::RestartToUpdate>) {
                state.updater->restart_now();
                state.close_request = true;
            } else if constexpr (std::is_same_v<T, Action::CreateSyncGroup>) {
                enable_sync_with(state, sync::generate_sync_key());
            } else if constexpr (std::is_same_v<T, Action::JoinSyncGroup>) {
                if (auto key = sync::parse_pairing_code(a.code)) {
                    enable_sync_with(state, *key);
                } else {
                    state.show_message("This code is not valid: check it on the other device.");
                }
            } else if constexpr (std::is_same_v<T, Action::LeaveSyncGroup>) {
                leave_sync_group(state);
            } else if constexpr (std::is_same_v<T, Action::SyncNow>) {
                state.sync.last_result.reset();
                state.sync.next_due = sync::SyncClock::now();
            } else if constexpr (std::is_same_v<T, Action::InstallExtension>) {
                install_extension(state, a.source);
            } else if constexpr (std::is_same_v<T, Action::SetExtensionEnabled>) {
                if (auto done = state.extensions->set_enabled(a.id, a.enabled, browser.engine()); !done) {
                    state.show_message(done.error().message());
                }
                if (!a.enabled) extension_disabled(state, a.id);
            } else if constexpr (std::is_same_v<T, Action::RemoveExtension>) {
                auto done = state.extensions->remove(a.id, browser.engine());
                state.forget_page_owner("ext:" + a.id);
                if (!done) state.show_message(done.error());
            } else if constexpr (std::is_same_v<T, Action::InstallUserScript>) {
                install_user_script(state, a.source);
            } else if constexpr (std::is_same_v<T, Action::SetUserScriptEnabled>) {
                if (auto done = state.user_scripts->set_enabled(a.id, a.enabled, browser.engine()); !done) {
                    state.show_message(done.error().message());
                }
            } else if constexpr (std::is_same_v<T, Action::RemoveUserScript>) {
                auto done = state.user_scripts->remove(a.id, browser.engine());
                state.forget_page_owner("us:" + a.id);
                if (!done) state.show_message(done.error());
            } else if constexpr (std::is_same_v<T, Action::Profile>) {
                profile_action(state, a.action);
            } else if constexpr (std::is_same_v<T, Action::ToggleSiteInfo>) {
                if (state.site_info) {
                    state.site_info.reset();
                } else {
                    state.blocker_popup.reset();
                    if (const domain::NavigableUrl* url = browser.active_url()) state.site_info = SiteInfo{*url, {}};
                }
            } else if constexpr (std::is_same_v<T, Action::ToggleBlockerPopup>) {
                if (state.blocker_popup) {
                    state.blocker_popup.reset();
                } else if (const domain::NavigableUrl* url = browser.active_url()) {
                    state.blocker_popup = BlockerPopup{*url};
                    state.site_info.reset();
                }
            } else if constexpr (std::is_same_v<T, Action::SetSiteBlocking>) {
                domain::Settings settings = browser.settings();
                settings.set_site_blocking(a.host, a.enabled);
                show_if_failed(state, apply_settings(state, std::move(settings)));
            } else if constexpr (std::is_same_v<T, Action::SetBlockerEnabled>) {
                domain::Settings settings = browser.settings();
                settings.blocker = a.enabled;
                show_if_failed(state, apply_settings(state, std::move(settings)));
            } else if constexpr (std::is_same_v<T, Action::OpenDevTools>) {
                if (auto active = active_id(state)) {
                    browser.engine().open_devtools(webengine::PageOwner::tab(*active));
                }
            } else if constexpr (std::is_same_v<T, Action::OpenPageDevTools>) {
                browser.engine().open_devtools(a.owner);
            } else if constexpr (std::is_same_v<T, Action::ToggleExtensionPopup>) {
                toggle_extension_popup(state, a);
            }
        },
        action.value);
}

}  // namespace sf::app::chrome
