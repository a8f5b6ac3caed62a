// One-off messages and ports between an extension's pages and its content scripts. Every
// routing decision compares owner texts, so messages never cross extensions; a "respond"
// counts only from a page the message went to, for the same owner, once.
#include <algorithm>

#include "hub_common.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/extensions/extension_hub.hpp"

namespace sf::extensions {

namespace json = base::json;
using domain::TabId;
using webengine::PageOwner;

namespace {

// Answer given when the asked tab's top frame never said hello for this owner, when
// tabs.sendMessage has no whole tabId, or when port.connect finds no page besides the opener.
constexpr std::string_view kNoReceiver = "Could not establish connection. Receiving end does not exist.";
// Answer to port.post when the port is gone, belongs to another owner, or the posting page is
// neither its opener nor one of its endpoints.
constexpr std::string_view kDisconnected = "Attempting to use a disconnected port object";

// The address up to, not including, its third "/" (the whole address with fewer).
std::string address_origin(std::string_view address) {
    std::size_t slashes = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] == '/' && ++slashes == 3) return std::string(address.substr(0, i));
    }
    return std::string(address);
}

// Linear search by PageOwner equality; the lists searched here are a port's endpoints or an
// answer's waiting pages.
bool contains(const std::vector<PageOwner>& pages, const PageOwner& page) {
    return std::ranges::find(pages, page) != pages.end();
}

}  // namespace

// The tab branch fills tab, url, frameId and origin only when host.tabs() still lists that tab;
// otherwise the sender carries just the id. Pages that are not tabs get the extension's own origin
// as url (with a trailing "/") and as origin.
json::Value ExtensionHub::message_sender(const PageOwner& page, const domain::ExtensionId& id, BrowserHost& host) const {
    json::Value sender = json::Value::object();
    sender["id"] = id.text();
    if (const auto* tab = std::get_if<PageOwner::Tab>(&page.value)) {
        const std::vector<TabInfo> tabs = host.tabs();
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (tabs[i].id != tab->id) continue;
            // The extension's own script in that tab sent it: the page is no secret to it.
            sender["tab"] = tab_json(tabs[i], i, windows_, true);
            sender["url"] = tabs[i].url;
            sender["frameId"] = 0;
            sender["origin"] = address_origin(tabs[i].url);
            break;
        }
    } else {
        const std::string origin = domain::extension_origin(0, id.text());
        sender["url"] = origin + "/";
        sender["origin"] = origin;
    }
    return sender;
}

// Posting can make the queues report events as unheard or delivered, so both are settled straight
// away. Unheard comes first, so a port that ends drops its posts before any delivery acknowledges
// them.
void ExtensionHub::post_page_event(const PageOwner& page, const std::string& owner, json::Value event,
                                   BrowserHost& host) {
    events_.post(page, owner, std::move(event), host);
    settle_unheard(host);
    settle_delivered(host);
}

void ExtensionHub::settle_unheard(BrowserHost& host) {
    // Settling may post (a port's end): what that lets go is settled in the same loop.
    for (auto unheard = events_.take_unheard(); !unheard.empty(); unheard = events_.take_unheard()) {
        for (const EventQueues::Unheard& lost : unheard) {
            const json::Value& kind = hub::member(lost.event, "event");
            // A lost message only counts when its rid is still pending for the same owner and the
            // losing page is still awaited. A page that already responded or declined is not
            // counted twice.
            if (kind == "message") {
                const auto rid = hub::whole_member(lost.event, "rid");
                auto it = rid ? pending_answers_.find(*rid) : pending_answers_.end();
                if (it == pending_answers_.end() || it->second.owner != lost.owner) continue;
                PendingAnswer& pending = it->second;
                if (!contains(pending.waiting, lost.page)) continue;
                std::erase(pending.waiting, lost.page);
                ++pending.unheard;
                if (!pending.waiting.empty()) continue;
                const ReplyRoute asker = pending.route;
                // The asker gets an error only when every receiver lost the message. With two
                // receivers, one declining and one losing it: unheard 1 < receivers 2, so the
                // asker gets null.
                const bool reached_none = pending.unheard >= pending.receivers;
                pending_answers_.erase(it);
                if (reached_none)
                    reply_to_page(host, asker, ReplyError{std::string(kTooManyMessages)});
                else
                    reply_to_page(host, asker, json::Value(nullptr));
            } else if (kind == "port") {
                const auto port = hub::whole_member(lost.event, "port");
                auto it = port ? ports_.find(*port) : ports_.end();
                if (it == ports_.end() || it->second.owner != lost.owner) continue;
                // A dropped port message leaves a gap in that direction's numbering, so the whole
                // port ends with the overflow error for every side.
                end_port(*port, kPortOverflow, host);
            } else if (kind == "connect") {
                const auto port = hub::whole_member(lost.event, "port");
                auto it = port ? ports_.find(*port) : ports_.end();
                if (it == ports_.end() || it->second.owner != lost.owner || !contains(it->second.endpoints, lost.page))
                    continue;
                // The endpoint that never got the connect leaves the port. Its own posts are let
                // go, while the others stay connected.
                std::erase(it->second.endpoints, lost.page);
                if (!it->second.endpoints.empty()) {
                    release_posts(*port, lost.page, host);
                    continue;
                }
                // With no endpoint left, the opener is copied before the erase and is told, with
                // the error. The event goes through events_.post directly, and the outer loop
                // picks up anything it drops.
                const PageOwner opener = it->second.opener;
                ports_.erase(it);
                release_posts(*port, std::nullopt, host);
                json::Value event = json::Value::object();
                event["event"] = "portDisconnect";
                event["owner"] = lost.owner;
                event["port"] = *port;
                event["error"] = kTooManyMessages;
                events_.post(opener, lost.owner, std::move(event), host);
            }
        }
    }
}

void ExtensionHub::settle_delivered(BrowserHost& host) {
    // Sequence numbers with no entry in post_of_event_ belong to events that are not port posts,
    // or to posts already let go, and are skipped.
    for (const std::uint64_t seq : events_.take_delivered()) {
        auto event = post_of_event_.find(seq);
        if (event == post_of_event_.end()) continue;
        const std::uint64_t number = event->second;
        post_of_event_.erase(event);
        auto post = pending_posts_.find(number);
        if (post == pending_posts_.end()) continue;
        // One delivery settles only its own destination. The sender's null acknowledgement waits
        // until every destination took the post.
        std::erase_if(post->second.waiting, [&](const auto& waiting) { return waiting.second == seq; });
        if (!post->second.waiting.empty()) continue;
        const ReplyRoute sender = post->second.route;
        pending_posts_.erase(post);
        reply_to_page(host, sender, json::Value(nullptr));
    }
}

void ExtensionHub::release_posts(std::uint64_t port, const std::optional<PageOwner>& page, BrowserHost& host) {
    // With a page, only that page's waits are dropped; with nullopt, every wait on the port is. A
    // post left with nothing to wait for is answered null, as if delivered.
    for (auto it = pending_posts_.begin(); it != pending_posts_.end();) {
        PendingPost& post = it->second;
        if (post.port != port) {
            ++it;
            continue;
        }
        std::erase_if(post.waiting, [&](const auto& waiting) {
            if (page && waiting.first != *page) return false;
            post_of_event_.erase(waiting.second);
            return true;
        });
        if (!post.waiting.empty()) {
            ++it;
            continue;
        }
        const ReplyRoute sender = post.route;
        it = pending_posts_.erase(it);
        reply_to_page(host, sender, json::Value(nullptr));
    }
}

void ExtensionHub::end_port(std::uint64_t port, std::string_view error, BrowserHost& host) {
    auto it = ports_.find(port);
    if (it == ports_.end()) return;
    // The port is moved out before it is erased, so its endpoints, opener and owner stay usable
    // for the notices below.
    const MessagePort open = std::move(it->second);
    ports_.erase(it);
    for (auto post = pending_posts_.begin(); post != pending_posts_.end();) {
        if (post->second.port != port) {
            ++post;
            continue;
        }
        // Unlike release_posts, every post still pending on the ended port is answered with the
        // error, not with null.
        for (const auto& waiting : post->second.waiting) post_of_event_.erase(waiting.second);
        const ReplyRoute sender = post->second.route;
        post = pending_posts_.erase(post);
        reply_to_page(host, sender, ReplyError{std::string(error)});
    }
    std::vector<PageOwner> pages = open.endpoints;
    // The opener is added only if it is not already an endpoint, so no page gets the notice twice.
    if (!contains(pages, open.opener)) pages.push_back(open.opener);
    json::Value event = json::Value::object();
    event["event"] = "portDisconnect";
    event["owner"] = open.owner;
    event["port"] = port;
    event["error"] = error;
    // Posted without settling; callers that need the fallout settled, such as the disconnect path
    // with "lost", call settle_unheard afterwards.
    for (const PageOwner& page : pages) events_.post(page, open.owner, event, host);
}

void ExtensionHub::post_to_pages(const std::vector<PageOwner>& pages, const std::string& owner, const json::Value& event,
                                 BrowserHost& host) {
    // Each post settles on its own, so an earlier receiver's loss can already have answered the
    // asker before later receivers are posted to.
    for (const PageOwner& page : pages) post_page_event(page, owner, event, host);
}

bool ExtensionHub::await_background(const HubRequest& request, BrowserHost& host) {
    // While held requests are being released they must run for real, not be held again.
    if (releasing_awaiting_) return false;
    const std::string& op = request.message->op;
    const bool to_background =
        op == "sendMessage" || (op == "port.connect" && !hub::whole_member(request.message->raw, "tabId"));
    // Only sendMessage and a port.connect without tabId can reach the background page. A request
    // from the background page itself is never held.
    if (!to_background || std::holds_alternative<PageOwner::Background>(request.route.page.value)) return false;
    const std::string& owner = request.sender.owner;
    const auto extension = hub::owner_extension(owner);
    // After hello the background page is already listening. Without an extension id there is
    // nothing to wait for.
    if (!extension || background_hellos_.contains(owner)) return false;
    auto waiting = awaiting_.find(owner);
    if (waiting == awaiting_.end()) {
        // A new line is started only when the host says it runs this extension's background page.
        // A full line returns false, so the request is handled now, without the background page.
        if (!host.runs_background_page(*extension)) return false;
        waiting = awaiting_.emplace(owner, std::vector<AwaitingBackground>{}).first;
    } else if (waiting->second.size() >= kMaxAwaitingBackground) {
        return false;
    }
    // since stays empty here; settle_awaiting stamps it the first time it sees the request.
    waiting->second.push_back(AwaitingBackground{request.route, request.sender, *request.message, std::nullopt});
    return true;
}

void ExtensionHub::release_awaiting(const std::string& owner, BrowserHost& host) {
    // Extracting first removes the owner's line before anything is handled, so nothing handled
    // here can add to it.
    auto node = awaiting_.extract(owner);
    if (node.empty()) return;
    // The previous flag is kept and restored at the end, so a nested release leaves an outer one
    // still marked as releasing.
    const bool releasing = std::exchange(releasing_awaiting_, true);
    for (AwaitingBackground& held : node.mapped()) {
        const HubResult result = handle_messaging(HubRequest{held.route, held.sender, &held.message}, host);
        // A result that comes later keeps its route in pending state and is answered from there.
        // One that never comes lets its reply handle go, if it has one.
        if (result.kind == HubResult::Kind::Now) {
            reply_to_page(host, held.route, result.outcome);
        } else if (result.kind == HubResult::Kind::Never && held.route.reply != kNoReply) {
            host.release(held.route.reply);
        }
    }
    releasing_awaiting_ = releasing;
}

std::optional<std::chrono::steady_clock::duration> ExtensionHub::settle_awaiting(
    BrowserHost& host, std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::duration> next;
    // Owners are only collected here, because release_awaiting extracts from awaiting_ and would
    // break this iteration.
    std::vector<std::string> due;
    for (auto& [owner, waiting] : awaiting_) {
        if (waiting.empty()) {
            due.push_back(owner);
            continue;
        }
        for (AwaitingBackground& held : waiting) {
            if (!held.since) held.since = now;
        }
        const auto extension = hub::owner_extension(owner);
        // The oldest came first: the whole line goes with it, in order.
        const auto until = *waiting.front().since + kBackgroundWait;
        // The line is let go when the background page no longer runs or the oldest request has
        // waited its time. Otherwise the shortest remaining wait is kept: owners with 3s and 1s
        // left give 1s.
        if (!extension || !host.runs_background_page(*extension) || now >= until) {
            due.push_back(owner);
        } else if (!next || until - now < *next) {
            next = until - now;
        }
    }
    for (const std::string& owner : due) release_awaiting(owner, host);
    return next;
}

std::size_t ExtensionHub::awaiting_background() const noexcept {
    // Counts held requests across all owners, not owners.
    std::size_t n = 0;
    for (const auto& [owner, waiting] : awaiting_) n += waiting.size();
    return n;
}

HubResult ExtensionHub::handle_messaging(const HubRequest& request, BrowserHost& host) {
    // The extension's background page starts: what is sent to it waits for its hello.
    if (await_background(request, host)) return HubResult::later();
    const json::Value& raw = request.message->raw;
    const std::string& op = request.message->op;
    const std::string& owner = request.sender.owner;
    const PageOwner& page = request.route.page;
    const auto extension = hub::owner_extension(owner);
    // The background page counts as a receiver only after its hello for this owner.
    const auto background = [&]() -> std::optional<PageOwner> {
        if (extension && background_hellos_.contains(owner)) return PageOwner::background(*extension);
        return std::nullopt;
    };

    // Routes a message to `receivers` and keeps the asker's answer until they respond.
    const auto route = [&](std::vector<PageOwner> receivers, json::Value sender) {
        // Nobody to ask: the asker gets null at once and nothing is kept.
        if (receivers.empty()) return HubResult::now(json::Value(nullptr));
        // The runtime keeps far fewer in flight; a page past this holds answers nobody gives.
        const auto asked = std::ranges::count_if(pending_answers_, [&](const auto& entry) {
            return entry.second.route.page == page && entry.second.owner == owner;
        });
        if (static_cast<std::size_t>(asked) >= kMaxPendingAnswers)
            return HubResult::now(ReplyError{std::string(kTooManyMessages)});
        // rid numbers only grow, so a respond naming a settled message finds nothing.
        const std::uint64_t rid = next_rid_++;
        json::Value event = json::Value::object();
        event["event"] = "message";
        event["owner"] = owner;
        event["payload"] = hub::member(raw, "payload");
        event["rid"] = rid;
        event["sender"] = std::move(sender);
        const std::size_t count = receivers.size();
        // waiting starts as all receivers, and receivers keeps their count, so settle_unheard can
        // tell "all lost" from "some declined".
        pending_answers_.insert_or_assign(rid, PendingAnswer{request.route, owner, receivers, count, 0});
        post_to_pages(receivers, owner, event, host);
        // Posting may already have settled and answered the entry; later() only says the answer is
        // not in this result.
        return HubResult::later();
    };

    if (op == "sendMessage") {
        std::vector<PageOwner> receivers;
        // Neither the background page nor the panel gets its own sendMessage. Tabs never receive
        // runtime messages this way.
        if (auto to = background(); to && !std::holds_alternative<PageOwner::Background>(page.value))
            receivers.push_back(*to);
        if (popup_owner_ == owner && !std::holds_alternative<PageOwner::Panel>(page.value))
            receivers.push_back(PageOwner::panel());
        return route(std::move(receivers), message_sender(page, *extension, host));
    }
    if (op == "tabs.sendMessage") {
        const auto tab = hub::whole_member(raw, "tabId");
        if (!tab) return HubResult::now(ReplyError{std::string(kNoReceiver)});
        auto hellos = top_hellos_.find(TabId{*tab});
        if (hellos == top_hellos_.end() || !hellos->second.contains(owner))
            return HubResult::now(ReplyError{std::string(kNoReceiver)});
        // A message from the extension's page into a tab carries only the id and an empty origin,
        // with no tab description.
        json::Value sender = json::Value::object();
        sender["id"] = extension->text();
        sender["origin"] = "";
        return route({PageOwner::tab(TabId{*tab})}, std::move(sender));
    }
    if (op == "respond") {
        const auto rid = hub::whole_member(raw, "rid");
        if (!rid) return HubResult::never();
        auto it = pending_answers_.find(*rid);
        // Only a page the message went to answers it, for the owner it was sent for, once.
        if (it == pending_answers_.end() || it->second.owner != owner) return HubResult::never();
        auto& waiting = it->second.waiting;
        auto receiver = std::ranges::find(waiting, page);
        if (receiver == waiting.end()) return HubResult::never();
        waiting.erase(receiver);
        const json::Value& none = hub::member(raw, "none");
        const bool declined = none.is_boolean() && none.get<bool>();
        // A decline only ends the wait when it was the last one awaited, which then gives null.
        // The first real answer ends it for all, so later responders find no entry.
        if (declined && !waiting.empty()) return HubResult::never();
        const ReplyRoute asker = it->second.route;
        pending_answers_.erase(it);
        reply_to_page(host, asker, declined ? json::Value(nullptr) : hub::member(raw, "payload"));
        return HubResult::never();
    }
    if (op == "port.connect") {
        std::vector<PageOwner> candidates;
        if (auto tab = hub::whole_member(raw, "tabId")) {
            auto hellos = top_hellos_.find(TabId{*tab});
            // A tab is a candidate only when its top frame said hello for this owner; there is no
            // fallback to the background page or the panel.
            if (hellos != top_hellos_.end() && hellos->second.contains(owner)) candidates.push_back(PageOwner::tab(TabId{*tab}));
        } else {
            if (auto to = background()) candidates.push_back(*to);
            if (popup_owner_ == owner) candidates.push_back(PageOwner::panel());
        }
        // A page never connects to itself, so the panel or background page opening a port reaches
        // only the other.
        std::erase(candidates, page);
        if (candidates.empty()) return HubResult::now(ReplyError{std::string(kNoReceiver)});
        const std::uint64_t port = next_port_++;
        json::Value event = json::Value::object();
        event["event"] = "connect";
        event["owner"] = owner;
        event["port"] = port;
        event["name"] = hub::member(raw, "name");
        event["sender"] = message_sender(page, *extension, host);
        const json::Value& top = hub::member(raw, "top");
        // The opener counts as living in a top frame unless the request says "top": false
        // explicitly.
        ports_.insert_or_assign(port, MessagePort{owner, candidates, page, !(top.is_boolean() && !top.get<bool>())});
        post_to_pages(candidates, owner, event, host);
        return HubResult::now(json::Value(port));
    }
    if (op == "port.post") {
        const auto port = hub::whole_member(raw, "port");
        if (!port) return HubResult::never();
        auto it = ports_.find(*port);
        if (it == ports_.end() || it->second.owner != owner) return HubResult::now(ReplyError{std::string(kDisconnected)});
        MessagePort& open = it->second;
        std::vector<PageOwner> destinations;
        // The opener posts to all endpoints; an endpoint posts only back to the opener.
        const bool outwards = open.opener == page;
        if (outwards)
            destinations = open.endpoints;
        else if (contains(open.endpoints, page))
            destinations.push_back(open.opener);
        else
            return HubResult::now(ReplyError{std::string(kDisconnected)});
        json::Value event = json::Value::object();
        event["event"] = "port";
        event["owner"] = owner;
        event["port"] = *port;
        event["msg"] = hub::member(raw, "msg");
        // Each direction numbers its posts from its own counter, so the receiving end can find a
        // missing one and answer with "lost".
        event["n"] = outwards ? ++open.sent_out : ++open.sent_back;
        // Taken where the receiving end lives: an endpoint in its page's top frame, the
        // opener where it said it was.
        const auto watch = outwards || open.opener_top ? EventQueues::Watch::top_frame : EventQueues::Watch::any_frame;
        const std::uint64_t number = next_post_++;
        PendingPost post{request.route, *port, {}};
        for (const PageOwner& destination : destinations) {
            const std::uint64_t seq = events_.post(destination, owner, event, host, watch);
            post.waiting.emplace_back(destination, seq);
            // Each queued event maps back to this post, so settle_delivered can strike off one
            // destination at a time.
            post_of_event_.emplace(seq, number);
        }
        pending_posts_.emplace(number, std::move(post));
        // events_.post here does not settle by itself. Deliveries come first so a post already
        // taken is acknowledged before any loss ends the port.
        settle_delivered(host);
        settle_unheard(host);
        return HubResult::later();
    }
    if (op == "port.disconnect") {
        const auto port = hub::whole_member(raw, "port");
        if (!port) return HubResult::never();
        auto it = ports_.find(*port);
        // Disconnecting an unknown, foreign or already ended port is answered null, as a second
        // disconnect would be.
        if (it == ports_.end() || it->second.owner != owner) return HubResult::now(json::Value(nullptr));
        MessagePort& open = it->second;
        if (open.opener != page && !contains(open.endpoints, page)) return HubResult::now(json::Value(nullptr));
        // The receiving end found a message missing: the whole port ends with the error.
        const json::Value& lost = hub::member(raw, "lost");
        if (lost.is_boolean() && lost.get<bool>()) {
            end_port(*port, kPortOverflow, host);
            settle_unheard(host);
            return HubResult::now(json::Value(nullptr));
        }
        std::vector<PageOwner> notified;
        // The opener leaving ends the port and tells every endpoint. An endpoint leaving tells the
        // opener only when it was the last one.
        if (open.opener == page) {
            notified = std::exchange(open.endpoints, {});
        } else {
            std::erase(open.endpoints, page);
            if (open.endpoints.empty()) notified.push_back(open.opener);
        }
        const bool ended = open.endpoints.empty();
        if (ended) ports_.erase(it);
        // The posts are let go after the notices' recipients are fixed; when the port ended, every
        // wait on it goes.
        release_posts(*port, ended ? std::nullopt : std::optional<PageOwner>(page), host);
        json::Value event = json::Value::object();
        event["event"] = "portDisconnect";
        event["owner"] = owner;
        event["port"] = *port;
        post_to_pages(notified, owner, event, host);
        return HubResult::now(json::Value(nullptr));
    }
    // Reached by any other op, including ones whose name only looks like a messaging op.
    return HubResult::now(ReplyError{op + " is not supported"});
}

void ExtensionHub::disconnect_page(const PageOwner& page, BrowserHost& host) {
    struct Notice {
        PageOwner page;
        std::string owner;
        std::uint64_t port;
    };
    std::vector<Notice> notices;
    // What the page sent and waits to be taken has nobody to tell any more.
    for (auto it = pending_posts_.begin(); it != pending_posts_.end();) {
        // Posts this page sent are dropped without an answer; their reply handle is only released.
        if (it->second.route.page != page) {
            ++it;
            continue;
        }
        for (const auto& waiting : it->second.waiting) post_of_event_.erase(waiting.second);
        if (it->second.route.reply != kNoReply) host.release(it->second.route.reply);
        it = pending_posts_.erase(it);
    }
    std::vector<std::pair<std::uint64_t, bool>> left;  // port, whether it ended
    for (auto it = ports_.begin(); it != ports_.end();) {
        MessagePort& open = it->second;
        // As opener, every endpoint is moved into a notice and the port ends. As an endpoint, the
        // page leaves, and the opener hears only when no endpoint is left.
        if (open.opener == page) {
            for (PageOwner& endpoint : open.endpoints) notices.push_back(Notice{std::move(endpoint), open.owner, it->first});
            open.endpoints.clear();
        } else if (contains(open.endpoints, page)) {
            std::erase(open.endpoints, page);
            if (open.endpoints.empty()) notices.push_back(Notice{open.opener, open.owner, it->first});
        } else {
            ++it;
            continue;
        }
        left.emplace_back(it->first, open.endpoints.empty());
        // Ports left with no endpoint are erased; the others stay open for the remaining pages.
        it = open.endpoints.empty() ? ports_.erase(it) : std::next(it);
    }
    // Ended ports drop every wait; open ones only the leaving page's waits.
    for (const auto& [port, ended] : left) release_posts(port, ended ? std::nullopt : std::optional<PageOwner>(page), host);
    // Notices go out only after all ports are updated, each through post_page_event, so their
    // losses and deliveries are settled as they go.
    for (const Notice& notice : notices) {
        json::Value event = json::Value::object();
        event["event"] = "portDisconnect";
        event["owner"] = notice.owner;
        event["port"] = notice.port;
        post_page_event(notice.page, notice.owner, event, host);
    }
}

void ExtensionHub::decline_for_page(const PageOwner& page, BrowserHost& host) {
    for (auto it = pending_answers_.begin(); it != pending_answers_.end();) {
        PendingAnswer& pending = it->second;
        // The asker left: nobody waits for this answer any more. Its reply handle is let
        // go, since it holds on to the script context of the page it left.
        if (pending.route.page == page) {
            if (pending.route.reply != kNoReply) host.release(pending.route.reply);
            it = pending_answers_.erase(it);
            continue;
        }
        // A receiver that leaves counts as declining, not as unheard: when it was the last one
        // awaited, the asker gets null.
        const bool was_waiting = contains(pending.waiting, page);
        std::erase(pending.waiting, page);
        if (was_waiting && pending.waiting.empty()) {
            const ReplyRoute asker = pending.route;
            it = pending_answers_.erase(it);
            reply_to_page(host, asker, json::Value(nullptr));
            continue;
        }
        ++it;
    }
}

}  // namespace sf::extensions
