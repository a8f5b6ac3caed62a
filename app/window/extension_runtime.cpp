/*
 * Implements the window's extension page runtime and the browser host through which the extension
 * hub acts on tabs. WindowPageRuntime serves extension scheme requests and builds the page-script
 * bundle, either at once on the calling thread or, after build_off_the_frame, as a compute job
 * whose result comes back over a channel for take_built; a generation counter makes only the
 * newest build count. WindowBrowserHost maps the hub's tab requests onto the Browser and its
 * engine. make_extension_runtime gives the page runtime, its server and the hub one shared
 * PageSecrets.
 */
#include "window/extension_runtime.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/extensions/background_pages.hpp"
#include "window/app_state.hpp"

namespace sf::app {

namespace fs = std::filesystem;

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::extensions");
    return logger;
}

}  // namespace

// The server reads the same extensions folder the bundle does and keeps versions.json in the
// extension state folder.
WindowPageRuntime::WindowPageRuntime(std::string token, const fs::path& data_dir,
                                     std::shared_ptr<extensions::PageSecrets> secrets)
    : token_(std::move(token)),
      folders_{data_dir / "extensions", data_dir / domain::kExtensionStateFolder, data_dir / "userscripts"},
      secrets_(std::move(secrets)),
      server_(std::make_shared<extensions::ExtensionServer>(
          data_dir / "extensions", data_dir / domain::kExtensionStateFolder / "versions.json")) {
    // Extension pages get the secrets the hub checks them by.
    server_->use_secrets(secrets_);
    // Jobs send through copies of `built_sender_`, and take_built drains the receiver on the
    // frame.
    auto [sender, receiver] = base::channel<Built>();
    built_sender_ = std::move(sender);
    built_receiver_ = std::move(receiver);
}

webengine::SchemeResponse WindowPageRuntime::serve(const webengine::SchemeRequest& request) {
    return extensions::serve_extension_request(*server_, request);
}

std::optional<webengine::BackgroundPage> WindowPageRuntime::background_page(
    const domain::InstalledExtension& extension) {
    return extensions::background_page_of(server_->extensions_dir(), extension);
}

void WindowPageRuntime::set_extensions(const std::vector<domain::InstalledExtension>& extensions) {
    server_->set_extensions(extensions);
}

std::vector<webengine::PageScript> WindowPageRuntime::build_page_scripts(
    const std::vector<domain::InstalledExtension>& extensions, const std::vector<domain::UserScript>& user_scripts,
    const webengine::ScriptWorld& tab_world) {
    // The secrets are updated first, so that pages built from this call are checked against them.
    secrets_->update(extensions, user_scripts);
    // Known without reading a file: views register them now, before the bundle is built.
    handlers_ = extensions::page_handlers(extensions, user_scripts, tab_world);
    // Each call takes a new generation; a build that finishes after a newer call was made is
    // skipped by take_built.
    const std::uint64_t generation = ++generation_;
    // Owns copies of everything it reads; the secrets and the cache are locked inside.
    auto build = [token = token_, folders = folders_, secrets = secrets_, files = files_, world = tab_world,
                  extensions, user_scripts]() {
        // The lock keeps builds from sharing the file cache at the same time; the sweep runs under
        // it, after the read.
        std::lock_guard lock(files->mutex);
        const auto sources = extensions::read_bundle_sources(extensions, user_scripts, folders, files->cache);
        files->cache.sweep();
        return extensions::build_page_bundle(token, sources, *secrets, world);
    };
    // Without a job starter the bundle is built on this thread and the new scripts are returned;
    // with one, the previous scripts are returned now and the new ones arrive through take_built.
    if (!jobs_) {
        extensions::PageBundle bundle = build();
        built_generation_ = generation;
        scripts_ = bundle.page_scripts();
        handlers_ = bundle.handlers;
        return scripts_;
    }
    jobs_->start(base::JobKind::Compute, [build = std::move(build), generation, sender = built_sender_, wake = wake_](std::stop_token) {
        // The repaint hook runs only when send reports success.
        if (sender.send(Built{generation, build()})) wake();
    });
    return scripts_;
}

void WindowPageRuntime::build_off_the_frame(base::JobStarter& jobs, base::RepaintHook wake) {
    // Until this is called, every build runs on the calling thread; the starter must stay valid
    // while builds are still being started.
    jobs_ = &jobs;
    wake_ = std::move(wake);
}

std::optional<extensions::PageBundle> WindowPageRuntime::take_built() {
    std::optional<extensions::PageBundle> newest;
    // Drains every waiting result and applies only those of the current generation: with builds 3
    // and 4 both done and `generation_` at 4, build 3 is skipped and 4 is applied and returned.
    while (auto built = built_receiver_.try_recv()) {
        if (built->generation != generation_) continue;
        built_generation_ = built->generation;
        scripts_ = built->bundle.page_scripts();
        handlers_ = built->bundle.handlers;
        newest = std::move(built->bundle);
    }
    return newest;
}

std::unique_ptr<ExtensionRuntime> make_extension_runtime(const std::string& token, const fs::path& data_dir) {
    // One PageSecrets object goes to both the page runtime and the hub.
    auto runtime = std::make_unique<ExtensionRuntime>();
    runtime->secrets = std::make_shared<extensions::PageSecrets>();
    runtime->page_runtime = std::make_shared<WindowPageRuntime>(token, data_dir, runtime->secrets);
    runtime->hub = std::make_unique<extensions::ExtensionHub>(token, data_dir, runtime->secrets);
    return runtime;
}

// ---------------------------------------------------------------------------------------
// The browser host

namespace {

// A restored tab gets its view only when first shown: until then it is open at its saved
// address, and extensions must not take it for a blank tab. A tab whose view exists but
// has not reported a load yet is about:blank, as the page itself would say.
const domain::NavigableUrl* listed_url(const application::Browser& browser, const domain::BrowserTab& tab) {
    return browser.has_view(tab.id) ? tab.current_url() : tab.address();
}

}  // namespace

std::vector<extensions::TabInfo> WindowBrowserHost::tabs() {
    const application::Browser& browser = *state_.browser;
    std::vector<extensions::TabInfo> tabs;
    tabs.reserve(browser.session().tabs.size());
    for (const domain::BrowserTab& tab : browser.session().tabs) {
        const domain::NavigableUrl* url = listed_url(browser, tab);
        // A tab with no listed address is reported as about:blank; its title is trimmed.
        tabs.push_back(extensions::TabInfo{url ? std::string(url->text()) : std::string("about:blank"),
                                           std::string(base::trim(tab.title)), tab.id,
                                           browser.session().active == tab.id, tab.loading});
    }
    return tabs;
}

void WindowBrowserHost::tabs_into(std::vector<extensions::TabInfo>& out) {
    // Assigned in place, so that the per-frame look at an unchanged strip allocates nothing.
    const application::Browser& browser = *state_.browser;
    const auto& session_tabs = browser.session().tabs;
    // Resizing keeps the existing entries, whose strings reuse their storage through assign;
    // entries past a shrunken strip are dropped.
    out.resize(session_tabs.size());
    for (std::size_t i = 0; i < session_tabs.size(); ++i) {
        const domain::BrowserTab& tab = session_tabs[i];
        extensions::TabInfo& info = out[i];
        const domain::NavigableUrl* url = listed_url(browser, tab);
        if (url)
            info.url.assign(url->text());
        else
            info.url.assign("about:blank");
        info.title.assign(base::trim(tab.title));
        info.id = tab.id;
        info.active = browser.session().active == tab.id;
        info.loading = tab.loading;
    }
}

std::optional<domain::TabId> WindowBrowserHost::open_tab(const std::optional<std::string>& url, bool active) {
    application::Browser& browser = *state_.browser;
    std::optional<domain::NavigableUrl> address;
    if (url) {
        // A url that does not parse opens the tab with no address, as if none had been given.
        if (auto parsed = domain::parse_navigable_url(*url)) address = std::move(*parsed);
    }
    // `active` chooses between a foreground tab and a background one; none when the browser opened
    // nothing.
    auto opened = active ? browser.open_tab(std::move(address)) : browser.open_background_tab(std::move(address));
    if (!opened) return std::nullopt;
    return *opened;
}

void WindowBrowserHost::update_tab(domain::TabId tab, const std::optional<std::string>& url, bool active) {
    application::Browser& browser = *state_.browser;
    if (url) {
        // A url that does not parse is ignored, and the load's own result is discarded.
        if (auto parsed = domain::parse_navigable_url(*url)) (void)browser.load_in_tab(tab, std::move(*parsed));
    }
    // The tab is activated only while it is still in the session.
    if (active && browser.session().find_tab(tab)) browser.activate_tab(tab);
}

bool WindowBrowserHost::close_tab(domain::TabId tab) { return state_.browser->close_tab(tab); }

void WindowBrowserHost::reload_tab(domain::TabId tab) { state_.browser->reload(tab); }

void WindowBrowserHost::post_to_page(const webengine::PageOwner& page, const std::string& json) {
    state_.browser->engine().post_to_page(page, json);
}

void WindowBrowserHost::run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world,
                                   extensions::ScriptDone done) {
    application::BrowserEngine& engine = state_.browser->engine();
    if (!engine.has_page(webengine::PageOwner::tab(tab))) {
        // Whoever waits for the value hears that it will never come.
        if (done) done(std::unexpected(fmt::format("No tab with id: {}.", tab.value)));
        return;
    }
    engine.run_script(tab, script, world, [tab, done = std::move(done)](webengine::ScriptResult result) {
        // Failures are logged here and still handed on to `done`.
        if (!result) log()->warn("{} in tab {}: {}", "script", tab.display(), result.error());
        if (done) done(std::move(result));
    });
}

void WindowBrowserHost::refresh_extensions() {
    // Does nothing until the window has an extension list.
    if (state_.extensions) state_.browser->engine().set_extensions(state_.extensions->items());
}

void WindowBrowserHost::reply(extensions::ReplyId reply, const std::string& text) {
    state_.browser->engine().reply_to_message(reply, text);
}

void WindowBrowserHost::release(extensions::ReplyId reply) { state_.browser->engine().release_message(reply); }

void WindowBrowserHost::add_style_fallback(domain::TabId tab, const std::string& css, const std::string& allow_pattern) {
    state_.browser->engine().add_style_fallback(tab, css, allow_pattern);
}

bool WindowBrowserHost::runs_background_page(const domain::ExtensionId& extension) {
    // Searches the running background pages' ids for this extension.
    const std::vector<std::string> running = state_.browser->engine().background_ids();
    return std::ranges::find(running, extension.text()) != running.end();
}

}  // namespace sf::app
