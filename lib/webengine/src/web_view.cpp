// One embedded web view: a WebKitWebView in an undecorated GTK pop-up window reparented
// into the host window before it is first mapped, placed, shown, cut around the chrome's
// pop-ups, and given or denied the keyboard.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "web_view_glue.hpp"

namespace sf::webengine {

using detail::gstring;
using detail::with_x_errors_trapped;

namespace {

// The page side of the `ipc` message handler: window.ipc.postMessage(text) in the view's
// message world. The handler is captured once, so later scripts of that world cannot
// redirect it.
constexpr const char* kIpcBridge =
    "(() => { const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;"
    " if (!h || window.ipc) return;"
    " const post = (text) => h.postMessage(String(text));"
    " Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: post }),"
    " writable: false, configurable: false, enumerable: false }); })();";

// X keeps window positions in 16 bits and sizes in 16 bits without sign; larger values
// would wrap around.
ViewRect clamp_to_x(ViewRect r) {
    auto clamp = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    return ViewRect{static_cast<std::int32_t>(clamp(r.x, -32768, 32767)),
                    static_cast<std::int32_t>(clamp(r.y, -32768, 32767)),
                    static_cast<std::uint32_t>(clamp(r.width, 1, 32767)),
                    static_cast<std::uint32_t>(clamp(r.height, 1, 32767))};
}

// GTK sizes are in GDK units; views are placed in physical pixels.
int gdk_scale(GtkWidget* widget) {
    int scale = widget ? gtk_widget_get_scale_factor(widget) : 1;
    return scale > 0 ? scale : 1;
}

// Keeps GTK's idea of the host window's geometry in step with the X window's, else GTK
// would move the window back at its next configure.
void place_gtk_window(GtkWidget* host, ViewRect placed) {
    const int scale = gdk_scale(host);
    gtk_window_move(GTK_WINDOW(host), placed.x / scale, placed.y / scale);
    gtk_window_resize(GTK_WINDOW(host), std::max(1, static_cast<int>(placed.width) / scale),
                      std::max(1, static_cast<int>(placed.height) / scale));
}

// Turns one of WebKit's features (by its identifier) on or off; an unknown one is left alone.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
    const auto features = glib::Ref<WebKitFeatureList>::adopt(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
            break;
        }
    }
}

// The WebKit view with its own settings and content manager. The view is made floating;
// ours is the reference held from then on.
glib::Ref<WebKitWebView> new_webkit_view(WebContext& context, WebKitUserContentManager* manager, bool timers_on_time_when_hidden) {
    auto settings = glib::Ref<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
    if (timers_on_time_when_hidden) set_feature(settings.get(), "HiddenPageDOMTimerThrottling", false);
    return glib::Ref<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                       context.webkit(), "user-content-manager",
                                                                       manager, "settings", settings.get(), nullptr)));
}

// The message handler and its page-side bridge in the chosen world.
void install_message_bridge(WebKitUserContentManager* manager, const ScriptWorld& world) {
    if (world.is_page())
        webkit_user_content_manager_register_script_message_handler(manager, "ipc");
    else
        webkit_user_content_manager_register_script_message_handler_in_world(manager, "ipc", world.name().c_str());
    add_user_script(manager, kIpcBridge, world);
}

}  // namespace

std::expected<std::unique_ptr<WebView>, std::string> WebView::build(WebContext& context, NativeWindow parent,
                                                                    ViewAttributes attributes) {
    if (!detail::gdk_xdisplay()) return std::unexpected("GTK does not run on X11");
    if (parent.xid == 0) return std::unexpected("no native window to place the view in");

    std::unique_ptr<WebView> self(new WebView);
    self->handlers_ = std::make_shared<const ViewHandlers>(std::move(attributes.handlers));
    self->message_world_ = attributes.message_world;

    // The view holds its own reference to the manager too; ours is released last.
    self->manager_ = glib::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    self->view_ = new_webkit_view(context, self->manager_.get(), attributes.timers_on_time_when_hidden);
    if (!self->view_) return std::unexpected("WebKit could not make a web view");
    g_object_set_data_full(G_OBJECT(self->view_.get()), "sf-view-handlers", new std::shared_ptr<const ViewHandlers>(self->handlers_),
                           [](gpointer p) { delete static_cast<std::shared_ptr<const ViewHandlers>*>(p); });
    Glue::connect(*self, self->view_.get(), self->manager_.get());
    // With a handler for replies, `ipc` answers the frame that posted; without, its messages
    // come through on_message and answers go through evaluated scripts.
    if (!attributes.ipc_bridge) {
        // No window.ipc: the owner adds the handlers this view has.
    } else if (self->handlers_->on_script_message) {
        self->add_message_handler(MessageHandler{"ipc", attributes.message_world});
        add_user_script(self->manager_.get(), kIpcBridge, attributes.message_world);
    } else {
        install_message_bridge(self->manager_.get(), attributes.message_world);
    }

    self->parent_ = parent;
    if (auto hosted = self->embed(parent, attributes.bounds.at_least_one()); !hosted) {
        return std::unexpected(hosted.error());
    }
    if (attributes.visible) {
        if (auto shown = self->set_visible(true); !shown) return std::unexpected(shown.error());
    }
    if (attributes.load) self->load(*attributes.load);
    return self;
}

// The host: an undecorated pop-up window, realised and reparented into the native window
// before it is ever mapped.
std::expected<void, std::string> WebView::embed(NativeWindow parent, ViewRect bounds) {
    const ViewRect placed = clamp_to_x(bounds);
    // GTK keeps its own reference on a window until it is destroyed; ours keeps the
    // widget valid until the destructor lets it go.
    host_ = glib::Ref<GtkWidget>::sink(gtk_window_new(GTK_WINDOW_POPUP));
    GtkWidget* host = host_.get();
    gtk_window_set_decorated(GTK_WINDOW(host), FALSE);
    gtk_container_add(GTK_CONTAINER(host), GTK_WIDGET(view_.get()));
    gtk_widget_show(GTK_WIDGET(view_.get()));
    place_gtk_window(host, placed);
    gtk_widget_realize(host);
    GdkWindow* gdk_window = gtk_widget_get_window(host);
    if (!gdk_window) return std::unexpected("GTK could not realise the view's window");
    host_xid_ = gdk_x11_window_get_xid(gdk_window);
    int error = with_x_errors_trapped([&](Display* display) {
        XReparentWindow(display, host_xid_, parent.xid, placed.x, placed.y);
        XMoveResizeWindow(display, host_xid_, placed.x, placed.y, placed.width, placed.height);
        XSync(display, False);
    });
    if (error != 0) return std::unexpected(fmt::format("the native window cannot hold the view (X error {})", error));
    bounds_ = bounds;
    accept_keys(false);
    return {};
}

WebView::~WebView() {
    disconnect_message_handlers();
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_.get()), this);
        if (manager_) g_signal_handlers_disconnect_by_data(manager_.get(), this);
    }
    if (host_) {
        // The host window may already be gone with its parent; GDK must not die of it.
        with_x_errors_trapped([&](Display* display) {
            gtk_widget_destroy(host_.get());
            // Destroyed, the view and its window go now, before the content manager.
            view_.reset();
            host_.reset();
            XSync(display, False);
        });
    }
}

std::expected<void, std::string> WebView::set_bounds(ViewRect bounds) {
    bounds = bounds.at_least_one();
    if (bounds == bounds_) return {};
    const ViewRect placed = clamp_to_x(bounds);
    place_gtk_window(host_.get(), placed);
    int error = with_x_errors_trapped([&](Display* display) {
        XMoveResizeWindow(display, host_xid_, placed.x, placed.y, placed.width, placed.height);
        XFlush(display);
    });
    if (error != 0) return std::unexpected(fmt::format("the view cannot be placed (X error {})", error));
    bounds_ = bounds;
    if (!holes_.empty()) apply_holes();
    return {};
}

void WebView::load(const std::string& uri, std::function<void()> issuing) {
    // An address still waiting for its turn stays behind the one asked for after it.
    if ((load_asked_ && !load_started_) || waiting_load_ || error_page_due_) {
        detail::view_log()->debug("view {:x}: {} waits for the load before it", host_xid_, uri);
        waiting_load_ = WaitingLoad{uri, std::move(issuing)};
        if (!waiting_timer_) {
            glib::Source timer = glib::Source::adopt(g_timeout_source_new(static_cast<guint>(kFirstLoadWait.count())));
            g_source_set_callback(
                timer.get(),
                +[](gpointer data) -> gboolean {
                    auto* self = static_cast<WebView*>(data);
                    detail::view_log()->debug("view {:x}: neither the first load nor the error page came; the next goes anyway",
                                              self->host_xid_);
                    self->waiting_timer_.forget();
                    self->load_started_ = true;
                    self->error_page_due_ = false;
                    self->first_load_moved();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            g_source_attach(timer.get(), nullptr);
            waiting_timer_ = glib::AttachedSource(std::move(timer));
        }
        return;
    }
    issue_load(uri, issuing);
}

void WebView::issue_load(const std::string& uri, const std::function<void()>& issuing) {
    if (issuing) issuing();
    load_asked_ = true;
    newer_load_asked_ = true;
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

bool WebView::loading() const {
    return load_asked_ && (!load_started_ || webkit_web_view_is_loading(view_.get()));
}

void WebView::first_load_moved() {
    load_started_ = true;
    waiting_timer_.reset();
    if (!waiting_load_) return;
    // Asked for from the loop, never from inside WebKit's signal of the first load: a load
    // asked for there leaves the signalling one going on, which then commits and ends under
    // the new address as if the new page had loaded.
    glib::Source idle = glib::Source::adopt(g_idle_source_new());
    g_source_set_priority(idle.get(), G_PRIORITY_HIGH_IDLE);
    g_source_set_callback(
        idle.get(),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<WebView*>(data);
            self->waiting_timer_.forget();
            if (auto waiting = std::exchange(self->waiting_load_, std::nullopt))
                self->issue_load(waiting->uri, waiting->issuing);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle.get(), nullptr);
    waiting_timer_ = glib::AttachedSource(std::move(idle));
}

std::expected<void, std::string> WebView::set_visible(bool visible) {
    if (visible == visible_) return {};
    visible_ = visible;
    if (auto mapped = apply_mapped(); !mapped) {
        visible_ = !visible;
        return mapped;
    }
    return {};
}

std::expected<void, std::string> WebView::apply_mapped() {
    const bool map = visible_ && !process_ended_;
    if (map == mapped_) return {};
    int error = with_x_errors_trapped([&](Display* display) {
        if (map)
            gtk_widget_show(host_.get());
        else
            gtk_widget_hide(host_.get());
        XSync(display, False);
    });
    if (error != 0) return std::unexpected(fmt::format("the view cannot be {} (X error {})", map ? "shown" : "hidden", error));
    mapped_ = map;
    // GDK may have chosen the window's events afresh when it mapped it.
    if (map) accept_keys(keys_);
    return {};
}

void WebView::set_holes(const std::vector<ViewRect>& holes) {
    if (holes == holes_) return;
    holes_ = holes;
    apply_holes();
}

// A shape with holes is a fixed region, so it is made again whenever the window's size
// changes; without holes the window has its own full shape back.
void WebView::apply_holes() {
    with_x_errors_trapped([&](Display* display) {
        for (int kind : {ShapeBounding, ShapeInput}) {
            XShapeCombineMask(display, host_xid_, kind, 0, 0, None, ShapeSet);
            if (holes_.empty()) continue;
            std::vector<XRectangle> rects;
            for (const ViewRect& hole : holes_) {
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

void WebView::focus_page() {
    accept_keys(true);
    with_x_errors_trapped([&](Display* display) {
        XSetInputFocus(display, host_xid_, RevertToParent, CurrentTime);
        XFlush(display);
    });
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

bool WebView::shows_dialog() const {
    if (!view_) return false;
    // WebKit keeps the dialog it shows as an internal child of the view, until it ends.
    bool found = false;
    gtk_container_forall(
        GTK_CONTAINER(view_.get()),
        [](GtkWidget* child, gpointer data) {
            const char* type = G_OBJECT_TYPE_NAME(child);
            const std::string_view name = type ? type : "";
            if (name == "WebKitScriptDialogImpl" || name == "WebKitAuthenticationDialog") *static_cast<bool*>(data) = true;
        },
        &found);
    return found;
}

void WebView::focus_dialog() {
    accept_keys(true);
    with_x_errors_trapped([&](Display* display) {
        XSetInputFocus(display, host_xid_, RevertToParent, CurrentTime);
        XFlush(display);
    });
}

void WebView::accept_keys(bool accept) {
    keys_ = accept;
    // GDK takes keys through XInput 2 (and the core protocol without it); the window stops
    // selecting them in both, so the server hands them on to the host window.
    with_x_errors_trapped([&](Display* display) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, host_xid_, &attributes)) return;
        const long keys = KeyPressMask | KeyReleaseMask;
        const long mask = accept ? (attributes.your_event_mask | keys) : (attributes.your_event_mask & ~keys);
        if (mask != attributes.your_event_mask) XSelectInput(display, host_xid_, mask);

        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return;
        int count = 0;
        XIEventMask* masks = XIGetSelectedEvents(display, host_xid_, &count);
        if (!masks) return;
        for (int i = 0; i < count; ++i) {
            if (masks[i].mask_len < XIMaskLen(XI_KeyRelease)) continue;
            if (accept) {
                XISetMask(masks[i].mask, XI_KeyPress);
                XISetMask(masks[i].mask, XI_KeyRelease);
            } else {
                XIClearMask(masks[i].mask, XI_KeyPress);
                XIClearMask(masks[i].mask, XI_KeyRelease);
            }
        }
        XISelectEvents(display, host_xid_, masks, count);
        XFree(masks);
        XFlush(display);
    });
}

std::string WebView::uri() const { return gstring(webkit_web_view_get_uri(view_.get())); }

}  // namespace sf::webengine
