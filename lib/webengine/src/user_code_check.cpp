/*
 * Checks, without running it, whether user code parses as the body of a function that takes
 * kUserScriptParameters, with require_text placed before it. It returns the engine's error text, a
 * fixed message when the check itself gives no string, or none when the code parses.
 */
#include <jsc/jsc.h>

#include "sf/base/glib.hpp"
#include "sf/base/json.hpp"
#include "sf/webengine/page_scripts.hpp"

namespace sf::webengine {

namespace glib = base::glib;

std::optional<std::string> user_code_error(std::string_view require_text, std::string_view code) {
    std::string body;
    body.reserve(require_text.size() + 1 + code.size());
    body += require_text;
    // The newline ends require_text's last line, so that a line comment there cannot swallow the
    // first line of the code.
    body += '\n';
    body += code;

    // A context of its own, with nothing of the browser in it: the Function constructor
    // only parses the body, it never runs it.
    const auto context = glib::Ref<JSCContext>::adopt(jsc_context_new());
    // The parameter list goes in as a JSON-quoted string literal, which is the first argument the
    // Function constructor takes.
    const std::string checker = "(function (body) { try { new Function(" +
                                base::json::quote(kUserScriptParameters) +
                                ", body); return ''; } catch (e) { return String(e); } })";
    const auto check = glib::Ref<JSCValue>::adopt(jsc_context_evaluate(context.get(), checker.c_str(), -1));
    const auto bytes = glib::Bytes::adopt(g_bytes_new_static(body.data(), body.size()));
    const auto text = glib::Ref<JSCValue>::adopt(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
    const auto result = glib::Ref<JSCValue>::adopt(
        jsc_value_function_call(check.get(), JSC_TYPE_VALUE, text.get(), G_TYPE_NONE));
    // The checker catches every parse error itself, so a missing or non-string result means the
    // check could not run at all.
    if (!result || !jsc_value_is_string(result.get())) return std::string("the code could not be checked");
    const glib::CharPtr message(jsc_value_to_string(result.get()));
    // The checker returns '' on success.
    if (message.view().empty()) return std::nullopt;
    return message.str();
}

}  // namespace sf::webengine
