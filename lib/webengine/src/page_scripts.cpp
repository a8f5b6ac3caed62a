#include "sf/webengine/page_scripts.hpp"

#include "sf/base/codec.hpp"
#include "sf/base/json.hpp"

namespace sf::embedded {
extern const std::string_view page_runtime_js;
}

namespace sf::webengine {

std::string random_hex_id() { return base::random_hex(16); }

std::string_view page_runtime() { return embedded::page_runtime_js; }

std::string wrap_page_script(std::string_view token, bool android_bridge, std::string_view script) {
    std::string out;
    out.reserve(page_runtime().size() + script.size() + 256);
    out += kPageScriptMarker;
    out += "(function () {\n";
    out += "const TOKEN = " + base::json::quote(token) + ";\n";
    out += "const CHANNEL = " + base::json::quote(random_hex_id()) + ";\n";
    out += "const BRIDGE = " + base::json::quote(android_bridge ? "android" : "ipc") + ";\n";
    out += page_runtime();
    out += '\n';
    out += script;
    out += "\n})();\n";
    return out;
}

SchemeResponse PageScriptRuntime::serve(const SchemeRequest&) { return SchemeResponse::not_found(); }

// Nothing answers from the extension list until extension pages are served.
void PageScriptRuntime::set_extensions(const std::vector<domain::InstalledExtension>&) {}

std::vector<PageScript> PageScriptRuntime::build_page_scripts(const std::vector<domain::InstalledExtension>&,
                                                              const std::vector<domain::UserScript>&,
                                                              const ScriptWorld& tab_world) {
    std::vector<PageScript> bundle;
    bundle.push_back(PageScript{wrap_page_script(token_, /*android_bridge=*/false, "blockerCosmetic();"), tab_world});
    return bundle;
}

}  // namespace sf::webengine
