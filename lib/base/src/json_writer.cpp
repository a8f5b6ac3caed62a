// The writer: plain values as compact or indented text, quoted strings and the numbers'
// display forms.
#include "sf/base/json.hpp"

#include "sf/base/quoted.hpp"
#include "sf/base/text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace sf::base::json {

std::string dump(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }
// Same as dump, with two spaces per nesting level.
std::string dump_pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }

std::string quote(std::string_view text) {
    std::string out;
    detail::write_string(out, text);
    return out;
}

namespace detail {

std::string float_display(double value) {
    // Positional notation, never an exponent, with at least one decimal ("1e20" reads
    // "100000000000000000000.0"), from the shortest digits that round-trip.
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    std::string shortest = fmt::format("{}", value);
    const auto e = shortest.find('e');
    if (e == std::string::npos) {
        // With no exponent, "42" becomes "42.0" and "2.5" stays as it is.
        if (shortest.find('.') == std::string::npos) shortest += ".0";
        return shortest;
    }
    // Worked through for 1.5e-7: the shortest form is "1.5e-07", the digits are "15" with point 1,
    // the exponent moves the point to -6, and the result is "0.00000015".
    const int exponent = std::stoi(shortest.substr(e + 1));
    std::string mantissa = shortest.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    int point = 0;  // digits before the decimal point in the mantissa
    for (char c : mantissa) {
        if (c == '.') {
            point = static_cast<int>(digits.size());
            continue;
        }
        digits += c;
    }
    if (mantissa.find('.') == std::string::npos) point = static_cast<int>(digits.size());
    point += exponent;
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

void write_string(std::string& out, std::string_view text) { append_quoted(out, text, QuotedSyntax::Json); }

// Non-finite values become null. Whole values below 1e17 in magnitude keep one decimal, so 3 is
// written as "3.0". Other values use the shortest round-trip form, such as 0.1 or 1e+20.
void write_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == std::floor(value) && std::fabs(value) < 1e17) {
        out += fmt::format("{:.1f}", value);
        return;
    }
    out += fmt::format("{}", value);
}

// Writes nothing in compact mode (indent 0 or less). Otherwise it writes a line break and indent *
// depth spaces: 6 for indent 2 at depth 3.
void newline(std::string& out, int indent, int depth) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

}  // namespace detail
}  // namespace sf::base::json
