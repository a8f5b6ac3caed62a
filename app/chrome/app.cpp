#include "chrome/app.hpp"

#include <algorithm>

#include "sf/base/log.hpp"
#include "sf/blocker/blocker_lists.hpp"
#include "chrome/blocker_popup.hpp"
#include "chrome/bookmarks_bar.hpp"
#include "window/extension_popup.hpp"
#include "window/page_messages.hpp"
#include "sf/application/window_frame.hpp"
#include "chrome/window_edges.hpp"
#include "chrome/notice_bar.hpp"
#include "chrome/overlays.hpp"
#include "sf/application/profiles_view.hpp"
#include "chrome/side_panel_state.hpp"
#include "chrome/panel.hpp"
#include "chrome/results.hpp"
#include "chrome/shortcuts.hpp"
#include "chrome/side_panel.hpp"
#include "chrome/site_info.hpp"
#include "chrome/stopped_page.hpp"
#include "opener_report.hpp"
#include "webkit_engine.hpp"
#include "window/sync_frame.hpp"
#include "chrome/tab_strip.hpp"
#include "chrome/toolbar.hpp"
#include "window/test_reports.hpp"
#include "chrome/update_banner.hpp"
#include "platform/opener.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

using platform::Context;

using platform::Frame;

namespace {

using Clock = std::chrono::steady_clock;

// How soon the start's downloads are tried again while the start's cache load still runs.
constexpr auto kStartDownloadRetry = std::chrono::milliseconds(50);
// How soon the first tabs' views, held while background pages load, are looked at again.
constexpr auto kHeldViewsLook = std::chrono::milliseconds(50);

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

// The filter lists' download and the update check that are due at the start (and with them
// the window's first sync round). Their first request loads libcurl, and while the dynamic
// loader loads it no other thread can look up a symbol or load a library: the GL driver
// compiling the first frame's shaders and the main thread loading WebKitGTK would wait.
void start_due_downloads(AppState& s, Context& context) {
    if (s.start_downloads_done) return;
    blocker::ListUpdater& lists = s.blocker.lists;
    if (lists.may_download && lists.job && blocker::lists_due(lists.job->folder) &&
        !blocker::start_list_update(lists, /*load_cached=*/false, s.jobs)) {
        // The start's load of the cached engine still runs.
        context.request_update_after(kStartDownloadRetry);
        return;
    }
    s.start_downloads_done = true;
    if (s.kind == application::WindowKind::Normal && s.updater) s.updater->check_if_due();
}

std::string_view host_of(const domain::NavigableUrl* url) {
    if (!url) return {};
    return url->host().value_or(std::string_view());
}

}  // namespace

App::App(std::unique_ptr<AppState> state) : state_(std::move(state)) {}

void App::update(Frame& frame) {
    AppState& s = *state_;
    Context& context = frame.context();
    application::Browser& browser = *s.browser;

    // The chrome is on screen: the first tabs' views, held until now, are made. Only then
    // does the start's work that makes requests begin.
    if (frame.chrome_shown()) {
        if (auto made = release_held_views(browser); !made) {
            // As when the start itself fails: the window ends with the start's error.
            context.fail_start({"could not open the first tab", made.error().display()});
            return;
        }
        if (browser.holding_views()) {
            // Held until the extensions' background pages have loaded: looked at again shortly.
            context.request_update_after(kHeldViewsLook);
        } else {
            start_due_downloads(s, context);
        }
    }
    // GTK's pending events have run just before: the runner sees to that before every update.
    const application::TickWaits waits = s.tick(Clock::now(), context.focused());
    if (waits.update_after) context.request_update_after(*waits.update_after);
    if (waits.repaint_after) context.request_repaint_after(*waits.repaint_after);
    if (waits.repaint) context.request_repaint();
    if (waits.session_touched) session_touched_ = true;
    if (waits.history_saved && platform::test_hook::on()) report_saved();
    // After the shortcut's action (drained before them), so that the address field holds
    // them until it has the keyboard; typed into the page before the window had the
    // keyboard, they come before the window's own new keys.
    std::vector<platform::InputEvent> typed_ahead;
    for (const webengine::PageKey& key : std::exchange(s.keys_typed_ahead, {})) {
        for (const platform::InputEvent& event : typed_ahead_input(key)) typed_ahead.push_back(event);
    }
    frame.input().insert_before_arrived(typed_ahead);
    take_picker_answer(s);

    if (frame.input().any_button_pressed()) {
        browser.focus_chrome();
        close_extension_popup_on_press(s, Clock::now());
    }
    // Letters typed right after Ctrl+L, F6 or Ctrl+T wait until the address field has the
    // keyboard and its text selected, so that they replace the address and none is lost.
    // (Those typed after the shortcut in its own frame wait anyway: a shortcut ends the
    // frame's input.)
    s.take_chrome_requests();
    if (address_field_taking_focus(s.chrome.address_field)) frame.hold_text_input();
    application::ActionQueue actions;
    consume_shortcuts(frame.input(), actions);
    if (frame.begin_ui()) draw_chrome(frame, actions);
    if (!actions.empty()) session_touched_ = true;
    for (application::Action& action : actions.take()) s.apply(std::move(action));
    s.take_chrome_requests();
    place_extension_popup(s, context.inner_size().x, context.content_scale(), Clock::now());

    if (frame.drawing()) {
        resize_from_edges(frame);
    }
    if (s.take_tab_window_reports() > 0) session_touched_ = true;
    if (frame.drawing()) tell_opener_when_shown(s);
    if (s.close_request || browser.session().tabs.empty()) context.close();
    update_title(context);
    save_when_due(context);
    if (platform::test_hook::on()) {
        report_state(s);
        report_sync_state(s);
    }
}

void App::on_exit(Context&) {
    AppState& s = *state_;
    s.finish_loading_data();
    s.finish_bookmark_saves();
    s.finish_history_saves();
    s.finish_owed_saves();
    if (auto saved = s.browser->save(); !saved) {
        log()->error("{}", saved.error().display());
    } else if (platform::test_hook::on()) {
        report_saved();
    }
    if (s.updater) s.updater->on_exit(s.post_exit);
    if (platform::test_hook::on()) report_exit();
}

void App::draw_chrome(Frame& frame, application::ActionQueue& actions) {
    AppState& s = *state_;
    Context& context = frame.context();
    application::Browser& browser = *s.browser;
    const Palette palette = palette_for(s.is_private());
    PanelContext panel{s, s.chrome, palette, context, actions};
    FrameLayout layout(context.inner_size());
    const Color bar = palette.entry(4);
    const Color bar_hover = palette.entry(5);

    layout.top_bar("##title_bar", Color::transparent(), {8, 8, 6, 0}, [&] { title_bar(panel); });

    std::vector<ToolbarExtension> extension_buttons;
    if (s.extensions) {
        extension_buttons = toolbar_extensions(s.extensions->items(), s.web_data_dir / "extensions", s.toolbar_icons,
                                               s.extension_popup, platform::Texture::create);
    }
    const domain::NavigableUrl* current = browser.active_url();
    const bool blocking_active = current && current->host() && browser.settings().is_blocking_active(*current->host());
    const application::FilterReadiness filter = blocker_filter_readiness(s);
    layout.top_bar("##toolbar", bar, {8, 8, 5, 5}, [&] {
        BarStyle style(bar, bar_hover);
        toolbar(panel, blocker_shield(blocking_active, filter), extension_buttons);
    });

    application::AddressFieldState& field = s.chrome.address_field;
    field.refresh_suggestions(browser.visits(), browser.visits_revision(), browser.settings().search_engine);
    if (field.popup_shown()) {
        SuggestionPopupAnswer answer = suggestion_popup(panel);
        field.popup_hovered = answer.hovered;
        if (answer.clicked) {
            actions.push(application::Action::Open{std::move(*answer.clicked), false});
            field.clear();
        }
    } else {
        field.popup_hovered = false;
    }

    // A pop-up belongs to the address it was opened for.
    auto shows = [&](const domain::NavigableUrl& url) { return current && current->text() == url.text(); };
    if (s.site_info && !shows(s.site_info->url)) s.site_info.reset();
    if (s.site_info) {
        if (domain::is_https_url(s.site_info->url) &&
            s.site_info->certificate.kind == application::CertificateStatus::Kind::Reading) {
            s.site_info->certificate = {application::CertificateStatus::Kind::Unavailable,
                                        std::string(kCertificateUnavailable)};
        }
        bool open = true;
        layout.top_bar("##site_info", bar, {10, 10, 6, 6}, [&] {
            BarStyle style(bar, bar_hover);
            // In agreement with the toolbar's connection icon: a refused certificate is not secure.
            const domain::BrowserTab* tab = browser.active_tab();
            open = site_info_popup(*s.site_info, tab && connection_is_secure(s.site_info->url,
                                                                              browser.tls_status(tab->id)));
        });
        if (!open) s.site_info.reset();
    }
    if (s.blocker_popup && !shows(s.blocker_popup->url)) s.blocker_popup.reset();
    if (s.blocker_popup) {
        const std::string_view host = host_of(&s.blocker_popup->url);
        const auto engine = s.blocker.blocker.engine();
        BlockerPopupState popup{engine ? std::optional<WallTime>(engine->updated) : std::nullopt,
                                browser.settings().blocker, browser.settings().is_blocking_active(host), filter};
        const std::string site(host.empty() ? std::string_view(s.blocker_popup->url.text()) : host);
        bool open = true;
        layout.top_bar("##blocker_popup", bar, {10, 10, 6, 6}, [&] {
            BarStyle style(bar, bar_hover);
            open = blocker_popup(popup, site, !host.empty(), std::chrono::system_clock::now(), actions);
        });
        if (!open) s.blocker_popup.reset();
    }

    if (!browser.bookmarks().bookmarks.empty()) {
        layout.top_bar("##bookmarks_bar", bar, {10, 10, 3, 3}, [&] {
            BarStyle style(bar, bar_hover);
            bookmarks_bar(panel);
        });
    }
    if (s.updater && s.updater->banner_visible()) {
        layout.top_bar("##update_banner", bar, {8, 8, 4, 4}, [&] { update_banner(panel); });
    }

    if (s.profiles) {
        if (const auto next = application::refresh_profiles_view(s.chrome.panel_inputs.profiles, *s.profiles,
                                                                 s.panel_section == application::PanelSection::Profiles,
                                                                 s.is_private(), Clock::now())) {
            context.request_repaint_after(*next);
        }
    }

    if (s.notice) {
        const application::Notice notice = *s.notice;
        NoticeAnswer answer = notice_bar(layout, palette, notice, platform::open_with_desktop);
        if (answer.replacement) {
            s.notice = std::move(answer.replacement);
        } else if (answer.dismissed) {
            s.notice.reset();
        }
    }
    if (s.panel_section) {
        layout.right_panel("##side_panel", s.chrome.side_panel_width, 220, [&] { side_panel(panel); });
    } else {
        s.chrome.history_rows.release();
    }
    central_area(context, layout.min(), layout.max(), actions);
}

// The rest of the window: the visible tab's view, inside the central area's margins, or
// what stands in its place while the page's process has ended.
void App::central_area(Context& context, ImVec2 min, ImVec2 max, application::ActionQueue& actions) {
    const bool framed = !context.maximized() && !context.fullscreen();
    const Margins margins = framed ? Margins{4, 4, 0, 4} : Margins{};
    // The frame around the page: the bars' colour under the dark theme, the light panels'
    // under the light one.
    const Visuals& theme = current_visuals();
    const Color frame = theme.dark ? palette_for(state_->is_private()).entry(4) : theme.panel_fill;
    ImGui::SetNextWindowPos(min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.to_imvec4());
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoInputs);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    const ImVec2 page_min(min.x + margins.left, min.y + margins.top);
    const ImVec2 page_max(max.x - margins.right, max.y - margins.bottom);
    platform::test_hook::rect("page", page_min, page_max);
    application::Browser& browser = *state_->browser;
    if (const domain::BrowserTab* tab = browser.active_tab()) {
        if (const auto ended = browser.page_ended(tab->id)) {
            const domain::NavigableUrl* url = tab->current_url();
            stopped_page(page_min, page_max, *ended, url ? url->text() : std::string_view(), actions);
        }
    }
    // What was drawn over the page in this frame is cut out of the page's view.
    browser.place_pages(page_min.x, page_min.y, page_max.x, page_max.y, context.content_scale(),
                        collect_overlays(page_min, page_max, context.content_scale()));
}

void App::resize_from_edges(Frame& frame) {
    Context& context = frame.context();
    if (context.maximized() || context.fullscreen()) return;
    const auto pointer = context.pointer();
    if (!pointer) return;
    const auto direction = edge_direction(*pointer, context.inner_size());
    if (!direction) return;
    context.set_cursor(resize_cursor(*direction));
    if (frame.input().button_pressed(platform::PointerButton::Primary)) context.begin_resize(*direction);
}

void App::update_title(Context& context) {
    AppState& s = *state_;
    TitleParts parts;
    if (const domain::BrowserTab* tab = s.browser->active_tab()) parts.tab = tab->display_title();
    parts.profiles = s.profiles ? s.profiles->profiles().size() : 1;
    if (s.profiles) parts.profile = s.profiles->current().name;
    parts.private_window = s.is_private();
    if (parts == title_parts_) return;
    std::string title = application::window_title(parts.profiles, parts.profile, parts.tab, parts.private_window);
    title_parts_ = std::move(parts);
    if (title == s.last_title) return;
    context.set_title(title);
    s.last_title = std::move(title);
}

void App::save_when_due(Context& context) {
    application::Browser& browser = *state_->browser;
    // A clear or removals the history store failed to take wait for the next due save too.
    bool needs = browser.history_dirty() || browser.history_owed();
    if (!needs && session_touched_) {
        needs = browser.session().snapshot() != browser.last_saved();
        if (!needs) session_touched_ = false;
    }
    // A save that must wait asks for an update (not a drawn frame) when it falls due.
    const application::SaveDecision decision = application::decide_save(needs, Clock::now(), browser.last_save());
    if (decision.retry_after) context.request_update_after(*decision.retry_after);
    if (!decision.save_now) return;
    // The visits are written by a job; the save is reported once that has written them.
    // A failure of the part written on the frame is shown by the window.
    if (auto saved = state_->start_due_save(); saved && *saved && platform::test_hook::on()) report_saved();
    session_touched_ = browser.needs_save();
}

}  // namespace sf::app::chrome
