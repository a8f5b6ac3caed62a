/*
 * Builds the JavaScript the engine puts into pages, all cut from one embedded runtime whose parts
 * each begin with a part line naming their file. runtime_part and join_parts pick parts by file
 * name, and the page_runtime overloads cache fixed sets of parts for each RuntimeKind. The wrap
 * and relay functions wrap a chosen set in a function, either with generated TOKEN, CHANNEL and
 * BRIDGE constants or with a call into the relay carrying its limits. The wrappers and relays
 * begin with kPageScriptMarker; injected_script does not, and ends as an expression.
 * PageScriptRuntime serves nothing and bundles only the blocker's cosmetic script for tabs.
 */
#include "sf/webengine/page_scripts.hpp"

#include "sf/base/codec.hpp"
#include "sf/base/json.hpp"
#include "sf/webengine/posted_texts.hpp"

namespace sf::embedded {
extern const std::string_view page_runtime_js;
}

namespace sf::webengine {

std::string random_hex_id() { return base::random_hex(16); }

namespace {

constexpr std::string_view kPartLine = "/*sf-runtime-part ";

// One part of the joined runtime, its part line included; empty when it is missing.
std::string_view runtime_part(std::string_view file) {
    const std::string_view text = embedded::page_runtime_js;
    const std::string line = std::string(kPartLine) + std::string(file) + "*/\n";
    const std::size_t begin = text.find(line);
    if (begin == std::string_view::npos) return {};
    // The search for the next part starts past this part's own line; with no part after it, this
    // part runs to the end of the runtime.
    const std::size_t end = text.find(kPartLine, begin + line.size());
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

std::string join_parts(std::initializer_list<std::string_view> files) {
    std::string out;
    // A missing part adds nothing, so the result holds only the parts found, in the order asked.
    for (std::string_view file : files) out += runtime_part(file);
    return out;
}

// The TOKEN, CHANNEL (new) and BRIDGE lines.
std::string runtime_constants(std::string_view token, std::string_view bridge) {
    // TOKEN and BRIDGE are JSON-quoted so any text lands as a string literal; CHANNEL is drawn
    // afresh on every call, so two scripts wrapped with one token still get different channels.
    return "const TOKEN = " + base::json::quote(token) + ";\n" + "const CHANNEL = " + base::json::quote(random_hex_id()) +
           ";\n" + "const BRIDGE = " + base::json::quote(bridge) + ";\n";
}

}  // namespace

std::string_view page_runtime() {
    // Built on first use and kept for the process, so the returned string_view stays valid.
    static const std::string whole = join_parts({"core.js", "chrome.js", "pages.js", "userscripts.js"});
    return whole;
}

std::string_view page_runtime(RuntimeKind kind) {
    // Each set starts with core.js; Whole, and any value the switch does not name, falls through
    // to the full runtime.
    static const std::string blocker = join_parts({"core.js"});
    static const std::string content = join_parts({"core.js", "chrome.js"});
    static const std::string user = join_parts({"core.js", "userscripts.js"});
    switch (kind) {
        case RuntimeKind::Blocker: return blocker;
        case RuntimeKind::ContentScript: return content;
        case RuntimeKind::UserScript: return user;
        case RuntimeKind::Whole: break;
    }
    return page_runtime();
}

std::string extension_world_name(std::string_view extension_id) { return "sf-ext-" + std::string(extension_id); }

std::string user_script_world_name() { return std::string(kUserScriptHandler); }

std::string extension_page_world_name() { return std::string(kExtensionPageHandler); }

// Gives the same text as extension_world_name for the same id.
std::string extension_handler_name(std::string_view extension_id) { return "sf-ext-" + std::string(extension_id); }

std::string handler_bridge(std::string_view handler) { return "handler:" + std::string(handler); }

std::string wrap_page_script_with_bridge(std::string_view token, std::string_view bridge, std::string_view script,
                                         RuntimeKind kind) {
    const std::string_view runtime = page_runtime(kind);
    std::string out;
    out.reserve(runtime.size() + script.size() + 256);
    out += kPageScriptMarker;
    // The constants are declared inside the wrapping function, so the runtime and the script see
    // them as locals and they do not reach the page's global scope.
    out += "(function () {\n";
    out += runtime_constants(token, bridge);
    out += runtime;
    out += '\n';
    out += script;
    out += "\n})();\n";
    return out;
}

std::string wrap_page_script(std::string_view token, bool android_bridge, std::string_view script, RuntimeKind kind) {
    // Only two bridges are named here, "android" or "ipc".
    return wrap_page_script_with_bridge(token, android_bridge ? "android" : "ipc", script, kind);
}

std::string wrap_user_script(std::string_view secret, std::string_view config, std::string_view require_text,
                             std::string_view code) {
    const std::string_view runtime = page_runtime(RuntimeKind::UserScript);
    std::string out;
    out.reserve(runtime.size() + config.size() + require_text.size() + code.size() + 512);
    out += kPageScriptMarker;
    out += "(function (USER_CODE) {\n\"use strict\";\n";
    out += runtime_constants(secret, kUserScriptBridge);
    out += runtime;
    out += "\nuserScript(";
    out += config;
    // The user's code becomes the function passed in as USER_CODE, with kUserScriptParameters as
    // its parameters and require_text placed before the code in its body; the runtime hands config
    // and that function to userScript.
    out += ", USER_CODE);\n})(function (";
    out += kUserScriptParameters;
    out += ") {\n";
    out += require_text;
    out += '\n';
    out += code;
    out += "\n});\n";
    return out;
}

std::string user_script_relay(std::span<const std::string> secrets) {
    std::string list = "[";
    for (const std::string& secret : secrets) {
        // A comma goes before every secret but the first; with no secrets the list is "[]".
        if (list.size() > 1) list += ", ";
        list += base::json::quote(secret);
    }
    list += "]";
    std::string out(kPageScriptMarker);
    out += "(function () {\n";
    out += runtime_part("relay.js");
    out += "\nuserScriptRelay(" + list + ", " + base::json::quote(kUserScriptHandler) + ", " +
           std::to_string(kMaxPostedText) + ");\n})();\n";
    return out;
}

std::string extension_page_relay() {
    std::string out(kPageScriptMarker);
    out += "(function () {\n\"use strict\";\n";
    out += runtime_part("pagerelay.js");
    // The limits reach extensionPageRelay by position, so their order here must match its
    // parameters.
    out += "\nextensionPageRelay(" + base::json::quote(kExtensionPageHandler) + ", " +
           base::json::quote(kExtensionConsoleHandler) + ", " + std::to_string(kMaxPostedText) + ", " +
           std::to_string(kRelayTextsPerSecond) + ", " + std::to_string(kRelayUnitsPerSecond) + ", " +
           std::to_string(kConsoleLines) + ", " + std::to_string(kConsoleLineUnits) + ");\n})();\n";
    return out;
}

std::string extension_page_console_script() {
    std::string out(kPageScriptMarker);
    out += "(function () {\n\"use strict\";\n";
    out += runtime_part("pagerelay.js");
    // The console script is given one line more than the kConsoleLines the relay gets; the engine
    // logs that extra line only as a note that further errors were left out.
    out += "\nextensionPageConsole(" + std::to_string(kConsoleLineUnits) + ", " + std::to_string(kConsoleLines + 1) +
           ");\n})();\n";
    return out;
}

std::string user_scripts_ready_script() {
    return std::string(kPageScriptMarker) + "document.dispatchEvent(new Event(" +
           base::json::quote(kUserScriptsReadyEvent) + "));\n";
}

std::string injected_script(std::string_view token, std::string_view bridge, std::string_view config,
                            std::string_view code) {
    std::string out;
    out.reserve(page_runtime().size() + config.size() + code.size() + 256);
    out += "(function () {\n";
    out += runtime_constants(token, bridge);
    out += page_runtime();
    // With no marker and no closing semicolon, the text is one call expression, so evaluating it
    // yields what injected returns.
    out += "\nreturn injected(";
    out += config;
    out += ", function (chrome, browser) {\n";
    out += code;
    out += "\n});\n})()";
    return out;
}

// Answers every request with not found.
SchemeResponse PageScriptRuntime::serve(const SchemeRequest&) { return SchemeResponse::not_found(); }

// Nothing answers from the extension list until extension pages are served.
void PageScriptRuntime::set_extensions(const std::vector<domain::InstalledExtension>&) {}

// The extensions and user scripts passed in are not read; the bundle holds only the blocker's
// cosmetic script, on the core runtime and the ipc bridge, in the tab world given.
std::vector<PageScript> PageScriptRuntime::build_page_scripts(const std::vector<domain::InstalledExtension>&,
                                                              const std::vector<domain::UserScript>&,
                                                              const ScriptWorld& tab_world) {
    std::vector<PageScript> bundle;
    bundle.push_back(PageScript{
        .source = wrap_page_script(token_, /*android_bridge=*/false, "blockerCosmetic();", RuntimeKind::Blocker),
        .world = tab_world});
    return bundle;
}

}  // namespace sf::webengine
