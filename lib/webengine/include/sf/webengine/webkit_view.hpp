#pragma once
// The web-view layer over WebKitGTK: one web context per window and web views embedded in
// the window's native X11 window. Each view is a WebKitWebView inside an undecorated GTK
// pop-up window that is reparented into the host window before it is first mapped, so no
// window manager ever frames it; it is placed in the host's physical pixels and shown or
// hidden by mapping that pop-up window.
//
// Everything here runs on the main thread, the one that runs GTK. Handlers are called while
// the owner pumps GTK's main loop.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sf/base/glib.hpp"
#include "sf/domain/page_view.hpp"
#include "sf/webengine/page_key.hpp"
#include "sf/webengine/posted_texts.hpp"
#include "sf/webengine/resource_load.hpp"
#include "sf/webengine/user_styles.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace sf::webengine {

namespace glib = base::glib;

using ViewRect = domain::ViewRect;
using PageProcessEnd = domain::PageProcessEnd;
using ScriptWorld = domain::ScriptWorld;

// The host window the views live in: an X11 window id (GLFW's window, for instance).
struct NativeWindow {
    unsigned long xid = 0;
};

struct SchemeRequest {
    std::string uri;
    std::string method;
    // The view whose page asked; null when WebKit names none.
    WebKitWebView* view = nullptr;
};

struct SchemeResponse {
    std::uint16_t status = 200;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static SchemeResponse not_found() { return SchemeResponse{404, "text/plain", {}, "not found"}; }
};

// Answers one request of a custom scheme; always answers (with a page or an error status).
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

enum class LoadPhase { Started, Committed, Finished };

// How a document would come to stand in a view's main frame.
enum class DocumentArrival {
    answer,      // the answer to the address the load went to
    redirected,  // an answer the load reached through a server's redirect
    error_page,  // WebKit's page for a load that failed, at the failed address
};

using MessageHandler = domain::MessageHandler;

// The answer handle of one message posted to a handler with reply: returning a text settles
// the promise of the frame that posted (sub-frames included) with that text as a
// JavaScript string. Dropping it unanswered resolves the promise with undefined, which the
// page runtime ignores. Answering after the frame went away is harmless. Main thread only:
// made, answered and dropped there, and dropped before the view it came from goes.
class ScriptReply {
public:
    ScriptReply() noexcept;
    // Takes a reference on the reply alone; nothing of the posted value is kept.
    explicit ScriptReply(WebKitScriptMessageReply* reply);
    ~ScriptReply();
    ScriptReply(ScriptReply&&) noexcept;
    ScriptReply& operator=(ScriptReply&&) noexcept;
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    // Settles the promise with `text`; later calls do nothing.
    void return_text(const std::string& text);
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a view reports. Every handler is optional.
struct ViewHandlers {
    // A page posted `body` through window.ipc.postMessage (in the view's message world).
    std::function<void(const std::string& body)> on_message;
    // A page posted `body` to `handler`, one of the view's handlers with reply (the `ipc`
    // bridge's among them when this is set). `main_frame_uri` is the view's main-frame
    // address when the message arrived; `reply` answers the frame that posted.
    std::function<void(const std::string& handler, const std::string& main_frame_uri, const std::string& body,
                       ScriptReply reply)>
        on_script_message;
    // A load started, committed (its page replaced the one shown) or finished; the page's
    // current address.
    std::function<void(LoadPhase phase, const std::string& uri)> on_load;
    std::function<void(const std::string& title)> on_title;
    // Whether the view's back-forward list has an entry before and after the current one,
    // each time that changes (the first time with the first page committed).
    std::function<void(bool can_go_back, bool can_go_forward)> on_back_forward;
    // The page asked for a new window (a link with a target, window.open). WebKit never
    // opens one itself: the owner decides. `opener_uri` is the view's current address.
    // Only the first request of each user activation comes here; later ones are refused.
    std::function<void(const std::string& uri, const std::string& opener_uri)> on_new_window;
    // Whether the main frame may show a document at `uri`: asked when the document's answer
    // arrives, and when a load fails, for WebKit's error page, which would stand at the
    // failed address. Refused, the load ends before anything of it is shown (no error page
    // either): the page shown stays where it is.
    std::function<bool(const std::string& uri, DocumentArrival arrival)> on_document;
    // A document's answer arrived for one of the page's frames (not the main frame), at
    // `uri`: what the page holds besides its own document.
    std::function<void(const std::string& uri)> on_frame_document;
    // The page asked to close its view (window.close(), where WebKit lets a page do so:
    // when the view's back-forward list holds at most one page). The view stays until its
    // owner drops it.
    std::function<void()> on_close;
    // A mouse button was pressed on the page (it takes the keyboard with it).
    std::function<void()> on_press;
    // A key was pressed while the page has the keyboard, before the page sees it: whether
    // the page has it or the window takes it (the window's own shortcuts).
    std::function<KeyTaker(const PageKey& key)> on_key;
    // A key that reached the view after on_key answered KeyTaker::window_keyboard and before
    // the page got the keyboard back: typed ahead of the focus change, it is the window's.
    std::function<void(const PageKey& key)> on_key_for_window;
    // The page shows one of WebKit's dialogs; while it does, every key typed in the view is
    // the dialog's (none goes to the window), and a view on screen takes the keyboard.
    std::function<void(PageDialogKind kind)> on_dialog;
    // A download of `uri` is about to be written to `destination` (a fresh, safe path in
    // the download folder that the handler may change); false cancels it.
    std::function<bool(const std::string& uri, std::filesystem::path& destination)> on_download_started;
    // A download ended; the path only when it succeeded.
    std::function<void(const std::string& uri, const std::optional<std::filesystem::path>& path)>
        on_download_finished;
    // A step of one of the page's resource loads; called only while the view watches them
    // (WebView::watch_resources).
    std::function<void(const ResourceLoad& load)> on_resource;
    // The web process behind the page ended; the view has taken itself off the screen
    // until its next load starts.
    std::function<void(PageProcessEnd reason)> on_process_ended;
};

struct ViewAttributes {
    bool visible = false;
    ViewRect bounds;
    // An address to load at once.
    std::optional<std::string> load;
    // The world in which the page gets window.ipc and the `ipc` message handler lives.
    ScriptWorld message_world = ScriptWorld::page();
    ViewHandlers handlers;
    // WebKit holds the repeating and nested timers of a page that is not shown to one run a
    // second. A page that works while hidden (an extension's background page, whose alarms
    // are timers) keeps them on time.
    bool timers_on_time_when_hidden = false;
    // Whether the view has window.ipc and its `ipc` handler in `message_world` (tab views).
    // Extension views speak only through the handlers added to them afterwards.
    bool ipc_bridge = true;
};

using TlsStatus = domain::TlsStatus;

using ScriptResult = domain::ScriptResult;
using ScriptCompletion = std::function<void(ScriptResult)>;

// Forces GDK onto X11 and initialises GTK on this thread (once; later calls only report).
// GLFW, when used, must be initialised first.
std::expected<void, std::string> init_gtk();

// Gives the X input focus to `window` (the chrome's window), taking it from any page.
void focus_native_window(NativeWindow window);

// A user script added to a view's content manager; released with its last copy.
using UserScriptHandle = std::shared_ptr<WebKitUserScript>;

// Adds `source` to `manager`, injected at document start, in `world`, into the frames
// `frames` names (by default every frame of every page). It takes effect from the next
// page load.
UserScriptHandle add_user_script(WebKitUserContentManager* manager, const std::string& source,
                                 const ScriptWorld& world, const UserContentFrames& frames = {});
void remove_user_script(WebKitUserContentManager* manager, const UserScriptHandle& script);

// Why WebKit's web-process sandbox (bubblewrap) cannot run on this machine: bubblewrap or
// the D-Bus proxy is missing, or bubblewrap cannot make its namespaces (no user
// namespaces). None when it can. Probed once per process.
std::optional<std::string> web_sandbox_unavailable();

// One WebKit web context: its website data, cache and cookies (persisted as SQLite) live in
// `data_dir`. Outlives every view built on it.
class WebContext {
public:
    // `proxy`: every request of its pages but those to this machine (localhost, 127.0.0.0/8,
    // ::1) goes through that HTTP proxy ("http://host:port"), whatever the desktop's proxy
    // settings say; none leaves them to the desktop.
    static std::expected<std::unique_ptr<WebContext>, std::string> create(
        const std::filesystem::path& data_dir, const std::optional<std::string>& proxy = std::nullopt);
    // The folder `create` keeps the context's data in, made for this user alone.
    static std::expected<void, std::string> make_data_folders(const std::filesystem::path& data_dir);
    ~WebContext();
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    bool has_scheme(const std::string& scheme) const { return schemes_.contains(scheme); }
    // Registers a custom scheme for every view of the context. `secure` and `cors` mark it
    // for WebKit's security manager (needed for fetch from its own pages).
    void register_scheme(const std::string& scheme, SchemeHandler handler, bool secure, bool cors);

    WebKitWebContext* webkit() const noexcept { return context_.get(); }
    // Whether its pages run in WebKit's sandbox.
    bool sandboxed() const noexcept { return sandboxed_; }
    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
    // Where downloads go: the XDG download folder, else "Downloads" in the home folder.
    std::filesystem::path download_dir() const;

private:
    WebContext() = default;
    glib::Ref<WebKitWebContext> context_;
    std::filesystem::path data_dir_;
    bool sandboxed_ = false;
    std::set<std::string> schemes_;
    std::vector<std::unique_ptr<SchemeHandler>> scheme_handlers_;
};

// One embedded web view. Dropping it destroys its widget and its page.
class WebView {
public:
    // Builds the view as a child of `parent`; fails with a text when GTK is not on X11,
    // the host window is gone or WebKit cannot make the view.
    static std::expected<std::unique_ptr<WebView>, std::string> build(WebContext& context, NativeWindow parent,
                                                                      ViewAttributes attributes);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Places the view; a no-op when the rectangle is the one it has.
    std::expected<void, std::string> set_bounds(ViewRect bounds);
    // A view whose page's process ended stays off the screen, though visible, until its
    // next load starts: what its window would show is the dead page's last frame.
    std::expected<void, std::string> set_visible(bool visible);
    ViewRect bounds() const noexcept { return bounds_; }
    bool visible() const noexcept { return visible_; }
    // Why the page's process ended, since its last load started; none while it runs.
    std::optional<PageProcessEnd> process_ended() const noexcept { return process_ended_; }
    // Whether a load the view was asked for has not ended yet (it may not have started).
    bool loading() const;

    // Cuts `holes` (in the view's own pixels) out of the view's window, for drawing and for
    // the pointer, so that what the host window draws there shows through; none restores it.
    void set_holes(const std::vector<ViewRect>& holes);

    // Loads `uri`; `issuing` runs right before WebKit is asked. Until the view's first load
    // has started, WebKit may still be starting the page's process (seconds on a busy
    // machine), and a navigation asked for then can stall for good (no request, no end): the
    // newest such address waits until the first load started, failed or its process ended,
    // at most kFirstLoadWait (a last resort: the first load always reports one of those).
    // So does an address asked for while WebKit's error page for a failed load is on its
    // way: that page would replace the newer load.
    void load(const std::string& uri, std::function<void()> issuing = {});
    static constexpr std::chrono::milliseconds kFirstLoadWait{20000};

    // Runs `script` in `world` of the view's page. Until the first page has committed,
    // scripts are held back and run in order once it has.
    void evaluate(const std::string& script, const ScriptWorld& world, ScriptCompletion done = {});

    // Registers a message handler with reply (reported through on_script_message); false
    // when the view has one of that name already or WebKit refused it.
    bool add_message_handler(const MessageHandler& handler);
    void remove_message_handler(const MessageHandler& handler);
    // The handlers with reply the view has, the `ipc` bridge's included.
    const std::vector<MessageHandler>& message_handlers() const noexcept { return reply_handlers_; }
    // A handler the view has only while its main frame shows a document whose address has
    // `scheme` (an extension's page in a tab): it is registered when such a document commits
    // and goes as soon as a load of another address starts (or is redirected there), so that
    // the next page does not find it; a load that never commits gives it back. Set anew, it
    // is put in line with the document shown now; none takes it away.
    void set_document_handler(std::optional<MessageHandler> handler, std::string scheme);

    // Gives the keyboard focus to the page (what a click on the page does).
    void focus_page();
    // Whether the page shows one of WebKit's dialogs now (authentication, alert, confirm,
    // prompt, leaving the page). Such a view keeps the keyboard while it is on screen.
    bool shows_dialog() const;
    // The keyboard to the view's dialog: the X focus to the view's window, the GTK focus
    // left where the dialog put it.
    void focus_dialog();
    // Whether key events under the pointer go to the page. X sends keys to the window under
    // the pointer when the focused window is its ancestor, so while the chrome (the host)
    // has the focus, a view takes no keys: they go on to the host.
    void accept_keys(bool accept);

    // Whether the page's resource loads are reported through on_resource. Off, the view
    // has no handler on WebKit's resource signals at all; turning it on reports the loads
    // that start from then on.
    void watch_resources(bool on);
    bool watching_resources() const noexcept { return resource_signal_ != 0; }

    const TlsStatus& tls() const noexcept { return tls_; }
    std::string uri() const;

    WebKitWebView* webkit() const noexcept { return view_.get(); }
    WebKitUserContentManager* content_manager() const noexcept { return manager_.get(); }
    // The GTK window holding the view, and its X window.
    GtkWidget* host() const noexcept { return host_.get(); }
    unsigned long host_xid() const noexcept { return host_xid_; }

    // The view's signal handlers, in the web-view layer's sources.
    struct Glue;

private:
    WebView() = default;
    std::expected<void, std::string> embed(NativeWindow parent, ViewRect bounds);
    void run_held_scripts();
    void report_back_forward();
    void apply_holes();
    // Maps the view's window when it is visible and its page lives, unmaps it otherwise.
    std::expected<void, std::string> apply_mapped();
    void issue_load(const std::string& uri, const std::function<void()>& issuing);
    // A load started, failed or its process ended: the address that waited for it goes now.
    void first_load_moved();
    void disconnect_message_handlers();
    // Whether a value posted to one of the view's handlers is a text it takes in (see
    // posted_texts.hpp), measured before it is copied; `page_world`: the handler is one the
    // page's own scripts reach. Logs the first refusal of each kind on a page.
    PostedTexts::Verdict take_posted(JSCValue* value, bool page_world);
    // Registers or removes the document handler for the document committed at `address`.
    void sync_document_handler(const std::string& address);
    // A load of the main frame started at, or was redirected to, `address`.
    void document_on_its_way(const std::string& address);
    bool document_handler_for(const std::string& address) const;

    // Both are destroyed by the destructor, the host first (which destroys the view in it).
    glib::Ref<GtkWidget> host_;
    glib::Ref<WebKitWebView> view_;
    glib::Ref<WebKitUserContentManager> manager_;
    unsigned long host_xid_ = 0;
    NativeWindow parent_;
    ViewRect bounds_;
    bool visible_ = false;
    bool mapped_ = false;
    bool load_asked_ = false;    // WebKit was asked to load something
    bool load_started_ = false;  // and has started (or ended) a load since
    bool newer_load_asked_ = false;  // an address was asked for since the last load started
    bool error_page_due_ = false;  // WebKit's error page for a failed load has not committed yet
    bool redirected_ = false;  // the main frame's current load went through a server's redirect
    struct WaitingLoad {
        std::string uri;
        std::function<void()> issuing;
    };
    std::optional<WaitingLoad> waiting_load_;
    glib::AttachedSource waiting_timer_;  // the last-resort wait, then the idle that asks for it
    std::optional<PageProcessEnd> process_ended_;
    bool committed_ = false;
    // Whether the view's window takes keys. While it does not, the window has the keyboard,
    // and a key that still reaches the view (sent by the X server before it heard otherwise)
    // is handed to the window.
    bool keys_ = false;
    unsigned long resource_signal_ = 0;
    // When each click or key press in the page that has not opened a window yet came, oldest
    // first. GTK hands this process the presses long before WebKit asks for the windows they
    // cause (the page runs in its own process): two quick clicks can both come before the
    // first window request, and each grants a window of its own.
    std::deque<std::chrono::steady_clock::time_point> activations_;
    std::vector<ViewRect> holes_;
    ScriptWorld message_world_ = ScriptWorld::page();
    std::shared_ptr<const ViewHandlers> handlers_;
    std::vector<MessageHandler> reply_handlers_;
    // One per handler with reply: what its signal handler needs (the view and the name).
    struct HandlerSlot;
    std::vector<std::shared_ptr<HandlerSlot>> handler_slots_;
    PostedTexts posted_;
    std::optional<MessageHandler> document_handler_;
    std::string document_scheme_;
    // The address of the main frame's last committed document.
    std::string committed_address_;
    TlsStatus tls_;
    // What on_back_forward was last told: back, forward.
    std::optional<std::pair<bool, bool>> back_forward_;
    struct HeldScript {
        std::string script;
        ScriptWorld world;
        ScriptCompletion done;
    };
    std::vector<HeldScript> held_;
};

}  // namespace sf::webengine
