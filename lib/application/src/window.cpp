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
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

using domain::TabId;
using SaveResult = SaveJobs::Result;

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
    window.take_install_step(window.extension_install_queue.request(source_text, window.services->disk()));
}

void install_user_script(Window& window, const std::string& source_text) {
    if (window.user_scripts->unread()) {
        window.script_install_status = InstallStatus::error(window.user_scripts->refusal());
        return;
    }
    window.script_install_running = true;
    window.script_install_status = InstallStatus::none();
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
    auto show_failure = [&](const auto& result) {
        if (!result) window.show_message(result.error().display());
    };
    auto open_window = [&](std::string_view id) {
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
                if (created) open_window(*created);
            } else if constexpr (std::is_same_v<T, ProfileAction::OpenWindow>) {
                open_window(a.id);
            } else if constexpr (std::is_same_v<T, ProfileAction::Rename>) {
                show_failure(profiles.rename(a.id, a.name));
                window.chrome_requests.profile_renamed = true;
            } else if constexpr (std::is_same_v<T, ProfileAction::SetColor>) {
                show_failure(profiles.set_color(a.id, a.color));
            } else {
                show_failure(profiles.delete_profile(a.id));
            }
        },
        action.value);
}

void toggle_extension_popup(Window& window, const Action::ToggleExtensionPopup& action) {
    if (!window.extensions) return;
    const domain::InstalledExtension* extension = domain::find_extension(window.extensions->items(), action.id);
    if (!extension || !extension->popup) return;
    // Pop-up pages are extension pages: nothing to show while no runtime serves them.
    if (!window.extension_pages_served) return;
    auto page = domain::parse_navigable_url(domain::extension_url(0, extension->id, *extension->popup));
    if (!page) return;
    window.extension_popup.toggle(extension->id, page->text(), action.anchor, active_id(window));
    // A click of the user's that opened the pop-up hands the extension the page it was made over.
    const auto& open = window.extension_popup.open;
    if (open && open->extension == extension->id && open->tab) {
        window.services->extension_button_used(extension->id, *open->tab);
    }
}

void tear_off(Window& window, const Action::TearOffTab& action) {
    if (!window.launcher) return;
    const std::optional<std::string> url =
        tear_off_address(*window.browser, *window.launcher, action.tab, window.is_private());
    if (!url) return;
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
    if (auto tab = browser.session().tab_at_offset(a.offset)) {
        if (auto shown = browser.activate_tab(*tab); !shown) window.show_error(shown.error());
    }
}

void handle(Window& window, Action::Back&) { window.browser->go_back(); }

void handle(Window& window, Action::Forward&) { window.browser->go_forward(); }

void handle(Window& window, Action::Reload&) { window.browser->reload(); }

void handle(Window& window, Action::GoHome&) {
    Browser& browser = *window.browser;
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
    window.panel_section = window.panel_section == a.section ? kPanelClosed : a.section;
}

// Bookmarks and history.

void handle(Window& window, Action::ToggleBookmark&) { save_bookmarks_if(window, window.browser->toggle_bookmark()); }

void handle(Window& window, Action::RemoveBookmark& a) {
    save_bookmarks_if(window, window.browser->remove_bookmark(a.url));
}

void handle(Window& window, Action::ClearHistory&) { show_if_failed(window, window.browser->clear_history()); }

// Updates.

void handle(Window& window, Action::CheckForUpdates&) { window.services->check_for_updates(); }
void handle(Window& window, Action::InstallUpdate&) { window.services->install_update(); }
void handle(Window& window, Action::DismissUpdate&) { window.services->dismiss_update(); }
void handle(Window& window, Action::SkipUpdate&) { window.services->skip_update(); }

void handle(Window& window, Action::RestartToUpdate&) {
    window.services->restart_to_update();
    window.close_request = true;
}

// Sync.

void handle(Window& window, Action::CreateSyncGroup&) { joined_sync_group(window, window.services->create_sync_group()); }

void handle(Window& window, Action::JoinSyncGroup& a) {
    joined_sync_group(window, window.services->join_sync_group(a.code));
}

void handle(Window& window, Action::LeaveSyncGroup&) {
    auto left = window.services->leave_sync_group();
    window.browser->forget_other_devices();
    if (!left) window.show_message(left.error());
}

void handle(Window& window, Action::SyncNow&) { window.services->sync_now(); }

// Extensions and user scripts.

void handle(Window& window, Action::InstallExtension& a) { install_extension(window, a.source); }

void handle(Window& window, Action::SetExtensionEnabled& a) {
    if (auto done = window.extensions->set_enabled(a.id, a.enabled, window.browser->engine()); !done) {
        window.show_message(done.error().message());
    }
    if (!a.enabled) window.services->extension_disabled(a.id);
}

void handle(Window& window, Action::RemoveExtension& a) {
    auto done = window.extensions->remove(a.id, window.browser->engine());
    window.services->forget_page_owner("ext:" + a.id);
    if (done) window.extension_damage.erase(a.id);
    if (!done) window.show_message(done.error());
}

void handle(Window& window, Action::ToggleExtensionPopup& a) { toggle_extension_popup(window, a); }

void handle(Window& window, Action::InstallUserScript& a) { install_user_script(window, a.source); }

void handle(Window& window, Action::SetUserScriptEnabled& a) {
    if (auto done = window.user_scripts->set_enabled(a.id, a.enabled, window.browser->engine()); !done) {
        window.show_message(done.error().message());
    }
}

void handle(Window& window, Action::RemoveUserScript& a) {
    auto done = window.user_scripts->remove(a.id, window.browser->engine());
    window.services->forget_page_owner("us:" + a.id);
    if (!done) window.show_message(done.error());
}

// Profiles.

void handle(Window& window, Action::Profile& a) { profile_action(window, a.action); }

// The site's information and the ad blocker.

void handle(Window& window, Action::ToggleSiteInfo&) {
    if (window.site_info) {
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
    domain::Settings settings = window.browser->settings();
    settings.set_site_blocking(a.host, a.enabled);
    if (auto applied = window.apply_settings(std::move(settings)); !applied) {
        window.show_not_saved("Settings", applied.error());
    }
}

void handle(Window& window, Action::SetBlockerEnabled& a) {
    domain::Settings settings = window.browser->settings();
    settings.blocker = a.enabled;
    if (auto applied = window.apply_settings(std::move(settings)); !applied) {
        window.show_not_saved("Settings", applied.error());
    }
}

// Developer tools.

void handle(Window& window, Action::OpenDevTools&) { window.browser->open_devtools(); }

void handle(Window& window, Action::OpenPageDevTools& a) { window.browser->open_devtools(a.owner); }

}  // namespace

Window::Window(base::JobStarter& starter) : jobs(starter) {}

Window::~Window() = default;

void Window::apply(Action action) {
    if (refused_in_private_window(action, is_private())) {
        show_info(std::string(kNotInPrivateWindow));
        return;
    }
    std::visit([&](auto& a) { handle(*this, a); }, action.value);
}

std::expected<void, base::AppError> Window::apply_settings(domain::Settings settings) {
    if (auto applied = browser->apply_settings(std::move(settings)); !applied) return applied;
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
    if (!step.start) return;
    jobs.start(base::JobKind::Install, [source = std::move(*step.start), installer = extensions->installer(),
                                        sender = extension_installs.sender, hook = extension_installs.hook](std::stop_token) {
        sender.send(installer->install(source));
        hook();
    });
}

std::size_t Window::take_tab_window_reports() {
    if (!launcher) return 0;
    const std::vector<TabWindowReport> reports = launcher->take_tab_window_reports();
    for (const TabWindowReport& report : reports) {
        if (report.failure) show_message(fmt::format("Could not open a new window: {}", *report.failure));
        tab_window_reported(*browser, report.tab, !report.failure);
    }
    return reports.size();
}

// The saves of bookmarks and history.

namespace {

void start_bookmark_save(Window& window) {
    BookmarkSaves& saves = window.bookmark_saves;
    saves.started(saves.jobs.start(window.jobs, window.browser->stores().bookmarks, window.browser->bookmarks()));
}

void show_bookmark_result(Window& window, const SaveResult& result) {
    if (!result) window.show_not_saved("Bookmarks", base::AppError(result.error()));
}

bool take_history_result(Window& window, const SaveResult& result) {
    auto ended = window.history_saves.ended(*window.browser, result);
    if (!ended) {
        window.show_not_saved("History", ended.error());
        return false;
    }
    return *ended;
}

}  // namespace

void Window::queue_bookmark_save() {
    if (bookmark_saves.changed()) start_bookmark_save(*this);
}

void Window::take_bookmark_save_result() {
    BookmarkSaves& saves = bookmark_saves;
    if (!saves.running) return;
    auto result = saves.jobs.take();
    if (!result) return;
    const bool again = saves.ended();
    show_bookmark_result(*this, *result);
    if (again) start_bookmark_save(*this);
}

void Window::finish_bookmark_saves() {
    BookmarkSaves& saves = bookmark_saves;
    if (saves.running) {
        if (auto result = saves.jobs.wait_last()) {
            (void)saves.ended();
            show_bookmark_result(*this, *result);
        } else {
            saves.abandoned();
        }
    }
    if (!saves.take_last()) return;
    show_bookmark_result(*this, browser->stores().bookmarks->save(browser->bookmarks()));
}

std::expected<bool, base::AppError> Window::start_due_save() {
    HistorySaves& saves = history_saves;
    auto start_job = [this, &saves](std::vector<domain::Visit> visits) {
        return saves.jobs.start(jobs, browser->stores().history, std::move(visits));
    };
    return saves.due(*browser, start_job, SteadyClock::now());
}

bool Window::take_history_save_result() {
    HistorySaves& saves = history_saves;
    if (!saves.running) return false;
    auto result = saves.jobs.take();
    if (!result) return false;
    return take_history_result(*this, *result);
}

void Window::finish_history_saves() {
    HistorySaves& saves = history_saves;
    saves.closing();
    if (!saves.running) return;
    if (auto result = saves.jobs.wait_last()) {
        take_history_result(*this, *result);
    } else {
        saves.abandoned(*browser);
    }
}

// Notices.

void Window::show_error(const base::AppError& error) {
    const std::string text = error.display();
    log()->error("{}", text);
    notice = Notice{text, std::nullopt, true};
}

void Window::show_not_saved(std::string_view what, const base::AppError& error) {
    // The store's text names the file and the cause; the "storage:" a plain error wears
    // says nothing the sentence does not.
    const std::string cause = error.storage() ? error.storage()->message() : error.display();
    show_message(std::string(what) + " not saved: " + cause);
}

void Window::show_message(std::optional<std::string> text) {
    if (!text) return;
    log()->error("{}", *text);
    notice = Notice{std::move(*text), std::nullopt, true};
}

void Window::show_info(std::string text) { notice = Notice{std::move(text), std::nullopt, false}; }

}  // namespace sf::application
