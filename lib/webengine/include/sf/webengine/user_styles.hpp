#pragma once
// Style sheets the browser adds to a view's pages as the user's own (WebKit user style
// sheets). They are how a page script's style still applies when the page's
// Content-Security-Policy refuses it as an element and as a constructed sheet: a user
// style sheet is not the page's, so the policy does not cover it. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;

namespace sf::webengine {

// The frames a script or style sheet of the browser's own goes into: all, or the top frame
// only; and of those, the ones whose address matches one of `allow` (WebKit's user-content
// patterns, "<scheme>://<host>/<path>"; empty: every address). WebKit decides this before it
// runs anything in a frame, so a frame left out never has the script's world made.
struct UserContentFrames {
    bool top_frame_only = false;
    std::vector<std::string> allow = {};
};

// A style sheet added to a view's content manager; released with its last copy.
using UserStyleHandle = std::shared_ptr<WebKitUserStyleSheet>;

// The WebKit address pattern for `pattern` ("<scheme>://<host>[:<port>]/<path>*"): WebKit's
// patterns name no port, so the port is left out (the sheet then also applies to that
// host's other ports, under the same path). None when it is no such pattern.
std::string user_style_pattern(std::string_view pattern);

// Adds `css` at the user level to every frame of the view's pages whose address matches
// `allow_pattern` (as above). It applies at once to the pages shown, and stays until
// removed. A null handle when the pattern is none.
UserStyleHandle add_user_style(WebKitUserContentManager* manager, const std::string& css,
                               std::string_view allow_pattern);
void remove_user_style(WebKitUserContentManager* manager, const UserStyleHandle& sheet);

// Adds `css` to the frames of the view's pages that `frames` names, at the level of the
// page's own sheets and before them (so the page's rules win a tie, as they do over a style
// element a script put first at document start). It applies at once to the pages shown.
// WebKit (2.50) applies such a sheet to top frames only, whatever `frames` says.
UserStyleHandle add_page_style(WebKitUserContentManager* manager, const std::string& css,
                               const UserContentFrames& frames);

}  // namespace sf::webengine
