/*
 * Text forms of the error types. debug_quote writes a quoted, escaped copy of a message, which the
 * debug() forms wrap in the type's name. AppError's display and debug use the engine error when
 * engine() gives one, and the storage error otherwise.
 */
#include "sf/base/errors.hpp"

namespace sf::base {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string RepositoryError::debug() const { return "RepositoryError(" + debug_quote(message_) + ")"; }
std::string EngineError::debug() const { return "EngineError(" + debug_quote(message_) + ")"; }

std::string AppError::display() const {
    if (const auto* e = engine()) return "web engine: " + e->message();
    return "storage: " + storage()->message();
}

std::string AppError::debug() const {
    if (const auto* e = engine()) return "Engine(" + e->debug() + ")";
    return "Storage(" + storage()->debug() + ")";
}

}  // namespace sf::base
