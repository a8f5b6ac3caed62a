// The engine's extension views: a hidden background page per enabled extension that has a
// background, and the pop-up panel laid over the window under an extension's toolbar
// button. Both speak to the window only through `sf-page` (the hub knows them by their
// view), report their pages' uncaught errors to the log through `sf-console`, both in the
// extension pages' isolated world behind their relay, and get neither the tabs' content
// filters nor their page-script bundle: the extension server's pages bring their own
// runtime.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "sf/base/log.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::webengine {

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::web_engine");
    return logger;
}

using Clock = std::chrono::steady_clock;

// The extension pages' isolated world, where their relay and its handlers live.
ScriptWorld page_relay_world() { return ScriptWorld::isolated(extension_page_world_name()); }

// What of one console line reaches the log (the relay has cut it to kConsoleLineUnits).
constexpr std::size_t kConsoleLineBytes = 2000;

// Sends an event; wakes the frame loop only when the window still listens.
void deliver(const base::Sender<EngineEvent>& events, const base::RepaintHook& hook, EngineEvent event) {
    if (events.send(std::move(event))) hook();
}

// What an extension view's main frame may show (document_may_replace): the page it was
// opened with, and any page of that extension its page shown asks for; never another
// extension's page, nor one a web page in it (a frame, a page it went to) navigated or
// redirected to (the pop-up and tabs speak for the extension whose page they show).
struct DocumentGate {
    std::string document;  // where the document shown stands
    std::string asked;     // the address the view was opened with, until that load is over
};

std::string page_label(const PageOwner& owner) {
    if (const auto* b = std::get_if<PageOwner::Background>(&owner.value)) return "background page of " + b->id.text();
    return "pop-up";
}

std::int32_t to_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint32_t to_u32(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Panel rules

std::vector<std::uint32_t> panel_numbers(std::string_view text) {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    std::vector<std::uint32_t> numbers;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        if (piece.starts_with('+')) piece.remove_prefix(1);
        if (!piece.empty() && std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) {
            std::uint64_t value = 0;
            bool fits = true;
            for (char c : piece) {
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                if (value > std::numeric_limits<std::uint32_t>::max()) {
                    fits = false;
                    break;
                }
            }
            if (fits) numbers.push_back(static_cast<std::uint32_t>(value));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return numbers;
}

std::optional<PanelSize> read_panel_probe(std::string_view text, bool height_probe, PanelWidth& width) {
    const std::vector<std::uint32_t> numbers = panel_numbers(text);
    if (height_probe) {
        if (numbers.size() != 1) return std::nullopt;
        return PanelSize{width.width, numbers[0]};
    }
    if (numbers.size() != 3) return std::nullopt;
    const std::uint32_t w = numbers[0];
    const bool settles = width.kind != PanelWidth::Kind::Unmeasured && width.width == w && numbers[2] == 1;
    width = PanelWidth{settles ? PanelWidth::Kind::Settled : PanelWidth::Kind::Measured, w};
    return PanelSize{w, numbers[1]};
}

ViewRect panel_rect(std::optional<PanelSize> measured, float anchor_x, float anchor_y, float right, float scale) {
    const double s = scale;
    PanelSize size = measured ? *measured : PanelSize{to_u32(std::trunc(360.0 * s)), to_u32(std::trunc(480.0 * s))};
    // The page measures itself with its own script, and the pop-up's own code can make that
    // say anything: never larger than an honest probe's 800 x 600 CSS pixels, so that a pop-up
    // cannot spread over the window's own controls.
    const double most = std::max(s, 1.0);
    size.width = std::min(size.width, to_u32(std::ceil(800.0 * most)));
    size.height = std::min(size.height, to_u32(std::ceil(600.0 * most)));
    const double ax = anchor_x * s;
    const double xr = right * s;
    const double edge = std::isnan(xr) ? ax : std::min(ax, xr);
    const double x = std::round(std::max(edge - static_cast<double>(size.width), 0.0));
    const double y = std::round((static_cast<double>(anchor_y) + 2) * s);
    return ViewRect{to_i32(x), to_i32(y), size.width, size.height};
}

// ---------------------------------------------------------------------------------------
// Views

std::expected<std::unique_ptr<WebView>, std::string> WebEngine::build_extension_view(const PageOwner& owner,
                                                                                      const std::string& address,
                                                                                      ViewRect bounds, bool visible) {
    ViewAttributes attributes;
    attributes.visible = visible;
    attributes.bounds = bounds.at_least_one();
    attributes.message_world = ScriptWorld::page();
    attributes.ipc_bridge = false;
    // A background page is never shown; its timers (alarms) must keep their time.
    attributes.timers_on_time_when_hidden = std::holds_alternative<PageOwner::Background>(owner.value);
    auto console_lines = std::make_shared<int>(0);
    attributes.handlers.on_script_message = [events = events_, hook = message_hook_, owner, kept = std::weak_ptr(kept_),
                                             next = next_reply_, console_lines](
                                                const std::string& handler, const std::string& main_frame_uri,
                                                const std::string& body, ScriptReply reply) {
        if (handler == kExtensionConsoleHandler) {
            const int line = ++*console_lines;
            if (line <= kConsoleLines) {
                log()->warn("extensions: {}: {}", page_label(owner), body.substr(0, kConsoleLineBytes));
            } else if (line == kConsoleLines + 1) {
                log()->warn("extensions: {}: further console errors left out", page_label(owner));
            }
            return;  // unanswered
        }
        auto replies = kept.lock();
        if (!replies) return;
        const std::uint64_t id = ++*next;
        replies->emplace(id, KeptReply{owner, std::move(reply)});
        if (events.send(EngineEvent{EngineEvent::PageMessage{body, owner, handler, main_frame_uri, id}}))
            hook();
        else
            replies->erase(id);
    };
    auto gate = std::make_shared<DocumentGate>(DocumentGate{{}, address});
    attributes.handlers.on_document = [gate, owner](const std::string& uri, DocumentArrival arrival) {
        if (document_may_replace(uri, gate->document, gate->asked, arrival)) return true;
        log()->debug("{}: navigation to {} refused", page_label(owner), uri.substr(0, uri.find_first_of("?#")));
        return false;
    };
    // A new document in the view: what the window kept for the old one is stale. A load
    // that never commits (a download) leaves the old document, and its scripts, in place.
    attributes.handlers.on_load = [events = events_, hook = hook_, owner, gate](LoadPhase phase, const std::string& uri) {
        if (phase == LoadPhase::Committed) {
            gate->document = uri;
            gate->asked.clear();
            deliver(events, hook, EngineEvent{EngineEvent::PageClosed{owner}});
        } else if (phase == LoadPhase::Finished) {
            gate->asked.clear();
        }
    };
    const bool panel = std::holds_alternative<PageOwner::Panel>(owner.value);
    // The pop-up's page closes it as its button would (window.close()).
    if (panel) {
        attributes.handlers.on_close = [events = events_, hook = hook_] {
            deliver(events, hook, EngineEvent{EngineEvent::CloseRequested{PageOwner::panel()}});
        };
    }
    // The pop-up takes the keyboard when it opens: the window's shortcuts still work there,
    // and Escape closes it, whatever its page does with keys.
    if (panel && window_key_) {
        attributes.handlers.on_key = [events = events_, hook = hook_, window_key = window_key_](const PageKey& key) {
            if (key.keysym == GDK_KEY_Escape && !key.ctrl && !key.alt && !key.shift && !key.super) {
                deliver(events, hook, EngineEvent{EngineEvent::CloseRequested{PageOwner::panel()}});
                return KeyTaker::window;
            }
            const KeyTaker taker = window_key(key);
            if (taker != KeyTaker::page) deliver(events, hook, EngineEvent{EngineEvent::WindowKey{key, std::nullopt}});
            return taker;
        };
        attributes.handlers.on_key_for_window = [events = events_, hook = hook_](const PageKey& key) {
            deliver(events, hook, EngineEvent{EngineEvent::WindowKey{key, std::nullopt}});
        };
    }
    auto built = WebView::build(*context_, window_, std::move(attributes));
    if (!built) return built;
    WebView& view = **built;
    set_page_owner(view.webkit(), owner);
    // No handler in the page's own world, where a site the extension's page frames (and any
    // empty frame that site makes) would reach it: the relay, in the extension's own
    // documents only, posts what the runtime and the console script hand it.
    for (std::string_view name : {kExtensionPageHandler, kExtensionConsoleHandler}) {
        if (!view.add_message_handler(MessageHandler{std::string(name), page_relay_world()}))
            return std::unexpected(fmt::format("the message handler {} could not be registered", name));
    }
    const UserContentFrames extension_documents{false, {std::string(kExtensionPageAddresses)}};
    static const std::string relay = extension_page_relay();
    static const std::string console = extension_page_console_script();
    add_user_script(view.content_manager(), relay, page_relay_world(), extension_documents);
    add_user_script(view.content_manager(), console, ScriptWorld::page(), extension_documents);
    view.load(address);
    return built;
}

void WebEngine::page_closed(const PageOwner& owner) {
    drop_replies(owner);
    deliver(events_, hook_, EngineEvent{EngineEvent::PageClosed{owner}});
}

std::vector<std::string> WebEngine::background_ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, background] : backgrounds_) ids.push_back(id);
    return ids;
}

bool WebEngine::background_pages_loading() const {
    return std::ranges::any_of(backgrounds_, [](const auto& entry) { return entry.second.view->loading(); });
}

void WebEngine::reconcile_backgrounds() {
    std::map<std::string, BackgroundPage> wanted;
    for (const domain::InstalledExtension& extension : extensions_) {
        if (!extension.enabled || !domain::ExtensionId::parse(extension.id)) continue;
        if (auto page = runtime_->background_page(extension)) wanted.insert_or_assign(extension.id, std::move(*page));
    }
    // Gone, disabled, or its files replaced: the page ends (and starts again below).
    for (auto it = backgrounds_.begin(); it != backgrounds_.end();) {
        const auto want = wanted.find(it->first);
        if (want != wanted.end() && want->second == it->second.page) {
            ++it;
            continue;
        }
        const PageOwner owner = PageOwner::background(*domain::ExtensionId::parse(it->first));
        log()->info("extensions: background page of {} stopped", it->first);
        drop_replies(owner);
        it = backgrounds_.erase(it);
        page_closed(owner);
    }
    for (auto& [id, page] : wanted) {
        if (backgrounds_.contains(id)) continue;
        const PageOwner owner = PageOwner::background(*domain::ExtensionId::parse(id));
        auto built = build_extension_view(owner, page.address, ViewRect{0, 0, 1, 1}, false);
        if (!built) {
            log()->warn("extensions: background page of {}: {}", id, built.error());
            continue;
        }
        log()->info("extensions: background page of {} started", id);
        backgrounds_.emplace(id, Background{page, std::move(*built)});
    }
}

// ---------------------------------------------------------------------------------------
// The pop-up panel

void WebEngine::show_panel(const std::optional<std::string>& address, ViewRect rect) {
    if (!address) {
        if (panel_) {
            drop_replies(PageOwner::panel());
            panel_.reset();
            page_closed(PageOwner::panel());
        }
        panel_rect_ = {};
        return;
    }
    if (!panel_ || panel_->address != *address) {
        panel_rect_ = rect;
        // Completions of probes of the page before write into the cells they were given.
        panel_cells_ = std::make_shared<PanelCells>();
        last_probe_.reset();
        auto built = build_extension_view(PageOwner::panel(), *address, rect, /*visible=*/true);
        if (!built) {
            log()->warn("panel: {}", built.error());
            return;
        }
        if (panel_) {
            drop_replies(PageOwner::panel());
            panel_.reset();
            page_closed(PageOwner::panel());
        }
        panel_ = Panel{*address, std::move(*built)};
        panel_->view->focus_page();
        return;
    }
    if (rect == panel_rect_) return;
    panel_rect_ = rect;
    if (auto placed = panel_->view->set_bounds(rect.at_least_one()); !placed) log()->warn("panel: {}", placed.error());
}

void WebEngine::probe_panel(Clock::time_point now) {
    if (!panel_) return;
    if (last_probe_ && now - *last_probe_ < kPanelProbeInterval) return;
    // One probe at a time: a page that has not committed yet holds them back.
    if (panel_cells_->probing) return;
    last_probe_ = now;
    const bool height_only = panel_cells_->width.kind == PanelWidth::Kind::Settled;
    panel_cells_->probing = true;
    panel_->view->evaluate(std::string(height_only ? kPanelHeightScript : kPanelSizeScript), ScriptWorld::page(),
                           [cells = std::weak_ptr(panel_cells_), height_only, hook = hook_](ScriptResult result) {
                               auto alive = cells.lock();
                               if (!alive) return;
                               alive->probing = false;
                               const std::string text = result ? *result : std::string();
                               auto size = read_panel_probe(text, height_only, alive->width);
                               if (!size || alive->size == size) return;
                               alive->size = size;
                               hook();
                           });
}

void WebEngine::read_panel_text(std::function<void(std::string)> done) {
    if (!panel_) return;
    panel_->view->evaluate("document.body ? document.body.innerText : ''", ScriptWorld::page(),
                           [done = std::move(done)](ScriptResult result) {
                               if (result) done(*result);
                           });
}

void WebEngine::place_panel(const std::string& address, float anchor_x, float anchor_y, float right, float scale) {
    const std::optional<PanelSize> measured =
        panel_ && panel_->address == address ? panel_cells_->size : std::optional<PanelSize>();
    show_panel(address, webengine::panel_rect(measured, anchor_x, anchor_y, right, scale));
}

std::optional<std::string> WebEngine::panel_address() const {
    if (!panel_) return std::nullopt;
    return panel_->address;
}

std::optional<PanelSize> WebEngine::panel_size() const {
    if (!panel_) return std::nullopt;
    return panel_cells_->size;
}

}  // namespace sf::webengine
