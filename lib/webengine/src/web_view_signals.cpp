// What a view's page reports through WebKit's signals: loads and their TLS state, titles,
// requests for new windows, messages posted through window.ipc, clicks that give the page
// the keyboard, and key presses the window may take before the page sees them.
#include "web_view_glue.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

namespace sf::webengine {

using detail::gstring;

namespace {

auto log() { return detail::view_log(); }

// A click or key press grants one window for this long: long enough for a page's process
// on a loaded machine to get to the press, short enough that a handler that opens windows
// in a loop is not handed the presses of earlier clicks that opened nothing.
constexpr auto kActivationLifetime = std::chrono::seconds(10);
// Presses kept at most (a held key repeats).
constexpr std::size_t kMaxActivations = 16;

void note_activation(std::deque<std::chrono::steady_clock::time_point>& activations) {
    if (activations.size() == kMaxActivations) activations.pop_front();
    activations.push_back(std::chrono::steady_clock::now());
}

// Takes the oldest press that has not lapsed; false when there is none.
bool take_activation(std::deque<std::chrono::steady_clock::time_point>& activations) {
    const auto now = std::chrono::steady_clock::now();
    while (!activations.empty() && now - activations.front() > kActivationLifetime) activations.pop_front();
    if (activations.empty()) return false;
    activations.pop_front();
    return true;
}

// The key as the window's shortcuts name keys (see PageKey).
PageKey page_key(const GdkEventKey& event) {
    guint keyval = gdk_keyval_to_lower(event.keyval);
    if (keyval == GDK_KEY_ISO_Left_Tab) keyval = GDK_KEY_Tab;
    // Latin-1 symbols and the function, cursor and editing keys stay; a letter of another
    // script is read again as the key's symbol in the first layout.
    const bool latin_or_function = keyval < 0x100 || (keyval >= 0xfe00 && keyval <= 0xffff);
    if (!latin_or_function && event.window) {
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
        guint first = 0;
        if (keymap && gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, GdkModifierType(0), 0,
                                                          &first, nullptr, nullptr, nullptr)) {
            keyval = gdk_keyval_to_lower(first);
        }
    }
    PageKey key;
    key.keysym = keyval;
    key.ctrl = (event.state & GDK_CONTROL_MASK) != 0;
    key.alt = (event.state & GDK_MOD1_MASK) != 0;
    key.shift = (event.state & GDK_SHIFT_MASK) != 0;
    key.super = (event.state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
    if (!key.ctrl && !key.alt) {
        const char32_t typed = gdk_keyval_to_unicode(event.keyval);
        if (typed >= 0x20 && typed != 0x7f) key.text = typed;
    }
    return key;
}

}  // namespace

void WebView::Glue::connect(WebView& self, WebKitWebView* view, WebKitUserContentManager* manager) {
    g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_message), &self);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &self);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &self);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &self);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &self);
    g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed", G_CALLBACK(on_back_forward_changed),
                     &self);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &self);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &self);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &self);
    g_signal_connect(view, "close", G_CALLBACK(on_close), &self);
    // Runs before WebKit's own handler (the signal's class handler runs last), so a key the
    // window takes never reaches the page.
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), &self);
    // Before WebKit's own handlers, which show the dialogs inside the view.
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &self);
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), &self);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), &self);
}

void WebView::Glue::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    static constexpr const char* kPhases[] = {"started", "redirected", "committed", "finished"};
    const int phase = static_cast<int>(event);
    log()->debug("view {:x}: load {} at {}", self->host_xid_, phase >= 0 && phase < 4 ? kPhases[phase] : "?",
                 gstring(webkit_web_view_get_uri(view)));
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // A new page in a new process: the view is on the screen again where it should be.
            if (self->process_ended_) {
                self->process_ended_.reset();
                if (auto mapped = self->apply_mapped(); !mapped) log()->warn("view {:x}: {}", self->host_xid_, mapped.error());
            }
            self->newer_load_asked_ = false;
            self->redirected_ = false;
            self->document_on_its_way(gstring(webkit_web_view_get_uri(view)));
            if (self->handlers_->on_load) self->handlers_->on_load(LoadPhase::Started, gstring(webkit_web_view_get_uri(view)));
            break;
        case WEBKIT_LOAD_REDIRECTED:
            self->redirected_ = true;
            self->document_on_its_way(gstring(webkit_web_view_get_uri(view)));
            break;
        case WEBKIT_LOAD_COMMITTED: {
            // The status follows the page shown. WebKit's error page for a refused
            // certificate commits at the refused address: that page keeps the mark.
            const std::string committed = gstring(webkit_web_view_get_uri(view));
            if (!(self->tls_.failed && self->tls_.uri == committed)) self->tls_ = TlsStatus{};
            GTlsCertificate* certificate = nullptr;
            GTlsCertificateFlags errors{};
            if (webkit_web_view_get_tls_info(view, &certificate, &errors) && errors != 0) {
                log()->debug("view {:x}: committed with TLS errors {}", self->host_xid_, static_cast<unsigned>(errors));
                self->tls_.served_with_errors = true;
                self->tls_.uri = committed;
                self->tls_.errors = static_cast<unsigned>(errors);
            }
            self->committed_ = true;
            self->posted_.new_page();
            // Before the document's own scripts ask for it, and gone before another page could.
            self->sync_document_handler(committed);
            self->run_held_scripts();
            if (self->handlers_->on_load) self->handlers_->on_load(LoadPhase::Committed, committed);
            self->report_back_forward();
            // An address held for the error page goes now, from the loop.
            if (std::exchange(self->error_page_due_, false)) self->first_load_moved();
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            // A load that never committed leaves the document where it was, handler and all.
            self->sync_document_handler(self->committed_address_);
            if (self->handlers_->on_load) self->handlers_->on_load(LoadPhase::Finished, gstring(webkit_web_view_get_uri(view)));
            // A load that never committed (a download, a cancelled one) may have moved the
            // list's current entry back without a "changed" of its own.
            self->report_back_forward();
            break;
    }
    // After the handler, which took this phase for the load it belongs to. A first load of
    // about:blank commits at once, past being overtaken: a load asked for before it ended
    // would be reported committed and finished by it. That one goes once it ended.
    const bool blank = gstring(webkit_web_view_get_uri(view)) == "about:blank";
    if (!self->load_started_ && (!blank || event == WEBKIT_LOAD_FINISHED)) self->first_load_moved();
}

gboolean WebView::Glue::on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                      gpointer data) {
    auto* self = static_cast<WebView*>(data);
    log()->debug("view {:x}: TLS errors {} at {}", self->host_xid_, static_cast<unsigned>(errors), gstring(uri));
    self->tls_.failed = true;
    self->tls_.uri = gstring(uri);
    self->tls_.errors = static_cast<unsigned>(errors);
    return FALSE;  // WebKit goes on to report the failed load (and its error page).
}

gboolean WebView::Glue::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    log()->debug("view {:x}: load of {} failed: {}", self->host_xid_, gstring(uri),
                 error && error->message ? error->message : "unknown error");
    // WebKit's error page commits at the failed address: a redirect it refused (a web page's
    // answer sending the tab to an extension's page) would leave the view standing there,
    // and a reload of that address would be served as the page itself. Where no document
    // may stand, the load ends without one and the page shown stays.
    if (!self->load_started_) self->first_load_moved();
    if (self->handlers_->on_document && !self->handlers_->on_document(gstring(uri), DocumentArrival::error_page)) {
        log()->debug("view {:x}: no error page at {}", self->host_xid_, gstring(uri));
        return TRUE;
    }
    // A newer address was asked for after the failed load started, or waits to go once it
    // has: WebKit would still load the failed one's error page, and that page would take
    // the newer load's place.
    if (self->newer_load_asked_ || self->waiting_load_) {
        log()->debug("view {:x}: no error page at {}: a newer load was asked for", self->host_xid_, gstring(uri));
        return TRUE;
    }
    // WebKit now loads its error page, except for these (its own rule). An address asked for
    // before that page commits would be replaced by it: it waits for the page.
    const bool no_page = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                         g_error_matches(error, WEBKIT_POLICY_ERROR,
                                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                         g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
    if (!no_page) self->error_page_due_ = true;
    return FALSE;
}

void WebView::Glue::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (self->handlers_->on_title) self->handlers_->on_title(gstring(webkit_web_view_get_title(view)));
}

void WebView::report_back_forward() {
    if (!view_ || !handlers_->on_back_forward) return;
    const std::pair<bool, bool> now{webkit_web_view_can_go_back(view_.get()) != FALSE,
                                    webkit_web_view_can_go_forward(view_.get()) != FALSE};
    if (back_forward_ == now) return;
    back_forward_ = now;
    handlers_->on_back_forward(now.first, now.second);
}

// Back and forward follow the list itself: a page the user reaches again by a link is a
// new entry there, not a step back.
void WebView::Glue::on_back_forward_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                            gpointer data) {
    static_cast<WebView*>(data)->report_back_forward();
}

// Every request for a new window (a link with a target, window.open) ends here; the
// policy decision before it is left to WebKit, so each request is reported once. WebKit
// always gets its answer at once, no view: the owner opens the page in a tab of its own.
// One window per user activation: a click handler that calls window.open in a loop gets
// the first and no more, and each of two quick clicks gets its own.
GtkWidget* WebView::Glue::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    std::string uri = request ? gstring(webkit_uri_request_get_uri(request)) : std::string();
    if (!take_activation(self->activations_)) {
        log()->debug("view {:x}: new window for {} refused: no user activation left for it", self->host_xid_, uri);
        return nullptr;
    }
    if (self->handlers_->on_new_window) self->handlers_->on_new_window(uri, gstring(webkit_web_view_get_uri(view)));
    return nullptr;
}

void WebView::Glue::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (!self->handlers_->on_message || !result) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || self->take_posted(value, self->message_world_.is_page()) != PostedTexts::Verdict::taken) return;
    glib::CharPtr text(jsc_value_to_string(value));
    self->handlers_->on_message(text.str());
}

// A click on the page: the X focus goes to the view's window (GTK would not take it from
// the host's window by itself) and GTK's focus to the page.
gboolean WebView::Glue::on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // A double click comes as two presses and then one more event for the pair: that one
    // grants nothing of its own.
    const bool press = event && event->type == GDK_BUTTON_PRESS;
    if (press) note_activation(self->activations_);
    self->focus_page();
    if (press && self->handlers_->on_press) self->handlers_->on_press();
    return FALSE;
}

// Only the main frame's own document is asked about: WebKit decides the rest (sub-frames,
// new windows, what it cannot show becoming a download) as it always does. A sub-frame's
// document is only reported.
gboolean WebView::Glue::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const std::string uri = request ? gstring(webkit_uri_request_get_uri(request)) : std::string();
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        if (self->handlers_->on_frame_document) self->handlers_->on_frame_document(uri);
        return FALSE;
    }
    if (!self->handlers_->on_document) return FALSE;
    const DocumentArrival arrival = self->redirected_ ? DocumentArrival::redirected : DocumentArrival::answer;
    if (self->handlers_->on_document(uri, arrival)) return FALSE;
    log()->debug("view {:x}: the document of {} refused", self->host_xid_, uri);
    // An ignored response ends the load as interrupted by policy, for which WebKit shows
    // no error page: nothing commits at the refused address.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebView::Glue::on_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (self->handlers_->on_close) self->handlers_->on_close();
}

gboolean WebView::Glue::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (!event || event->is_modifier) return FALSE;
    // A dialog of the page has every key: a shortcut that would hand the keyboard to the
    // window could send what the user types for the dialog (a password) to the address field.
    if (self->shows_dialog()) return FALSE;
    const PageKey key = page_key(*event);
    if (!self->keys_) {
        // Typed after the window took the keyboard (a shortcut that gives it the keyboard,
        // say), but before the X server moved the focus: what the user typed next belongs
        // where the keyboard went.
        if (self->handlers_->on_key_for_window) self->handlers_->on_key_for_window(key);
        return TRUE;
    }
    const KeyTaker taker = self->handlers_->on_key ? self->handlers_->on_key(key) : KeyTaker::page;
    if (taker == KeyTaker::page) {
        // The page has the key: a user activation (Enter on a link, Space on a button).
        if (key.keysym != GDK_KEY_Escape) note_activation(self->activations_);
        return FALSE;
    }
    log()->debug("view {:x}: key {:#x} taken from the page", self->host_xid_, key.keysym);
    if (taker == KeyTaker::window_keyboard) {
        // Handed over now rather than when the window gets to the shortcut, so that fewer
        // of the keys typed after it reach the view at all. The focus moves first: a key
        // the server sends while the focused view takes no keys would reach no one.
        focus_native_window(self->parent_);
        self->accept_keys(false);
    }
    return TRUE;
}

namespace {

PageDialogKind dialog_kind(WebKitScriptDialog* dialog) {
    switch (dialog ? webkit_script_dialog_get_dialog_type(dialog) : WEBKIT_SCRIPT_DIALOG_ALERT) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            return PageDialogKind::confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            return PageDialogKind::prompt;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            return PageDialogKind::before_unload;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        default:
            return PageDialogKind::alert;
    }
}

// WebKit shows the dialog once this returns (its handler runs last): the view on screen
// takes the keyboard now, so that what the user types next, the answer to the dialog,
// reaches it and not the chrome, which had the keyboard if the user had just typed the
// page's address there.
void dialog_shown(WebView& self, PageDialogKind kind, const std::shared_ptr<const ViewHandlers>& handlers) {
    if (self.visible()) self.focus_dialog();
    if (handlers->on_dialog) handlers->on_dialog(kind);
}

}  // namespace

gboolean WebView::Glue::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    log()->debug("view {:x}: page dialog", self->host_xid_);
    dialog_shown(*self, dialog_kind(dialog), self->handlers_);
    return FALSE;
}

gboolean WebView::Glue::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    log()->debug("view {:x}: authentication dialog", self->host_xid_);
    dialog_shown(*self, PageDialogKind::authentication, self->handlers_);
    return FALSE;
}

void WebView::Glue::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
    auto* self = static_cast<WebView*>(data);
    PageProcessEnd end = PageProcessEnd::crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = PageProcessEnd::memory_limit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = PageProcessEnd::ended;
    log()->warn("view {:x}: the web process of {} ended ({})", self->host_xid_, gstring(webkit_web_view_get_uri(view)),
                domain::page_process_end_name(end));
    self->process_ended_ = end;
    // Its window would go on showing the dead page's last frame, which no longer answers.
    if (auto unmapped = self->apply_mapped(); !unmapped) log()->warn("view {:x}: {}", self->host_xid_, unmapped.error());
    if (self->handlers_->on_process_ended) self->handlers_->on_process_ended(end);
    if (!self->load_started_ || std::exchange(self->error_page_due_, false)) self->first_load_moved();
}

}  // namespace sf::webengine
