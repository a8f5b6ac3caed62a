#pragma once
// The window's web engine: `WebKitEngine` is the real `application::BrowserEngine`, over the
// `webengine::WebEngine`. Code that needs more of the engine than the interface offers adds
// the operation to the interface, so that the window's paths run over the tests' engines too.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sf/application/browser.hpp"
#include "sf/application/browser_engine.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/session.hpp"
#include "sf/webengine/style_fallbacks.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::app {

// The engine of a real window.
//
// At the start the views are held: the first tabs' views (a web process to start, a page
// to load) are made only once the window has drawn its first frame (`release_views`), so
// that the chrome shows without waiting for them, and once the extensions' background
// pages have loaded (within a bound), so that the tabs' content scripts find them ready.
// Meanwhile a held view counts as made.
//
// The web engine itself (WebKit's context, its network session, the stored content
// filters) can wait for the first frame too: made from `make` by `release_views`, before
// the held views. Until then what the window asks of it is kept (the extension and
// user-script lists, the view's place and overlays) and handed over once it exists, and
// what needs a page (reload, a message's reply) has none to act on.
class WebKitEngine final : public application::BrowserEngine {
public:
    using Made = std::expected<std::unique_ptr<webengine::WebEngine>, base::EngineError>;
    using Maker = std::move_only_function<Made()>;

    explicit WebKitEngine(std::unique_ptr<webengine::WebEngine> engine, bool hold_views = false)
        : engine_(std::move(engine)), holding_(hold_views) {}
    // Holds the views and makes the engine with `make` when they are released; `made` runs
    // once it exists and has what was kept for it.
    WebKitEngine(Maker make, std::move_only_function<void()> made)
        : holding_(true), make_(std::move(make)), made_(std::move(made)) {}

    std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address) override {
        if (holding_) {
            held_.push_back({tab, address});
            return {};
        }
        if (!engine_) return std::unexpected(base::EngineError(base::ErrorKind::Unavailable, "no web engine"));
        return engine_->create_view(tab, address);
    }
    std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string& address) override {
        if (HeldView* held = held_view(tab)) {
            held->address = address;
            return {};
        }
        if (!engine_) return std::unexpected(base::EngineError(base::ErrorKind::Unavailable, "no web engine"));
        return engine_->load_url(tab, address);
    }
    void show_tab(std::optional<domain::TabId> tab) override {
        if (holding_) {
            shown_ = tab;
            return;
        }
        if (engine_) engine_->show_tab(tab);
    }
    void close_view(domain::TabId tab) override {
        if (holding_) {
            std::erase_if(held_, [tab](const HeldView& v) { return v.tab == tab; });
            if (shown_ == tab) shown_.reset();
        }
        if (engine_) engine_->close_view(tab);
    }
    bool has_view(domain::TabId tab) const override {
        return (holding_ && std::ranges::any_of(held_, [tab](const HeldView& v) { return v.tab == tab; })) ||
               (engine_ && engine_->has_view(tab));
    }
    // Makes the engine when it is still to be made, which starts the background pages.
    // Once none of them is still loading, or kBackgroundPagesWait after the engine was made,
    // makes the held views, in the order they were asked for, and shows the tab last asked
    // for; until then they stay held (called again, each update, while holding_views()).
    // A view that cannot be made is left out, as a tab shown later would be: its tab keeps
    // its address, and the failure is the one returned (the rest are still made). An engine
    // that cannot be made makes no view.
    std::expected<void, base::EngineError> release_views() override;
    static constexpr std::chrono::seconds kBackgroundPagesWait{5};
    bool holding_views() const noexcept override { return holding_; }
    void reload(domain::TabId tab) override {
        if (engine_) engine_->reload(tab);
    }
    void go_back(domain::TabId tab) override {
        if (engine_) engine_->go_back(tab);
    }
    void go_forward(domain::TabId tab) override {
        if (engine_) engine_->go_forward(tab);
    }
    void open_devtools(const webengine::PageOwner& owner) override {
        if (engine_) engine_->open_devtools(owner);
    }
    void focus() override {
        if (engine_) engine_->focus();
    }
    std::optional<domain::TabId> visible() const override { return engine_ ? engine_->visible() : std::nullopt; }
    bool poll_filters() override { return engine_ && engine_->poll_filters(); }
    void resize(float left, float top, float right, float bottom, float scale) override {
        if (!engine_) {
            kept_.place = {left, top, right, bottom, scale};
            return;
        }
        engine_->resize(left, top, right, bottom, scale);
    }
    void set_overlays(std::vector<webengine::ViewRect> overlays) override {
        if (!engine_) {
            kept_.overlays = std::move(overlays);
            return;
        }
        engine_->set_overlays(std::move(overlays));
    }
    std::optional<webengine::TlsStatus> tls_status(domain::TabId tab) const override {
        return engine_ ? engine_->tls_status(tab) : std::nullopt;
    }
    std::optional<domain::PageProcessEnd> page_ended(domain::TabId tab) const override {
        return engine_ ? engine_->page_ended(tab) : std::nullopt;
    }
    void set_extensions(std::span<const domain::InstalledExtension> extensions) override {
        if (!engine_) {
            kept_.extensions.emplace(extensions.begin(), extensions.end());
            return;
        }
        engine_->set_extensions({extensions.begin(), extensions.end()});
    }
    void set_user_scripts(std::span<const domain::UserScript> scripts) override {
        if (!engine_) {
            kept_.user_scripts.emplace(scripts.begin(), scripts.end());
            return;
        }
        engine_->set_user_scripts({scripts.begin(), scripts.end()});
    }
    // The ad blocker's content-filter slot; none until the engine is made.
    std::optional<application::FilterProgress> blocker_filter() const override;
    std::optional<application::RulesTarget> next_blocker_rules() override;
    void post_to_page(const webengine::PageOwner& owner, const std::string& json) override {
        if (engine_) engine_->post_to_page(owner, json, engine_->tab_world());
    }
    void reply_to_message(std::uint64_t reply, const std::string& text) override {
        if (engine_) engine_->reply(reply, text);
    }
    void release_message(std::uint64_t reply) override {
        if (engine_) engine_->release(reply);
    }
    void watch_resources(bool on) override {
        if (engine_) engine_->watch_resources(on);
    }
    void set_page_bundle(std::vector<webengine::PageScript> scripts,
                         std::vector<webengine::MessageHandler> handlers) override {
        if (engine_) engine_->set_page_bundle(std::move(scripts), std::move(handlers));
    }
    bool has_page(const webengine::PageOwner& owner) const override { return engine_ && engine_->page(owner); }
    void run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world,
                    webengine::ScriptCompletion done) override;
    void add_style_fallback(domain::TabId tab, const std::string& css, const std::string& allow_pattern) override {
        if (engine_) style_fallbacks_.add(*engine_, tab, css, allow_pattern);
    }
    void clear_style_fallbacks(domain::TabId tab) override { style_fallbacks_.clear(engine_.get(), tab); }
    bool has_background(std::string_view extension) const override {
        return engine_ && engine_->has_background(extension);
    }
    std::vector<std::string> background_ids() const override {
        return engine_ ? engine_->background_ids() : std::vector<std::string>();
    }
    void place_panel(const std::string& address, float anchor_x, float anchor_y, float right, float scale) override {
        if (engine_) engine_->place_panel(address, anchor_x, anchor_y, right, scale);
    }
    void close_panel() override {
        if (engine_) engine_->show_panel(std::nullopt, {});
    }
    void probe_panel(std::chrono::steady_clock::time_point now) override {
        if (engine_) engine_->probe_panel(now);
    }
    std::optional<webengine::ViewRect> panel_rect() const override {
        if (!engine_ || !engine_->panel_address()) return std::nullopt;
        return engine_->panel_rect();
    }
    void read_panel_text(std::function<void(std::string)> done) override {
        if (engine_) engine_->read_panel_text(std::move(done));
    }

private:
    struct HeldView {
        domain::TabId tab;
        std::string address;
    };
    // What the window asked of the engine before it was made (the latest of each).
    struct Kept {
        struct Place {
            float left, top, right, bottom, scale;
        };
        std::optional<Place> place;
        std::optional<std::vector<webengine::ViewRect>> overlays;
        std::optional<std::vector<domain::InstalledExtension>> extensions;
        std::optional<std::vector<domain::UserScript>> user_scripts;
    };
    HeldView* held_view(domain::TabId tab) {
        if (!holding_) return nullptr;
        auto it = std::ranges::find_if(held_, [tab](const HeldView& v) { return v.tab == tab; });
        return it == held_.end() ? nullptr : &*it;
    }
    std::expected<void, base::EngineError> make_engine();

    std::unique_ptr<webengine::WebEngine> engine_;
    bool holding_ = false;
    std::optional<std::chrono::steady_clock::time_point> engine_made_at_;
    std::vector<HeldView> held_;
    std::optional<domain::TabId> shown_;
    Maker make_;
    std::move_only_function<void()> made_;
    Kept kept_;
    // After the engine: its sheets go before the views they were added to.
    webengine::TabStyleFallbacks style_fallbacks_;
};

// Makes the engine and the views held at the start (see WebKitEngine). Its failure is the
// start's: the first tabs cannot be opened.
std::expected<void, base::EngineError> release_held_views(application::Browser& browser);

}  // namespace sf::app
