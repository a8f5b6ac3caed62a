#pragma once
// What the browser asks of its web engine, as an interface: the browser's operations, the
// window's `apply` and `tick` and the extensions' host talk to `BrowserEngine`, so that
// they run in tests against a fake without an X display. The real one, over WebKitGTK, is
// the shell's `WebKitEngine`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/extension_lists.hpp"
#include "sf/base/channel.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/extension_network_rules.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/domain/page_view.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

// Where the ad blocker's rules stand in the engine's content filter.
struct FilterProgress {
    // The generation of the newest rule worker started.
    std::uint64_t generation = 0;
    // The newest generation whose outcome is in force (or was refused); whoever waits for
    // a worker's effect waits until this reaches its generation.
    std::uint64_t settled_generation = 0;
    // The filter kept from the last run is still being loaded.
    bool restoring = false;
    // A filter is on the pages.
    bool in_force = false;
};

// Where the next rule worker of the ad blocker sends its rules: only the rules of the
// newest generation take effect.
struct RulesTarget {
    std::uint64_t generation = 0;
    base::Sender<domain::RuleSetRequest> sender;
};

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
    // Why the web process behind the tab's page ended, until the page loads again; none
    // while it runs.
    virtual std::optional<domain::PageProcessEnd> page_ended(domain::TabId) const { return std::nullopt; }

    // Hands a reply or an event to a page's scripts (window.__sfReply in their world); a
    // page without a view is skipped.
    virtual void post_to_page(const domain::PageOwner&, const std::string&) {}
    // Answers a page message through the reply handle the engine kept for it
    // (EngineEvent::PageMessage::reply), or lets go of the handle unanswered.
    virtual void reply_to_message(std::uint64_t, const std::string&) {}
    virtual void release_message(std::uint64_t) {}

    // The views of the first tabs can wait for the window's first frame (and the engine
    // with them); while they wait, a view asked for counts as made.
    virtual bool holding_views() const = 0;
    // Makes what waited: the engine, then the held views (an engine may hold them further,
    // until its extensions' background pages have loaded: holding_views() tells). A view
    // that cannot be made is left out and its failure returned (the rest are still made).
    virtual std::expected<void, base::EngineError> release_views() = 0;

    // The ad blocker's content filter; none while the engine has none (not made yet, or
    // an engine that compiles no filters).
    virtual std::optional<FilterProgress> blocker_filter() const = 0;
    // Starts the next generation of the blocker's rules; none as above.
    virtual std::optional<RulesTarget> next_blocker_rules() = 0;

    // Whether the tab views report their resource loads (EngineEvent::Resource): on only
    // while some extension listens to them.
    virtual void watch_resources(bool on) = 0;
    // The page-script bundle built off the frame, with its message handlers: installed in
    // every tab view (from its next load) and in every view made later.
    virtual void set_page_bundle(std::vector<domain::PageScript> scripts,
                                 std::vector<domain::MessageHandler> handlers) = 0;
    // Whether the page has a view now (a view held at the start has none yet).
    virtual bool has_page(const domain::PageOwner& owner) const = 0;
    // Runs a script in `world` of the tab's page; `done` gets its result (a failure when
    // the tab has no page).
    virtual void run_script(domain::TabId tab, const std::string& script, const domain::ScriptWorld& world,
                            std::function<void(domain::ScriptResult)> done) = 0;
    // A user style sheet for the tab's pages that their Content-Security-Policy refused
    // as a page script's style; it lasts until `clear_style_fallbacks` for the tab. Nothing
    // when the tab has no page, the pattern is not one the engine takes, the same sheet is
    // there already or the tab has its most.
    virtual void add_style_fallback(domain::TabId tab, const std::string& css, const std::string& allow_pattern) = 0;
    virtual void clear_style_fallbacks(domain::TabId tab) = 0;

    // The extensions' background pages: those running now, by extension id.
    virtual bool has_background(std::string_view extension) const = 0;
    virtual std::vector<std::string> background_ids() const = 0;
    // The pop-up panel: shows the page at `address` under the anchor point (points),
    // within the window's right edge, at its measured size or the default one.
    virtual void place_panel(const std::string& address, float anchor_x, float anchor_y, float right,
                             float scale) = 0;
    virtual void close_panel() = 0;
    // Measures the panel's page again, now and then (the page may grow).
    virtual void probe_panel(std::chrono::steady_clock::time_point now) = 0;
    // Where the panel is in the window; none without one.
    virtual std::optional<domain::ViewRect> panel_rect() const = 0;
    // The text the panel's page shows, for the window's test hook: `done` gets it once the
    // page answers; nothing without a panel.
    virtual void read_panel_text(std::function<void(std::string)> done) = 0;
};

}  // namespace sf::application
