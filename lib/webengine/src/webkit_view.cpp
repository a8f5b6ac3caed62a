/*
 * Runs WebKitGTK web views on X11 inside windows that belong to another toolkit. init_gtk starts
 * GTK on the X11 backend and must succeed before WebView::build, which checks for GDK's X display.
 * WebContext holds WebKit's web context with per-user data, cookies, custom URI schemes and
 * downloads; each download gets a DownloadState that finds its view's handlers through the
 * "sf-view-handlers" data that build attaches to the view. Each WebView puts a WebKit view in a
 * GTK pop-up window, reparents that window's X window into the host window, and receives WebKit
 * signals through WebView::Glue with the WebView as user data. Calls that reach X run under
 * with_x_errors_trapped, so a vanished window yields an error code instead of ending the process.
 */
#include "sf/webengine/webkit_view.hpp"

// Before Xlib, whose macros (Bool, Status...) would break the JSON types it brings in.
#include "sf/storage/files.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cmath>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/webengine/webkit_downloads.hpp"
#include "webkit_glib.hpp"

namespace sf::webengine {

using detail::GCharPtr;
using detail::take_error;
using detail::with_x_errors_trapped;

namespace {

// The logger is made on the first call, since function-local statics are initialised once; each
// call returns it by value.
auto log() {
    static auto logger = base::logger("infrastructure::web_engine");
    return logger;
}

// The page side of the `ipc` message handler: window.ipc.postMessage(text) in the view's
// message world. The handler is captured once, so later scripts of that world cannot
// redirect it.
constexpr const char* kIpcBridge =
    "(() => { const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;"
    " if (!h || window.ipc) return;"
    " const post = (text) => h.postMessage(String(text));"
    " Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: post }),"
    " writable: false, configurable: false, enumerable: false }); })();";

// WebKit takes a null world name to mean the page's own world; the returned pointer points into
// `world`, so it is valid only while `world` lives.
const char* world_or_null(const ScriptWorld& world) { return world.is_page() ? nullptr : world.name().c_str(); }

// GLib and WebKit getters return null when there is nothing, such as a view with no URI yet; that
// becomes an empty string.
std::string gstring(const char* text) { return text ? std::string(text) : std::string(); }

// X keeps window positions in 16 bits and sizes in 16 bits without sign; larger values
// would wrap around.
ViewRect clamp_to_x(ViewRect r) {
    // The clamp works in 64 bits so the signed positions and unsigned sizes compare without
    // wrapping. For example, x 40000 becomes 32767, width 0 becomes 1 and width 70000 becomes
    // 32767.
    auto clamp = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    return ViewRect{static_cast<std::int32_t>(clamp(r.x, -32768, 32767)),
                    static_cast<std::int32_t>(clamp(r.y, -32768, 32767)),
                    static_cast<std::uint32_t>(clamp(r.width, 1, 32767)),
                    static_cast<std::uint32_t>(clamp(r.height, 1, 32767))};
}

// GTK sizes are in GDK units; views are placed in physical pixels.
int gdk_scale(GtkWidget* widget) {
    // A scale of zero or below is treated as 1, so callers that divide by it never divide by zero;
    // at scale 2, 1920 physical pixels are 960 GDK units.
    int scale = widget ? gtk_widget_get_scale_factor(widget) : 1;
    return scale > 0 ? scale : 1;
}

// Turns one of WebKit's features (by its identifier) on or off; an unknown one is left alone.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
    // The list is searched linearly for a matching identifier, and the reference obtained here is
    // released once the loop ends, whether or not a match was found.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
            break;
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// GTK and focus

std::expected<void, std::string> init_gtk() {
    // GTK is started at most once per process; later calls repeat the first outcome and never
    // retry.
    static bool tried = false;
    static bool ok = false;
    if (!tried) {
        tried = true;
        // The backend has to be chosen before gtk_init_check; only X11 is allowed because views
        // are reparented and shaped with Xlib calls.
        gdk_set_allowed_backends("x11");
        ok = gtk_init_check(nullptr, nullptr);
        // gtk_init applies the user's locale; numbers we read and write stay in "C".
        std::setlocale(LC_NUMERIC, "C");
    }
    if (!ok) return std::unexpected("GTK could not open the display");
    // GTK may have started while GDK's default display is not X11; the Xlib-based placement would
    // then have no display to use.
    if (!detail::gdk_xdisplay()) return std::unexpected("GTK does not run on X11");
    return {};
}

void focus_native_window(NativeWindow window) {
    // An xid of 0 means there is no window, so nothing is sent to X.
    if (window.xid == 0) return;
    with_x_errors_trapped([&](Display* display) {
        // RevertToParent hands focus to the parent if the window becomes unviewable; XFlush sends
        // the request without waiting for a reply.
        XSetInputFocus(display, window.xid, RevertToParent, CurrentTime);
        XFlush(display);
    });
}

// ---------------------------------------------------------------------------------------
// User scripts

UserScriptHandle add_user_script(WebKitUserContentManager* manager, const std::string& source,
                                 const ScriptWorld& world) {
    // Both forms inject into all frames at document start with no allow or block lists; a named
    // world uses the variant that takes the world's name.
    WebKitUserScript* script =
        world.is_page()
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.name().c_str(),
                                               nullptr, nullptr);
    // The handle owns the reference that webkit_user_script_new returned and releases it when
    // dropped; with a null manager the script is still made but is never installed.
    UserScriptHandle handle(script, [](WebKitUserScript* s) { webkit_user_script_unref(s); });
    if (manager) webkit_user_content_manager_add_script(manager, script);
    return handle;
}

void remove_user_script(WebKitUserContentManager* manager, const UserScriptHandle& script) {
    // Removal only works with the manager the script was added to; a null manager or empty handle
    // does nothing.
    if (manager && script) webkit_user_content_manager_remove_script(manager, script.get());
}

// ---------------------------------------------------------------------------------------
// Downloads

namespace {

// One per WebKitDownload, made in on_context_download_started and owned by the download's object
// data, so it is freed with the download; the three download callbacks share it as their user
// data.
struct DownloadState {
    // A copy of the view's shared handlers, so they stay alive for the download even if the
    // WebView is destroyed first.
    std::shared_ptr<const ViewHandlers> handlers;  // none: a download of no tab view
    std::filesystem::path download_dir;
    // Stays empty until decide-destination has accepted a path.
    std::optional<std::filesystem::path> destination;
    std::string uri;
    // Set by the failed signal and read when the download finishes.
    bool failed = false;
};

std::string download_uri(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? gstring(webkit_uri_request_get_uri(request)) : std::string();
}

// Every path returns TRUE, telling WebKit that the destination was decided here, either set or
// cancelled. The suggested name is cleaned, an empty file is reserved under a free name in the
// download folder, and then the view's handler may veto the download.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    std::string name = safe_download_name(suggested ? suggested : "");
    auto reserved = reserve_download_path(state->download_dir, name);
    // Reservation fails when the folder cannot be made, when open fails other than with EEXIST, or
    // when no free name is found; the download is then cancelled and logged.
    if (!reserved) {
        log()->warn("download: {}", reserved.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    std::filesystem::path destination = *reserved;
    bool allow = true;
    if (state->handlers && state->handlers->on_download_started)
        allow = state->handlers->on_download_started(state->uri, destination);
    // On a veto the placeholder is removed so no empty file remains; removal errors are ignored
    // through `ec`.
    if (!allow) {
        std::error_code ec;
        std::filesystem::remove(*reserved, ec);
        webkit_download_cancel(download);
        return TRUE;
    }
    // If `destination` no longer equals the reserved path after the handler ran, the placeholder
    // is no longer wanted and is removed; the new path has not been reserved.
    if (destination != *reserved) {
        std::error_code ec;
        std::filesystem::remove(*reserved, ec);
    }
    // Recorded for on_download_finished, which both cleans up and reports this path.
    state->destination = destination;
    // The reserved file exists (empty) so no other download takes the name; WebKit
    // replaces it with the downloaded data.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    // Only marks the state; cleanup and reporting happen in on_download_finished.
    state->failed = true;
    log()->debug("download of {} failed: {}", state->uri, error && error->message ? error->message : "unknown error");
}

void on_download_finished(WebKitDownload*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    // A download that never got a destination has nothing on disk to clean up.
    if (state->failed && state->destination) {
        // Our reserved placeholder stays behind when WebKit gave up before writing.
        std::error_code ec;
        // file_size reports an error through `ec`, so the `!ec` check keeps an unreadable file
        // from counting as empty; only an empty regular file is removed, so partly written data
        // stays.
        if (std::filesystem::is_regular_file(*state->destination, ec) &&
            std::filesystem::file_size(*state->destination, ec) == 0 && !ec)
            std::filesystem::remove(*state->destination, ec);
    }
    if (state->handlers && state->handlers->on_download_finished) {
        std::optional<std::filesystem::path> path;
        // Handlers get a path only when the download did not fail; a failed download, or one that
        // never got a destination, reports none.
        if (!state->failed) path = state->destination;
        state->handlers->on_download_finished(state->uri, path);
    }
}

// Runs for every download of the context, whether or not a view started it. The download folder is
// looked up now, so each download sees the current user setting.
void on_context_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* context = static_cast<WebContext*>(data);
    auto* state = new DownloadState;
    state->download_dir = context->download_dir();
    state->uri = download_uri(download);
    // Handlers come from the data that WebView::build attaches to its view; a download with no
    // view, or whose view lacks that data, has no handlers.
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        if (auto* handlers = static_cast<std::shared_ptr<const ViewHandlers>*>(
                g_object_get_data(G_OBJECT(view), "sf-view-handlers")))
            state->handlers = *handlers;
    }
    // The download owns the state, so the pointer given to the three signals below stays valid for
    // as long as the download can emit them.
    g_object_set_data_full(G_OBJECT(download), "sf-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// WebContext

std::expected<std::unique_ptr<WebContext>, std::string> WebContext::create(const std::filesystem::path& data_dir) {
    // Cookies, caches and site storage: for this user alone.
    if (const std::error_code ec = storage::create_private_folders(data_dir)) {
        // The private folders are made before WebKit is asked to use them, and their failure ends
        // creation.
        return std::unexpected(fmt::format("{}: {}", data_dir.string(), base::os_error_text(ec.value())));
    }
    const std::filesystem::path cache_dir = data_dir / "cache";

    // context_ stays null until WebKit makes the context, and the destructor skips a null context,
    // so the early returns below clean up correctly.
    std::unique_ptr<WebContext> context(new WebContext);
    context->data_dir_ = data_dir;
    // The property list is name/value pairs closed by nullptr; the cache lives inside the data
    // folder.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    if (!data) return std::unexpected("WebKit could not make the website data manager");
    context->context_ = webkit_web_context_new_with_website_data_manager(data);
    // WebKit keeps cookies in memory unless it is given a store.
    const std::filesystem::path cookies = data_dir / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The local reference to the data manager is dropped once the context and cookie store have
    // been set up from it.
    g_object_unref(data);
    if (!context->context_) return std::unexpected("WebKit could not make the web context");
    // The WebContext pointer is the signal's user data; the destructor disconnects every handler
    // with that data, so no callback reaches a destroyed WebContext.
    g_signal_connect(context->context_, "download-started", G_CALLBACK(on_context_download_started), context.get());
    return context;
}

WebContext::~WebContext() {
    if (!context_) return;
    // Handlers are disconnected before the reference is dropped so no download can start against a
    // dead object.
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
}

void WebContext::register_scheme(const std::string& scheme, SchemeHandler handler, bool secure, bool cors) {
    // A scheme name is registered once; later calls with the same name are ignored, with their
    // handler, secure and cors flags.
    if (schemes_.contains(scheme)) return;
    schemes_.insert(scheme);
    // A capture-less lambda converts to the C callback type; the handler reaches it through the
    // heap copy passed as user data, which WebKit's destroy function frees.
    auto callback = [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& serve = *static_cast<SchemeHandler*>(data);
        SchemeRequest req{gstring(webkit_uri_scheme_request_get_uri(request)),
                          gstring(webkit_uri_scheme_request_get_http_method(request)),
                          webkit_uri_scheme_request_get_web_view(request)};
        SchemeResponse res;
        // Requests are answered synchronously; a thrown exception becomes a 500 text/plain
        // "internal error" response, so no exception crosses into WebKit's C code.
        try {
            res = serve(req);
        } catch (const std::exception& e) {
            log()->warn("{}: {}", req.uri, e.what());
            res = SchemeResponse{500, "text/plain", {}, "internal error"};
        }
        // g_bytes_new copies the body, so the response does not depend on `res` after the callback
        // returns.
        GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
        // A null reason phrase is passed with the status code.
        webkit_uri_scheme_response_set_status(response, res.status, nullptr);
        webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
        if (!res.headers.empty()) {
            // A header set is made only when the handler returned headers; otherwise WebKit uses
            // only the content type and status.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : res.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The references made in this callback are released once the response has been handed
        // over.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    };
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), callback, new SchemeHandler(std::move(handler)),
                                           [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // `secure` marks the scheme as a secure context and `cors` allows cross-origin requests to it;
    // each is set only when asked for.
    if (secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (cors) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::filesystem::path WebContext::download_dir() const {
    // The cache is reloaded so a change to the user's folder settings is seen on each call.
    g_reload_user_special_dirs_cache();
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
        std::filesystem::path path(dir);
        // GLib falls back to the home folder itself when the user has no download folder.
        if (path != std::filesystem::path(g_get_home_dir())) return path;
    }
    // Example: with no download folder set, GLib gives the home folder, and the result is
    // "<home>/Downloads".
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// ---------------------------------------------------------------------------------------
// WebView signal glue

struct WebView::Glue {
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        // Phase names are indexed by the load event's value; any value outside 0 to 3 logs as "?".
        static constexpr const char* kPhases[] = {"started", "redirected", "committed", "finished"};
        const int phase = static_cast<int>(event);
        log()->debug("view {:x}: load {} at {}", self->host_xid_, phase >= 0 && phase < 4 ? kPhases[phase] : "?",
                     gstring(webkit_web_view_get_uri(view)));
        // Only started and finished reach the handler; committed updates TLS state and flushes
        // held scripts, and redirected is only logged.
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                if (self->handlers_->on_load) self->handlers_->on_load(LoadPhase::Started, gstring(webkit_web_view_get_uri(view)));
                break;
            case WEBKIT_LOAD_COMMITTED: {
                // The status follows the page shown. WebKit's error page for a refused
                // certificate commits at the refused address: that page keeps the mark.
                const std::string committed = gstring(webkit_web_view_get_uri(view));
                if (!(self->tls_.failed && self->tls_.uri == committed)) self->tls_ = TlsStatus{};
                GTlsCertificate* certificate = nullptr;
                GTlsCertificateFlags errors{};
                // The TLS info is only read when WebKit has it; non-zero flags mean the page was
                // shown even though its certificate has problems.
                if (webkit_web_view_get_tls_info(view, &certificate, &errors) && errors != 0) {
                    log()->debug("view {:x}: committed with TLS errors {}", self->host_xid_, static_cast<unsigned>(errors));
                    self->tls_.served_with_errors = true;
                    self->tls_.uri = committed;
                    self->tls_.errors = static_cast<unsigned>(errors);
                }
                // From now on evaluate runs scripts at once instead of holding them.
                self->committed_ = true;
                self->run_held_scripts();
                break;
            }
            case WEBKIT_LOAD_FINISHED:
                if (self->handlers_->on_load) self->handlers_->on_load(LoadPhase::Finished, gstring(webkit_web_view_get_uri(view)));
                break;
            default:
                break;
        }
    }

    static gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                  gpointer data) {
        auto* self = static_cast<WebView*>(data);
        log()->debug("view {:x}: TLS errors {} at {}", self->host_xid_, static_cast<unsigned>(errors), gstring(uri));
        // Recorded so the commit of WebKit's error page, which follows at the same address, keeps
        // the failure mark.
        self->tls_.failed = true;
        self->tls_.uri = gstring(uri);
        self->tls_.errors = static_cast<unsigned>(errors);
        return FALSE;  // WebKit goes on to report the failed load (and its error page).
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        log()->debug("view {:x}: load of {} failed: {}", self->host_xid_, gstring(uri),
                     error && error->message ? error->message : "unknown error");
        // Only logs; FALSE lets WebKit go on with its own handling of the failure.
        return FALSE;
    }

    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        // A page with no title reports an empty string.
        if (self->handlers_->on_title) self->handlers_->on_title(gstring(webkit_web_view_get_title(view)));
    }

    // Every request for a new window (a link with a target, window.open) ends here; the
    // policy decision before it is left to WebKit, so each request is reported once.
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        std::string uri = request ? gstring(webkit_uri_request_get_uri(request)) : std::string();
        if (self->handlers_->on_new_window) self->handlers_->on_new_window(uri, gstring(webkit_web_view_get_uri(view)));
        // Returning null makes no new view; the target address and the opener's current address
        // are only reported.
        return nullptr;
    }

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        // Without a handler or a result the message is dropped.
        if (!self->handlers_->on_message || !result) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // String values pass as they are; anything else is sent as JSON text, and a null
        // conversion becomes an empty string.
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        self->handlers_->on_message(gstring(text.get()));
    }

    // A click on the page: the X focus goes to the view's window (GTK would not take it
    // from the host's window by itself) and GTK's focus to the page.
    static gboolean on_button_press(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        self->focus_page();
        // FALSE lets the click go on to the page.
        return FALSE;
    }
};

// ---------------------------------------------------------------------------------------
// WebView

std::expected<std::unique_ptr<WebView>, std::string> WebView::build(WebContext& context, NativeWindow parent,
                                                                    ViewAttributes attributes) {
    // init_gtk must have succeeded first; without an X display GDK's windows cannot be reparented.
    if (!detail::gdk_xdisplay()) return std::unexpected("GTK does not run on X11");
    if (parent.xid == 0) return std::unexpected("no native window to place the view in");

    std::unique_ptr<WebView> self(new WebView);
    // The handlers are shared so downloads can keep them past the view's life.
    self->handlers_ = std::make_shared<const ViewHandlers>(std::move(attributes.handlers));
    self->message_world_ = attributes.message_world;
    // bounds_ keeps the requested geometry while `placed` is the copy clamped to X's ranges.
    const ViewRect bounds = attributes.bounds.at_least_one();
    const ViewRect placed = clamp_to_x(bounds);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (attributes.timers_on_time_when_hidden) set_feature(settings, "HiddenPageDOMTimerThrottling", false);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.webkit(),
                                              "user-content-manager", manager, "settings", settings, nullptr));
    // The settings reference is dropped once the view has been made with them.
    g_object_unref(settings);
    if (!view) {
        // manager_ is set only after this check, so this unref and the destructor's never both
        // run.
        g_object_unref(manager);
        return std::unexpected("WebKit could not make a web view");
    }
    self->view_ = WEBKIT_WEB_VIEW(view);
    self->manager_ = manager;  // the view holds its own reference too; ours is released last
    // A heap copy of the shared handlers is stored on the view, freed with it, and read by
    // on_context_download_started.
    g_object_set_data_full(G_OBJECT(view), "sf-view-handlers", new std::shared_ptr<const ViewHandlers>(self->handlers_),
                           [](gpointer p) { delete static_cast<std::shared_ptr<const ViewHandlers>*>(p); });

    // The message handler and its page-side bridge in the chosen world.
    const std::string signal = "script-message-received::ipc";
    // The signal detail "ipc" matches the handler name registered below, and the connection is
    // made before registration so no message is missed.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(Glue::on_message), self.get());
    if (attributes.message_world.is_page())
        webkit_user_content_manager_register_script_message_handler(manager, "ipc");
    else
        webkit_user_content_manager_register_script_message_handler_in_world(manager, "ipc",
                                                                             attributes.message_world.name().c_str());
    // The bridge runs at document start in the same world as the handler, so window.ipc exists
    // before that world's other scripts.
    add_user_script(manager, kIpcBridge, attributes.message_world);

    // Each signal carries the WebView as user data; the destructor disconnects them all by that
    // pointer.
    g_signal_connect(view, "load-changed", G_CALLBACK(Glue::on_load_changed), self.get());
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Glue::on_tls_errors), self.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(Glue::on_load_failed), self.get());
    g_signal_connect(view, "notify::title", G_CALLBACK(Glue::on_title), self.get());
    g_signal_connect(view, "create", G_CALLBACK(Glue::on_create), self.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(Glue::on_button_press), self.get());

    // The host: an undecorated pop-up window, realised and reparented into the native
    // window before it is ever mapped.
    GtkWidget* host = gtk_window_new(GTK_WINDOW_POPUP);
    // host_ is set before the early returns so a failed build still destroys the host window.
    self->host_ = host;
    gtk_window_set_decorated(GTK_WINDOW(host), FALSE);
    gtk_container_add(GTK_CONTAINER(host), view);
    gtk_widget_show(view);
    // GTK is told the geometry in GDK units; for example, placed 800 by 600 at scale 2 becomes 400
    // by 300.
    const int scale = gdk_scale(host);
    gtk_window_move(GTK_WINDOW(host), placed.x / scale, placed.y / scale);
    gtk_window_resize(GTK_WINDOW(host), std::max(1, static_cast<int>(placed.width) / scale),
                      std::max(1, static_cast<int>(placed.height) / scale));
    // Realising makes the X window without mapping it, so it has an xid to reparent before it ever
    // appears.
    gtk_widget_realize(host);
    GdkWindow* gdk_window = gtk_widget_get_window(host);
    if (!gdk_window) return std::unexpected("GTK could not realise the view's window");
    self->host_xid_ = gdk_x11_window_get_xid(gdk_window);
    int error = with_x_errors_trapped([&](Display* display) {
        XReparentWindow(display, self->host_xid_, parent.xid, placed.x, placed.y);
        XMoveResizeWindow(display, self->host_xid_, placed.x, placed.y, placed.width, placed.height);
        // XSync waits for the server, so an error from reparenting shows up in the trap's result
        // here.
        XSync(display, False);
    });
    if (error != 0) return std::unexpected(fmt::format("the native window cannot hold the view (X error {})", error));
    self->bounds_ = bounds;
    // Keys are refused at first, so they reach the host window until the page is clicked and
    // focus_page takes them.
    self->accept_keys(false);

    if (attributes.visible) {
        // If showing fails the error is returned and the new view is destroyed with `self`.
        if (auto shown = self->set_visible(true); !shown) return std::unexpected(shown.error());
    }
    // Loading starts only after every signal is connected, so no load event is missed.
    if (attributes.load) webkit_web_view_load_uri(self->view_, attributes.load->c_str());
    return self;
}

WebView::~WebView() {
    if (view_) {
        // Disconnecting first keeps callbacks from reaching this object while the host and its
        // view are destroyed.
        g_signal_handlers_disconnect_by_data(view_, this);
        if (manager_) g_signal_handlers_disconnect_by_data(manager_, this);
    }
    if (host_) {
        // The host window may already be gone with its parent; GDK must not die of it.
        with_x_errors_trapped([&](Display* display) {
            gtk_widget_destroy(host_);
            XSync(display, False);
        });
    }
    // The manager reference is released last, after the view that uses it is gone.
    if (manager_) g_object_unref(manager_);
}

std::expected<void, std::string> WebView::set_bounds(ViewRect bounds) {
    bounds = bounds.at_least_one();
    // The comparison uses the requested geometry, not the clamped one.
    if (bounds == bounds_) return {};
    const ViewRect placed = clamp_to_x(bounds);
    const int scale = gdk_scale(host_);
    // GTK's idea of the geometry is kept in step, else it would move the window back
    // at its next configure.
    gtk_window_move(GTK_WINDOW(host_), placed.x / scale, placed.y / scale);
    gtk_window_resize(GTK_WINDOW(host_), std::max(1, static_cast<int>(placed.width) / scale),
                      std::max(1, static_cast<int>(placed.height) / scale));
    int error = with_x_errors_trapped([&](Display* display) {
        XMoveResizeWindow(display, host_xid_, placed.x, placed.y, placed.width, placed.height);
        XFlush(display);
    });
    // On an X error bounds_ keeps its old value, so a later call with the same bounds tries again.
    if (error != 0) return std::unexpected(fmt::format("the view cannot be placed (X error {})", error));
    bounds_ = bounds;
    // The shape is rebuilt because the region made by apply_holes does not follow the window's new
    // size.
    if (!holes_.empty()) apply_holes();
    return {};
}

std::expected<void, std::string> WebView::set_visible(bool visible) {
    // visible_ changes only after X accepted the change, so a failed call can be retried.
    if (visible == visible_) return {};
    int error = with_x_errors_trapped([&](Display* display) {
        if (visible)
            gtk_widget_show(host_);
        else
            gtk_widget_hide(host_);
        XSync(display, False);
    });
    if (error != 0) return std::unexpected(fmt::format("the view cannot be {} (X error {})", visible ? "shown" : "hidden", error));
    visible_ = visible;
    // GDK may have chosen the window's events afresh when it mapped it.
    if (visible) accept_keys(keys_);
    return {};
}

void WebView::set_holes(const std::vector<ViewRect>& holes) {
    // An unchanged list does nothing to X.
    if (holes == holes_) return;
    holes_ = holes;
    apply_holes();
}

// A shape with holes is a fixed region, so it is made again whenever the window's size
// changes; without holes the window has its own full shape back.
void WebView::apply_holes() {
    with_x_errors_trapped([&](Display* display) {
        // The bounding shape decides what is drawn and the input shape where clicks land; each is
        // reset to the whole window and then the holes are cut out.
        for (int kind : {ShapeBounding, ShapeInput}) {
            XShapeCombineMask(display, host_xid_, kind, 0, 0, None, ShapeSet);
            if (holes_.empty()) continue;
            std::vector<XRectangle> rects;
            for (const ViewRect& hole : holes_) {
                // Holes are relative to the window's origin; for example, a hole at 0,0 of 800 by
                // 40 in an 800 by 600 view neither draws nor takes clicks in its top 40 rows.
                const ViewRect r = clamp_to_x(hole);
                rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                                           static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
            }
            XShapeCombineRectangles(display, host_xid_, kind, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                    ShapeSubtract, Unsorted);
        }
        XFlush(display);
    });
}

void WebView::evaluate(const std::string& script, const ScriptWorld& world, ScriptCompletion done) {
    // Scripts that arrive before the first commit wait in held_ in arrival order, together with
    // their completions.
    if (!committed_) {
        held_.push_back({script, world, std::move(done)});
        return;
    }
    // The completion goes to WebKit's callback as user data, where a unique_ptr takes it back, so
    // it is freed on every path; without one the result is discarded.
    auto* completion = done ? new ScriptCompletion(std::move(done)) : nullptr;
    auto finished = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptCompletion> then(static_cast<ScriptCompletion*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!then) {
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            return;
        }
        if (!value) {
            (*then)(std::unexpected(take_error(error)));
            return;
        }
        // An undefined result gives no JSON and so an empty string; other values are passed on as
        // JSON text.
        GCharPtr json(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
        g_object_unref(value);
        (*then)(gstring(json.get()));
    };
    // The length is passed explicitly, and a null world name runs the script in the page's world.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), world_or_null(world),
                                        nullptr, nullptr, finished, completion);
}

void WebView::run_held_scripts() {
    // held_ is moved out and cleared, and committed_ is already set, so evaluate runs each script
    // now instead of holding it again.
    auto held = std::move(held_);
    held_.clear();
    for (auto& script : held) evaluate(script.script, script.world, std::move(script.done));
}

void WebView::focus_page() {
    // Keys are taken before the X focus moves, so the first key events after the click go to the
    // view.
    accept_keys(true);
    with_x_errors_trapped([&](Display* display) {
        XSetInputFocus(display, host_xid_, RevertToParent, CurrentTime);
        XFlush(display);
    });
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void WebView::accept_keys(bool accept) {
    // The choice is kept so set_visible can apply it again after mapping.
    keys_ = accept;
    // GDK takes keys through XInput 2 (and the core protocol without it); the window stops
    // selecting them in both, so the server hands them on to the host window.
    with_x_errors_trapped([&](Display* display) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, host_xid_, &attributes)) return;
        const long keys = KeyPressMask | KeyReleaseMask;
        // Only the key bits change; other selected events keep their state, and XSelectInput is
        // called only when the mask actually changes.
        const long mask = accept ? (attributes.your_event_mask | keys) : (attributes.your_event_mask & ~keys);
        if (mask != attributes.your_event_mask) XSelectInput(display, host_xid_, mask);

        int opcode = 0, event = 0, error = 0;
        // Without the XInput extension only the core mask is changed.
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return;
        int count = 0;
        XIEventMask* masks = XIGetSelectedEvents(display, host_xid_, &count);
        if (!masks) return;
        for (int i = 0; i < count; ++i) {
            // A mask too short to hold the KeyRelease bit is left alone, since setting that bit
            // would write past it.
            if (masks[i].mask_len < XIMaskLen(XI_KeyRelease)) continue;
            if (accept) {
                XISetMask(masks[i].mask, XI_KeyPress);
                XISetMask(masks[i].mask, XI_KeyRelease);
            } else {
                XIClearMask(masks[i].mask, XI_KeyPress);
                XIClearMask(masks[i].mask, XI_KeyRelease);
            }
        }
        // The edited masks are selected again and the list from XIGetSelectedEvents is freed.
        XISelectEvents(display, host_xid_, masks, count);
        XFree(masks);
        XFlush(display);
    });
}

// Empty while the view has no URI.
std::string WebView::uri() const { return gstring(webkit_web_view_get_uri(view_)); }

}  // namespace sf::webengine
