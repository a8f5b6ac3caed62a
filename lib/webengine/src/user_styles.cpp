/*
 * Turns match patterns into the form WebKit's allow lists take and makes the style sheets and user
 * style sheets that use them. Each add function builds a sheet, wraps it in a handle that holds
 * the reference, and adds it to the content manager when one is given. The handle is what
 * remove_user_style later uses to take that sheet out again.
 */
#include "sf/webengine/user_styles.hpp"

#include <vector>

#include "webkit_glib.hpp"

namespace sf::webengine {

std::string user_style_pattern(std::string_view pattern) {
    const std::size_t scheme_end = pattern.find("://");
    // Empty for a pattern without "://" or with nothing before it.
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const std::size_t host_start = scheme_end + 3;
    const std::size_t path_start = pattern.find('/', host_start);
    if (path_start == std::string_view::npos || path_start == host_start) return {};
    std::string_view host = pattern.substr(host_start, path_start - host_start);
    // An IPv6 literal keeps its colons; a port follows its closing bracket.
    const std::size_t bracket = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
        host = host.substr(0, colon);
    // WebKit takes "*" only as the whole host or before a dot at its start.
    if (host.empty() || host.find('*') != std::string_view::npos) return {};
    std::string out(pattern.substr(0, host_start));
    out += host;
    out += pattern.substr(path_start);
    return out;
}

UserStyleHandle add_user_style(WebKitUserContentManager* manager, const std::string& css,
                               std::string_view allow_pattern) {
    const std::string pattern = user_style_pattern(allow_pattern);
    // With no usable pattern no sheet is made, which add reports as a null handle.
    if (pattern.empty()) return nullptr;
    // WebKit reads the allow list up to a null entry.
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
    UserStyleHandle handle(sheet, glib::Unref{});
    // Without a manager the sheet is still made and returned, but it is added nowhere.
    if (manager) webkit_user_content_manager_add_style_sheet(manager, sheet);
    return handle;
}

UserStyleHandle add_page_style(WebKitUserContentManager* manager, const std::string& css,
                               const UserContentFrames& frames) {
    // The pointers borrow from frames.allow, which outlives the call that copies them.
    std::vector<const char*> allow;
    for (const std::string& pattern : frames.allow) allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        css.c_str(), frames.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_STYLE_LEVEL_AUTHOR, frames.allow.empty() ? nullptr : allow.data(), nullptr);
    UserStyleHandle handle(sheet, glib::Unref{});
    if (manager) webkit_user_content_manager_add_style_sheet(manager, sheet);
    return handle;
}

void remove_user_style(WebKitUserContentManager* manager, const UserStyleHandle& sheet) {
    if (manager && sheet) webkit_user_content_manager_remove_style_sheet(manager, sheet.get());
}

}  // namespace sf::webengine
