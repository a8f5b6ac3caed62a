#pragma once
// The browser's side of the page-script runtime in one window: every text a script posts
// is dispatched here, in arrival order, on the main thread. The hub decides who sent it
// (page_identity.hpp), answers the blocker and the storage areas itself, answers the
// operations of its table now, later or never, and keeps what outlives one request: which
// pages said hello, the events waiting for each page's frames, the executeScript runs and
// other answers still to come.
//
// How the window drives it (docs/runtime-security.md has the wire forms):
// - for each posted text: `dispatch(PostedMessage{page, handler, main_frame_url, text,
//   reply}, host)`; every answer, now or later, leaves through `host.reply(reply, text)`
//   (or `host.post_to_page` for a message that came without a reply handle), and a
//   dropped message's handle through `host.release(reply)`;
// - every frame: `emit_tab_events(host)` (tab and window events for background pages),
//   then `drain_later_answers(host)` (results of workers and of scripts the hub ran),
//   `take_popup_blurred()`, `drain_native(host)` (messages and ends of native hosts),
//   `settle_awaiting(host, now)` (what waited too long for a background page to start),
//   and an update again within the wait it gives;
// - wake-ups: `set_wake` for what workers and native hosts deliver (answers to pages only:
//   an update need not be drawn), `set_repaint` for operations that change the window;
// - for each step of a tab's resource load: `web_request(tab, load, host)`, and the engine
//   watches loads only while `wants_web_requests()`;
// - at start-up: `set_fetcher(jobs, fetcher)` for extension pages' cross-origin requests;
// - when a page goes away or its main frame commits a new document (a load that never
//   commits, such as a download, a 204 answer or a stopped load, leaves the page and its
//   scripts where they were): `page_gone(page, host)`;
//   when the pop-up closes: `popup_closed(host)`; when an extension or a user script is
//   removed: `forget_owner("ext:" / "us:" + id, host)`; when an extension is disabled:
//   `end_native_hosts(id)`.
//
// Log target `infrastructure::extension_hub`. Main thread only; workers talk to it only
// through `later_answers()` and the completions of `script_done`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/base/channel.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/json.hpp"
#include "sf/base/repaint.hpp"
#include "sf/blocker/blocker.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/domain/session.hpp"
#include "sf/extensions/browser_host.hpp"
#include "sf/extensions/event_queues.hpp"
#include "sf/extensions/extension_fetch.hpp"
#include "sf/extensions/hub_tabs.hpp"
#include "sf/extensions/native_messaging.hpp"
#include "sf/extensions/page_identity.hpp"
#include "sf/extensions/page_messages.hpp"
#include "sf/extensions/page_secrets.hpp"
#include "sf/extensions/script_storage.hpp"
#include "sf/webengine/resource_load.hpp"

namespace sf::extensions {

// One posted text as the window hands it over.
struct PostedMessage {
    webengine::PageOwner page;
    std::string handler;         // the message handler it arrived on ("ipc", "sf-ext-<id>", "sf-us", "sf-page")
    std::string main_frame_url;  // the posting view's main-frame address when it arrived
    std::string text;
    ReplyId reply = kNoReply;    // the reply handle the window kept for it
};

// What became of a posted text (the window needs nothing of it: every answer and release
// went through the host already).
enum class Disposition {
    Dropped,   // not answered; its reply handle was let go
    Answered,  // answered now
    Later,     // the hub keeps the route and answers later
};

// A request of a checked sender that the hub's table answers.
struct HubRequest {
    ReplyRoute route;
    Identity sender;
    const IpcMessage* message = nullptr;  // op, and the raw object the operation reads from
    std::string_view main_frame_url = {};  // the posting view's main-frame address when it arrived
};

// What an operation of the table gives.
struct HubResult {
    enum class Kind { Now, Later, Never };
    Kind kind = Kind::Never;
    ReplyOutcome outcome;

    static HubResult now(ReplyOutcome outcome) { return HubResult{Kind::Now, std::move(outcome)}; }
    // A later step answers through the stored route.
    static HubResult later() { return HubResult{Kind::Later, {}}; }
    // No answer at all: the page's promise stays pending.
    static HubResult never() { return HubResult{Kind::Never, {}}; }
};

// Whether a page's operation (a storage operation, an operation of the hub's table or of the
// blocker) may change what the window shows. The window takes page messages in without
// drawing, so the hub asks for a drawn frame after each operation that may: everything but
// the few known to touch only pages, files and the hub's own records (storage, messaging
// and ports, cross-origin fetches, native messaging, event queues, the blocker's style
// sheets, reads of rules and permissions), and any name it does not know.
bool operation_changes_window(std::string_view op);

// An executeScript run awaiting its value: where the answer goes, and who may deliver it.
struct PendingScript {
    ReplyRoute route;
    std::string extension_id;
    domain::TabId tab;
};

// A routed message awaiting a "respond": where the answer goes, whose message it is, and
// the pages that received it and have not answered yet. Only those pages, speaking for the
// same owner, may answer, each once; when the last of them declined or went away the asker
// gets null, and when it reached none of them (each page's event log let it go before the
// page took it) the error kTooManyMessages.
struct PendingAnswer {
    ReplyRoute route;
    std::string owner;
    std::vector<webengine::PageOwner> waiting;
    std::size_t receivers = 0;  // pages it was sent to
    std::size_t unheard = 0;    // of those, pages whose log let it go unheard
};

// The answer to a message that was not delivered because too many were waiting: at its
// receiver (whose event log let it go before the page took it, or whose line of messages
// waiting for the log was full) or at its sender (which has kMaxPendingAnswers messages
// waiting for an answer already). The runtime keeps a sender's messages in flight few
// enough that neither happens to one sender alone, and a busy receiver's line holds those
// of many senders.
inline constexpr std::string_view kTooManyMessages = "Too many messages are waiting; this one was not delivered.";

// An open message port between a page of an extension and the pages it reached.
struct MessagePort {
    std::string owner;
    std::vector<webengine::PageOwner> endpoints;
    webengine::PageOwner opener;
    // Whether the opener is its page's top frame: what comes back to it counts as taken once
    // a request of that frame took it (the endpoints are always top frames).
    bool opener_top = true;
    // The number of the last message sent towards the endpoints, and towards the opener:
    // each "port" event carries its own (`n`), so a receiving end that finds one missing
    // can tell.
    std::uint64_t sent_out = 0;
    std::uint64_t sent_back = 0;
};

// The error both ends of a port hear when a message on it was lost (a receiving page's
// event log let it go before the page took it, or the receiving end found one missing), and
// the port is disconnected. The runtime keeps a port's messages in flight few enough that
// its own traffic never comes to this.
inline constexpr std::string_view kPortOverflow = "Too many messages are waiting on this port; it was disconnected.";

// A "port.post" awaiting its answer, which comes once every page the message went to took
// it (so that a sender goes no faster than its receivers), null when a receiver left
// meanwhile, kPortOverflow when the message was lost.
struct PendingPost {
    ReplyRoute route;
    std::uint64_t port = 0;
    // The receiving pages that have not taken it yet, each with the number of its event there.
    std::vector<std::pair<webengine::PageOwner, std::uint64_t>> waiting;
};

// A message or connection for an extension's background page while the page starts: the
// window runs it, but it has not said hello since its document began (its scripts are
// still loading). It waits for the hello rather than finding no receiver.
struct AwaitingBackground {
    ReplyRoute route;
    Identity sender;
    IpcMessage message;
    // When the frame loop first saw it waiting (settle_awaiting).
    std::optional<std::chrono::steady_clock::time_point> since;
};

// An answer a worker finished; drained by the frame loop.
struct LaterAnswer {
    ReplyRoute route;
    ReplyOutcome outcome;
};

class ExtensionHub {
public:
    // `profile_dir`: the storage areas go to its `script-storage` folder; `secrets`: the
    // window's page and user-script secrets with the enabled extensions and user scripts,
    // which the window keeps in line with its lists (PageBundleBuilder does it on every
    // rebuild).
    // `native`: where host manifests are looked for (the user's and the system's folders
    // unless given) and how long a closed host may take to end.
    ExtensionHub(std::string token, const std::filesystem::path& profile_dir, std::shared_ptr<const PageSecrets> secrets,
                 NativeHostOptions native = {});
    ~ExtensionHub();
    ExtensionHub(const ExtensionHub&) = delete;
    ExtensionHub& operator=(const ExtensionHub&) = delete;

    // The frame loop's step for one posted text (steps of the page-message protocol):
    // parse it strictly (a repeated member, a wrong type or an `id` that is not a whole
    // number from 0 to 2^64-1 drops it); take a "scriptResult" for its pending run; decide
    // the sender; answer the blocker, the storage operations and the refused operations;
    // hand the rest to `handle`. Dropped texts get no answer and no log line.
    Disposition dispatch(const PostedMessage& message, BrowserHost& host);

    // One request of the table: the extension gate (an operation that needs an extension
    // owner gives no answer at all to any other owner), "hello", "blur", "events",
    // "style.fallback", "{} is not supported", "unknown operation {}" for windows.*.
    HubResult handle(const HubRequest& request, BrowserHost& host);

    // An event for `owner`'s scripts: to every tab where the owner's content scripts said
    // hello (tab order), its background page when it said hello, and the pop-up when it
    // shows the owner's page.
    void post_event(const std::string& owner, const base::json::Value& event, BrowserHost& host);

    void set_blocker(blocker::Blocker blocker) { blocker_ = std::move(blocker); }
    // Extension pages' cross-origin requests ("net.fetch") run as jobs of `jobs` (the
    // window's runner, which outlives the hub's use of it) with `fetcher`; without both
    // they are answered "not permitted".
    void set_fetcher(base::JobStarter& jobs, std::shared_ptr<const ExtensionFetcher> fetcher) {
        jobs_ = &jobs;
        fetcher_ = std::move(fetcher);
    }
    // Requests of one extension in flight at once; more are refused until some finish.
    static constexpr std::size_t kMaxFetchesPerExtension = 16;
    // Messages of one page and owner waiting for their answers at once; more are answered
    // kTooManyMessages.
    static constexpr std::size_t kMaxPendingAnswers = 1024;
    // Messages and connections of one extension that wait for its starting background
    // page at once (more go on as if no page were starting), and how long one waits.
    static constexpr std::size_t kMaxAwaitingBackground = 1024;
    static constexpr std::chrono::seconds kBackgroundWait{10};
    void set_wake(base::RepaintHook wake) {
        native_.set_wake(wake);
        wake_ = std::move(wake);
    }
    const base::RepaintHook& wake() const noexcept { return wake_; }
    // Called during dispatch for an operation that may change what the window shows
    // (operation_changes_window), so that the frame taking the message in is drawn.
    void set_repaint(base::RepaintHook repaint) { repaint_ = std::move(repaint); }

    // Workers send their finished answers here, then call wake().
    base::Sender<LaterAnswer> later_answers() const { return later_sender_; }
    // Delivers the workers' answers and the values of scripts run through script_done.
    void drain_later_answers(BrowserHost& host);

    // An executeScript run of `extension_id` in `tab` waits for its value under `nonce`.
    void add_pending_script(std::string nonce, PendingScript pending);
    bool has_pending_script(std::string_view nonce) const { return pending_scripts_.contains(nonce); }
    // The completion for BrowserHost::run_script of that run: it holds only a weak handle
    // on the hub's inbox, so it may outlive the hub and the tab; the value is answered at
    // the next drain_later_answers.
    ScriptDone script_done(std::string nonce);

    // The user opened the extension's pop-up from its toolbar button while `tab` was the
    // active tab: with "activeTab" in its manifest the extension may see and script that
    // tab's web page (its site now) until the page goes (page_gone: the tab navigates or
    // closes) or the tab leaves that site.
    void grant_active_tab(const domain::ExtensionId& id, domain::TabId tab, BrowserHost& host);
    // A load of the tab's main frame started, or ended (committed or not): while one is on
    // its way the tab's activeTab grants count for nothing (its address is the next page's);
    // a load that never commits leaves them to the page, a new document ends them
    // (page_gone).
    void tab_load_started(domain::TabId tab);
    void tab_load_ended(domain::TabId tab);
    // What the owner's extension may know of and do in tabs: its manifest and granted hosts
    // read anew, and its activeTab grants; nothing for an owner that is no extension.
    TabAccess tab_access(std::string_view owner) const;

    // Once per frame: what waits for a background page (AwaitingBackground) that no longer
    // runs, or that has waited kBackgroundWait, goes on as if no page were starting: to the
    // pop-up, or answered as having no receiver. How long until the next of them is due;
    // none while nothing waits.
    std::optional<std::chrono::steady_clock::duration> settle_awaiting(BrowserHost& host,
                                                                       std::chrono::steady_clock::time_point now);
    std::size_t awaiting_background() const noexcept;

    // Once per frame: when the tab list changed, the background pages that said hello hear of created, updated,
    // activated and removed tabs and of removed windows; a tab found gone
    // is a page gone (page_gone). An unchanged strip costs one comparison and no allocation.
    void emit_tab_events(BrowserHost& host);

    // A step of a resource load of a tab's page: "webRequest" events (web_request.hpp) for
    // the background pages that listen to one of the step's events, whose extension has
    // the "webRequest" permission and a host permission for the address. Nothing is
    // answered back: the load goes on as it was.
    void web_request(domain::TabId tab, const webengine::ResourceLoad& load, BrowserHost& host);
    // Whether any background page listens to webRequest events.
    bool wants_web_requests() const noexcept { return !web_request_listeners_.empty(); }

    // The page went away, or its main frame committed a new document: its hello records (tabs,
    // the pop-up) and its event logs go, and its waiting events requests are let go of; its
    // ports are disconnected, messages it was asked to answer count as declined, what it
    // sent that waits for a background page is let go of, and its tab's executeScript runs
    // are answered with an error.
    void page_gone(const webengine::PageOwner& page, BrowserHost& host);
    // The pop-up closed: `popup_owner` is cleared and the panel's page is gone.
    void popup_closed(BrowserHost& host);
    // An extension ("ext:" + id) or a user script ("us:" + id) was removed: its hello
    // records, event logs and storage areas (files included) go; for an extension also its
    // state file, its versions.json entry and its message ports (without any event).
    void forget_owner(std::string_view owner, BrowserHost& host);
    // Once per frame, after the tab events: what the native hosts sent since the last frame
    // goes, as "native" and "nativeDisconnect" events, to the page that opened each port.
    void drain_native(BrowserHost& host);
    // The extension was disabled: its native ports close and their hosts end.
    void end_native_hosts(const domain::ExtensionId& extension) { native_.forget_extension(extension); }
    const NativeMessaging& native() const noexcept { return native_; }
    NativeMessaging& native() noexcept { return native_; }
    // Whether the pop-up's page said "blur" since the last call.
    bool take_popup_blurred() noexcept { return std::exchange(popup_blurred_, false); }

    ScriptStorage& storage() noexcept { return storage_; }
    const std::string& token() const noexcept { return token_; }
    const std::map<domain::TabId, std::set<std::string>>& tab_hellos() const noexcept { return tab_hellos_; }
    // The owners whose content scripts said hello in the tab's top frame (messages and
    // connections go to a tab only for them).
    const std::map<domain::TabId, std::set<std::string>>& top_frame_hellos() const noexcept { return top_hellos_; }
    const std::set<std::string>& background_hellos() const noexcept { return background_hellos_; }
    const std::optional<std::string>& popup_owner() const noexcept { return popup_owner_; }
    const EventQueues& events() const noexcept { return events_; }
    const std::map<std::uint64_t, PendingAnswer>& pending_answers() const noexcept { return pending_answers_; }
    const std::map<std::uint64_t, MessagePort>& ports() const noexcept { return ports_; }
    const std::map<std::uint64_t, PendingPost>& pending_posts() const noexcept { return pending_posts_; }
    const WindowMap& windows() const noexcept { return windows_; }
    std::size_t pending_script_count() const noexcept { return pending_scripts_.size(); }

private:
    struct ScriptInbox;

    void take_script_result(const PostedMessage& posted, const ScriptResultMessage& result, BrowserHost& host);
    void answer_script(const std::string& nonce, const base::json::Value& value, BrowserHost& host);

    // The operations of the table, by family (hub_tabs.cpp, hub_messaging.cpp,
    // hub_scripting.cpp, hub_dnr.cpp, hub_net.cpp, hub_permissions.cpp).
    HubResult handle_tabs(const HubRequest& request, BrowserHost& host);
    HubResult handle_windows(const HubRequest& request, BrowserHost& host);
    HubResult handle_messaging(const HubRequest& request, BrowserHost& host);
    HubResult handle_scripting(const HubRequest& request, BrowserHost& host);
    HubResult handle_dnr(const HubRequest& request, BrowserHost& host);
    HubResult handle_fetch(const HubRequest& request, BrowserHost& host);
    HubResult handle_permissions(const HubRequest& request, BrowserHost& host);
    HubResult handle_native(const HubRequest& request);
    HubResult handle_web_request_listen(const HubRequest& request);
    // Whether the sender may have a user style sheet for the frames `frames` matches: the
    // blocker for its tab's page, a content script within its extension's hosts and content
    // scripts' patterns, a user script within its own patterns.
    bool may_style(const HubRequest& request, const domain::MatchPattern::Match& frames) const;
    // The hosts whose requests the extension's listeners may see, read anew from its
    // manifest and the optional hosts granted now; nothing when it has no listener.
    void refresh_web_request_hosts(const domain::ExtensionId& id);
    base::json::Value message_sender(const webengine::PageOwner& page, const domain::ExtensionId& id,
                                     BrowserHost& host) const;
    // Every event for a page goes into its log here; what the logs let go unheard is then
    // settled (settle_unheard).
    void post_page_event(const webengine::PageOwner& page, const std::string& owner, base::json::Value event,
                         BrowserHost& host);
    // A message no receiver took is answered kTooManyMessages; a connection no receiver
    // took ends, and its opener hears so with that error; a port message no receiver took
    // ends its port with kPortOverflow.
    void settle_unheard(BrowserHost& host);
    // Answers the port messages that every receiver has now taken.
    void settle_delivered(BrowserHost& host);
    // Ends the port at once: every page on it hears portDisconnect with `error`, and its
    // messages waiting to be taken are answered with it.
    void end_port(std::uint64_t port, std::string_view error, BrowserHost& host);
    // The port's messages waiting to be taken by `page` (every page: none) count as taken
    // (the page left the port, or the port closed): each is answered null once nobody else
    // waits for it.
    void release_posts(std::uint64_t port, const std::optional<webengine::PageOwner>& page, BrowserHost& host);
    // A message or connection for the background page of an extension whose page starts
    // waits (true) until the page says hello (release_awaiting).
    bool await_background(const HubRequest& request, BrowserHost& host);
    // What waits for the owner's background page goes on now, in the order it came.
    void release_awaiting(const std::string& owner, BrowserHost& host);
    // Posts one event object to each page, for `owner`'s scripts there.
    void post_to_pages(const std::vector<webengine::PageOwner>& pages, const std::string& owner,
                       const base::json::Value& event, BrowserHost& host);
    // The page left every port: as the opener it closes them, as an endpoint it leaves.
    void disconnect_page(const webengine::PageOwner& page, BrowserHost& host);
    // The page will answer no message it was sent.
    void decline_for_page(const webengine::PageOwner& page, BrowserHost& host);
    void settle_scripts_of_tab(domain::TabId tab, BrowserHost& host);

    ScriptStorage storage_;
    std::string token_;
    std::shared_ptr<const PageSecrets> secrets_;
    std::optional<blocker::Blocker> blocker_;
    base::RepaintHook wake_;
    base::RepaintHook repaint_;
    std::map<std::string, PendingScript, std::less<>> pending_scripts_;
    std::map<domain::TabId, std::set<std::string>> tab_hellos_;
    std::map<domain::TabId, std::set<std::string>> top_hellos_;
    // Script error lines logged for each tab's page.
    std::map<domain::TabId, int> script_error_lines_;
    std::set<std::string> background_hellos_;
    std::optional<std::string> popup_owner_;
    bool popup_blurred_ = false;
    EventQueues events_;
    base::Sender<LaterAnswer> later_sender_;
    base::Receiver<LaterAnswer> later_receiver_;
    std::shared_ptr<ScriptInbox> script_inbox_;

    std::filesystem::path extensions_dir_;
    std::filesystem::path state_dir_;
    std::map<std::uint64_t, PendingAnswer> pending_answers_;
    // By owner, what waits for the extension's starting background page, in order.
    std::map<std::string, std::vector<AwaitingBackground>, std::less<>> awaiting_;
    // Set while what waited goes on: it does not wait again.
    bool releasing_awaiting_ = false;
    std::map<std::uint64_t, MessagePort> ports_;
    std::map<std::uint64_t, PendingPost> pending_posts_;
    // The event number of each port message waiting to be taken, with its post.
    std::map<std::uint64_t, std::uint64_t> post_of_event_;
    std::uint64_t next_post_ = 1;
    WindowMap windows_;
    std::vector<TabInfo> last_tabs_;
    // The background pages listening to webRequest events, by owner: the events they
    // listen to and the hosts their extension may see (read when they started listening).
    struct WebRequestListener {
        std::set<std::string, std::less<>> events;
        HostAccess hosts;
    };
    std::map<std::string, WebRequestListener, std::less<>> web_request_listeners_;
    // activeTab grants: by tab, the extensions (ids) the user handed its page to, with the
    // site of that page.
    std::map<domain::TabId, std::map<std::string, std::string>> active_tab_grants_;
    // Tabs whose main frame has a load on its way.
    std::set<domain::TabId> loads_on_way_;
    std::vector<TabInfo> scratch_tabs_;
    std::uint64_t next_rid_ = 1;
    std::uint64_t next_port_ = 1;
    std::uint64_t next_window_ = 2;

    struct FetchCounts;
    base::JobStarter* jobs_ = nullptr;
    std::shared_ptr<const ExtensionFetcher> fetcher_;
    std::shared_ptr<FetchCounts> fetch_counts_;

    // Declared last: its hosts end before anything else of the hub goes.
    NativeMessaging native_;
};

}  // namespace sf::extensions
