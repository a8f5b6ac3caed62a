#include "sf/extensions/extension_hub.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "hub_common.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/extensions/extension_server.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/host_access.hpp"

namespace sf::extensions {

namespace json = base::json;
using webengine::PageOwner;

namespace {

const auto& log() {
    static const auto logger = base::logger("infrastructure::extensions");
    return logger;
}

// Lines of one page's script errors that reach the log; a page whose scripts keep failing
// is cut, as an extension page's console is.
constexpr int kScriptErrorLines = 100;
constexpr std::size_t kScriptErrorBytes = 2000;

// Who a script error is logged under: the extension's id, or the user script's id (its name
// as the browser keeps it).
std::string script_label(std::string_view owner) {
    if (base::starts_with(owner, "ext:")) return "content script of " + std::string(owner.substr(4));
    if (base::starts_with(owner, "us:")) return "user script " + std::string(owner.substr(3));
    return std::string(owner);
}

// The operations of the hub's table; `extension` marks those that need an extension owner
// (any other owner gets no answer at all).
struct Operation {
    std::string_view name;
    bool extension = false;
};

constexpr std::array kOperations = {
    Operation{"hello", false},
    Operation{"blur", false},
    Operation{"log", false},
    Operation{"events", false},
    Operation{"style.fallback", false},
    Operation{"sendMessage", true},
    Operation{"respond", false},
    Operation{"tabs.sendMessage", true},
    Operation{"port.connect", true},
    Operation{"port.post", false},
    Operation{"port.disconnect", false},
    Operation{"dnr.getRules", true},
    Operation{"dnr.updateRules", true},
    Operation{"dnr.getEnabledRulesets", true},
    Operation{"dnr.updateEnabledRulesets", true},
    Operation{"tabs.get", false},
    Operation{"tabs.query", false},
    Operation{"tabs.create", false},
    Operation{"tabs.update", false},
    Operation{"tabs.remove", false},
    Operation{"tabs.reload", false},
    Operation{"windows.get", false},
    Operation{"windows.getAll", false},
    Operation{"windows.getCurrent", false},
    Operation{"windows.getLastFocused", false},
    Operation{"windows.create", false},
    Operation{"windows.update", false},
    Operation{"windows.remove", false},
    Operation{"net.fetch", true},
    Operation{"scripting.executeScript", true},
    Operation{"scripting.insertCSS", true},
    Operation{"scripting.registerContentScripts", true},
    Operation{"scripting.updateContentScripts", true},
    Operation{"scripting.unregisterContentScripts", true},
    Operation{"scripting.getRegisteredContentScripts", true},
    Operation{"permissions.request", true},
    Operation{"permissions.remove", true},
    Operation{"permissions.origins", true},
    Operation{"native.connect", true},
    Operation{"native.post", false},
    Operation{"native.disconnect", false},
    Operation{"webRequest.listen", true},
};

// What pages may ask without changing anything the window shows: their answers go to pages,
// their effects to files and the hub's records.
constexpr std::array<std::string_view, 23> kQuietOperations = {
    "get",  // the storage areas
    "set",
    "remove",
    "clear",
    "hello",
    "events",
    "sendMessage",
    "respond",
    "tabs.sendMessage",
    "port.connect",
    "port.post",
    "port.disconnect",
    "net.fetch",
    "native.connect",
    "native.post",
    "native.disconnect",
    "blocker.cosmetic",
    "dnr.getRules",
    "dnr.getEnabledRulesets",
    "scripting.getRegisteredContentScripts",
    "permissions.origins",
    "style.fallback",  // a style sheet for the tab's page, which its view draws itself
    "webRequest.listen",
};

const Operation* find_operation(std::string_view op) {
    for (const Operation& operation : kOperations) {
        if (operation.name == op) return &operation;
    }
    return nullptr;
}

// "ext:" followed by a text ExtensionId::parse accepts.
bool is_extension_owner(std::string_view owner) {
    return owner.size() >= 4 && base::starts_with(owner, "ext:") && domain::ExtensionId::parse(owner.substr(4));
}

bool is_storage_operation(std::string_view op) { return op == "get" || op == "set" || op == "remove" || op == "clear"; }

// A member read as a whole number: a JSON number without fraction or exponent, not
// negative, within 64 bits; anything else counts as missing.
std::optional<std::uint64_t> whole_number(const json::Value& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::string> text_member(const json::Value& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool true_member(const json::Value& request, std::string_view name) {
    auto it = request.find(name);
    return it != request.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool operation_changes_window(std::string_view op) {
    return std::find(kQuietOperations.begin(), kQuietOperations.end(), op) == kQuietOperations.end();
}

// Values of scripts the hub ran, handed over by their completions.
struct ExtensionHub::ScriptInbox {
    std::mutex mutex;
    std::deque<std::pair<std::string, webengine::ScriptResult>> results;
};

ExtensionHub::ExtensionHub(std::string token, const std::filesystem::path& profile_dir,
                           std::shared_ptr<const PageSecrets> secrets, NativeHostOptions native)
    : storage_(profile_dir / "script-storage"),
      token_(std::move(token)),
      secrets_(secrets ? std::move(secrets) : std::make_shared<const PageSecrets>()),
      script_inbox_(std::make_shared<ScriptInbox>()),
      extensions_dir_(profile_dir / "extensions"),
      state_dir_(profile_dir / domain::kExtensionStateFolder),
      native_(std::move(native)) {
    auto [sender, receiver] = base::channel<LaterAnswer>();
    later_sender_ = std::move(sender);
    later_receiver_ = std::move(receiver);
}

ExtensionHub::~ExtensionHub() = default;

Disposition ExtensionHub::dispatch(const PostedMessage& posted, BrowserHost& host) {
    const auto drop = [&] {
        if (posted.reply != kNoReply) host.release(posted.reply);
        return Disposition::Dropped;
    };
    auto parsed = parse_page_message(posted.text);
    if (!parsed) return drop();
    if (const auto* result = std::get_if<ScriptResultMessage>(&*parsed)) {
        take_script_result(posted, *result, host);
        return drop();
    }
    const IpcMessage& message = std::get<IpcMessage>(*parsed);
    const auto identity = identify_sender(Sender{posted.page, posted.handler, posted.main_frame_url}, message, token_,
                                          *secrets_);
    if (!identity) return drop();

    const ReplyRoute route{posted.page, message.id, message.ch, posted.reply};
    // From here on the operation may act: what it changes in the window is drawn in the
    // frame that took the message in (the hook only marks that frame).
    if (operation_changes_window(message.op)) repaint_();
    const auto answer = [&](const ReplyOutcome& outcome) {
        reply_to_page(host, route, outcome);
        return Disposition::Answered;
    };

    if (identity->kind == SenderKind::Blocker && message.op != "style.fallback") {
        return answer(answer_blocker(message, blocker_ ? &*blocker_ : nullptr));
    }
    switch (sender_may(identity->kind, message.op)) {
        case Permission::Allowed: break;
        case Permission::Drop: return drop();
        case Permission::NotPermitted: return answer(ReplyError{"not permitted"});
    }
    if (is_storage_operation(message.op)) {
        auto stored = storage_.handle(identity->owner, message.op, message.area, message.keys, message.items);
        // The pages of the owner hear of the change before the asking script gets its answer.
        if (stored.change) {
            json::Value event = json::Value::object();
            event["event"] = "storage";
            event["owner"] = identity->owner;
            event["area"] = stored.change->area;
            event["changes"] = std::move(stored.change->changes);
            post_event(identity->owner, event, host);
        }
        return answer(stored.outcome);
    }
    HubResult result = handle(HubRequest{route, *identity, &message, posted.main_frame_url}, host);
    switch (result.kind) {
        case HubResult::Kind::Now: return answer(result.outcome);
        case HubResult::Kind::Later: return Disposition::Later;
        case HubResult::Kind::Never: return drop();
    }
    return drop();
}

HubResult ExtensionHub::handle(const HubRequest& request, BrowserHost& host) {
    const IpcMessage& message = *request.message;
    const std::string& op = message.op;
    const std::string& owner = request.sender.owner;
    const PageOwner& page = request.route.page;

    const Operation* operation = find_operation(op);
    if (!operation) {
        if (base::starts_with(op, "windows.")) return HubResult::now(ReplyError{fmt::format("unknown operation {}", op)});
        return HubResult::now(ReplyError{fmt::format("{} is not supported", op)});
    }
    if (operation->extension && !is_extension_owner(owner)) return HubResult::never();
    if (op == "net.fetch" && request.sender.context == "content") return HubResult::now(ReplyError{"not permitted"});

    if (op == "hello") {
        if (const auto* tab = std::get_if<PageOwner::Tab>(&page.value)) {
            if (request.sender.context == "content") {
                tab_hellos_[tab->id].insert(owner);
                if (true_member(message.raw, "top")) top_hellos_[tab->id].insert(owner);
            }
        } else if (std::holds_alternative<PageOwner::Background>(page.value)) {
            background_hellos_.insert(owner);
            // What was sent to it while it started reaches it now (its runtime holds it
            // until its scripts listen).
            release_awaiting(owner, host);
        } else {
            popup_owner_ = owner;
        }
        return HubResult::now(json::Value(nullptr));
    }
    if (op == "log") {
        // Only scripts in tabs report their errors here; extension pages have their console.
        const auto* tab = std::get_if<PageOwner::Tab>(&page.value);
        if (tab && request.sender.context == "content") {
            int& lines = script_error_lines_[tab->id];
            if (lines < kScriptErrorLines) {
                const std::string text = text_member(message.raw, "text").value_or("");
                log()->warn("extensions: {} in tab {}: {}", script_label(owner), tab->id,
                            std::string_view(text).substr(0, kScriptErrorBytes));
            } else if (lines == kScriptErrorLines) {
                log()->warn("extensions: scripts in tab {}: further errors left out", tab->id);
            }
            if (lines <= kScriptErrorLines) ++lines;
        }
        return HubResult::now(json::Value(nullptr));
    }
    if (op == "blur") {
        if (std::holds_alternative<PageOwner::Panel>(page.value)) popup_blurred_ = true;
        return HubResult::now(json::Value(nullptr));
    }
    if (op == "events") {
        // Only top frames take messages and connections; a request that does not say is
        // taken for one.
        const auto top = message.raw.find("top");
        const bool from_top = top == message.raw.end() || !top->is_boolean() || top->get<bool>();
        events_.request(request.route, owner, whole_number(message.raw, "after"), host, from_top);
        // Port messages it took may now be answered to their senders.
        settle_delivered(host);
        return HubResult::later();
    }
    if (op == "style.fallback") {
        const auto* tab = std::get_if<PageOwner::Tab>(&page.value);
        const auto css = text_member(message.raw, "css");
        const auto url = text_member(message.raw, "url");
        // The sheet applies to every frame of the tab at that address: a script may name only
        // frames its owner reaches (the frame that asked is one).
        const auto frames = tab && css && url ? style_frames(*url) : std::nullopt;
        if (frames && may_style(request, frames->frames)) host.add_style_fallback(tab->id, *css, frames->webkit_pattern);
        return HubResult::now(json::Value(nullptr));
    }
    if (op == "sendMessage" || op == "tabs.sendMessage" || op == "respond" || base::starts_with(op, "port."))
        return handle_messaging(request, host);
    if (base::starts_with(op, "tabs.")) return handle_tabs(request, host);
    if (base::starts_with(op, "windows.")) return handle_windows(request, host);
    if (base::starts_with(op, "scripting.")) return handle_scripting(request, host);
    if (base::starts_with(op, "dnr.")) return handle_dnr(request, host);
    if (op == "net.fetch") return handle_fetch(request, host);
    if (base::starts_with(op, "permissions.")) return handle_permissions(request, host);
    if (base::starts_with(op, "native.")) return handle_native(request);
    if (op == "webRequest.listen") return handle_web_request_listen(request);
    return HubResult::now(ReplyError{fmt::format("{} is not supported", op)});
}

bool ExtensionHub::may_style(const HubRequest& request, const domain::MatchPattern::Match& frames) const {
    const std::string& owner = request.sender.owner;
    switch (request.sender.kind) {
        case SenderKind::Blocker: {
            // Its element hiding runs in top frames only, for the page the tab shows.
            const auto page = style_frames(request.main_frame_url);
            return page && page->frames == frames;
        }
        case SenderKind::ContentScript: {
            const auto id = hub::owner_extension(owner);
            if (!id) return false;
            const std::vector<std::string> granted = load_extension_state(state_dir_, id->text()).granted_origins;
            return HostAccess::read(extensions_dir_ / id->text(), granted).may_style(frames);
        }
        case SenderKind::UserScript:
            return patterns_hold(secrets_->user_script_patterns(std::string_view(owner).substr(3)), frames);
        case SenderKind::ExtensionPage: return false;
    }
    return false;
}

void ExtensionHub::post_event(const std::string& owner, const json::Value& event, BrowserHost& host) {
    std::vector<PageOwner> pages;
    for (const auto& [tab, owners] : tab_hellos_) {
        if (owners.contains(owner)) pages.push_back(PageOwner::tab(tab));
    }
    if (base::starts_with(owner, "ext:") && background_hellos_.contains(owner)) {
        if (auto id = domain::ExtensionId::parse(std::string_view(owner).substr(4))) pages.push_back(PageOwner::background(*id));
    }
    if (popup_owner_ == owner) pages.push_back(PageOwner::panel());
    for (const PageOwner& page : pages) post_page_event(page, owner, event, host);
}

void ExtensionHub::drain_later_answers(BrowserHost& host) {
    while (auto later = later_receiver_.try_recv()) reply_to_page(host, later->route, later->outcome);
    std::deque<std::pair<std::string, webengine::ScriptResult>> results;
    {
        std::lock_guard lock(script_inbox_->mutex);
        results.swap(script_inbox_->results);
    }
    for (auto& [nonce, result] : results) {
        auto it = pending_scripts_.find(nonce);
        if (it == pending_scripts_.end()) continue;
        const ReplyRoute route = it->second.route;
        pending_scripts_.erase(it);
        if (!result) {
            reply_to_page(host, route, ReplyError{result.error()});
            continue;
        }
        // The value comes as JSON text, "" for undefined.
        json::Value value = nullptr;
        if (!result->empty()) {
            if (auto parsed = json::parse_value(*result)) value = std::move(*parsed);
        }
        json::Value frame = json::Value::object();
        frame["frameId"] = 0;
        frame["result"] = std::move(value);
        reply_to_page(host, route, json::Value::array({std::move(frame)}));
    }
}

void ExtensionHub::add_pending_script(std::string nonce, PendingScript pending) {
    pending_scripts_.insert_or_assign(std::move(nonce), std::move(pending));
}

ScriptDone ExtensionHub::script_done(std::string nonce) {
    return [inbox = std::weak_ptr<ScriptInbox>(script_inbox_), wake = wake_,
            nonce = std::move(nonce)](webengine::ScriptResult result) {
        auto alive = inbox.lock();
        if (!alive) return;
        {
            std::lock_guard lock(alive->mutex);
            alive->results.emplace_back(nonce, std::move(result));
        }
        wake();
    };
}

void ExtensionHub::take_script_result(const PostedMessage& posted, const ScriptResultMessage& result,
                                      BrowserHost& host) {
    auto it = pending_scripts_.find(result.nonce);
    if (it == pending_scripts_.end()) return;
    // Only the extension's own world in the tab it ran in can deliver the value.
    const PendingScript& pending = it->second;
    if (posted.page != PageOwner::tab(pending.tab) || extension_of_handler(posted.handler) != pending.extension_id)
        return;
    const ReplyRoute route = pending.route;
    pending_scripts_.erase(it);
    json::Value frame = json::Value::object();
    frame["frameId"] = 0;
    frame["result"] = result.value;
    reply_to_page(host, route, json::Value::array({std::move(frame)}));
}

void ExtensionHub::page_gone(const PageOwner& page, BrowserHost& host) {
    events_.drop_page(page, host);
    if (const auto* tab = std::get_if<PageOwner::Tab>(&page.value)) {
        tab_hellos_.erase(tab->id);
        top_hellos_.erase(tab->id);
        // What the user handed over through activeTab was this page, not the next one.
        active_tab_grants_.erase(tab->id);
        loads_on_way_.erase(tab->id);
        script_error_lines_.erase(tab->id);
        settle_scripts_of_tab(tab->id, host);
    } else if (const auto* background = std::get_if<PageOwner::Background>(&page.value)) {
        // Its events wait for the page's next hello; its listeners went with it.
        background_hellos_.erase("ext:" + background->id.text());
        web_request_listeners_.erase("ext:" + background->id.text());
    } else if (std::holds_alternative<PageOwner::Panel>(page.value)) {
        popup_owner_.reset();
    }
    decline_for_page(page, host);
    // What it sent that waits for a starting background page has nobody to answer.
    for (auto& [owner, waiting] : awaiting_) {
        std::erase_if(waiting, [&](const AwaitingBackground& held) {
            if (held.route.page != page) return false;
            if (held.route.reply != kNoReply) host.release(held.route.reply);
            return true;
        });
    }
    // At once rather than a frame later: the next page's scripts may connect before then.
    disconnect_page(page, host);
    // No page is left to hear from its native hosts.
    native_.close_page(page);
}

void ExtensionHub::popup_closed(BrowserHost& host) {
    page_gone(PageOwner::panel(), host);
    popup_blurred_ = false;
}

void ExtensionHub::forget_owner(std::string_view owner, BrowserHost& host) {
    for (auto* hellos : {&tab_hellos_, &top_hellos_}) {
        for (auto it = hellos->begin(); it != hellos->end();) {
            it->second.erase(std::string(owner));
            it = it->second.empty() ? hellos->erase(it) : std::next(it);
        }
    }
    background_hellos_.erase(std::string(owner));
    if (auto waiting = awaiting_.extract(std::string(owner)); !waiting.empty()) {
        for (const AwaitingBackground& held : waiting.mapped())
            if (held.route.reply != kNoReply) host.release(held.route.reply);
    }
    if (owner.size() > 4 && base::starts_with(owner, "ext:")) {
        for (auto it = active_tab_grants_.begin(); it != active_tab_grants_.end();) {
            it->second.erase(std::string(owner.substr(4)));
            it = it->second.empty() ? active_tab_grants_.erase(it) : std::next(it);
        }
    }
    if (auto listener = web_request_listeners_.find(owner); listener != web_request_listeners_.end())
        web_request_listeners_.erase(listener);
    if (popup_owner_ == owner) popup_owner_.reset();
    events_.drop_owner(owner, host);
    storage_.forget(owner);
    // Its ports go silently, with what their pages sent on them; messages it was sent are
    // answered null, its own questions dropped.
    for (auto it = pending_posts_.begin(); it != pending_posts_.end();) {
        auto port = ports_.find(it->second.port);
        if (port == ports_.end() || port->second.owner != owner) {
            ++it;
            continue;
        }
        for (const auto& waiting : it->second.waiting) post_of_event_.erase(waiting.second);
        if (it->second.route.reply != kNoReply) host.release(it->second.route.reply);
        it = pending_posts_.erase(it);
    }
    std::erase_if(ports_, [&](const auto& entry) { return entry.second.owner == owner; });
    for (auto it = pending_answers_.begin(); it != pending_answers_.end();) {
        if (it->second.owner != owner) {
            ++it;
            continue;
        }
        if (it->second.route.reply != kNoReply) host.release(it->second.route.reply);
        it = pending_answers_.erase(it);
    }
    if (owner.size() > 4 && base::starts_with(owner, "ext:")) {
        if (auto id = domain::ExtensionId::parse(owner.substr(4))) {
            (void)remove_extension_state(state_dir_, id->text());
            (void)forget_extension_version(state_dir_ / "versions.json", id->text());
            native_.forget_extension(*id);
        }
    }
}

}  // namespace sf::extensions
