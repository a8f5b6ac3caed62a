#pragma once
// The web engine of one window: every tab's WebKitGTK view, embedded in the window's X11
// window, the page-script bundle and the two content filters put on every tab view, and
// the events the views report. Main thread only.
//
// What the frame loop calls (the GTK pump itself is the loop's):
// - every frame, `poll_filters()` (both content-filter slots; re-applies them to every tab
//   when one changed) and `resize()` with the central area;
// - `focus()` when the pointer was pressed in the chrome, so keys go back to the chrome
//   (a click on a page gives that page the keyboard by itself; a page showing a dialog
//   keeps it);
// - `set_overlays()` with the rectangles the chrome draws over the page area, when they change;
// - it drains the `EngineEvent` receiver whose sender it handed in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "sf/base/channel.hpp"
#include "sf/base/errors.hpp"
#include "sf/base/repaint.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/domain/session.hpp"
#include "sf/webengine/content_filter.hpp"
#include "sf/webengine/page_windows.hpp"
#include "sf/webengine/panel_rules.hpp"
#include "sf/webengine/user_styles.hpp"
#include "sf/webengine/web_engine_events.hpp"
#include "sf/webengine/webkit_view.hpp"

namespace sf::webengine {

using PageScript = domain::PageScript;

// Where an extension's background page loads, and a stamp of the extension's files that
// changes when they were replaced (an update, an unpacked folder loaded again): a page whose
// stamp changed is started anew.
struct BackgroundPage {
    std::string address;
    std::string stamp;
    bool operator==(const BackgroundPage&) const = default;
};

// What the engine needs of the extension and page-script runtime.
class PageRuntime {
public:
    virtual ~PageRuntime() = default;
    // Answers one request of the `sf-ext` scheme made by any view of the window; always
    // answers (the file, or a not-found response).
    virtual SchemeResponse serve(const SchemeRequest& request) = 0;
    // The window's extension list changed; the server answers from the new one.
    virtual void set_extensions(const std::vector<domain::InstalledExtension>& extensions) = 0;
    // The bundle installed in every tab view, from the enabled extensions' content scripts
    // and the enabled user scripts. `tab_world` is the world that has window.ipc in tab views.
    virtual std::vector<PageScript> build_page_scripts(const std::vector<domain::InstalledExtension>& extensions,
                                                       const std::vector<domain::UserScript>& user_scripts,
                                                       const ScriptWorld& tab_world) = 0;
    // The message handlers with reply that tab views register for the last bundle built
    // (besides `ipc` in `tab_world`, which every tab view has). None: only `ipc`.
    virtual std::vector<MessageHandler> message_handlers() const { return {}; }
    // The background page of an enabled extension; none when it declares none or its
    // manifest cannot be read.
    virtual std::optional<BackgroundPage> background_page(const domain::InstalledExtension&) { return std::nullopt; }
};

// The runtime of a window built before the extension runtime exists: `sf-ext` is
// registered and answers "not found", and the bundle holds nothing.
class AbsentPageRuntime final : public PageRuntime {
public:
    SchemeResponse serve(const SchemeRequest&) override { return SchemeResponse::not_found(); }
    void set_extensions(const std::vector<domain::InstalledExtension>&) override {}
    std::vector<PageScript> build_page_scripts(const std::vector<domain::InstalledExtension>&,
                                               const std::vector<domain::UserScript>&, const ScriptWorld&) override {
        return {};
    }
};

// What a run of the extensions' network-rules worker is given: it sends one
// RuleSetRequest of `generation` on `sender`, then calls `hook`.
struct ExtensionRulesJob {
    std::vector<domain::InstalledExtension> extensions;
    std::filesystem::path extensions_dir;
    std::filesystem::path extension_state_dir;
    std::uint64_t generation = 0;
    base::Sender<RuleSetRequest> sender;
    base::RepaintHook hook;
};
// Starts the worker (as a job of the window: off the main thread).
using ExtensionRulesWorker = std::function<void(ExtensionRulesJob)>;

struct WebEngineConfig {
    // The window's data folder: the profile's folder, or a private window's temporary one.
    // The engine keeps `webview` (website data, cache, cookies) and `content-filters` there.
    std::filesystem::path data_dir;
    // Where the blocker's compiled filter of earlier runs is read from, read only, when not
    // from data_dir's `content-filters`: a private window's is its profile's, so that its
    // first pages are filtered without writing anything to the profile (what it compiles
    // itself stays in data_dir). The extensions' filter is always data_dir's own.
    std::optional<std::filesystem::path> stored_filters_dir;
    NativeWindow window;
    // An HTTP proxy for every request of the pages (WebContext::create); none: the
    // desktop's settings. The browser's own requests (lists, updates, sync) never use it.
    std::optional<std::string> web_proxy;
    base::RepaintHook hook;
    // Called instead of `hook` after a page message (EngineEvent::PageMessage) was sent: the
    // window takes it in with an update that is drawn only when answering it changed what
    // the window shows. None: `hook`.
    base::RepaintHook message_hook;
    base::Sender<EngineEvent> events;
    // None: AbsentPageRuntime.
    std::shared_ptr<PageRuntime> runtime;
    // None: no extension rules are compiled (the extensions' filter stays empty).
    ExtensionRulesWorker extension_rules;
    // The isolated world of tab views: their bundle, window.ipc and the `ipc` handler.
    ScriptWorld tab_world = ScriptWorld::isolated("sailingfireflies");
    // Whether a key pressed in a tab's page belongs to the window (its shortcuts): such a
    // key is taken from the page and sent as EngineEvent::WindowKey, and so are the keys
    // typed ahead after one that gives the window the keyboard. None: pages keep every key.
    std::function<KeyTaker(const PageKey&)> window_key;
};

// The view rectangle for the page area (left, top, right, bottom in logical points) at
// `scale` pixels per point: rounded half away from zero, width and height at least 1,
// saturated to the integer types, not-a-number as 0.
ViewRect view_rect_for(float left, float top, float right, float bottom, float scale);

// Whether a page showing `opener_uri` may open `target` in a new window: http, https and
// about always; another scheme only from a page of that scheme, and an extension's page only
// from a page of the same extension that holds no document of anyone else in its frames
// (`foreign_frames`): WebKit does not say which frame asked, and a web page framed in the
// extension's page is not the extension.
bool page_may_open(const domain::NavigableUrl& target, std::string_view opener_uri, bool foreign_frames);

// Whether a frame's document at `frame_uri` is someone else's than the page at `page_uri`
// it is in: anything but a page of the same extension, within an extension's page.
bool frame_is_foreign(std::string_view frame_uri, std::string_view page_uri);

// Whether a view's main frame may show a document at `target`, arriving as `arrival`.
// `shown` is the address of the document it shows now (empty before the first); `asked`
// the address the window asked it to load last (the address field, a button, a restored
// tab, an extension's own request through the hub, Back and Forward), until a load shows a
// page (empty when there is none). An extension's page only where the window asked for
// that very page (fragment aside) or the extension's own page shown asked for it (its
// script, its link, its form, a reload; the frames it holds cannot navigate the view, see
// the extension server's sandbox), and never through a redirect or as WebKit's error page:
// a web page's navigation, its redirect and the error page of a refused one are refused,
// so that nothing stands at the extension's address for a reload, a history step or a
// restored session to fill with its page.
bool document_may_replace(std::string_view target, std::string_view shown, std::string_view asked,
                          DocumentArrival arrival);

// WebKit's helper processes (network, web, GPU) that are children of this process and have
// not been reaped yet.
std::vector<pid_t> web_engine_processes();

// WebKit's helper processes write into the web data folder until they end (the network
// process flushes cookies and site storage as its connection closes), and they end only
// once the last view and web context are gone and the main context has run WebKit's
// closing steps. Dispatches the default main context until none of them is left (GLib
// reaps them), for at most `timeout`; true when they all ended. Main thread, outside any
// source's dispatch, after every engine of the process was destroyed.
bool wait_for_web_engine_processes(std::chrono::milliseconds timeout);

// The page a view belongs to, kept on the WebKit view itself so that whoever is handed
// only the view (the `sf-ext` scheme's handler) can tell whose it is. The engine marks
// every view it builds.
void set_page_owner(WebKitWebView* view, const PageOwner& owner);
// None for a view nobody marked.
std::optional<PageOwner> page_owner_of(WebKitWebView* view);

class WebEngine {
public:
    static std::expected<std::unique_ptr<WebEngine>, base::EngineError> create(WebEngineConfig config);
    // What `create` needs that can fail outside WebKit and GTK (the web context's data
    // folder), checked ahead without making anything of theirs: a window that makes its
    // engine later refuses to start for it as `create` would. (GTK starts on the display the
    // window already opened, after its first frame; `create` checks that it runs on X11.)
    static std::expected<void, base::EngineError> check_can_create(const std::filesystem::path& data_dir);
    ~WebEngine();
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    // Creates the tab's view (hidden, with the filters and the bundle) and loads `address`.
    // A view made earlier for the tab is replaced.
    std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address);
    // Shows that tab's view and hides the one shown before; none hides it.
    void show_tab(std::optional<domain::TabId> tab);
    void close_view(domain::TabId tab);
    // "no view for tab {}" when the tab has no view.
    std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string& address);
    void reload(domain::TabId tab);
    void go_back(domain::TabId tab);
    void go_forward(domain::TabId tab);
    void open_devtools(const PageOwner& owner);
    // The view of a page; none when it has none.
    WebView* page(const PageOwner& owner) const;

    // Keyboard focus back to the chrome's window (the pointer was pressed in the chrome),
    // unless the page on screen shows a dialog: that page keeps it until the dialog ends.
    void focus();
    // Keyboard focus to the visible tab's page.
    void focus_page();

    // Places the visible tab's view in the page area; touches it only when the rounded
    // rectangle changed.
    void resize(float left, float top, float right, float bottom, float scale);

    // Rectangles of the window (physical pixels) where the chrome draws over the page
    // area (pop-ups, suggestion lists): they are cut out of the visible tab's view, which
    // otherwise covers whatever the window draws there. An empty list restores the view.
    void set_overlays(std::vector<ViewRect> overlays);

    // Whether the tab views report their resource loads (EngineEvent::Resource): on only
    // while some extension listens to them, so that a load costs nothing otherwise. Views
    // made later follow it.
    void watch_resources(bool on);
    bool watching_resources() const noexcept { return watch_resources_; }

    // Runs a script in `world` of the tab's page; its result is not used, a failure is logged.
    void run_script(domain::TabId tab, const std::string& script, const ScriptWorld& world);
    // Calls window.__sfReply with the JSON text as a string in `world` of the owner's page,
    // when that page has it.
    void post_to_page(const PageOwner& owner, const std::string& json, const ScriptWorld& world);

    // Answers the message whose reply handle has that number (EngineEvent::PageMessage) with
    // the text, to the frame that posted it, and forgets the handle. An unknown number (the
    // view went away, or it was answered) does nothing.
    void reply(std::uint64_t reply, const std::string& text);
    // Lets go of the handle unanswered (the page's promise resolves with undefined).
    void release(std::uint64_t reply);
    // Reply handles kept now.
    std::size_t replies_kept() const noexcept { return kept_->size(); }
    // The handlers with reply the tab views register, `ipc` first.
    const std::vector<MessageHandler>& message_handlers() const noexcept { return handlers_; }

    // A new extension list: restarts the extensions' rules worker, hands the list to the
    // runtime, rebuilds the bundle and installs it in every tab view.
    void set_extensions(std::vector<domain::InstalledExtension> extensions);
    // A new user-script list: rebuilds the bundle and installs it in every tab view.
    void set_user_scripts(std::vector<domain::UserScript> user_scripts);
    // A bundle the runtime finished building off the main thread: installed in every tab
    // view (from their next load) with its message handlers, and in every view made later.
    void set_page_bundle(std::vector<PageScript> scripts, std::vector<MessageHandler> handlers);

    // Background pages (extension_views.cpp): one hidden view per enabled extension with a
    // background, kept in line with the extension list by set_extensions. Their timers run
    // on time although they are never shown.
    bool has_background(std::string_view id) const { return backgrounds_.contains(std::string(id)); }
    std::vector<std::string> background_ids() const;
    // Whether a background page has not finished loading yet: its scripts, and the
    // listeners they add, are still on their way.
    bool background_pages_loading() const;

    // The pop-up panel (extension_views.cpp): one view over the window showing an
    // extension's pop-up page. Another address replaces the view; none closes it; the same
    // address moves it only when the rectangle changed.
    void show_panel(const std::optional<std::string>& address, ViewRect rect);
    // Measures the panel's page, at most every kPanelProbeInterval (kPanelSizeScript, then
    // only the height once the width settled).
    void probe_panel(std::chrono::steady_clock::time_point now);
    static constexpr std::chrono::milliseconds kPanelProbeInterval{400};
    // The text the panel's page shows (its body's innerText), for the window's test hook:
    // `done` gets it once the page answers; nothing without a panel.
    void read_panel_text(std::function<void(std::string)> done);
    // Shows the panel at `address` under the anchor point (points), within the window's
    // right edge, at the measured size or the default one.
    void place_panel(const std::string& address, float anchor_x, float anchor_y, float right, float scale);
    std::optional<std::string> panel_address() const;
    std::optional<PanelSize> panel_size() const;
    ViewRect panel_rect() const noexcept { return panel_rect_; }

    // Polls both content-filter slots; when either changed its filter, puts the filters on
    // every tab view. True when so.
    bool poll_filters();
    void reapply_filters();

    // At start, before the first tab view is made: loads the filters this window's store
    // kept from the last run (the blocker's only with `blocker`, the blocker being on; from
    // `stored_filters_dir` when the configuration gave one) and
    // puts them in force, waiting at most `wait` for WebKit, so that the first pages are
    // filtered while the workers' rules are still being built. The workers' rules then
    // replace them only when they differ. The number of filters put in force.
    int restore_filters(bool blocker, std::chrono::milliseconds wait = kFilterRestoreWait);
    static constexpr std::chrono::milliseconds kFilterRestoreWait{3000};

    std::optional<domain::TabId> visible() const noexcept { return visible_; }
    ViewRect bounds() const noexcept { return bounds_; }
    bool has_view(domain::TabId tab) const { return views_.contains(tab); }
    // What the tab's view knows of the TLS of its last load; none without a view.
    std::optional<TlsStatus> tls_status(domain::TabId tab) const;
    // Why the web process behind the tab's page ended, when it did and the page has not
    // loaded again since (EngineEvent::PageEnded); none while it runs or without a view.
    std::optional<PageProcessEnd> page_ended(domain::TabId tab) const;

    ContentFilterSlot& extension_filter() noexcept { return extension_filter_; }
    ContentFilterSlot& blocker_filter() noexcept { return blocker_filter_; }
    const std::filesystem::path& filter_store_dir() const noexcept { return filter_store_dir_; }
    const std::filesystem::path& extensions_dir() const noexcept { return extensions_dir_; }
    const std::filesystem::path& extension_state_dir() const noexcept { return extension_state_dir_; }
    const std::vector<domain::InstalledExtension>& extensions() const noexcept { return extensions_; }
    const std::vector<domain::UserScript>& user_scripts() const noexcept { return user_scripts_; }
    const std::vector<PageScript>& page_scripts() const noexcept { return page_scripts_; }
    const ScriptWorld& tab_world() const noexcept { return tab_world_; }
    const base::RepaintHook& hook() const noexcept { return hook_; }

private:
    WebEngine() = default;
    // What a tab's load handler remembers between the phases of a load.
    struct LoadTrack {
        std::string requested;  // the address last asked for, until a load of it commits
        std::string document;  // where the document shown stands (WebKit's address at its commit)
        std::optional<domain::NavigableUrl> started;  // the address the current load started at
        bool refused = false;    // the current load's address is not one a tab reports
        bool committed = false;  // the current load has committed
        std::optional<domain::NavigableUrl> shown;  // the address the current load committed at
        bool overtaken = false;  // a newer load was asked for before the current one committed
        bool kept_out = false;   // the current load's document or error page was refused
        bool answered = false;   // the current load's document (or error page) was asked about
        // The document shown holds, or may hold, a frame's document of someone else's.
        bool foreign_frames = false;
        bool loading = false;    // the current load was reported started and not yet finished
    };
    ViewHandlers tab_handlers(domain::TabId tab, std::shared_ptr<LoadTrack> track) const;
    // Back or Forward of the window: the entry's address is the window's request.
    void note_history_step(domain::TabId tab, std::string target);
    // The bundle's scripts and style sheets as added to one tab view's content manager.
    struct InstalledBundle {
        std::vector<UserScriptHandle> scripts;
        std::vector<UserStyleHandle> styles;
    };
    void install_page_scripts(WebView& view, InstalledBundle& installed) const;
    // The extension pages' handler among the bundle's, in the page's world; none without
    // an extension.
    std::optional<MessageHandler> extension_page_handler() const;
    void rebuild_page_scripts();
    void register_handlers(WebView& view) const;
    WebView* tab_view(domain::TabId tab) const;
    void apply_overlays();
    // Extension views (background pages, the panel): only `sf-page` and the console report.
    std::expected<std::unique_ptr<WebView>, std::string> build_extension_view(const PageOwner& owner,
                                                                              const std::string& address,
                                                                              ViewRect bounds, bool visible);
    void reconcile_backgrounds();
    // Its kept replies go unanswered and the window hears that the page is gone.
    void page_closed(const PageOwner& owner);
    // Lets go of the page's kept replies unanswered; called before its view is destroyed.
    void drop_replies(const PageOwner& owner);

    std::optional<domain::TabId> visible_;
    bool watch_resources_ = false;
    ContentFilterSlot extension_filter_{std::string(kExtensionFilterIdentifier)};
    ContentFilterSlot blocker_filter_{std::string(kBlockerFilterIdentifier)};
    std::filesystem::path extensions_dir_;
    std::filesystem::path extension_state_dir_;
    std::filesystem::path filter_store_dir_;
    std::unique_ptr<WebKitContentFilterStore> filter_store_;
    // Reads the blocker's filter of earlier runs from WebEngineConfig::stored_filters_dir.
    std::unique_ptr<WebKitContentFilterStore> stored_blocker_store_;
    base::RepaintHook hook_;
    base::RepaintHook message_hook_;
    base::Sender<EngineEvent> events_;
    std::vector<domain::InstalledExtension> extensions_;
    std::vector<domain::UserScript> user_scripts_;
    std::vector<PageScript> page_scripts_;
    std::vector<MessageHandler> handlers_;
    struct KeptReply {
        PageOwner page;
        ScriptReply reply;
    };
    // Shared with the views' handlers, which add to it while the engine lives.
    std::shared_ptr<std::map<std::uint64_t, KeptReply>> kept_ = std::make_shared<std::map<std::uint64_t, KeptReply>>();
    std::shared_ptr<std::uint64_t> next_reply_ = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<PageRuntime> runtime_;
    ExtensionRulesWorker extension_rules_;
    std::function<KeyTaker(const PageKey&)> window_key_;
    // Shared by every tab's handlers: the cap is the window's, not a tab's.
    std::shared_ptr<PageWindowRate> page_window_rate_ = std::make_shared<PageWindowRate>();
    ScriptWorld tab_world_ = ScriptWorld::page();
    NativeWindow window_;
    ViewRect bounds_;
    std::vector<ViewRect> overlays_;
    // Declared before the views so that it goes after every view built on it.
    std::unique_ptr<WebContext> context_;
    std::map<domain::TabId, InstalledBundle> installed_scripts_;
    std::map<domain::TabId, std::unique_ptr<WebView>> views_;
    std::map<domain::TabId, std::shared_ptr<LoadTrack>> load_tracks_;
    struct Background {
        BackgroundPage page;
        std::unique_ptr<WebView> view;
    };
    std::map<std::string, Background> backgrounds_;
    // The panel's measurements, shared with the probes' completions.
    struct PanelCells {
        std::optional<PanelSize> size;
        PanelWidth width;
        bool probing = false;  // a probe's answer is awaited
    };
    struct Panel {
        std::string address;
        std::unique_ptr<WebView> view;
    };
    std::optional<Panel> panel_;
    ViewRect panel_rect_;
    std::shared_ptr<PanelCells> panel_cells_ = std::make_shared<PanelCells>();
    std::optional<std::chrono::steady_clock::time_point> last_probe_;
};

}  // namespace sf::webengine
