// Message handlers with reply: a page's postMessage to one of them gives a promise that the
// browser settles for the frame that posted, so scripts in sub-frames get their answers
// (evaluating a script reaches only the main frame).
#include <algorithm>

#include "web_view_glue.hpp"

namespace sf::webengine {

using detail::gstring;

namespace glib {
template <>
struct RefTraits<WebKitScriptMessageReply> {
    static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* p) noexcept {
        return webkit_script_message_reply_ref(p);
    }
    static void unref(WebKitScriptMessageReply* p) noexcept { webkit_script_message_reply_unref(p); }
};
}  // namespace glib

struct ScriptReply::State {
    glib::Ref<WebKitScriptMessageReply> reply;
    glib::Ref<JSCContext> context;
};

ScriptReply::ScriptReply() noexcept = default;
ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCValue* posted) {
    if (!reply || !posted) return;
    state_ = std::make_unique<State>();
    state_->reply = glib::Ref<WebKitScriptMessageReply>::retain(reply);
    state_->context = glib::Ref<JSCContext>::retain(jsc_value_get_context(posted));
}
ScriptReply::~ScriptReply() = default;
ScriptReply::ScriptReply(ScriptReply&&) noexcept = default;
ScriptReply& ScriptReply::operator=(ScriptReply&&) noexcept = default;

void ScriptReply::return_text(const std::string& text) {
    if (!state_) return;
    auto state = std::move(state_);
    // A string, never an object: the runtime reads it with the JSON reader it captured,
    // so a "__proto__" member stays an ordinary member.
    auto value = glib::Ref<JSCValue>::adopt(jsc_value_new_string(state->context.get(), text.c_str()));
    webkit_script_message_reply_return_value(state->reply.get(), value.get());
}

// What the signal handler of one handler with reply needs: the slot, not the view, is the
// signal's data, so the handler knows its name (the signal's detail is not passed on).
struct WebView::HandlerSlot {
    WebView* view = nullptr;
    MessageHandler handler;
    gulong signal = 0;

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* slot = static_cast<HandlerSlot*>(data);
        WebView* self = slot->view;
        if (!self->handlers_ || !self->handlers_->on_script_message || !value) return FALSE;
        // Requests are texts; anything else is passed on as its JSON, which the reader
        // refuses or reads like any text.
        glib::CharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        self->handlers_->on_script_message(slot->handler.name, self->uri(), text.str(), ScriptReply(reply, value));
        return TRUE;
    }
};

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

void WebView::disconnect_message_handlers() {
    if (manager_) {
        for (const auto& slot : handler_slots_) g_signal_handler_disconnect(manager_.get(), slot->signal);
    }
    handler_slots_.clear();
    reply_handlers_.clear();
}

}  // namespace sf::webengine
