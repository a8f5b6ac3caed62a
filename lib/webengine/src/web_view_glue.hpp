#pragma once
// What the web-view layer's sources share besides GLib ownership: the log target, the
// conversion of WebKit's strings, and the signal handlers of a view. Private to the library.

#include <string>

#include "sf/base/log.hpp"
#include "sf/webengine/webkit_view.hpp"
#include "webkit_glib.hpp"

namespace sf::webengine::detail {

inline auto view_log() {
    static auto logger = base::logger("infrastructure::web_engine");
    return logger;
}

// A string WebKit owns, copied; empty for none.
inline std::string gstring(const char* text) { return text ? std::string(text) : std::string(); }

// The handler of a WebKitWebContext's "download-started": gives the download a safe place
// in the download folder and reports it to the tab view that started it.
void on_context_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer web_context);

}  // namespace sf::webengine::detail

namespace sf::webengine {

// The view's signal handlers (web_view_signals.cpp); `data` is the WebView.
struct WebView::Glue {
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                  gpointer data);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data);
    static void on_back_forward_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean on_button_press(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static void on_close(WebKitWebView*, gpointer data);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer data);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    // resource_signals.cpp
    static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                         gpointer data);

    // Connects the handlers above to the view and its content manager.
    static void connect(WebView& self, WebKitWebView* view, WebKitUserContentManager* manager);
};

}  // namespace sf::webengine
