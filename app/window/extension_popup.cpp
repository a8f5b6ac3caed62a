/*
 * Runs the extension pop-up's frame steps: probing its panel, placing or closing it after the
 * frame's actions, and the test hook's reports of the pop-up's text and of the extensions' pages.
 * Whether the pop-up is open lives in `state.extension_popup`; the hub reports blur and the
 * pop-up's owner, and the engine holds the panel itself.
 */
#include "window/extension_popup.hpp"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sf/domain/extensions.hpp"
#include "window/app_state.hpp"
#include "window/extension_runtime.hpp"
#include "platform/test_hook.hpp"

namespace sf::app {

namespace {

// For the test hook: what the pop-up's page shows, reported when it changed, at the
// probes' pace.
void report_popup_text(application::BrowserEngine& engine, std::chrono::steady_clock::time_point now) {
    // Function statics, so the pace and the last text are shared by every call in the process; the
    // text sits in a shared string so that the callback, which may run later, still updates it.
    static std::chrono::steady_clock::time_point last_read;
    static auto last_text = std::make_shared<std::string>();
    // Reads at most once per probe interval; the first call always reads, because `last_read`
    // starts at the clock's epoch.
    if (now - last_read < webengine::WebEngine::kPanelProbeInterval) return;
    last_read = now;
    engine.read_panel_text([last = last_text](std::string json_text) {
        if (json_text == *last) return;
        *last = json_text;
        // Parsed without exceptions: when the reply is a JSON string, its value is reported, and
        // otherwise the raw text.
        auto text = nlohmann::json::parse(json_text, nullptr, false);
        platform::test_hook::event("popup text", {{"text", text.is_string() ? text.get<std::string>() : json_text}});
    });
}

}  // namespace

void probe_extension_popup(AppState& state, std::chrono::steady_clock::time_point now) {
    application::BrowserEngine& engine = state.browser->engine();
    engine.probe_panel(now);
    if (platform::test_hook::on() && state.extension_popup.open) report_popup_text(engine, now);
}

void place_extension_popup(AppState& state, float right, float scale, std::chrono::steady_clock::time_point now) {
    application::ExtensionPopup& popup = state.extension_popup;
    extensions::ExtensionHub* hub = state.extension_runtime ? state.extension_runtime->hub.get() : nullptr;

    // A blurred pop-up is dismissed with the time, so that a click on its own button does not open
    // it again.
    if (hub && hub->take_popup_blurred()) popup.dismiss(now);
    // The pop-up is handed the active tab and the extension list, null while the window has none.
    popup.follow(state.browser->session().active, state.extensions ? &state.extensions->items() : nullptr);

    application::BrowserEngine& engine = state.browser->engine();
    if (popup.open) {
        const application::AnchorRect& anchor = popup.open->anchor;
        // The panel hangs from the bottom-right corner of its button's rectangle.
        engine.place_panel(popup.open->page, anchor.x + anchor.width, anchor.y + anchor.height, right, scale);
        return;
    }
    // Every frame without an open pop-up closes the panel. The hub hears popup_closed only while
    // it still names an owner, and any pending blur is discarded so that it cannot dismiss a later
    // pop-up.
    engine.close_panel();
    if (hub) {
        if (hub->popup_owner()) {
            WindowBrowserHost host(state);
            hub->popup_closed(host);
        }
        (void)hub->take_popup_blurred();
    }
}

void close_extension_popup_on_press(AppState& state, std::chrono::steady_clock::time_point now) {
    state.extension_popup.dismiss(now);
}

void close_extension_popup(AppState& state) { state.extension_popup.close(); }

void report_extension_pages(const AppState& state) {
    namespace hook = platform::test_hook;
    if (!hook::on()) return;
    using nlohmann::json;
    json report = json::object();
    const application::BrowserEngine& engine = state.browser->engine();
    report["backgrounds"] = json(engine.background_ids());
    report["panel"] = nullptr;
    if (const std::optional<webengine::ViewRect> r = engine.panel_rect())
        report["panel"] = json::array({r->x, r->y, r->width, r->height});
    json hellos = json::object();
    json background_hellos = json::array();
    report["popup"] = nullptr;
    if (state.extension_runtime && state.extension_runtime->hub) {
        const extensions::ExtensionHub& hub = *state.extension_runtime->hub;
        for (const auto& [tab, owners] : hub.top_frame_hellos()) {
            for (const std::string& owner : owners) hellos[owner].push_back(tab.value);
        }
        for (const std::string& owner : hub.background_hellos()) background_hellos.push_back(owner);
        if (hub.popup_owner()) report["popup"] = *hub.popup_owner();
    }
    report["hellos"] = std::move(hellos);
    report["background hellos"] = std::move(background_hellos);
    // Holds the previous report, so an event goes out only when the new report differs from it.
    static json last;
    if (report == last) return;
    last = report;
    hook::event("extension pages", std::move(report));
}

}  // namespace sf::app
