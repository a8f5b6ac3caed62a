#include "sf/webengine/web_engine.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/process/proc.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/url/url.hpp"
#include "webkit_glib.hpp"

namespace sf::webengine {

using domain::TabId;

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::web_engine");
    return logger;
}

constexpr std::string_view kExtensionScheme = "sf-ext";

// Sends an event; wakes the frame loop only when the window still listens.
void deliver(const base::Sender<EngineEvent>& events, const base::RepaintHook& hook, EngineEvent event) {
    if (events.send(std::move(event))) hook();
}

template <typename Int>
Int saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// WebKit's processes

std::vector<pid_t> web_engine_processes() {
    std::vector<pid_t> found;
    for (pid_t pid : process::child_processes()) {
        // WebKitWebProcess, WebKitNetworkProcess, WebKitGPUProcess (names cut to 15 bytes).
        if (auto entry = process::process_entry(pid); entry && entry->command.starts_with("WebKit")) found.push_back(pid);
    }
    return found;
}

bool wait_for_web_engine_processes(std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    if (web_engine_processes().empty()) return true;
    // A process's end is no event of this context (GLib reaps WebKit's processes on its
    // own thread): a short timer wakes the loop to look again.
    glib::AttachedSource look_again(glib::Source::adopt(g_timeout_source_new(5)));
    g_source_set_callback(look_again.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(look_again.get(), nullptr);
    bool ended = false;
    while (!(ended = web_engine_processes().empty()) && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    look_again.reset();
    if (ended) {
        log()->debug("WebKit's processes ended {} ms after they were waited for",
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count());
    }
    return ended;
}

// ---------------------------------------------------------------------------------------
// Events

namespace {
constexpr const char* kPageOwnerKey = "sf-page-owner";
}

void set_page_owner(WebKitWebView* view, const PageOwner& owner) {
    if (!view) return;
    g_object_set_data_full(G_OBJECT(view), kPageOwnerKey, new PageOwner(owner),
                           [](gpointer p) { delete static_cast<PageOwner*>(p); });
}

std::optional<PageOwner> page_owner_of(WebKitWebView* view) {
    if (!view) return std::nullopt;
    const auto* owner = static_cast<const PageOwner*>(g_object_get_data(G_OBJECT(view), kPageOwnerKey));
    if (!owner) return std::nullopt;
    return *owner;
}

// ---------------------------------------------------------------------------------------
// Rules without WebKit

ViewRect view_rect_for(float left, float top, float right, float bottom, float scale) {
    const double s = scale;
    const double x = std::round(static_cast<double>(left) * s);
    const double y = std::round(static_cast<double>(top) * s);
    // fmax keeps 1 when the width is not a number.
    const double width = std::fmax(std::round((static_cast<double>(right) - left) * s), 1.0);
    const double height = std::fmax(std::round((static_cast<double>(bottom) - top) * s), 1.0);
    return ViewRect{saturate<std::int32_t>(x), saturate<std::int32_t>(y), saturate<std::uint32_t>(width),
                    saturate<std::uint32_t>(height)};
}

namespace {

// The extension an address is a page of: its host in lower case, as the extension server
// reads it ("" for an address of the scheme it cannot read); none for another scheme.
std::optional<std::string> extension_of(std::string_view address) {
    const std::string prefix = std::string(kExtensionScheme) + ":";
    if (address.size() < prefix.size() || !base::ascii_iequals(address.substr(0, prefix.size()), prefix))
        return std::nullopt;
    auto parsed = url::Url::parse(address);
    if (!parsed || !parsed->host()) return std::string();
    return base::ascii_lower(*parsed->host());
}

// Whether two addresses name the same document: scheme, host (in any letter case), path
// and query alike; the fragment aside.
bool same_document(std::string_view a, std::string_view b) {
    auto one = url::Url::parse(a);
    auto two = url::Url::parse(b);
    if (!one || !two || one->scheme() != two->scheme() || one->path() != two->path() || one->query() != two->query())
        return false;
    const auto host = [](const url::Url& u) { return base::ascii_lower(u.host().value_or("")); };
    return host(*one) == host(*two);
}

}  // namespace

bool page_may_open(const domain::NavigableUrl& target, std::string_view opener_uri, bool foreign_frames) {
    const std::string_view scheme = target.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "about") return true;
    auto opener = url::Url::parse(opener_uri);
    if (!opener || opener->scheme() != scheme) return false;
    // An extension's pages may open its own pages, not another extension's; and not while a
    // frame of someone else's is in the page, which may be the one that asked.
    if (scheme == kExtensionScheme || scheme == "chrome-extension")
        return !foreign_frames && opener->host() == target.host();
    return true;
}

bool frame_is_foreign(std::string_view frame_uri, std::string_view page_uri) {
    const auto page = extension_of(page_uri);
    if (!page) return false;
    return page->empty() || extension_of(frame_uri) != page;
}

bool document_may_replace(std::string_view target, std::string_view shown, std::string_view asked,
                          DocumentArrival arrival) {
    const auto to = extension_of(target);
    if (!to) return true;
    if (to->empty()) return false;
    // Nothing of the extension stands where a web server sent the load or where its page did
    // not answer.
    if (arrival != DocumentArrival::answer) return false;
    // The window's request names the very page; any page of the extension may follow one
    // of its pages, which alone can navigate the view it shows.
    return same_document(target, asked) || extension_of(shown) == to;
}

// ---------------------------------------------------------------------------------------
// Engine

std::expected<void, base::EngineError> WebEngine::check_can_create(const std::filesystem::path& data_dir) {
    if (auto made = WebContext::make_data_folders(data_dir / "webview"); !made)
        return std::unexpected(base::EngineError(base::ErrorKind::Io, made.error()));
    return {};
}

std::expected<std::unique_ptr<WebEngine>, base::EngineError> WebEngine::create(WebEngineConfig config) {
    if (!detail::gdk_xdisplay()) return std::unexpected(base::EngineError(base::ErrorKind::Unavailable, "GTK does not run on X11"));
    std::unique_ptr<WebEngine> engine(new WebEngine);
    engine->extensions_dir_ = config.data_dir / "extensions";
    engine->extension_state_dir_ = config.data_dir / domain::kExtensionStateFolder;
    engine->filter_store_dir_ = config.data_dir / "content-filters";
    engine->filter_store_ = std::make_unique<WebKitContentFilterStore>(engine->filter_store_dir_);
    if (config.stored_filters_dir) {
        engine->stored_blocker_store_ =
            std::make_unique<WebKitContentFilterStore>(engine->filter_store_dir_, *config.stored_filters_dir);
    }
    engine->message_hook_ = config.message_hook ? std::move(config.message_hook) : config.hook;
    engine->hook_ = std::move(config.hook);
    engine->events_ = std::move(config.events);
    engine->runtime_ = config.runtime ? std::move(config.runtime) : std::make_shared<AbsentPageRuntime>();
    engine->extension_rules_ = std::move(config.extension_rules);
    engine->tab_world_ = std::move(config.tab_world);
    engine->window_key_ = std::move(config.window_key);
    engine->window_ = config.window;

    auto context = WebContext::create(config.data_dir / "webview", config.web_proxy);
    if (!context) return std::unexpected(base::EngineError(base::ErrorKind::Unavailable, context.error()));
    engine->context_ = std::move(*context);
    // Every view of the window shares the context, so the scheme is registered once here.
    engine->context_->register_scheme(
        std::string(kExtensionScheme),
        [runtime = engine->runtime_](const SchemeRequest& request) { return runtime->serve(request); },
        /*secure=*/true, /*cors=*/true);
    return engine;
}

WebEngine::~WebEngine() {
    // Every message still waiting goes unanswered while its view and the context live: a
    // reply handle let go after them would reach into what WebKit already took down.
    kept_->clear();
    // Views go before the context and, by the owner's order, before the host window.
    panel_.reset();
    backgrounds_.clear();
    views_.clear();
    installed_scripts_.clear();
}

ViewHandlers WebEngine::tab_handlers(TabId tab, std::shared_ptr<LoadTrack> track) const {
    ViewHandlers handlers;
    handlers.on_message = [events = events_, hook = message_hook_, tab](const std::string& body) {
        deliver(events, hook, EngineEvent{EngineEvent::PageMessage{body, PageOwner::tab(tab), "ipc", {}, 0}});
    };
    // The reply handle stays here, numbered; the message goes to the window with its number.
    handlers.on_script_message = [events = events_, hook = message_hook_, tab, kept = std::weak_ptr(kept_),
                                  next = next_reply_](const std::string& handler, const std::string& main_frame_uri,
                                                      const std::string& body, ScriptReply reply) {
        auto replies = kept.lock();
        if (!replies) return;
        const std::uint64_t id = ++*next;
        replies->emplace(id, KeptReply{PageOwner::tab(tab), std::move(reply)});
        if (events.send(EngineEvent{EngineEvent::PageMessage{body, PageOwner::tab(tab), handler, main_frame_uri, id}}))
            hook();
        else
            replies->erase(id);
    };
    // The end of the current load, when it is one the tab reports.
    const auto finish_load = [](const base::Sender<EngineEvent>& events, const base::RepaintHook& hook, TabId of,
                                LoadTrack& load, std::optional<domain::NavigableUrl> url) {
        load.loading = false;
        // A load the window replaced before it showed anything is not reported: the tab's
        // history and visits are the newer load's.
        if (load.refused || (load.overtaken && !load.committed)) return;
        // A document or error page refused ends the load where the tab stood, whatever
        // address WebKit gives for it now.
        if (load.kept_out && !load.committed) {
            auto shown = domain::parse_navigable_url(load.document);
            url = shown ? std::optional<domain::NavigableUrl>(std::move(*shown)) : load.started;
        }
        // A page the window navigated away from before it finished ends after the newer load
        // was asked for, when WebKit already gives the newer address: it is the older page's end.
        if (load.overtaken) url = load.shown;
        if (!url) url = load.started;
        if (!url) return;
        deliver(events, hook, EngineEvent{EngineEvent::LoadFinished{std::move(*url), of, load.committed}});
    };
    // Each phase is matched to its load. A load WebKit starts before the view knows its
    // address (an address typed right after the tab opened) reports an empty one: that load
    // is the one asked for last, not a refused one. A load whose address is refused (ftp:,
    // data:) reports no phase, even when WebKit ends it on an error page at about:blank.
    handlers.on_load = [events = events_, hook = hook_, tab, track, finish_load](LoadPhase phase,
                                                                                const std::string& uri) {
        const auto parse = [](const std::string& text) -> std::optional<domain::NavigableUrl> {
            auto parsed = domain::parse_navigable_url(text);
            if (!parsed) return std::nullopt;
            return std::move(*parsed);
        };
        std::optional<domain::NavigableUrl> url = parse(uri);
        switch (phase) {
            case LoadPhase::Started:
                if (!url && uri.empty() && !track->requested.empty()) url = parse(track->requested);
                track->refused = !url;
                track->committed = false;
                track->overtaken = false;
                track->kept_out = false;
                track->answered = false;
                track->shown.reset();
                track->started = url;
                track->loading = url.has_value();
                if (url) deliver(events, hook, EngineEvent{EngineEvent::LoadStarted{std::move(*url), tab}});
                return;
            case LoadPhase::Committed:
                track->document = !uri.empty() || !track->started ? uri : track->started->text();
                // A document WebKit brought back from its page cache comes with the frames it
                // held, which nobody saw load: they count as someone else's.
                track->foreign_frames = !track->answered;
                if (track->refused) return;
                if (!url) url = track->started;
                if (!url) return;
                track->committed = true;
                track->shown = url;
                track->requested.clear();
                deliver(events, hook, EngineEvent{EngineEvent::LoadCommitted{std::move(*url), tab}});
                return;
            case LoadPhase::Finished:
                finish_load(events, hook, tab, *track, std::move(url));
                return;
        }
    };
    // The page is gone: a load under way is over (WebKit tells no end of it), then the
    // window hears why.
    handlers.on_process_ended = [events = events_, hook = hook_, tab, track,
                                 finish_load](PageProcessEnd reason) {
        if (track->loading) finish_load(events, hook, tab, *track, std::nullopt);
        deliver(events, hook, EngineEvent{EngineEvent::PageEnded{tab, reason}});
    };
    handlers.on_resource = [events = events_, hook = message_hook_, tab](const ResourceLoad& load) {
        deliver(events, hook, EngineEvent{EngineEvent::Resource{tab, load}});
    };
    handlers.on_title = [events = events_, hook = hook_, tab](const std::string& title) {
        deliver(events, hook, EngineEvent{EngineEvent::TitleChanged{title, tab}});
    };
    handlers.on_back_forward = [events = events_, hook = hook_, tab](bool back, bool forward) {
        deliver(events, hook, EngineEvent{EngineEvent::BackForwardChanged{tab, back, forward}});
    };
    // The page that asks is the document the tab shows, not the address of a load on its
    // way (WebKit's address of the view names that one).
    handlers.on_new_window = [events = events_, hook = hook_, tab, track, rate = page_window_rate_](
                                 const std::string& uri, const std::string&) {
        auto url = domain::parse_navigable_url(uri);
        if (!url) return;
        if (!page_may_open(*url, track->document, track->foreign_frames)) {
            log()->debug("new window from tab {}: {} refused (the page shows {}{})", tab.display(), url->text(),
                         track->document, track->foreign_frames ? " with others' frames" : "");
            return;
        }
        if (!rate->admit(PageWindowRate::Clock::now())) {
            log()->info("new window from tab {}: {} refused (pages opened {} tabs within a minute)", tab.display(),
                        url->text(), kPageOpenedTabsPerMinute);
            return;
        }
        deliver(events, hook, EngineEvent{EngineEvent::NewWindow{tab, std::move(*url)}});
    };
    handlers.on_document = [tab, track](const std::string& uri, DocumentArrival arrival) {
        track->answered = true;
        if (document_may_replace(uri, track->document, track->requested, arrival)) return true;
        const auto bare = [](std::string_view address) { return address.substr(0, address.find_first_of("?#")); };
        log()->debug("tab {}: navigation to {} refused (the page shows {})", tab.display(), bare(uri),
                     bare(track->document));
        track->kept_out = true;
        return false;
    };
    handlers.on_frame_document = [track](const std::string& uri) {
        if (frame_is_foreign(uri, track->document)) track->foreign_frames = true;
    };
    handlers.on_close = [events = events_, hook = hook_, tab] {
        deliver(events, hook, EngineEvent{EngineEvent::CloseRequested{PageOwner::tab(tab)}});
    };
    handlers.on_press = [events = events_, hook = hook_, tab] {
        deliver(events, hook, EngineEvent{EngineEvent::PagePressed{tab}});
    };
    if (window_key_) {
        handlers.on_key = [events = events_, hook = hook_, tab, window_key = window_key_](const PageKey& key) {
            const KeyTaker taker = window_key(key);
            if (taker != KeyTaker::page) deliver(events, hook, EngineEvent{EngineEvent::WindowKey{key, tab}});
            return taker;
        };
        handlers.on_key_for_window = [events = events_, hook = hook_, tab](const PageKey& key) {
            deliver(events, hook, EngineEvent{EngineEvent::WindowKey{key, tab}});
        };
    }
    handlers.on_dialog = [events = events_, hook = hook_, tab](PageDialogKind kind) {
        deliver(events, hook, EngineEvent{EngineEvent::PageDialog{tab, kind}});
    };
    handlers.on_download_started = [events = events_, hook = hook_](const std::string&,
                                                                    std::filesystem::path& destination) {
        deliver(events, hook, EngineEvent{EngineEvent::DownloadStarted{destination}});
        return true;
    };
    handlers.on_download_finished = [events = events_, hook = hook_](
                                        const std::string& uri, const std::optional<std::filesystem::path>& path) {
        deliver(events, hook, EngineEvent{EngineEvent::DownloadFinished{uri, path}});
    };
    return handlers;
}

std::optional<MessageHandler> WebEngine::extension_page_handler() const {
    const auto it = std::ranges::find_if(handlers_, [](const MessageHandler& handler) {
        return handler.name == kExtensionPageHandler && handler.world == ScriptWorld::isolated(extension_page_world_name());
    });
    if (it == handlers_.end()) return std::nullopt;
    return *it;
}

void WebEngine::install_page_scripts(WebView& view, InstalledBundle& installed) const {
    WebKitUserContentManager* manager = view.content_manager();
    if (!manager) return;
    for (const auto& script : installed.scripts) remove_user_script(manager, script);
    for (const auto& sheet : installed.styles) remove_user_style(manager, sheet);
    installed = {};
    // A tab may show an extension's page, whose runtime posts through the relay in the
    // extension pages' own world; WebKit leaves it out of every document not on sf-ext.
    if (const auto pages = extension_page_handler()) {
        static const std::string relay = extension_page_relay();
        const UserContentFrames extension_documents{false, {std::string(kExtensionPageAddresses)}};
        installed.scripts.push_back(add_user_script(manager, relay, pages->world, extension_documents));
    }
    for (const auto& script : page_scripts_) {
        const UserContentFrames frames{script.top_frame_only, script.allow_list};
        if (script.style_sheet) {
            installed.styles.push_back(add_page_style(manager, script.source, frames));
        } else {
            installed.scripts.push_back(add_user_script(manager, script.source, script.world, frames));
        }
    }
}

std::expected<void, base::EngineError> WebEngine::create_view(TabId tab, const std::string& address) {
    ViewAttributes attributes;
    attributes.visible = false;
    attributes.bounds = bounds_.at_least_one();
    attributes.message_world = tab_world_;
    auto track = std::make_shared<LoadTrack>();
    track->requested = address;
    attributes.handlers = tab_handlers(tab, track);
    auto built = WebView::build(*context_, window_, std::move(attributes));
    if (!built) return std::unexpected(base::EngineError(base::ErrorKind::Unavailable, built.error()));
    // The view this one replaces takes its unanswered messages along.
    if (views_.contains(tab)) drop_replies(PageOwner::tab(tab));
    WebView& view = **built;
    set_page_owner(view.webkit(), PageOwner::tab(tab));
    register_handlers(view);

    // Filters and scripts are in place before the first load starts.
    if (auto filters = active_filters(extension_filter_, blocker_filter_); !filters.empty())
        apply_filters(view.content_manager(), filters);
    InstalledBundle installed;
    install_page_scripts(view, installed);
    view.watch_resources(watch_resources_);
    view.load(address);

    installed_scripts_[tab] = std::move(installed);
    views_[tab] = std::move(*built);
    load_tracks_[tab] = std::move(track);
    return {};
}

void WebEngine::watch_resources(bool on) {
    if (on == watch_resources_) return;
    watch_resources_ = on;
    for (auto& [tab, view] : views_) view->watch_resources(on);
}

WebView* WebEngine::tab_view(TabId tab) const {
    auto it = views_.find(tab);
    return it == views_.end() ? nullptr : it->second.get();
}

void WebEngine::show_tab(std::optional<TabId> tab) {
    if (visible_) {
        if (tab == visible_) return;
        if (WebView* shown = tab_view(*visible_)) {
            if (auto hidden = shown->set_visible(false); !hidden)
                log()->warn("{} in tab {}: {}", "hide", visible_->display(), hidden.error());
        }
        if (!tab) {
            visible_.reset();
            return;
        }
    } else if (!tab) {
        return;
    }
    visible_ = tab;
    if (WebView* view = tab_view(*tab)) {
        auto placed = view->set_bounds(bounds_.at_least_one());
        if (placed) {
            apply_overlays();
            placed = view->set_visible(true);
        }
        // Back on screen with its dialog still open: the dialog has the keyboard again.
        if (placed && view->shows_dialog()) view->focus_dialog();
        if (!placed) log()->warn("{} in tab {}: {}", "show", tab->display(), placed.error());
    }
}

void WebEngine::set_overlays(std::vector<ViewRect> overlays) {
    overlays_ = std::move(overlays);
    apply_overlays();
}

void WebEngine::apply_overlays() {
    if (!visible_) return;
    WebView* view = tab_view(*visible_);
    if (!view) return;
    const ViewRect at = view->bounds();
    std::vector<ViewRect> holes;
    for (const ViewRect& r : overlays_) {
        // In the view's own pixels; the arithmetic is wide so nothing wraps.
        const std::int64_t x = std::int64_t{r.x} - at.x;
        const std::int64_t y = std::int64_t{r.y} - at.y;
        if (x >= std::int64_t{at.width} || y >= std::int64_t{at.height} || x + std::int64_t{r.width} <= 0 ||
            y + std::int64_t{r.height} <= 0 || r.width == 0 || r.height == 0)
            continue;  // outside the view
        const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
        const std::int64_t right = std::min<std::int64_t>(x + r.width, at.width);
        const std::int64_t bottom = std::min<std::int64_t>(y + r.height, at.height);
        holes.push_back(ViewRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                 static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
    }
    view->set_holes(holes);
}

void WebEngine::drop_replies(const PageOwner& owner) {
    std::erase_if(*kept_, [&](const auto& kept) { return kept.second.page == owner; });
}

void WebEngine::close_view(TabId tab) {
    // Its messages go unanswered, before the view goes.
    drop_replies(PageOwner::tab(tab));
    views_.erase(tab);
    installed_scripts_.erase(tab);
    load_tracks_.erase(tab);
    if (visible_ == tab) visible_.reset();
}

std::expected<void, base::EngineError> WebEngine::load_url(TabId tab, const std::string& address) {
    WebView* view = tab_view(tab);
    if (!view) return std::unexpected(base::EngineError(base::ErrorKind::NotFound, fmt::format("no view for tab {}", tab.display())));
    std::function<void()> issuing;
    if (auto track = load_tracks_.find(tab); track != load_tracks_.end()) {
        issuing = [track = track->second, address] {
            track->requested = address;
            track->overtaken = true;  // WebKit may end the current load inside the call
        };
    }
    // An address typed right after the tab opened may wait a moment for its first load.
    view->load(address, std::move(issuing));
    return {};
}

void WebEngine::reload(TabId tab) {
    if (WebView* view = tab_view(tab)) webkit_web_view_reload(view->webkit());
}

namespace {

// The address of the entry a step through the view's history goes to; empty without one.
std::string history_step_target(WebKitWebView* view, bool back) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    WebKitBackForwardListItem* item =
        !list ? nullptr : back ? webkit_back_forward_list_get_back_item(list) : webkit_back_forward_list_get_forward_item(list);
    const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    return uri ? uri : "";
}

}  // namespace

// WebKit's own history, not the page's: a page can replace history.back(). The window's
// step is the window's request: an extension's page it goes back to may show again, which
// no page's own history.back() can bring back.
void WebEngine::go_back(TabId tab) {
    WebView* view = tab_view(tab);
    if (!view) return;
    note_history_step(tab, history_step_target(view->webkit(), true));
    webkit_web_view_go_back(view->webkit());
}

void WebEngine::go_forward(TabId tab) {
    WebView* view = tab_view(tab);
    if (!view) return;
    note_history_step(tab, history_step_target(view->webkit(), false));
    webkit_web_view_go_forward(view->webkit());
}

void WebEngine::note_history_step(TabId tab, std::string target) {
    if (target.empty()) return;
    if (auto track = load_tracks_.find(tab); track != load_tracks_.end()) {
        track->second->requested = std::move(target);
        track->second->overtaken = true;
    }
}

WebView* WebEngine::page(const PageOwner& owner) const {
    if (const auto* t = std::get_if<PageOwner::Tab>(&owner.value)) return tab_view(t->id);
    if (const auto* b = std::get_if<PageOwner::Background>(&owner.value)) {
        auto it = backgrounds_.find(b->id.text());
        return it == backgrounds_.end() ? nullptr : it->second.view.get();
    }
    return panel_ ? panel_->view.get() : nullptr;
}

void WebEngine::open_devtools(const PageOwner& owner) {
    WebView* view = page(owner);
    if (!view) {
        log()->warn("devtools: no page {}", owner.debug());
        return;
    }
    if (WebKitWebInspector* inspector = webkit_web_view_get_inspector(view->webkit())) webkit_web_inspector_show(inspector);
}

void WebEngine::focus() {
    // The page on screen shows a dialog: it keeps the keyboard until the dialog ends, so
    // that nothing typed for it reaches the chrome's fields.
    if (visible_) {
        if (WebView* view = tab_view(*visible_); view && view->shows_dialog()) {
            view->focus_dialog();
            return;
        }
    }
    // The focus moves before the views stop taking keys: a key the server sends while the
    // focused view takes none would reach no one. One sent to a view in between is handed
    // on to the window.
    focus_native_window(window_);
    for (auto& [tab, view] : views_) view->accept_keys(false);
    if (panel_) panel_->view->accept_keys(false);
}

void WebEngine::focus_page() {
    if (!visible_) return;
    if (WebView* view = tab_view(*visible_)) view->focus_page();
}

void WebEngine::resize(float left, float top, float right, float bottom, float scale) {
    const ViewRect rect = view_rect_for(left, top, right, bottom, scale);
    if (rect == bounds_) return;
    bounds_ = rect;
    if (!visible_) return;
    if (WebView* view = tab_view(*visible_)) {
        if (auto placed = view->set_bounds(bounds_.at_least_one()); !placed)
            log()->warn("{} in tab {}: {}", "resize", visible_->display(), placed.error());
        apply_overlays();
    }
}

void WebEngine::run_script(TabId tab, const std::string& script, const ScriptWorld& world) {
    WebView* view = tab_view(tab);
    if (!view) return;
    view->evaluate(script, world, [tab](ScriptResult result) {
        if (!result) log()->warn("{} in tab {}: {}", "script", tab.display(), result.error());
    });
}

void WebEngine::post_to_page(const PageOwner& owner, const std::string& json, const ScriptWorld& world) {
    WebView* view = page(owner);
    if (!view) return;
    // The text goes in as a string, which the page's runtime reads with JSON.parse: as an
    // object literal, a "__proto__" member would set the object's prototype.
    const std::string line = "window.__sfReply && window.__sfReply(" + base::json::quote(json) + ")";
    view->evaluate(line, world, [owner](ScriptResult result) {
        if (!result) log()->warn("page message to {}: {}", owner.debug(), result.error());
    });
}

void WebEngine::reply(std::uint64_t reply, const std::string& text) {
    auto it = kept_->find(reply);
    if (it == kept_->end()) return;
    ScriptReply handle = std::move(it->second.reply);
    kept_->erase(it);
    handle.return_text(text);
}

void WebEngine::release(std::uint64_t reply) { kept_->erase(reply); }

// Brings the view's handlers with reply in line with the bundle's: those the bundle no
// longer has go (a disabled extension's world falls silent), new ones come. `ipc` in the
// tab world is the view's own and stays. The extension pages' handler, behind their relay,
// is the view's only while its main frame shows an extension's page.
void WebEngine::register_handlers(WebView& view) const {
    const MessageHandler own{"ipc", tab_world_};
    const std::optional<MessageHandler> pages = extension_page_handler();
    view.set_document_handler(pages, std::string(kExtensionScheme));
    const std::vector<MessageHandler> had = view.message_handlers();
    for (const MessageHandler& handler : had) {
        if (handler == own || handler == pages) continue;
        if (std::ranges::find(handlers_, handler) == handlers_.end()) view.remove_message_handler(handler);
    }
    for (const MessageHandler& handler : handlers_) {
        if (handler == own || handler == pages || std::ranges::find(had, handler) != had.end()) continue;
        if (!view.add_message_handler(handler)) log()->warn("message handler {} could not be registered", handler.name);
    }
}

void WebEngine::rebuild_page_scripts() {
    // In this order: building gives the runtime the handlers of the new lists.
    std::vector<PageScript> scripts = runtime_->build_page_scripts(extensions_, user_scripts_, tab_world_);
    set_page_bundle(std::move(scripts), runtime_->message_handlers());
}

void WebEngine::set_page_bundle(std::vector<PageScript> scripts, std::vector<MessageHandler> handlers) {
    page_scripts_ = std::move(scripts);
    handlers_ = std::move(handlers);
    for (auto& [tab, view] : views_) {
        install_page_scripts(*view, installed_scripts_[tab]);
        register_handlers(*view);
    }
}

void WebEngine::set_extensions(std::vector<domain::InstalledExtension> extensions) {
    const std::uint64_t generation = extension_filter_.next_generation();
    if (extension_rules_) {
        extension_rules_(ExtensionRulesJob{extensions, extensions_dir_, extension_state_dir_, generation,
                                           extension_filter_.sender(), hook_});
    }
    extensions_ = std::move(extensions);
    runtime_->set_extensions(extensions_);
    rebuild_page_scripts();
    // After the bundle: its build gave the enabled extensions their page secrets.
    reconcile_backgrounds();
}

void WebEngine::set_user_scripts(std::vector<domain::UserScript> user_scripts) {
    user_scripts_ = std::move(user_scripts);
    rebuild_page_scripts();
}

bool WebEngine::poll_filters() {
    const bool extensions_changed = extension_filter_.poll(*filter_store_, hook_);
    const bool blocker_changed = blocker_filter_.poll(*filter_store_, hook_);
    if (!extensions_changed && !blocker_changed) return false;
    reapply_filters();
    return true;
}

int WebEngine::restore_filters(bool blocker, std::chrono::milliseconds wait) {
    const auto started = std::chrono::steady_clock::now();
    extension_filter_.restore(*filter_store_, hook_);
    if (blocker) blocker_filter_.restore(stored_blocker_store_ ? *stored_blocker_store_ : *filter_store_, hook_);
    if (!extension_filter_.restoring() && !blocker_filter_.restoring()) return 0;

    // WebKit maps the stored files on its own thread and answers through GLib's main
    // loop; a timer bounds the wait for a store that never answers.
    bool timed_out = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!timed_out && (extension_filter_.restoring() || blocker_filter_.restoring()))
        g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);

    poll_filters();
    const int restored = (extension_filter_.filter() ? 1 : 0) + (blocker_filter_.filter() ? 1 : 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (timed_out) log()->warn("content filters: the store did not answer within {} ms", wait.count());
    log()->info("content filters: {} restored in {:.1f} ms", restored, static_cast<double>(took.count()) / 1000.0);
    return restored;
}

void WebEngine::reapply_filters() {
    const auto filters = active_filters(extension_filter_, blocker_filter_);
    for (const auto& [tab, view] : views_) apply_filters(view->content_manager(), filters);
}

std::optional<TlsStatus> WebEngine::tls_status(TabId tab) const {
    if (WebView* view = tab_view(tab)) return view->tls();
    return std::nullopt;
}

std::optional<PageProcessEnd> WebEngine::page_ended(TabId tab) const {
    if (WebView* view = tab_view(tab)) return view->process_ended();
    return std::nullopt;
}

}  // namespace sf::webengine
