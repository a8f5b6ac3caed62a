#include "webkit_engine.hpp"

#include <algorithm>
#include <utility>

#include "sf/base/exec_clock.hpp"
#include "sf/base/log.hpp"

namespace sf::app {

std::expected<void, base::EngineError> WebKitEngine::make_engine() {
    if (engine_ || !make_) return {};
    Made made = std::exchange(make_, nullptr)();
    if (!made) return std::unexpected(made.error());
    engine_ = std::move(*made);
    Kept kept = std::exchange(kept_, {});
    if (kept.place) engine_->resize(kept.place->left, kept.place->top, kept.place->right, kept.place->bottom, kept.place->scale);
    if (kept.overlays) engine_->set_overlays(std::move(*kept.overlays));
    if (kept.extensions) engine_->set_extensions(std::move(*kept.extensions));
    if (kept.user_scripts) engine_->set_user_scripts(std::move(*kept.user_scripts));
    if (made_) std::exchange(made_, nullptr)();
    base::startup_step("web engine made");
    return {};
}

std::expected<void, base::EngineError> WebKitEngine::release_views() {
    if (!holding_) return {};
    if (auto made = make_engine(); !made) {
        holding_ = false;
        held_.clear();
        return made;
    }
    // The background pages started with the engine come first: a tab's content scripts
    // talk to them from the tab's first page on, and an extension whose page still loads
    // may answer them before it is ready, or not at all. A page that takes longer than
    // kBackgroundPagesWait does not hold the tabs back any further.
    const auto now = std::chrono::steady_clock::now();
    if (!engine_made_at_) engine_made_at_ = now;
    if (engine_ && engine_->background_pages_loading() && now - *engine_made_at_ < kBackgroundPagesWait) return {};
    holding_ = false;
    std::vector<HeldView> held = std::exchange(held_, {});
    const std::optional<domain::TabId> shown = std::exchange(shown_, std::nullopt);
    // The tab on screen first, and shown at once: its page is the one waited for, and the
    // other tabs' views would only keep the main thread from answering its web process.
    std::ranges::stable_partition(held, [&shown](const HeldView& view) { return view.tab == shown; });
    std::expected<void, base::EngineError> result;
    bool shown_made = false;
    for (const HeldView& view : held) {
        if (auto made = engine_->create_view(view.tab, view.address); !made && result) result = made;
        if (!shown_made) {
            shown_made = true;
            engine_->show_tab(shown);
        }
    }
    if (!shown_made) engine_->show_tab(shown);
    return result;
}

std::optional<application::FilterProgress> WebKitEngine::blocker_filter() const {
    if (!engine_) return std::nullopt;
    const webengine::ContentFilterSlot& slot = engine_->blocker_filter();
    return application::FilterProgress{slot.generation(), slot.settled_generation(), slot.restoring(),
                                       slot.filter().has_value()};
}

std::optional<application::RulesTarget> WebKitEngine::next_blocker_rules() {
    if (!engine_) return std::nullopt;
    webengine::ContentFilterSlot& slot = engine_->blocker_filter();
    const std::uint64_t generation = slot.next_generation();
    return application::RulesTarget{generation, slot.sender()};
}

void WebKitEngine::run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world,
                              webengine::ScriptCompletion done) {
    webengine::WebView* view = engine_ ? engine_->page(webengine::PageOwner::tab(tab)) : nullptr;
    if (!view) {
        if (done) done(std::unexpected(std::string("no page")));
        return;
    }
    view->evaluate(script, world, std::move(done));
}

std::expected<void, base::EngineError> release_held_views(application::Browser& browser) {
    if (!browser.holding_views()) return {};
    auto made = browser.release_views();
    if (!browser.holding_views()) base::startup_step("first views made");
    return made;
}

}  // namespace sf::app
