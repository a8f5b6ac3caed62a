#pragma once
// The page-script bundle: every script the browser puts into a tab's pages is wrapped with
// its own copy of the page-script runtime (the JavaScript in `runtime/`, built into the
// program), the per-run token, a fresh reply channel and the bridge choice. The bundle's
// first entry is always the blocker's element-hiding script. Log target
// `infrastructure::page_scripts`.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sf/webengine/web_engine.hpp"

namespace sf::webengine {

// Every bundle entry starts with it.
inline constexpr std::string_view kPageScriptMarker = "/*sailing-fireflies page script*/";

// 16 random bytes as 32 lower-case hexadecimal characters (channels, nonces).
std::string random_hex_id();

// The runtime text placed into every wrapped script.
std::string_view page_runtime();

// The marker, then a function holding the TOKEN, CHANNEL (new) and BRIDGE ("ipc", or
// "android" with `android_bridge`) constants, the runtime and the script, called at once.
std::string wrap_page_script(std::string_view token, bool android_bridge, std::string_view script);

// The window's page-script runtime as the web engine sees it. The bundle holds the
// blocker's element-hiding entry; extensions' content scripts, user scripts and the
// `sf-ext` pages are not served yet (the scheme answers "not found").
class PageScriptRuntime final : public PageRuntime {
public:
    explicit PageScriptRuntime(std::string token) : token_(std::move(token)) {}

    SchemeResponse serve(const SchemeRequest& request) override;
    void set_extensions(const std::vector<domain::InstalledExtension>& extensions) override;
    std::vector<PageScript> build_page_scripts(const std::vector<domain::InstalledExtension>& extensions,
                                               const std::vector<domain::UserScript>& user_scripts,
                                               const ScriptWorld& tab_world) override;

    const std::string& token() const noexcept { return token_; }

private:
    std::string token_;
};

}  // namespace sf::webengine
