#pragma once
// What the browser asks of its web engine, as an interface: the browser operations, the
// action dispatcher and the frame loop talk to `BrowserEngine`, so that they run in tests
// against a fake without an X display. The real one (over WebKitGTK) lives with the
// window, which also reaches what only the real engine has (its content-filter slots, the
// engine itself) through it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sf/application/extension_lists.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/domain/page_view.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

class BrowserEngine : public ExtensionEngine {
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
    virtual void open_devtools(const domain::PageOwner& owner) = 0;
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
    virtual void set_overlays(std::vector<domain::ViewRect> overlays) = 0;
    // What the tab's view knows of the TLS of its last load.
    virtual std::optional<domain::TlsStatus> tls_status(domain::TabId tab) const = 0;

    // Hands a reply or an event to a page's scripts (window.__sfReply in their world); a
    // page without a view is skipped.
    virtual void post_to_page(const domain::PageOwner&, const std::string&) {}
    // Answers a page message through the reply handle the engine kept for it
    // (EngineEvent::PageMessage::reply), or lets go of the handle unanswered.
    virtual void reply_to_message(std::uint64_t, const std::string&) {}
    virtual void release_message(std::uint64_t) {}
};

}  // namespace sf::application
