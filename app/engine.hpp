#pragma once
// What the window asks of its web engine, as an interface: the browser operations, the
// action dispatcher and the frame loop talk to `BrowserEngine`, so that they run in tests
// against a fake without an X display. `WebKitEngine` is the real one, over the
// `webengine::WebEngine`; code that needs more of the engine than this interface
// offers reaches the real engine through `web_engine()` (none in tests) or, better, adds
// the operation here.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sf/application/extension_lists.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/session.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::app {

class BrowserEngine : public application::ExtensionEngine {
public:
    // Creates the tab's view and starts loading `address`; the view stays hidden until
    // `show_tab`. One of the two operations that fail (with the engine's text).
    virtual std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address) = 0;
    // Fails with "no view for tab {}" when the tab has none.
    virtual std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string& address) = 0;
    // Shows that tab's view (none: no view is shown).
    virtual void show_tab(std::optional<domain::TabId> tab) = 0;
    virtual void close_view(domain::TabId tab) = 0;
    // Whether the tab has a view (a restored tab gets one when first shown).
    virtual bool has_view(domain::TabId tab) const = 0;
    virtual void reload(domain::TabId tab) = 0;
    virtual void go_back(domain::TabId tab) = 0;
    virtual void go_forward(domain::TabId tab) = 0;
    virtual void open_devtools(const webengine::PageOwner& owner) = 0;
    // Keyboard focus back to the chrome's window.
    virtual void focus() = 0;
    // The tab shown now.
    virtual std::optional<domain::TabId> visible() const = 0;

    // The frame loop's part.
    // Polls both content-filter slots and re-applies the filters when one changed.
    virtual bool poll_filters() = 0;
    // Places the visible view in the page area (points; `scale` pixels per point).
    virtual void resize(float left, float top, float right, float bottom, float scale) = 0;
    // Rectangles (physical pixels) the chrome draws over the page area.
    virtual void set_overlays(std::vector<webengine::ViewRect> overlays) = 0;
    // What the tab's view knows of the TLS of its last load.
    virtual std::optional<webengine::TlsStatus> tls_status(domain::TabId tab) const = 0;

    // The ad blocker's content-filter slot; none in tests, whose engine compiles nothing.
    virtual webengine::ContentFilterSlot* blocker_filter() noexcept { return nullptr; }
    // Hands a reply or an event to a page's scripts (window.__sfReply in their world); a
    // page without a view is skipped.
    virtual void post_to_page(const webengine::PageOwner&, const std::string&) {}
    // Answers a page message through the reply handle the engine kept for it
    // (EngineEvent::PageMessage::reply), or lets go of the handle unanswered.
    virtual void reply_to_message(std::uint64_t, const std::string&) {}
    virtual void release_message(std::uint64_t) {}

    // The real engine, for what this interface does not cover; none in tests.
    virtual webengine::WebEngine* web_engine() noexcept { return nullptr; }
};

// The engine of a real window.
class WebKitEngine final : public BrowserEngine {
public:
    explicit WebKitEngine(std::unique_ptr<webengine::WebEngine> engine) : engine_(std::move(engine)) {}

    std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address) override {
        return engine_->create_view(tab, address);
    }
    std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string& address) override {
        return engine_->load_url(tab, address);
    }
    void show_tab(std::optional<domain::TabId> tab) override { engine_->show_tab(tab); }
    void close_view(domain::TabId tab) override { engine_->close_view(tab); }
    bool has_view(domain::TabId tab) const override { return engine_->has_view(tab); }
    void reload(domain::TabId tab) override { engine_->reload(tab); }
    void go_back(domain::TabId tab) override { engine_->go_back(tab); }
    void go_forward(domain::TabId tab) override { engine_->go_forward(tab); }
    void open_devtools(const webengine::PageOwner& owner) override { engine_->open_devtools(owner); }
    void focus() override { engine_->focus(); }
    std::optional<domain::TabId> visible() const override { return engine_->visible(); }
    bool poll_filters() override { return engine_->poll_filters(); }
    void resize(float left, float top, float right, float bottom, float scale) override {
        engine_->resize(left, top, right, bottom, scale);
    }
    void set_overlays(std::vector<webengine::ViewRect> overlays) override {
        engine_->set_overlays(std::move(overlays));
    }
    std::optional<webengine::TlsStatus> tls_status(domain::TabId tab) const override {
        return engine_->tls_status(tab);
    }
    void set_extensions(std::span<const domain::InstalledExtension> extensions) override {
        engine_->set_extensions({extensions.begin(), extensions.end()});
    }
    void set_user_scripts(std::span<const domain::UserScript> scripts) override {
        engine_->set_user_scripts({scripts.begin(), scripts.end()});
    }
    webengine::ContentFilterSlot* blocker_filter() noexcept override { return &engine_->blocker_filter(); }
    void post_to_page(const webengine::PageOwner& owner, const std::string& json) override {
        engine_->post_to_page(owner, json, engine_->tab_world());
    }
    void reply_to_message(std::uint64_t reply, const std::string& text) override { engine_->reply(reply, text); }
    void release_message(std::uint64_t reply) override { engine_->release(reply); }
    webengine::WebEngine* web_engine() noexcept override { return engine_.get(); }

private:
    std::unique_ptr<webengine::WebEngine> engine_;
};

}  // namespace sf::app
