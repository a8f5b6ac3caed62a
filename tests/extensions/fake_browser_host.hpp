#pragma once
// A BrowserHost that records what the hub asked of the window, with a strip of tabs the
// test sets up.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sf/extensions/browser_host.hpp"

namespace sf::test {

class FakeBrowserHost final : public extensions::BrowserHost {
public:
    // Every answer and event text in the order the hub gave them, with where it went:
    // "reply <id>" or "post <page>".
    struct Delivery {
        std::string to;
        std::string text;
        bool operator==(const Delivery&) const = default;
    };
    struct StyleFallback {
        domain::TabId tab;
        std::string css;
        std::string allow;
        bool operator==(const StyleFallback&) const = default;
    };
    // Holds the completion callback, so a test can call it later to finish the script run at a
    // moment of its choosing.
    struct ScriptRun {
        domain::TabId tab;
        std::string script;
        std::string world;
        extensions::ScriptDone done;
    };

    std::vector<extensions::TabInfo> strip;
    std::vector<Delivery> deliveries;
    std::vector<extensions::ReplyId> released;
    std::vector<StyleFallback> styles;
    std::vector<ScriptRun> scripts;
    std::vector<domain::TabId> reloaded;
    std::vector<domain::TabId> closed;
    // The URL as requested, nullopt included, even though the tab itself shows "about:blank".
    std::vector<std::optional<std::string>> opened;
    bool refuse_open = false;
    // The extensions (ids) whose background pages the window runs.
    std::set<std::string> backgrounds;
    int refreshes = 0;
    // Each opened tab takes the next number: 100, then 101, and so on.
    std::uint64_t next_tab = 100;

    std::vector<extensions::TabInfo> tabs() override { return strip; }
    std::optional<domain::TabId> open_tab(const std::optional<std::string>& url, bool active) override {
        // A refused open records nothing and leaves the strip unchanged.
        if (refuse_open) return std::nullopt;
        const domain::TabId id{next_tab++};
        if (active) {
            for (auto& t : strip) t.active = false;
        }
        // A new tab has an empty title and is marked as loading.
        strip.push_back(extensions::TabInfo{url.value_or("about:blank"), "", id, active, true});
        opened.push_back(url);
        return id;
    }
    void update_tab(domain::TabId tab, const std::optional<std::string>& url, bool active) override {
        const bool known = std::ranges::any_of(strip, [&](const extensions::TabInfo& t) { return t.id == tab; });
        for (auto& t : strip) {
            if (t.id == tab && url) t.url = *url;
            // Activation happens only for an id in the strip; an unknown id leaves every active
            // flag as it was instead of clearing them all.
            if (active && known) t.active = t.id == tab;
        }
    }
    bool close_tab(domain::TabId tab) override {
        // Every request is recorded, even for ids not in the strip; the return value says whether
        // one was removed.
        closed.push_back(tab);
        return std::erase_if(strip, [&](const extensions::TabInfo& t) { return t.id == tab; }) > 0;
    }
    void reload_tab(domain::TabId tab) override { reloaded.push_back(tab); }
    void post_to_page(const webengine::PageOwner& page, const std::string& json) override {
        deliveries.push_back(Delivery{"post " + page.debug(), json});
    }
    void run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world,
                    extensions::ScriptDone done) override {
        scripts.push_back(ScriptRun{tab, script, world.name(), std::move(done)});
    }
    void refresh_extensions() override { ++refreshes; }
    void reply(extensions::ReplyId reply, const std::string& text) override {
        deliveries.push_back(Delivery{"reply " + std::to_string(reply), text});
    }
    void release(extensions::ReplyId reply) override { released.push_back(reply); }
    void add_style_fallback(domain::TabId tab, const std::string& css, const std::string& allow) override {
        styles.push_back(StyleFallback{tab, css, allow});
    }
    bool runs_background_page(const domain::ExtensionId& extension) override {
        return backgrounds.contains(extension.text());
    }

    // The texts delivered to one destination ("reply 7", "post Tab(TabId(1))").
    std::vector<std::string> to(const std::string& destination) const {
        std::vector<std::string> out;
        for (const auto& d : deliveries) {
            if (d.to == destination) out.push_back(d.text);
        }
        return out;
    }
    // Resets only deliveries and released; tabs, scripts, styles and counters persist across
    // calls.
    void clear() {
        deliveries.clear();
        released.clear();
    }
};

}  // namespace sf::test
