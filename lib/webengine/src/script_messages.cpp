// Message handlers with reply: a page's postMessage to one of them gives a promise that the
// browser settles for the frame that posted, so scripts in sub-frames get their answers
// (evaluating a script reaches only the main frame).
#include <algorithm>
#include <optional>

#include "sf/webengine/page_scripts.hpp"
#include "web_view_glue.hpp"

namespace sf::webengine {

using detail::gstring;

struct ScriptReply::State {
    glib::Ref<WebKitScriptMessageReply> reply;
};

ScriptReply::ScriptReply() noexcept = default;
ScriptReply::ScriptReply(WebKitScriptMessageReply* reply) {
    if (!reply) return;
    state_ = std::make_unique<State>();
    state_->reply = glib::Ref<WebKitScriptMessageReply>::retain(reply);
}
ScriptReply::~ScriptReply() = default;
ScriptReply::ScriptReply(ScriptReply&&) noexcept = default;
ScriptReply& ScriptReply::operator=(ScriptReply&&) noexcept = default;

void ScriptReply::return_text(const std::string& text) {
    if (!state_) return;
    auto state = std::move(state_);
    // Sent as the reply's error message, which WebKit carries as a plain string and the
    // page's promise rejects with: a value would have to be made in a JavaScript context
    // of this process, and neither kind of context is safe here. WebKit's own (the posted
    // value's) is dropped after a second idle and made anew, so a handle that kept it
    // tears down a stale virtual machine whenever it goes (a page gone, a window closed);
    // one of our own makes WebKit move the value between two virtual machines' string
    // tables on every answer. Either way JavaScriptCore crashes sooner or later. The
    // runtime reads the text back from the rejection with the JSON reader it captured.
    webkit_script_message_reply_return_error_message(state->reply.get(), text.c_str());
}

// What the signal handler of one handler with reply needs: the slot, not the view, is the
// signal's data, so the handler knows its name (the signal's detail is not passed on).
struct WebView::HandlerSlot {
    WebView* view = nullptr;
    MessageHandler handler;
    gulong signal = 0;

    // Whether the view's bound holds for the handler: those of the extension pages' world
    // and of a page's own world take what documents hand them, the others only what the
    // browser's own scripts post.
    bool rated() const {
        return handler.world.is_page() || handler.world == ScriptWorld::isolated(extension_page_world_name());
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* slot = static_cast<HandlerSlot*>(data);
        WebView* self = slot->view;
        if (!self->handlers_ || !self->handlers_->on_script_message || !value) return FALSE;
        switch (self->take_posted(value, slot->rated())) {
            case PostedTexts::Verdict::taken: break;
            // Answered, so that the runtime fails the request or posts it again later.
            case PostedTexts::Verdict::too_long:
                ScriptReply(reply).return_text(std::string(kPostedTooLong));
                return TRUE;
            case PostedTexts::Verdict::too_many:
                ScriptReply(reply).return_text(std::string(kPostedBusy));
                return TRUE;
            // No text: WebKit answers undefined once the reply is let go, which the runtime
            // ignores.
            case PostedTexts::Verdict::not_text: return TRUE;
        }
        glib::CharPtr text(jsc_value_to_string(value));
        self->handlers_->on_script_message(slot->handler.name, self->uri(), text.str(), ScriptReply(reply));
        return TRUE;
    }
};

namespace {

// A text's length in UTF-16 code units, read without copying it; none for anything but a
// text (requests are texts: the runtime writes them, and nothing else is read).
std::optional<std::size_t> text_length(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    auto length = glib::Ref<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
    const double units = jsc_value_to_double(length.get());
    if (!(units >= 0)) return std::nullopt;
    if (units >= static_cast<double>(kMaxPostedText)) return kMaxPostedText + 1;
    return static_cast<std::size_t>(units);
}

}  // namespace

PostedTexts::Verdict WebView::take_posted(JSCValue* value, bool page_world) {
    const std::optional<std::size_t> length = text_length(value);
    if (!length) return PostedTexts::Verdict::not_text;
    const PostedTexts::Verdict verdict = posted_.admit(*length, page_world, PostedTexts::Clock::now());
    if (verdict == PostedTexts::Verdict::taken) return verdict;
    if (posted_.first_drop(verdict)) {
        if (verdict == PostedTexts::Verdict::too_long) {
            detail::view_log()->warn("page {}: a posted text longer than {} characters was refused", uri(),
                                     kMaxPostedText);
        } else {
            detail::view_log()->warn("page {}: posted texts beyond {} texts or {} characters a second were held back",
                                     uri(), kPostedTextsPerSecond, kPostedUnitsPerSecond);
        }
    }
    return verdict;
}

namespace {

const char* world_or_null(const ScriptWorld& world) { return world.is_page() ? nullptr : world.name().c_str(); }

}  // namespace

bool WebView::add_message_handler(const MessageHandler& handler) {
    if (!manager_ || handler.name.empty()) return false;
    if (std::ranges::any_of(reply_handlers_, [&](const MessageHandler& h) { return h.name == handler.name; }))
        return false;
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), handler.name.c_str(),
                                                                                 world_or_null(handler.world)))
        return false;
    auto slot = std::make_shared<HandlerSlot>();
    slot->view = this;
    slot->handler = handler;
    const std::string signal = "script-message-with-reply-received::" + handler.name;
    slot->signal = g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(HandlerSlot::on_message), slot.get());
    handler_slots_.push_back(std::move(slot));
    reply_handlers_.push_back(handler);
    return true;
}

void WebView::remove_message_handler(const MessageHandler& handler) {
    auto it = std::ranges::find_if(handler_slots_, [&](const auto& slot) { return slot->handler == handler; });
    if (it == handler_slots_.end()) return;
    if (manager_) {
        g_signal_handler_disconnect(manager_.get(), (*it)->signal);
        if (handler.world.is_page())
            webkit_user_content_manager_unregister_script_message_handler(manager_.get(), handler.name.c_str());
        else
            webkit_user_content_manager_unregister_script_message_handler_in_world(
                manager_.get(), handler.name.c_str(), handler.world.name().c_str());
    }
    handler_slots_.erase(it);
    std::erase(reply_handlers_, handler);
}

void WebView::set_document_handler(std::optional<MessageHandler> handler, std::string scheme) {
    if (document_handler_ == handler && document_scheme_ == scheme) return;
    if (document_handler_) remove_message_handler(*document_handler_);
    document_handler_ = std::move(handler);
    document_scheme_ = std::move(scheme);
    sync_document_handler(committed_address_);
}

bool WebView::document_handler_for(const std::string& address) const {
    const std::string prefix = document_scheme_ + ":";
    return address.size() >= prefix.size() && g_ascii_strncasecmp(address.c_str(), prefix.c_str(), prefix.size()) == 0;
}

void WebView::document_on_its_way(const std::string& address) {
    if (!document_handler_ || document_handler_for(address)) return;
    if (std::ranges::find(reply_handlers_, *document_handler_) != reply_handlers_.end())
        remove_message_handler(*document_handler_);
}

void WebView::sync_document_handler(const std::string& address) {
    committed_address_ = address;
    if (!document_handler_) return;
    const bool wanted = document_handler_for(address);
    const bool has = std::ranges::find(reply_handlers_, *document_handler_) != reply_handlers_.end();
    if (wanted && !has) {
        if (!add_message_handler(*document_handler_))
            detail::view_log()->warn("message handler {} could not be registered", document_handler_->name);
    } else if (!wanted && has) {
        remove_message_handler(*document_handler_);
    }
}

void WebView::disconnect_message_handlers() {
    if (manager_) {
        for (const auto& slot : handler_slots_) g_signal_handler_disconnect(manager_.get(), slot->signal);
    }
    handler_slots_.clear();
    reply_handlers_.clear();
}

}  // namespace sf::webengine
