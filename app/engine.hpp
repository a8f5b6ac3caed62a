/*
 * Wraps one owned web engine behind the browser core's engine interface, forwarding almost every
 * call unchanged so the core never depends on the concrete engine type. The free functions at the
 * end recover that concrete engine, or its ad-blocker slot, from any interface reference by a
 * checked downcast, and return null for other implementations, so callers must test the result
 * before use. The wrapper adds little of its own: span arguments are rebuilt as the engine's own
 * containers, and page posts always target the engine's tab world.
 */
#pragma once
// The window's web engine: `WebKitEngine` is the real `application::BrowserEngine`, over the
// `webengine::WebEngine`. Code that needs more of the engine than the interface offers
// reaches the real engine through `web_engine()` (none in tests) or, better, adds the
// operation to the interface.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sf/application/engine.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/session.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::app {

using application::BrowserEngine;

// The engine of a real window.
class WebKitEngine final : public BrowserEngine {
public:
    // Takes sole ownership of the engine; every method dereferences it, so it must not be null.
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
        // The engine's argument is built from the span's begin and end iterators, so the engine
        // gets a container rather than the caller's view; user scripts below are converted the
        // same way.
        engine_->set_extensions({extensions.begin(), extensions.end()});
    }
    void set_user_scripts(std::span<const domain::UserScript> scripts) override {
        engine_->set_user_scripts({scripts.begin(), scripts.end()});
    }
    // The ad blocker's content-filter slot.
    webengine::ContentFilterSlot* blocker_filter() noexcept { return &engine_->blocker_filter(); }
    // Returns the address of a slot the engine hands out by reference, so the pointer itself is
    // never null.
    const webengine::ContentFilterSlot* blocker_filter() const noexcept { return &engine_->blocker_filter(); }
    void post_to_page(const webengine::PageOwner& owner, const std::string& json) override {
        // The caller does not pick the page world: every post through this interface goes to the
        // engine's tab world.
        engine_->post_to_page(owner, json, engine_->tab_world());
    }
    // Replies and releases are keyed by the same numeric handle, passed straight through to the
    // engine.
    void reply_to_message(std::uint64_t reply, const std::string& text) override { engine_->reply(reply, text); }
    void release_message(std::uint64_t reply) override { engine_->release(reply); }
    // Exposes the engine without giving up ownership; the pointer is only valid while this wrapper
    // lives.
    webengine::WebEngine* web_engine() noexcept { return engine_.get(); }
    const webengine::WebEngine* web_engine() const noexcept { return engine_.get(); }

private:
    // Sole owner of the engine, destroyed with the wrapper.
    std::unique_ptr<webengine::WebEngine> engine_;
};

// The real engine behind the browser's, and its ad-blocker content-filter slot; none when
// the browser runs over another engine (tests), whose engine compiles nothing.
inline webengine::WebEngine* web_engine(BrowserEngine& engine) noexcept {
    // A pointer dynamic_cast yields null instead of throwing when the engine is another
    // implementation, which becomes the null result here.
    auto* webkit = dynamic_cast<WebKitEngine*>(&engine);
    return webkit ? webkit->web_engine() : nullptr;
}
inline const webengine::WebEngine* web_engine(const BrowserEngine& engine) noexcept {
    const auto* webkit = dynamic_cast<const WebKitEngine*>(&engine);
    return webkit ? webkit->web_engine() : nullptr;
}
// Same downcast as web_engine; whenever the engine is a WebKitEngine the slot pointer is non-null.
inline webengine::ContentFilterSlot* blocker_filter(BrowserEngine& engine) noexcept {
    auto* webkit = dynamic_cast<WebKitEngine*>(&engine);
    return webkit ? webkit->blocker_filter() : nullptr;
}
inline const webengine::ContentFilterSlot* blocker_filter(const BrowserEngine& engine) noexcept {
    const auto* webkit = dynamic_cast<const WebKitEngine*>(&engine);
    return webkit ? webkit->blocker_filter() : nullptr;
}

}  // namespace sf::app
