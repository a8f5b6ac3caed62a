/*
 * Writes text as a double-quoted JSON or TOML string. Invalid UTF-8 is replaced first, then the
 * quote, the backslash and control bytes are escaped.
 */
#include "sf/base/quoted.hpp"

#include "sf/base/text.hpp"

namespace sf::base {

void append_quoted(std::string& out, std::string_view text, QuotedSyntax syntax) {
    const bool toml = syntax == QuotedSyntax::Toml;
    const char* const hex = toml ? "0123456789ABCDEF" : "0123456789abcdef";
    // clean stays empty for valid input, and the original text is written in that case.
    const std::string clean = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
    const std::string_view t = clean.empty() ? text : std::string_view(clean);
    out += '"';
    for (const char ch : t) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || (toml && c == 0x7F)) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace sf::base
