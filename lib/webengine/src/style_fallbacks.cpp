/*
 * Keeps, per tab, user style sheets added to that tab's view so they can be taken out again. The
 * sheets sit in a map from tab to a list of css text, allow pattern and handle. `add` prunes tabs
 * whose views are gone, then adds at most one copy of each css and pattern pair, up to kMaxPerTab
 * per tab. `clear` removes a tab's sheets from its content manager and forgets the tab, and
 * `count` reports how many sheets a tab holds.
 */
#include "sf/webengine/style_fallbacks.hpp"

#include <algorithm>

#include "sf/webengine/web_engine.hpp"

namespace sf::webengine {

namespace {

// Null when there is no engine, no view for the tab, or the view has no content manager.
WebKitUserContentManager* manager_of(WebEngine* engine, domain::TabId tab) {
    WebView* view = engine ? engine->page(PageOwner::tab(tab)) : nullptr;
    return view ? view->content_manager() : nullptr;
}

}  // namespace

void TabStyleFallbacks::add(WebEngine& engine, domain::TabId tab, const std::string& css,
                            const std::string& allow_pattern) {
    // Tabs closed since: their views went with their sheets.
    std::erase_if(sheets_, [&](const auto& entry) { return !engine.has_view(entry.first); });
    WebKitUserContentManager* manager = manager_of(&engine, tab);
    if (!manager) return;
    // operator[] creates the tab's list here, so a tab can keep an empty entry when the add below
    // fails.
    std::vector<Sheet>& sheets = sheets_[tab];
    // Past the cap a further sheet is dropped without notice.
    if (sheets.size() >= kMaxPerTab) return;
    if (std::ranges::any_of(sheets, [&](const Sheet& s) { return s.css == css && s.pattern == allow_pattern; })) return;
    UserStyleHandle handle = add_user_style(manager, css, allow_pattern);
    // A null handle means add_user_style refused the pattern, so nothing was added.
    if (!handle) return;
    sheets.push_back(Sheet{css, allow_pattern, std::move(handle)});
}

void TabStyleFallbacks::clear(WebEngine* engine, domain::TabId tab) {
    auto it = sheets_.find(tab);
    if (it == sheets_.end()) return;
    WebKitUserContentManager* manager = manager_of(engine, tab);
    // When the view is already gone the manager is null, so no removal is made; erasing the entry
    // still lets the handles go.
    for (const Sheet& sheet : it->second) remove_user_style(manager, sheet.handle);
    sheets_.erase(it);
}

std::size_t TabStyleFallbacks::count(domain::TabId tab) const {
    auto it = sheets_.find(tab);
    return it == sheets_.end() ? 0 : it->second.size();
}

}  // namespace sf::webengine
