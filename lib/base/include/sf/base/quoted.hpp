#pragma once
// Double-quoted strings as JSON and TOML (basic strings) both write them, from one loop:
// they agree on every escape but the case of \u's hex digits and on DEL, which TOML must
// escape and JSON leaves as it is.

#include <string>
#include <string_view>

namespace sf::base {

enum class QuotedSyntax {
    Json,  // \u001f; DEL as it is
    Toml,  // \u001F; DEL as \u007F
};

// Appends `text` between double quotes: bytes that are not UTF-8 as U+FFFD (as
// lossy_utf8), '"' and '\' escaped with a backslash, \b \t \n \f \r for those controls,
// \u00XX for the other controls; everything else as it is.
void append_quoted(std::string& out, std::string_view text, QuotedSyntax syntax);

}  // namespace sf::base
