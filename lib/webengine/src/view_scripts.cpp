// Scripts in a view's pages: user scripts injected at document start, and scripts run in a
// page on request (held back until the view's first page has committed).
#include <memory>
#include <vector>

#include "web_view_glue.hpp"

namespace sf::webengine {

using detail::gstring;

namespace {

// The page's own world is passed as null, which WebKit takes as the default world.
const char* world_or_null(const ScriptWorld& world) { return world.is_page() ? nullptr : world.name().c_str(); }

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Ownership of the completion is taken at once, so it is freed on every path below.
    std::unique_ptr<ScriptCompletion> then(static_cast<ScriptCompletion*>(data));
    glib::ErrorPtr error;
    auto value = glib::Ref<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    // Null when the caller wanted no result; the finish call above still collects the outcome.
    if (!then) return;
    if (!value) {
        (*then)(std::unexpected(error.message()));
        return;
    }
    // An undefined result gives no JSON text.
    glib::CharPtr json(jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0));
    (*then)(json.str());
}

}  // namespace

UserScriptHandle add_user_script(WebKitUserContentManager* manager, const std::string& source,
                                 const ScriptWorld& world, const UserContentFrames& frames) {
    const WebKitUserContentInjectedFrames injected =
        frames.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    std::vector<const char*> allow;
    for (const std::string& pattern : frames.allow) allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    // An empty allow list goes to WebKit as null, which injects the script into every page.
    const char* const* allow_list = frames.allow.empty() ? nullptr : allow.data();
    WebKitUserScript* script =
        world.is_page()
            ? webkit_user_script_new(source.c_str(), injected, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr)
            : webkit_user_script_new_for_world(source.c_str(), injected, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               world.name().c_str(), allow_list, nullptr);
    UserScriptHandle handle(script, glib::Unref{});
    // The handle keeps its reference even when no manager takes the script, so remove_user_script
    // still has a handle to work with.
    if (manager) webkit_user_content_manager_add_script(manager, script);
    return handle;
}

void remove_user_script(WebKitUserContentManager* manager, const UserScriptHandle& script) {
    if (manager && script) webkit_user_content_manager_remove_script(manager, script.get());
}

void WebView::evaluate(const std::string& script, const ScriptWorld& world, ScriptCompletion done) {
    // Before the view's first commit the script waits in held_ with its completion, and the held
    // scripts keep their order.
    if (!committed_) {
        held_.push_back({script, world, std::move(done)});
        return;
    }
    // The completion travels to on_evaluated as GLib user data and is freed there; it is null when
    // the caller passed none.
    auto* completion = done ? new ScriptCompletion(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), world_or_null(world),
                                        nullptr, nullptr, on_evaluated, completion);
}

void WebView::run_held_scripts() {
    // held_ is moved out first: if committed_ is still false, each call to evaluate queues its
    // script in held_ again, and the clear leaves held_ empty to take them.
    auto held = std::move(held_);
    held_.clear();
    for (auto& script : held) evaluate(script.script, script.world, std::move(script.done));
}

}  // namespace sf::webengine
