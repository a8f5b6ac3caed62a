#pragma once
// The user style sheets a tab's pages got because their Content-Security-Policy refused a
// page script's style (the hub's "style.fallback"). Each belongs to the tab it was asked
// for and lasts until that tab's main frame commits a new document or the tab goes away.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "sf/domain/session.hpp"
#include "sf/webengine/user_styles.hpp"

namespace sf::webengine {

class WebEngine;

class TabStyleFallbacks {
public:
    // A page that adds styles in a loop must not grow the tab's sheets without end.
    static constexpr std::size_t kMaxPerTab = 64;

    // Adds the sheet to the tab's view (nothing when the tab has no view, the pattern is
    // not one WebKit takes, the same sheet is there already or the tab has its most).
    void add(WebEngine& engine, domain::TabId tab, const std::string& css, const std::string& allow_pattern);
    // Removes the tab's sheets from its view (when it still has one) and forgets them.
    void clear(WebEngine* engine, domain::TabId tab);
    std::size_t count(domain::TabId tab) const;

private:
    struct Sheet {
        std::string css;
        std::string pattern;
        UserStyleHandle handle;
    };
    std::map<domain::TabId, std::vector<Sheet>> sheets_;
};

}  // namespace sf::webengine
